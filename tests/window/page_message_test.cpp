/*
 * Checks, with a table of page texts, which type string PageMessageType extracts and which texts
 * give none.
 */
#include "page_message.h"

#include <gtest/gtest.h>

namespace talvo::test {
namespace {

TEST(PageMessageTypeTest, OnlyAStringTypeOfARootObjectCounts) {
    // The root object adds one level: 63 arrays reach 64 levels and pass, 64 arrays reach 65 and
    // the text yields no type, although "type" comes before the deep part.
    const std::string deep =
        std::string(63, '[') + std::string(63, ']');  // with the root: 64 levels
    const std::string tooDeep = std::string(64, '[') + std::string(64, ']');
    struct Case {
        std::optional<std::string> Text;
        std::optional<std::string> Type;
    };
    const Case cases[] = {
        {R"({"type":"ready"})", "ready"},
        {R"({"other":1,"type":"drag"})", "drag"},
        {R"({"type":"READY"})", "READY"},  // compared later, exactly
        {R"({"type":"open","x":)" + deep + "}", "open"},
        {R"({"type":"open","x":)" + tooDeep + "}", std::nullopt},
        {std::nullopt, std::nullopt},  // counts as "{}"
        {"{}", std::nullopt},
        {R"(["ready"])", std::nullopt},
        {R"("ready")", std::nullopt},
        {R"({"type":1})", std::nullopt},
        {R"({"type":null})", std::nullopt},
        {R"({"type":"ready","type":"ready"})", std::nullopt},
        {R"({"type":"ready",})", std::nullopt},
        {R"({"type":"ready"} x)", std::nullopt},
        {"", std::nullopt},
        {"\xff", std::nullopt},
    };
    // The cases share one expectation line, so the text is streamed to tell which one failed.
    for (const Case& c : cases) {
        EXPECT_EQ(host::PageMessageType(c.Text), c.Type) << c.Text.value_or("(none)");
    }
}

}  // namespace
}  // namespace talvo::test
