#pragma once

#include <optional>
#include <string>

namespace talvo::platform {

// The whole content of a small file, or none when it cannot be opened or read to its end.
// Never throws for a failed read: a /proc entry of a process that ends between the open
// and the read fails the read.
[[nodiscard]] std::optional<std::string> ReadSmallFile(const std::string& path);

}  // namespace talvo::platform
