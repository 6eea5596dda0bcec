#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <vector>

#include "platform/process_tree.h"
#include "platform/supervisor.h"
#include "talvo/log_callback.h"

namespace talvo::platform {

// The runner's side of the report pipe: the supervisor's reports as they arrive, and what
// they have said so far. Logs each process that refused to end, once.
class SupervisorReports final {
  public:
    // fd: the reading end of the report pipe; log may be empty. Both must outlive this.
    SupervisorReports(int fd, const LogCallback& log) noexcept : fd_(fd), log_(log) {}

    // The first report, waited for; none when the supervisor left without one. Later
    // reports are taken as they come, without waiting.
    [[nodiscard]] std::optional<SupervisorReport> First();

    [[nodiscard]] int Fd() const noexcept { return fd_; }

    // Takes every report that has arrived; true once the supervisor has gone and every
    // report it wrote has been taken.
    [[nodiscard]] bool Take();

    // Whether the installer has been (or is about to be) reaped: its group id may then
    // name another program's group.
    [[nodiscard]] bool InstallerReaped() const noexcept { return installerReaped_; }
    // The signal on which the supervisor ended the tree, or 0.
    [[nodiscard]] int StoppedBy() const noexcept { return stoppedBy_; }

    // Logs each process that refused to end, once however often it is met.
    void Name(const std::vector<Refusal>& refused);

  private:
    void Apply(const SupervisorReport& report);

    int fd_;
    const LogCallback& log_;
    bool ended_ = false;
    bool installerReaped_ = false;
    int stoppedBy_ = 0;
    std::set<pid_t> named_;
};

}  // namespace talvo::platform
