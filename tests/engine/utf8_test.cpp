/*
 * Round-trips code points through AppendUtf8 and DecodeUtf8 at the first and last value of each
 * encoded length and on both sides of the surrogate gap.
 */
#include "talvo/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace talvo::internal {
namespace {

TEST(Utf8, EncodesEachLengthAtItsBoundariesAndDecodesItBack) {
    struct Case {
        char32_t c;
        std::string bytes;
    };
    // The NUL case needs the counted constructor, since a string built from that literal alone
    // would be empty.
    const Case cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        // Starting from a non-empty string shows that the encoder appends instead of overwriting.
        std::string out = "x";
        AppendUtf8(out, c.c);
        EXPECT_EQ(out, "x" + c.bytes);
        std::size_t pos = 0;
        EXPECT_EQ(DecodeUtf8(c.bytes, pos), c.c);
        EXPECT_EQ(pos, c.bytes.size());
    }
}

}  // namespace
}  // namespace talvo::internal
