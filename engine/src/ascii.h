/*
 * ASCII-only case folding and the comparisons built on it, all usable in constant expressions; the
 * suffix test cuts off the tail and leaves the comparing to the equality test.
 */
#pragma once

#include <algorithm>
#include <string_view>

namespace talvo::internal {

[[nodiscard]] constexpr char AsciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Ordinal comparison that folds only A-Z, so no locale can change the answer.
[[nodiscard]] constexpr bool EqualsIgnoringAsciiCase(std::string_view a,
                                                     std::string_view b) noexcept {
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

[[nodiscard]] constexpr bool EndsWithIgnoringAsciiCase(std::string_view text,
                                                       std::string_view suffix) noexcept {
    // The size test must come first: with a longer suffix the subtraction would wrap and substr
    // would throw inside a noexcept function.
    return text.size() >= suffix.size() &&
           EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace talvo::internal
