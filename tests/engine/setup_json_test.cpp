/*
 * Pins the exact text that SetupJson writes, a status as one compact line and an outcome as an
 * indented block. Whole strings are compared, so member order, spacing, escapes and line breaks
 * are part of the contract. Checking supplies a status in which all but the message is fixed,
 * which lets the escape test build the expected text around the message.
 */
#include "talvo/setup_json.h"

#include <gtest/gtest.h>

#include <string>

namespace talvo {
namespace {

// The braces fill the members by position, in the order phase, version, doneBytes, totalBytes,
// percent, code, message.
SetupStatus Checking(std::string message = {}) {
    return {SetupPhase::Checking, "", 0, 0, 0, ExitCode::Success, std::move(message)};
}

TEST(SetupJson, StatusIsOneCompactObjectInMemberOrder) {
    struct Case {
        SetupStatus status;
        std::string expected;
    };
    // Byte counts are written in full over the signed 64-bit range, and negative values are not
    // clamped. The smallest one is spelled as a subtraction because 9223372036854775808 fits no
    // signed 64-bit literal. A phase outside the enumeration becomes its number in quotes, here
    // "9", while code is a bare number in each row.
    const Case cases[] = {
        {Checking(), R"({"phase":"checking","version":"","doneBytes":0,"totalBytes":0,"percent":0,)"
                     R"("code":0,"message":""})"},
        {{SetupPhase::Downloading, "2.4.1", 5'000'000'000, 9'223'372'036'854'775'807, 54,
          ExitCode::Success, ""},
         R"({"phase":"downloading","version":"2.4.1","doneBytes":5000000000,)"
         R"("totalBytes":9223372036854775807,"percent":54,"code":0,"message":""})"},
        {{SetupPhase::Offline, "1.0 beta", -1, -9'223'372'036'854'775'807 - 1, -3,
          ExitCode::Offline, "No network."},
         R"({"phase":"offline","version":"1.0 beta","doneBytes":-1,)"
         R"("totalBytes":-9223372036854775808,"percent":-3,"code":3,"message":"No network."})"},
        {{static_cast<SetupPhase>(9), "", 0, 0, 100, static_cast<ExitCode>(1), ""},
         R"({"phase":"9","version":"","doneBytes":0,"totalBytes":0,"percent":100,)"
         R"("code":1,"message":""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(SetupJson::Status(c.status), c.expected);
    }
}

TEST(SetupJson, StringsAreEscapedToPureAscii) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // Escapes use upper-case hex. U+1F600 becomes a surrogate pair: less 0x10000 it is 0xF600,
    // whose upper ten bits are 0x3D and lower ten 0x200, giving D83D and DE00. Of the bad input,
    // E2 82 is a valid start cut short and counts as one subpart, whereas A0 cannot follow ED and
    // 90 cannot follow F4, so each byte there gets its own U+FFFD.
    const Case cases[] = {
        {"Can't reach the download server. Check your connection and try again.",
         R"(Can\u0027t reach the download server. Check your connection and try again.)"},
        {R"("&'+<>`)", R"(\u0022\u0026\u0027\u002B\u003C\u003E\u0060)"},
        {"a\\b/c", R"(a\\b/c)"},
        {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
        {std::string("\x00\x01\x1f\x7f", 4), R"(\u0000\u0001\u001F\u007F)"},
        {" !#$%()*,-.:;=?@[]^_{|}~09AZaz", " !#$%()*,-.:;=?@[]^_{|}~09AZaz"},
        {"Tälvo", R"(T\u00E4lvo)"},
        {"\xE2\x82\xAC \xEF\xBF\xBF", R"(\u20AC \uFFFF)"},
        {"\xF0\x9F\x98\x80", R"(\uD83D\uDE00)"},
        {"\xF4\x8F\xBF\xBF", R"(\uDBFF\uDFFF)"},
        // Bytes that are not UTF-8 become U+FFFD, one per maximal ill-formed subpart.
        {"a\xFFz", R"(a\uFFFDz)"},
        {"\xE2\x82z", R"(\uFFFDz)"},
        {"\xE2\x82", R"(\uFFFD)"},
        {"\xC0\xAF", R"(\uFFFD\uFFFD)"},
        {"\xED\xA0\x80", R"(\uFFFD\uFFFD\uFFFD)"},
        {"\xF4\x90\x80\x80", R"(\uFFFD\uFFFD\uFFFD\uFFFD)"},
        {"\x80\xBF", R"(\uFFFD\uFFFD)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        const std::string json = SetupJson::Status(Checking(c.text));
        const std::string prefix =
            R"({"phase":"checking","version":"","doneBytes":0,"totalBytes":0,"percent":0,)"
            R"("code":0,"message":")";
        // The prefix stops inside the message string, so the closing quote and brace are added
        // here.
        EXPECT_EQ(json, prefix + c.escaped + "\"}");
    }
}

TEST(SetupJson, OutcomeIsIndentedWithCrLfAndNoFinalBreak) {
    struct Case {
        SetupOutcome outcome;
        std::string expected;
    };
    // The path in the first row does not appear in the output. exitCode comes from the outcome and
    // not from the nested status: the last row prints 1 although its status holds Internal. Line
    // breaks inside a message are escaped, so real CR LF pairs come from the layout alone.
    const Case cases[] = {
        {{ExitCode::Success,
          {SetupPhase::Done, "2.4.1", 10, 10, 100, ExitCode::Success, ""},
          "/home/u/.local/share/Programs/Talvo/TalvoDesktop.exe"},
         "{\r\n"
         "  \"ok\": true,\r\n"
         "  \"exitCode\": 0,\r\n"
         "  \"exitName\": \"Success\",\r\n"
         "  \"phase\": \"done\",\r\n"
         "  \"version\": \"2.4.1\",\r\n"
         "  \"message\": \"\"\r\n"
         "}"},
        {{ExitCode::Cancelled,
          {SetupPhase::Failed, "", 0, 0, 0, ExitCode::Cancelled, "Setup was cancelled."}},
         "{\r\n"
         "  \"ok\": false,\r\n"
         "  \"exitCode\": 10,\r\n"
         "  \"exitName\": \"Cancelled\",\r\n"
         "  \"phase\": \"failed\",\r\n"
         "  \"version\": \"\",\r\n"
         "  \"message\": \"Setup was cancelled.\"\r\n"
         "}"},
        {{ExitCode::UnsignedBypassRefused,
          {SetupPhase::Failed, "", 0, 0, 0, ExitCode::UnsignedBypassRefused,
           "Tälvo can't use\r\nthis."}},
         "{\r\n"
         "  \"ok\": false,\r\n"
         "  \"exitCode\": 7,\r\n"
         "  \"exitName\": \"UnsignedBypassRefused\",\r\n"
         "  \"phase\": \"failed\",\r\n"
         "  \"version\": \"\",\r\n"
         "  \"message\": \"T\\u00E4lvo can\\u0027t use\\r\\nthis.\"\r\n"
         "}"},
        // Undeclared values are written as numbers; the "ok" rule still holds.
        {{static_cast<ExitCode>(1),
          {static_cast<SetupPhase>(-2), "", 0, 0, 0, ExitCode::Internal, ""}},
         "{\r\n"
         "  \"ok\": false,\r\n"
         "  \"exitCode\": 1,\r\n"
         "  \"exitName\": \"1\",\r\n"
         "  \"phase\": \"-2\",\r\n"
         "  \"version\": \"\",\r\n"
         "  \"message\": \"\"\r\n"
         "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(SetupJson::Outcome(c.outcome), c.expected);
    }
}

}  // namespace
}  // namespace talvo
