/*
 * Checks that the page made from an installer configuration carries the product name and support
 * address as HTML-encoded attribute values with no placeholder left. It also checks that page and
 * icons are found by name among the built-in resources, and that an unknown name finds nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "program.h"
#include "resources.h"

namespace talvo::host {
namespace {

InstallerConfig ConfigNamed(std::string product, std::string support) {
    InstallerConfig config = InstallerConfig::Default();
    config.ProductName = std::move(product);
    config.SupportEmail = std::move(support);
    return config;
}

TEST(LoadPage, FillsBothPlaceholdersHtmlEncoded) {
    struct Case {
        std::string product;
        std::string expected;
    };
    // The lone byte FF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD. é is U+00E9
    // and becomes &#233;, while the euro sign, U+20AC, keeps its own three bytes.
    const Case cases[] = {
        {"Talvo", "Talvo"},
        {"A&B <x> \"q\" 'a'", "A&amp;B &lt;x&gt; &quot;q&quot; &#39;a&#39;"},
        // Latin-1 supplement and characters outside the BMP as references, the rest kept.
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Caf&#233; \xE2\x82\xAC &#128512;"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        const std::string page = Program::LoadPage(ConfigNamed(c.product, "help@x.example"));
        EXPECT_NE(page.find("data-product=\"" + c.expected + "\""), std::string::npos);
        EXPECT_NE(page.find("data-support=\"help@x.example\""), std::string::npos);
        EXPECT_EQ(page.find("__PRODUCT__"), std::string::npos);
        EXPECT_EQ(page.find("__SUPPORT__"), std::string::npos);
    }
}

TEST(LoadPage, ThePageAndTheIconsAreCompiledIn) {
    const auto page = FindResource("ui.index.html");
    ASSERT_TRUE(page);
    // EF BB BF is the UTF-8 byte order mark.
    EXPECT_FALSE(page->starts_with("\xEF\xBB\xBF"));
    for (const char* name : {"talvo-16.png", "talvo-24.png", "talvo-32.png", "talvo-48.png",
                             "talvo-64.png", "talvo-128.png", "talvo-256.png"}) {
        SCOPED_TRACE(name);
        const auto icon = FindResource(name);
        ASSERT_TRUE(icon);
        EXPECT_TRUE(icon->starts_with("\x89PNG"));
    }
    EXPECT_FALSE(FindResource("missing.html"));
}

}  // namespace
}  // namespace talvo::host
