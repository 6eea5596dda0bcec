#pragma once

#include <sys/types.h>

namespace talvo::platform {

// Kills every living descendant of root (not root itself) that one scan finds, also those
// whose parents have died, as long as root is their child subreaper; waits for none of
// them. Kills through process descriptors only, so a reused process id is never hit, and
// returns false, having done nothing more, where the kernel gives none (ENOSYS, or EPERM
// under a seccomp policy). Throws SystemErrorException when a descendant cannot be ended.
[[nodiscard]] bool KillDescendants(pid_t root);

// From inside root, for a child subreaper forked from a threaded process: only
// async-signal-safe calls, nothing allocated. Kills group first when it is not 0 (a
// process group of descendants, ended at once), then every child, again each time one
// ends (its own children are then root's), reaping each, and returns once no child is
// left. Returns early, leaving the rest, only when the process list cannot be read.
void EndOwnDescendants(pid_t group) noexcept;

// Ends what can still be found of a tree whose subreaper has died: every living member of
// group and every living descendant of one, and returns once all of them are gone. Those
// that had been reparented to the subreaper went to init with it and are out of reach.
// Throws SystemErrorException when the process list cannot be read.
void EndOrphanedGroup(pid_t group);

}  // namespace talvo::platform
