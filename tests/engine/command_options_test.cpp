/*
 * Checks how a command line becomes CommandOptions and what the program may conclude from it. Most
 * tests are tables: ExpectParse parses one list of arguments and compares every option with an
 * Expected, whose defaults stand for an empty command line. The parsing tests are split by whether
 * an error is recorded, because an error also changes which options survive. The rest cover the
 * splitting of a single argument, the choice to show a message box, and equality, hash and text
 * form.
 */
#include "talvo/command_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace talvo {
namespace {

// The error texts are compared whole, so any change of wording in the parser must be made here
// too.
constexpr const char* kUnknown = "unknown argument";
constexpr const char* kMissingResultFile = "missing value for --result-file";
constexpr const char* kMissingBaseUrl = "missing value for --base-url";
constexpr const char* kNotLoopback =
    "--base-url accepts only a loopback address (127.0.0.1, localhost or [::1])";

// Rows name just the fields that differ from an empty command line. Designated initialisers must
// follow the order of declaration, so moving a field here breaks the rows that name it.
struct Expected {
    bool headless = false;
    bool allowUnsigned = false;
    bool autoOpen = false;
    std::optional<std::string> baseUrl = {};  // canonical form
    std::optional<std::string> resultFile = {};
    std::optional<std::string> error = {};
};

// The brackets keep empty and spaced arguments visible in a failure: "--result-file" followed by
// an empty argument reads [--result-file][].
std::string Joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += "[" + argument + "]";
    }
    return text;
}

// Every field is compared for each row, so a row also proves that the options it does not name
// stayed at their defaults.
void ExpectParse(const std::vector<std::string>& arguments, const Expected& expected) {
    SCOPED_TRACE(Joined(arguments));
    const CommandOptions options = CommandOptions::Parse(arguments);
    EXPECT_EQ(options.Headless(), expected.headless);
    EXPECT_EQ(options.AllowUnsigned(), expected.allowUnsigned);
    EXPECT_EQ(options.AutoOpen(), expected.autoOpen);
    // The address is compared as canonical text, with none kept as none, so a row can tell a
    // missing address from a wrong one.
    EXPECT_EQ(options.BaseUrl() ? std::optional(options.BaseUrl()->ToString()) : std::nullopt,
              expected.baseUrl);
    EXPECT_EQ(options.ResultFile(), expected.resultFile);
    EXPECT_EQ(options.Error(), expected.error);
}

TEST(CommandOptions, ParsesFlagsAndValues) {
    struct Case {
        std::vector<std::string> arguments;
        Expected expected;
    };
    // A repeated flag is harmless, and the last of several values wins, whichever way each is
    // written. A value after "=" runs to the end of the argument, so "--result-file=a=b.json"
    // names "a=b.json". A single leading dash does not stop the next argument from being a value,
    // and spaces around a name are kept.
    const Case cases[] = {
        {{}, {}},
        {{"--headless", "--allow-unsigned", "--auto-open"},
         {.headless = true, .allowUnsigned = true, .autoOpen = true}},
        {{"--headless", "--headless"}, {.headless = true}},
        {{"--result-file", "out.json", "--headless"}, {.headless = true, .resultFile = "out.json"}},
        {{"--result-file=out.json"}, {.resultFile = "out.json"}},
        {{"--result-file=a=b.json"}, {.resultFile = "a=b.json"}},
        {{"--result-file", "-x"}, {.resultFile = "-x"}},
        {{"--result-file", "-"}, {.resultFile = "-"}},
        {{"--result-file", " spaced name "}, {.resultFile = " spaced name "}},
        {{"--result-file", "a", "--result-file=b"}, {.resultFile = "b"}},
        // Bytes that are not UTF-8 are not white space; the path stays as given.
        {{"--result-file", "\xFF"}, {.resultFile = "\xFF"}},
        {{"--result-file", "\xE2\x80"}, {.resultFile = "\xE2\x80"}},
        {{"--base-url", "http://127.0.0.1:8080"}, {.baseUrl = "http://127.0.0.1:8080/"}},
        {{"--base-url=https://[::1]/update/"}, {.baseUrl = "https://[::1]/update/"}},
        {{"--base-url", "http://LocalHost:9/"}, {.baseUrl = "http://localhost:9/"}},
        {{"--base-url", "http://[0:0:0:0:0:0:0:1]:1"}, {.baseUrl = "http://[::1]:1/"}},
        {{"--base-url", "http://127.0.0.1:1", "--base-url", "http://localhost:2"},
         {.baseUrl = "http://localhost:2/"}},
    };
    for (const Case& c : cases) {
        ExpectParse(c.arguments, c.expected);
    }
}

