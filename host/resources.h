#pragma once

#include <optional>
#include <string_view>

namespace talvo::host {

// A resource compiled into the executable ("ui.index.html", "talvo-16.png", ...), or
// none. The bytes live as long as the program.
[[nodiscard]] std::optional<std::string_view> FindResource(std::string_view name);

}  // namespace talvo::host
