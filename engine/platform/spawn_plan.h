#pragma once

#include <spawn.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace talvo::platform {

// Where the started program stands: leading a process group of its own, which the
// supervisor can end at once without ending itself, or a session of its own, out of this
// one's reach.
enum class Standing { OwnGroup, OwnSession };

// Everything posix_spawn needs, built before fork: a child forked from a threaded process
// may only make async-signal-safe calls, so nothing after fork allocates. The program
// starts with no signal blocked or ignored, whatever this process set. Refers to start,
// which must outlive the plan.
class SpawnPlan final {
  public:
    // Throws SystemErrorException when the start cannot be prepared.
    SpawnPlan(const ProcessStart& start, Standing standing);
    ~SpawnPlan();
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    // Returns 0 or the errno of the refusal. Async-signal-safe in practice: glibc spawns
    // with clone(CLONE_VFORK) and allocates nothing for posix_spawn.
    int Spawn(pid_t* pid) noexcept;

  private:
    void Prepare(const ProcessStart& start, Standing standing);
    void AddOpen(int fd, int flags);
    void Destroy() noexcept;

    const std::string& file_;
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    std::vector<char*> argv_;
    std::vector<char*> envp_;
    bool destroyed_ = false;
};

}  // namespace talvo::platform
