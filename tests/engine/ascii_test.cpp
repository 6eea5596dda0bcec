/*
 * Checks that case folding and the comparisons built on it touch ASCII letters alone, byte by
 * byte, whatever the text's encoding.
 */
#include "talvo/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace talvo::internal {
namespace {

// The neighbours of A-Z and a-z, and bytes a locale might fold, stay as they are.
TEST(Ascii, FoldsOnlyTheLettersAToZ) {
    EXPECT_EQ(AsciiLowercase("@AZ[`az{ I\xC4\xB0\xC3\x89"), "@az[`az{ i\xC4\xB0\xC3\x89");
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // "@" and "`" differ by 0x20, just as "A" and "a" do, so a comparison that merely ignored that
    // bit would wrongly match them. The same holds for "[" and "{".
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {"LOCALHOST", "localhost", true},
        {"@", "`", false},
        {"[", "{", false},
        {"\xC3\x89", "\xC3\xA9", false},
        {"abc", "abcd", false},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal);
    }
}

TEST(Ascii, MatchesAPrefixOrSuffixIgnoringCase) {
    EXPECT_TRUE(StartsWithIgnoringAsciiCase("webview2-42", "WebView2-"));
    EXPECT_TRUE(StartsWithIgnoringAsciiCase("WebView2-", "WebView2-"));
    // Text one byte shorter than the prefix must give false, and the suffix check below has the
    // same edge.
    EXPECT_FALSE(StartsWithIgnoringAsciiCase("WebView2", "WebView2-"));
    EXPECT_FALSE(StartsWithIgnoringAsciiCase("xWebView2-", "WebView2-"));
    EXPECT_TRUE(EndsWithIgnoringAsciiCase("host.INVALID", ".invalid"));
    EXPECT_FALSE(EndsWithIgnoringAsciiCase("invalid", ".invalid"));
}

}  // namespace
}  // namespace talvo::internal