TEST(CommandOptions, RecordsTheFirstErrorAndKeepsOnlyHeadlessAndResultFile) {
    struct Case {
        std::vector<std::string> arguments;
        Expected expected;
    };
    // An argument that begins with two dashes is not taken as a value: "--result-file --headless"
    // records the missing value and still turns headless on. An empty argument is not a value
    // either, and the error stays the missing value even when "out.json" follows. After an error,
    // allowUnsigned, autoOpen and baseUrl return to their defaults even if they were given validly
    // before it, while a result file named after the error still counts, as in the row with
    // "--bogus".
    const Case cases[] = {
        {{"--Headless"}, {.error = kUnknown}},
        {{"-headless"}, {.error = kUnknown}},
        {{"headless"}, {.error = kUnknown}},
        {{""}, {.error = kUnknown}},
        {{"=--headless"}, {.error = kUnknown}},
        {{"--headless="}, {.error = kUnknown}},
        {{"--auto-open=yes", "--headless"}, {.headless = true, .error = kUnknown}},
        {{"--result-file"}, {.error = kMissingResultFile}},
        {{"--result-file", "--headless"}, {.headless = true, .error = kMissingResultFile}},
        {{"--result-file="}, {.error = kMissingResultFile}},
        {{"--result-file= "}, {.error = kMissingResultFile}},
        {{"--result-file", ""}, {.error = kMissingResultFile}},
        {{"--result-file", "\t\r\n\v\f"}, {.error = kMissingResultFile}},
        // U+00A0, U+2003, U+3000, U+0085: white space beyond ASCII.
        {{"--result-file", "\xC2\xA0\xE2\x80\x83\xE3\x80\x80\xC2\x85"},
         {.error = kMissingResultFile}},
        {{"--result-file", "", "out.json"}, {.error = kMissingResultFile}},
        {{"--base-url"}, {.error = kMissingBaseUrl}},
        {{"--base-url", "--headless"}, {.headless = true, .error = kMissingBaseUrl}},
        {{"--base-url=", "--result-file", "r.json"},
         {.resultFile = "r.json", .error = kMissingBaseUrl}},
        {{"--base-url", "\xE2\x80\xA8"}, {.error = kMissingBaseUrl}},
        {{"--base-url", "http://127.0.0.2/"}, {.error = kNotLoopback}},
        {{"--base-url", "http://user@127.0.0.1/"}, {.error = kNotLoopback}},
        {{"--base-url", "http://127.0.0.1/?x=1"}, {.error = kNotLoopback}},
        {{"--base-url", "http://127.0.0.1/#"}, {.error = kNotLoopback}},
        {{"--base-url", "https://download.talvo.example/"}, {.error = kNotLoopback}},
        {{"--base-url", "ftp://127.0.0.1/"}, {.error = kNotLoopback}},
        {{"--base-url", "-"}, {.error = kNotLoopback}},
        {{"--base-url", "\xFF\xFE"}, {.error = kNotLoopback}},
        // Only the first error survives; later arguments still count where they may.
        {{"--headless=", "--base-url"}, {.error = kUnknown}},
        {{"--auto-open", "--headless", "--base-url", "word"},
         {.headless = true, .error = kNotLoopback}},
        {{"--allow-unsigned", "--base-url", "http://127.0.0.1/", "--bogus", "--result-file", "x"},
         {.resultFile = "x", .error = kUnknown}},
        {{"--result-file", "--base-url", "http://h.example/", "--x"},
         {.error = kMissingResultFile}},
    };
    for (const Case& c : cases) {
        ExpectParse(c.arguments, c.expected);
    }
}

