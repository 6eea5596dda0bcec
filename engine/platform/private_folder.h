#pragma once

#include <string>

namespace talvo::platform {

// Creates the folder with mode 0700 whatever the umask; its parent must exist already. A
// folder that already exists is used only when IsPrivateFolder accepts it, and is given
// mode 0700 too (a run under a narrow umask may have left it without the owner's own
// access); anything else there is refused with UnauthorizedAccessException. Other failures
// throw UnauthorizedAccessException (access denied), DirectoryNotFoundException or
// IOException.
void CreatePrivateFolder(const std::string& path);

// True when the path names a real directory (not a link) owned by the current user that
// gives group and others no access; false for anything else, also when it cannot be read.
[[nodiscard]] bool IsPrivateFolder(const std::string& path) noexcept;

// The same test on a folder already open, for callers that must judge what they opened
// rather than a name that may have been replaced since.
[[nodiscard]] bool IsOpenPrivateFolder(int folder) noexcept;

}  // namespace talvo::platform
