#pragma once

#include <sys/types.h>

namespace talvo::platform {

// Ends every living descendant of root (not root itself), also those whose parents have
// died, as long as root is their child subreaper, and returns once all of them are gone.
// Throws SystemErrorException when a descendant cannot be ended.
void EndDescendants(pid_t root);

}  // namespace talvo::platform
