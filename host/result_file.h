#pragma once

#include <string>
#include <string_view>

namespace talvo::host {

// Writes text as the whole content of the file at path (created or replaced). Failures
// (a missing folder, a read-only file, a folder at the path) are ignored: the result
// file never changes the exit code.
void WriteResultFile(const std::string& path, std::string_view text) noexcept;

}  // namespace talvo::host
