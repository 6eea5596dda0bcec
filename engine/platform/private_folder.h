#pragma once

#include <string>

namespace talvo::platform {

// Creates the folder, readable and writable by its owner only, together with any missing
// parent. A folder that already exists is used only when it is a real directory (not a
// link) owned by the current user; anything else there is refused with
// UnauthorizedAccessException. Other failures throw UnauthorizedAccessException (access
// denied), DirectoryNotFoundException or IOException.
void CreatePrivateFolder(const std::string& path);

}  // namespace talvo::platform
