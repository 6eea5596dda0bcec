#include "talvo/distinguished_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talvo {
namespace {

using DistinguishedName::AttributeMap;

struct ParseCase {
    std::string text;
    AttributeMap expected;
};

TEST(DistinguishedName, ParsesAttributes) {
    const ParseCase cases[] = {
        // Spaces around "=" and before "," go; inner spaces stay.
        {"CN = Example Ltd , O=Example Ltd", {{"CN", "Example Ltd"}, {"O", "Example Ltd"}}},
        {"Common Name=x", {{"Common Name", "x"}}},
        // Quotes protect separators and are dropped; a doubled quote contributes nothing.
        {R"(CN="a,b;c+d=e", O=x)", {{"CN", "a,b;c+d=e"}, {"O", "x"}}},
        {R"(CN="a""b")", {{"CN", "ab"}}},
        {R"(CN=" padded ")", {{"CN", " padded "}}},
        {R"(CN="a\2C)", {{"CN", R"(a\2C)"}}},
        {R"(CN="a, O=b)", {{"CN", "a, O=b"}}},
        // Spaces before a quote or a backslash stay.
        {R"(CN=a "b")", {{"CN", "a b"}}},
        {R"(CN=a \41)", {{"CN", "a A"}}},
        // Escapes.
        {R"(CN=a\2Cb)", {{"CN", "a,b"}}},
        {R"(CN=a\2cb)", {{"CN", "a,b"}}},
        {R"(CN=a\,b)", {{"CN", "a,b"}}},
        {R"(CN=\4,O=x)", {{"CN", "\x04O=x"}}},
        {R"(CN=\0xy)", {{"CN", "0xy"}}},
        {"CN=\\ 4", {{"CN", "\x04"}}},
        {"CN=\\\xEF\xBB\xBF"
         "4",
         {{"CN", "\x04"}}},
        {R"(CN=\+4)", {{"CN", "\x04"}}},
        {R"(CN=\-1)", {{"CN", "\xEF\xBF\xBF"}}},
        {R"(CN=\-0x)", {{"CN", std::string("\0x", 2)}}},
        {R"(CN=\zz)", {{"CN", "zz"}}},
        {R"(CN=\"a)", {{"CN", "\"a"}}},
        {R"(CN=\ , O=x)", {{"CN", " "}, {"O", "x"}}},
        {"CN=a\\", {{"CN", "a"}}},
        {"CN=a\\4", {{"CN", "a\x04"}}},
        // An escape that takes half of a surrogate pair leaves the other half alone.
        {"CN=\\4\xF0\x9F\x98\x80", {{"CN", "\x04\xEF\xBF\xBD"}}},
        {"CN=\\\xF0\x9F\x98\x80", {{"CN", "\xF0\x9F\x98\x80"}}},
        // "=" inside a value, spaces before "+" and "=".
        {"CN=a=b", {{"CN", "a=b"}}},
        {"CN=a + O=b", {{"CN", "a"}, {"O", "b"}}},
        {"CN=a =b", {{"CN", "a =b"}}},
        {"CN=a;O=b", {{"CN", "a"}, {"O", "b"}}},
        // Text without a key goes; the last value of a key wins.
        {"x, CN=a", {{"CN", "a"}}},
        {"CN=a, CN=b", {{"CN", "b"}}},
        {"CN=a, cn=b", {{"CN", "a"}, {"cn", "b"}}},
        // Bare and empty parts.
        {"CN=", {{"CN", ""}}},
        {"=x", {{"", "x"}}},
        {"", {}},
        {" \t\xE3\x80\x80 ", {}},
        {"Example Ltd", {}},
        // Only U+0020 follows the space rule; other white space is trimmed only at the ends.
        {"\tCN=a\tb\t,O=c\t", {{"CN", "a\tb\t"}, {"O", "c"}}},
        {"\xE3\x80\x80"
         "CN=a\xE3\x80\x80",
         {{"CN", "a"}}},
        // Ill-formed UTF-8 reads as U+FFFD.
        {"CN=\xFF", {{"CN", "\xEF\xBF\xBD"}}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DistinguishedName::Parse(c.text), c.expected);
    }
}

TEST(DistinguishedName, ReadsHexLeniently) {
    const struct {
        std::string text;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"4", 4},
        {"2C", 0x2C},
        {"ffz", 0xFF},
        {" \t4", 4},
        {"\xEF\xBB\xBF"
         "a",
         10},
        {"+4", 4},
        {"-1", -1},
        {"0x1F", 0x1F},
        {"0X10", 0x10},
        {"0x", std::nullopt},
        {"0xg", std::nullopt},
        {"0", 0},
        {"", std::nullopt},
        {"z", std::nullopt},
        {"-", std::nullopt},
        {"- 1", std::nullopt},
        {"1ffffffffffffffff", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DistinguishedName::TryParseHex(c.text), c.expected);
    }
}

TEST(DistinguishedName, MatchesPublisherEntries) {
    const std::string subject = "CN=Example Ltd, O=Example Ltd, C=US";
    const struct {
        std::string expected;
        std::string actual;
        bool matches;
    } cases[] = {
        {"Example Ltd", subject, true},
        {"O=Example Ltd, C=US", subject, true},
        {"C=US;CN=Example Ltd", subject, true},
        {"O=Example Ltd, C=DE", subject, false},
        {"cn=Example Ltd", subject, false},
        {"CN=example ltd", subject, false},
        {" Example Ltd", subject, false},
        {"Example Ltd", "O=Example Ltd", false},
        {"CN=Example Ltd", "", false},
        // A bare entry is compared exactly as written, quotes and backslashes included.
        {R"("Example, Ltd")", R"(CN="Example, Ltd")", false},
        {R"(Example\, Ltd)", R"(CN=Example\, Ltd)", false},
        {"Example", "CN=Example", true},
        {"", "CN=", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected + " | " + c.actual);
        EXPECT_EQ(DistinguishedName::Matches(c.expected, c.actual), c.matches);
    }
}

}  // namespace
}  // namespace talvo
