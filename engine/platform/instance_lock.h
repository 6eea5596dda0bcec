#pragma once

#include <optional>
#include <string>

#include "talvo/native_handle.h"

namespace talvo::platform {

// Opens (creating it) the lock file of that name in the user's runtime folder and takes
// an exclusive lock without waiting. None when another holder has the lock. Errors as
// SingleInstance::TryAcquire describes them.
[[nodiscard]] std::optional<NativeFileHandle> TryLockInstanceFile(const std::string& name);

// Closes the file, which releases the lock.
void CloseInstanceFile(NativeFileHandle handle) noexcept;

}  // namespace talvo::platform
