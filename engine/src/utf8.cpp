/*
 * Reads and writes single code points as UTF-8. DecodeUtf8 walks a text through the caller's
 * position and answers ill-formed bytes with the replacement character; AppendUtf8 does the
 * reverse and does not check its input.
 */
#include "talvo/utf8.h"

namespace talvo::internal {

// The caller must keep pos below text.size(). At least one byte is consumed on each call, so a
// loop over the text always ends.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    ++pos;
    if (lead < 0x80) {
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // The permitted range of the second byte narrows for E0, ED, F0 and F4: that is what
    // rules out overlong forms, surrogates and values above U+10FFFF (Unicode table 3-7).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms; they fall to the last
    // branch, as do stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0FU;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07U;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return kReplacementCharacter;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // The offending byte is not consumed, so it starts the next call: E2 41 gives U+FFFD and
        // then "A".
        if (pos >= text.size() || byte(pos) < low || byte(pos) > high) {
            return kReplacementCharacter;
        }
        value = (value << 6U) | (byte(pos) & 0x3FU);
        ++pos;
        // The narrowed range holds for the second byte only; later ones may be anything from 80 to
        // BF.
        low = 0x80;
        high = 0xBF;
    }
    return value;
}

// The value must be a code point up to U+10FFFF and no surrogate. Example: U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    const auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0U | (c >> 6U));
        put(0x80U | (c & 0x3FU));
    } else if (c < 0x10000) {
        put(0xE0U | (c >> 12U));
        put(0x80U | ((c >> 6U) & 0x3FU));
        put(0x80U | (c & 0x3FU));
    } else {
        put(0xF0U | (c >> 18U));
        put(0x80U | ((c >> 12U) & 0x3FU));
        put(0x80U | ((c >> 6U) & 0x3FU));
        put(0x80U | (c & 0x3FU));
    }
}

}  // namespace talvo::internal
