/*
 * Pins how strict the JSON reader is and what its value tree keeps. Refused text must raise
 * JsonException with a message of the reader's own, and accepted text is walked through AsArray,
 * AsObject and Find down to the leaf accessors. Numbers stay as source text and object members
 * stay in source order, so callers can judge both for themselves.
 */
#include "talvo/json.h"

#include <gtest/gtest.h>

#include <string>

#include "talvo/errors.h"

namespace talvo {
namespace {

// Puts 0 inside the given number of containers: Nested(2, "[", "]") gives [[0]]. The 0 adds no
// level, so the count equals the depth the reader sees.
std::string Nested(int levels, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += open;
    }
    text += "0";
    for (int i = 0; i < levels; ++i) {
        text += close;
    }
    return text;
}

TEST(JsonReader, BoundsNesting) {
    EXPECT_NO_THROW((void)json::Parse(Nested(64, "[", "]")));
    EXPECT_THROW((void)json::Parse(Nested(65, "[", "]")), JsonException);
    // The second argument replaces the default limit of 64; a depth equal to the limit is still
    // accepted.
    EXPECT_NO_THROW((void)json::Parse(Nested(8, "{\"a\":", "}"), 8));
    EXPECT_THROW((void)json::Parse(Nested(9, "{\"a\":", "}"), 8), JsonException);
    // Depth is nesting, not a count of containers: siblings do not add up.
    EXPECT_NO_THROW((void)json::Parse("[[],[],[[]],{}]", 3));
}

TEST(JsonReader, RefusesWhatStrictJsonForbids) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"line comment", "{} // x"},
        {"block comment", "{/* x */}"},
        {"trailing comma in object", R"({"a":1,})"},
        {"trailing comma in array", "[1,]"},
        {"second value", "{} {}"},
        {"duplicate at the root", R"({"a":1,"a":2})"},
        {"duplicate in a nested object", R"([{"x":{"b":1,"b":2}}])"},
        {"duplicate after a nested object closes", R"({"a":{"x":1},"a":2})"},
        {"duplicate by decoded name", R"({"ab":1,"a\u0062":2})"},
        {"invalid UTF-8", "[\"\xFF\"]"},
        {"overlong UTF-8", "[\"\xC0\xAF\"]"},
        {"encoded surrogate", "[\"\xED\xA0\x80\"]"},
        {"unpaired high surrogate", R"(["\ud800"])"},
        {"unpaired low surrogate", R"(["\udc00x"])"},
        {"empty", ""},
        {"white space only", "  \n"},
        {"NUL after the value", std::string("{}\0", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)json::Parse(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const JsonException& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
            // nlohmann/json starts its messages this way; such text must not reach callers
            // unchanged.
            EXPECT_FALSE(std::string(e.what()).starts_with("[json.exception"));
        }
    }
}

TEST(JsonReader, AllowsSameNameInSeparateObjects) {
    const json::Value value = json::Parse(R"([{"a":1},{"a":{"a":2}}])");
    ASSERT_EQ(value.AsArray().size(), 2u);
    EXPECT_EQ(value.AsArray()[1].Find("a")->Find("a")->AsNumberText(), "2");
}

TEST(JsonReader, KeepsNumbersAsWritten) {
    // 18446744073709551616 is 2^64 and fits no 64-bit integer, and 1.0 or 1e0 would lose its form
    // if converted; comparing text shows that the spelling survives.
    for (const std::string text :
         {"0", "-0", "1", "-12", "1.0", "1e0", "1E+2", "-0.5e-3", "9223372036854775807",
          "-9223372036854775808", "18446744073709551615", "18446744073709551616",
          "123456789012345678901234567890"}) {
        SCOPED_TRACE(text);
        const json::Value value = json::Parse("[" + text + "]");
        EXPECT_EQ(value.AsArray().at(0).AsNumberText(), text);
    }
}

TEST(JsonReader, DecodesStringsAndKeepsMemberOrder) {
    const json::Value value =
        json::Parse(R"( {"z":"\u00e9\ud83d\ude00","a":[true,null],"m":"a\u0000b"} )");
    const auto& members = value.AsObject();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].Name, "z");
    EXPECT_EQ(members[1].Name, "a");
    EXPECT_EQ(members[2].Name, "m");
    // The escapes decode to UTF-8: U+00E9 takes two bytes, and the pair d83d de00 joins into
    // U+1F600, which takes four.
    EXPECT_EQ(members[0].Value.AsString(), "\xC3\xA9\xF0\x9F\x98\x80");
    // The explicit length keeps the embedded NUL, at which a plain literal would end.
    EXPECT_EQ(members[2].Value.AsString(), std::string("a\0b", 3));
    EXPECT_TRUE(members[1].Value.AsArray()[0].AsBool());
    EXPECT_TRUE(members[1].Value.AsArray()[1].IsNull());
    EXPECT_EQ(value.Find("missing"), nullptr);
    EXPECT_THROW((void)members[0].Value.AsNumberText(), InvalidOperationException);
}

}  // namespace
}  // namespace talvo
