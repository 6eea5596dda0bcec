#pragma once

#include <sys/types.h>

namespace talvo::platform {

// Ends every living descendant of root (not root itself), also those whose parents have
// died, as long as root is their child subreaper, and returns once all of them are gone.
// Throws SystemErrorException when a descendant cannot be ended.
void EndDescendants(pid_t root);

// The same from inside root, for a child subreaper forked from a threaded process: only
// async-signal-safe calls, nothing allocated. Kills group first when it is not 0 (a
// process group of descendants, ended at once), then every other descendant, reaping each,
// and returns once no child is left. Returns early, leaving the rest, only when the
// process list cannot be read.
void EndOwnDescendants(pid_t group) noexcept;

}  // namespace talvo::platform
