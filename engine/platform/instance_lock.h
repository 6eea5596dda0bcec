#pragma once

#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace talvo::platform {

// Opens (creating it) the lock file of that name in the user's runtime folder and takes
// an exclusive lock without waiting; closing the descriptor releases it. None when another
// holder has the lock. The runtime folder is UserRuntimeFolder() (user_folders.h), so that
// no other user can hold the lock or make taking it fail. Errors as
// SingleInstance::TryAcquire describes them.
[[nodiscard]] std::optional<UniqueFd> TryLockInstanceFile(const std::string& name);

}  // namespace talvo::platform
