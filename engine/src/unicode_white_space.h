#pragma once

#include <string_view>

namespace talvo::internal {

// The White_Space property of the Unicode Character Database (PropList.txt).
[[nodiscard]] constexpr bool IsWhiteSpace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// True when the UTF-8 text is empty or every code point in it has the Unicode White_Space
// property. Ill-formed bytes decode to U+FFFD, which is not white space.
[[nodiscard]] bool IsEmptyOrWhiteSpace(std::string_view utf8) noexcept;

}  // namespace talvo::internal
