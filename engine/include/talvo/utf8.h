#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvo::internal {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the code point that starts at text[pos] and moves pos past it. A byte sequence
// that is not well-formed UTF-8 (stray continuation byte, overlong form, surrogate, value
// above U+10FFFF, truncated sequence) yields U+FFFD once per maximal ill-formed subpart,
// the substitution Unicode recommends, so every input decodes and none is dropped.
// Requires pos < text.size().
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) noexcept;

// Appends the one to four bytes of c. Requires a Unicode scalar value (at most U+10FFFF,
// not a surrogate), which is what DecodeUtf8 yields.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace talvo::internal
