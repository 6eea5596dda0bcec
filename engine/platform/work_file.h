#pragma once

// The work files' file-system operations. Failures are thrown as the engine's kinds:
// FileNotFoundException, DirectoryNotFoundException, UnauthorizedAccessException
// (EACCES/EPERM), IOException for the rest, each with the system's message; a path that
// cannot name a file (empty, NUL inside) is an ArgumentException.

#include <cstdint>
#include <filesystem>

#include "talvo/file_read_stream.h"
#include "talvo/file_write_stream.h"
#include "talvo/transfer_download.h"

namespace talvo::platform {

// Length of a regular file; 0 when nothing, a folder or another non-file is there.
[[nodiscard]] std::int64_t FileLength(const std::filesystem::path& path);

// Removes a file; a missing one is no error.
void RemoveFile(const std::filesystem::path& path);

// Write-only, created 0600, never through a link, closed on exec.
[[nodiscard]] FileWriteStream OpenFileForWrite(const std::filesystem::path& path,
                                               Transfer::WriteMode mode);

// Read-only, existing files only, never through a link, closed on exec.
[[nodiscard]] FileReadStream OpenFileForRead(const std::filesystem::path& path);

}  // namespace talvo::platform