TEST(CommandOptions, SplitArgumentAtTheFirstEqualsSign) {
    struct Case {
        std::string argument;
        std::string name;
        // None means that no value was split off; an empty string means that the sign was there
        // with nothing after it.
        std::optional<std::string> value;
    };
    // An equals sign in first place does not split, since the name would be empty: "=value" stays
    // whole. In "a==" the first sign splits and the second belongs to the value.
    const Case cases[] = {
        {"--headless", "--headless", std::nullopt},
        {"--result-file=", "--result-file", ""},
        {"--result-file=a=b", "--result-file", "a=b"},
        {"=value", "=value", std::nullopt},
        {"==", "==", std::nullopt},
        {"a==", "a", "="},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const CommandOptions::SplitResult split = CommandOptions::SplitArgument(c.argument);
        EXPECT_EQ(split.Name, c.name);
        EXPECT_EQ(split.InlineValue, c.value);
    }
}

TEST(CommandOptions, ShouldShowMessageBox) {
    struct Case {
        std::vector<std::string> arguments;
        ExitCode code;
        std::string message;
        bool show;
    };
    const std::string sentence = "Another setup of Talvo is already running.";
    // The box needs three things at once: a code of Usage or AlreadyRunning, a message that is not
    // empty, and no headless flag. The "--bogus" row shows that a parse error alone does not
    // suppress it, which matters because a wrong command line is itself a Usage case.
    const Case cases[] = {
        {{}, ExitCode::Usage, sentence, true},
        {{}, ExitCode::AlreadyRunning, sentence, true},
        {{"--bogus"}, ExitCode::Usage, sentence, true},
        {{}, ExitCode::Usage, "", false},
        {{}, ExitCode::AlreadyRunning, "", false},
        {{"--headless"}, ExitCode::Usage, sentence, false},
        {{"--headless"}, ExitCode::AlreadyRunning, sentence, false},
        {{}, ExitCode::Cancelled, sentence, false},
        {{}, ExitCode::Internal, sentence, false},
        {{}, ExitCode::Offline, sentence, false},
        {{}, ExitCode::Success, sentence, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.arguments) + " " + ExitCodeName(c.code) + " [" + c.message + "]");
        // The code goes into both the outcome and its status so that the two agree, and the row's
        // message travels in the status.
        const SetupOutcome outcome(c.code,
                                   SetupStatus(SetupPhase::Failed, "", 0, 0, 0, c.code, c.message));
        EXPECT_EQ(CommandOptions::Parse(c.arguments).ShouldShowMessageBox(outcome), c.show);
    }
}

TEST(CommandOptions, IsAValue) {
    const std::vector<std::string> arguments = {"--headless", "--base-url", "http://[::1]:5"};
    const CommandOptions a = CommandOptions::Parse(arguments);
    const CommandOptions b = CommandOptions::Parse(arguments);
    EXPECT_EQ(a, b);
    // Equal options must hash alike for use as keys in unordered containers. Unequal ones may
    // collide, so the pair below is checked for inequality alone.
    EXPECT_EQ(std::hash<CommandOptions>{}(a), std::hash<CommandOptions>{}(b));
    EXPECT_NE(a, CommandOptions::Parse(std::vector<std::string>{"--headless"}));
    // The address is printed in canonical form, with the slash that the argument lacked. An option
    // without a value prints as nothing, which leaves two spaces before the closing brace.
    EXPECT_EQ(a.ToString(),
              "CommandOptions { Headless = true, AllowUnsigned = false, AutoOpen = false, "
              "BaseUrl = http://[::1]:5/, ResultFile = , Error =  }");
}

}  // namespace
}  // namespace talvo
