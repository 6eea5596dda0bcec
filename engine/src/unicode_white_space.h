#pragma once

#include <string_view>

namespace talvo::internal {

// True when the UTF-8 text is empty or every code point in it has the Unicode White_Space
// property. Ill-formed bytes decode to U+FFFD, which is not white space.
[[nodiscard]] bool IsEmptyOrWhiteSpace(std::string_view utf8) noexcept;

}  // namespace talvo::internal
