#pragma once

// The one translation of an errno value met on the file system into the engine's error
// kinds, so that every seam reports the same failure as the same kind.

#include <filesystem>
#include <string>

namespace talvo::platform {

// The system's text for an errno value.
[[nodiscard]] std::string SystemMessage(int error);

// Throws, with the message "<system text>: '<path>'":
//   ENOENT          FileNotFoundException when the parent folder exists, else
//                   DirectoryNotFoundException
//   ENOTDIR         DirectoryNotFoundException
//   EACCES, EPERM, EROFS  UnauthorizedAccessException
//   ENOSYS, EOPNOTSUPP    NotSupportedException
//   anything else   IOException
[[noreturn]] void ThrowFileSystemError(int error, const std::filesystem::path& path);

}  // namespace talvo::platform
