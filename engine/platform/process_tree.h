#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace talvo::platform {

// A process of a tree that this process may not signal (kill fails with EPERM): it runs as
// another user, such as a set-user-ID helper that made itself root. Ending a tree passes
// over it instead of waiting for it.
struct Refusal {
    pid_t pid;
    uid_t user;  // the owner of its /proc entry: its effective user
};

// The refusals a supervisor has met, without allocating: it runs in a forked child of a
// threaded process. Holds the first kCapacity; a further one is still passed over, only
// not remembered.
class RefusalSet final {
  public:
    static constexpr std::size_t kCapacity = 64;

    // False when pid is held already, or when the set is full.
    bool Add(Refusal refusal) noexcept;
    [[nodiscard]] std::size_t Size() const noexcept { return size_; }
    [[nodiscard]] const Refusal& operator[](std::size_t i) const noexcept { return entries_[i]; }

  private:
    Refusal entries_[kCapacity] = {};
    std::size_t size_ = 0;
};

// Whether process descriptors work here, asked once: pidfd_open and pidfd_send_signal may
// fail with ENOSYS (an older kernel) or EPERM (a seccomp policy that predates them). Where
// they work, EPERM from pidfd_send_signal means the target refused.
[[nodiscard]] bool ProcessDescriptorsWork() noexcept;

// Kills every living descendant of root (not root itself) that one scan finds, also those
// whose parents have died, as long as root is their child subreaper; waits for none of
// them. Kills through process descriptors only, so a reused process id is never hit, and
// returns false, having done nothing, where the kernel gives none. Each descendant that
// refuses the signal is added to refused. Throws SystemErrorException when the process
// list cannot be read or a descendant cannot be signalled for another reason.
[[nodiscard]] bool KillDescendants(pid_t root, std::vector<Refusal>& refused);

// What one pass of KillOwnChildren saw.
struct ChildScan {
    bool listed;  // false: the process list could not be read
    int ending;   // children that took the kill (zombies among them), to be reaped
};

// From inside a child subreaper forked from a threaded process: only async-signal-safe
// calls, nothing allocated. Kills every child of this process, the not yet reaped ones too,
// and the whole process group of each child that leads one or that runs in another session
// (made inside the tree, so ended whole it cannot fork past the kill). A child that
// refuses is added to refused and not counted.
[[nodiscard]] ChildScan KillOwnChildren(RefusalSet& refused) noexcept;

// Ends what can still be found of a tree whose subreaper has died: every living member of
// group and every living descendant of one, and returns once all of them are gone but those
// that refuse the signal, which it returns. Call it only while group is known to be the
// installer's: once the installer has been reaped, the id may name someone else's group.
// Those that had been reparented to the subreaper went to init with it and are out of reach.
// Throws SystemErrorException when the process list cannot be read, having killed what it
// had stopped.
[[nodiscard]] std::vector<Refusal> EndOrphanedGroup(pid_t group);

}  // namespace talvo::platform
