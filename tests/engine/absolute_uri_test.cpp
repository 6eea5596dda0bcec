/*
 * Checks AbsoluteUri through tables of text and expected result. One test parses whole addresses
 * and compares the canonical text and the separate parts; the other resolves references against
 * one fixed base. Each row runs under a trace of its input, so a failure names the row it came
 * from.
 */
#include "talvo/absolute_uri.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talvo {
namespace {

// Rows fill these fields by position, so their order matters. A row that stops early expects an
// empty query, fragment and user info. The port default of 0 is not compared, because the rows
// that leave the port out expect no address.
struct ParseCase {
    std::string input;
    std::optional<std::string> canonical;  // none: not an absolute address
    std::string host = {};
    int port = 0;
    std::string query = {};
    std::string fragment = {};
    std::string userInfo = {};
};

TEST(AbsoluteUri, NormalisesWhatTheRulesCompare) {
    // A port equal to the scheme's default is dropped from the text but still reported: ":080"
    // under http reads as 80 and disappears. In an IPv6 host the longest run of zero groups is
    // shortened, so 1:0:0:2:0:0:0:3 becomes 1:0:0:2::3, and the first of two equal runs is taken.
    // Query and fragment keep their "?" and "#", which tells an empty one from an absent one. The
    // explicit length of 10 carries the NUL byte into the string.
    const ParseCase cases[] = {
        {"HTTPS://Example.COM", "https://example.com/", "example.com", 443},
        {"https://example.com:443/a", "https://example.com/a", "example.com", 443},
        {"http://127.0.0.1:8080/x/../y", "http://127.0.0.1:8080/y", "127.0.0.1", 8080},
        {"http://[0:0:0:0:0:0:0:1]:9/", "http://[::1]:9/", "[::1]", 9},
        {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]",
         443},
        {"https://[fe80:0:0:1:0:0:0:0]/", "https://[fe80:0:0:1::]/", "[fe80:0:0:1::]", 443},
        {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]", 80},
        {"http://[0::ffff:7f00:1]/", "http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]", 80},
        {"https://[::]/", "https://[::]/", "[::]", 443},
        {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/", "[1:0:0:2::3]", 443},
        {"http://LocalHost:080", "http://localhost/", "localhost", 80},
        {"http://h:/", "http://h/", "h", 80},
        {"https://%6C%6F%63%61%6C%68%6F%73%74/", "https://localhost/", "localhost", 443},
        // Only the strict dotted-decimal form is an IPv4 address; the rest are names.
        {"http://127.000.000.001/", "http://127.000.000.001/", "127.000.000.001", 80},
        {"http://@localhost/", "http://localhost/", "localhost", 80},
        {"https://h?#", "https://h/?#", "h", 443, "?", "#"},
        {"http://localhost?", "http://localhost/?", "localhost", 80, "?"},
        {"http://localhost#", "http://localhost/#", "localhost", 80, "", "#"},
        {"http://u:p@localhost/", "http://u:p@localhost/", "localhost", 80, "", "", "u:p"},
        {"https://h/%7euser", "https://h/~user", "h", 443},
        {"ftp://files.example/x", "ftp://files.example/x", "files.example", -1},
        {"/relative/path", std::nullopt},
        {"example.com", std::nullopt},
        {"http://", std::nullopt},
        {"http://h:99999/", std::nullopt},
        {"http://h :1/", std::nullopt},
        {std::string("http://h/\0x", 10), std::nullopt},
        {"", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.input);
        const auto uri = AbsoluteUri::TryParse(c.input);
        // This must stop the test on a mismatch, because the comparisons below dereference both
        // optionals.
        ASSERT_EQ(uri.has_value(), c.canonical.has_value());
        if (!uri) {
            continue;
        }
        EXPECT_EQ(uri->ToString(), *c.canonical);
        EXPECT_EQ(uri->Host(), c.host);
        EXPECT_EQ(uri->Port(), c.port);
        EXPECT_EQ(uri->Query(), c.query);
        EXPECT_EQ(uri->Fragment(), c.fragment);
        EXPECT_EQ(uri->UserInfo(), c.userInfo);
    }
}

TEST(AbsoluteUri, ResolvesReferences) {
    // The closing slash makes "stable" a folder: "manifest.json" is added after it, and "../x?y"
    // removes it, giving /update/x?y.
    const auto base = AbsoluteUri::TryParse("http://127.0.0.1:8080/update/stable/");
    ASSERT_TRUE(base);
    struct Case {
        std::string reference;
        std::string expected;
    };
    const Case cases[] = {
        {"manifest.json", "http://127.0.0.1:8080/update/stable/manifest.json"},
        {"/other", "http://127.0.0.1:8080/other"},
        {"../x?y", "http://127.0.0.1:8080/update/x?y"},
        {"//elsewhere.example/z", "http://elsewhere.example/z"},
        {"https://h:443/", "https://h/"},
        {"//[0:0::1]:9/x", "http://[::1]:9/x"},
        {"?q", "http://127.0.0.1:8080/update/stable/?q"},
        {"#f", "http://127.0.0.1:8080/update/stable/#f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        const auto resolved = base->Resolve(c.reference);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->ToString(), c.expected);
    }
    // A reference that is itself a malformed address gives none and does not fall back to the
    // base.
    EXPECT_FALSE(base->Resolve("http://h :1/"));
}

}  // namespace
}  // namespace talvo
