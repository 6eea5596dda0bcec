/*
 * Converts between UTF-8 and UTF-16 one code point at a time, leaning on DecodeUtf8 and
 * AppendUtf8; ill-formed input is replaced and never fails the conversion.
 */
#include "utf16.h"

#include "talvo/utf8.h"

namespace talvo::internal {
namespace {

constexpr bool IsHighSurrogate(char32_t c) noexcept {
    return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t c) noexcept {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for the whole result: no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t c = DecodeUtf8(utf8, pos);
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower
            // ten, 0x200, give DE00.
            out.push_back(static_cast<char16_t>(0xD800U + ((c - 0x10000U) >> 10U)));
            out.push_back(static_cast<char16_t>(0xDC00U + ((c - 0x10000U) & 0x3FFU)));
        }
    }
    return out;
}

std::string ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char32_t c = utf16[i];
        // The bound is tested before the next unit is read, so a high surrogate at the end falls
        // through to the replacement.
        if (IsHighSurrogate(c) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
            AppendUtf8(out, 0x10000U + ((c - 0xD800U) << 10U) + (utf16[i + 1] - 0xDC00U));
            // Skips the low half, which would otherwise be replaced as a lone surrogate.
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            AppendUtf8(out, kReplacementCharacter);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

}  // namespace talvo::internal
