/*
 * Feeds the manifest parser damaged or borderline documents and checks which rule answers. The
 * bodies start from kBase, a valid manifest text; the With helpers swap parts of it, and Parse
 * hands the bytes and the expected channel to ReleaseManifest::Parse. The big table then compares
 * the outcome with an exact message, a JSON-error prefix or acceptance. A last test checks the
 * returned values, equality, hash and text form.
 */
#include "talvo/release_manifest.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "talvo/errors.h"

namespace talvo {
namespace {

std::string Repeat(std::string_view text, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// Sixteen hex digits repeated four times give the 64 of a SHA-256 digest, and eight times the 128
// of a SHA-512 digest. Just their form matters here, as no file is hashed.
const std::string kSha256 = Repeat("0123456789abcdef", 4);
const std::string kSha512 = Repeat("fedcba9876543210", 8);

// Must follow the digests and come before kBase: dynamic initialisation within one source file
// runs in definition order, so a string used before its turn would not be constructed yet.
const std::string kStub =
    R"({"name": "Setup-1.4.0.exe", "sha256": ")" + kSha256 + R"(", "size": 1048576})";
const std::string kPackage =
    R"({"name": "talvo-1.4.0.7z", "sha512": ")" + kSha512 + R"(", "size": 52428800})";

// The helpers depend on this text's exact spacing and on unique parts: null, 1048576 and "stable"
// occur once each, while 1.4.0 occurs three times, in the version and two file names. A new member
// or layout can break the search texts below.
const std::string kBase = R"({
  "schemaVersion": 1,
  "channel": "stable",
  "version": "1.4.0",
  "minimumVersion": "1.2.0",
  "releasedAt": "2024-05-01T12:00:00Z",
  "notes": "Faster start.",
  "files": {
    "stub": )" + kStub + R"(,
    "package": )" + kPackage +
                          R"(,
    "bootstrapper": null
  }
})";

// The span only views body, which has to live until the call returns. The channel is what the
// caller expects, to be compared with the one written in the manifest.
ReleaseManifest Parse(std::string_view body, std::string_view channel = "stable") {
    return ReleaseManifest::Parse(std::as_bytes(std::span(body.data(), body.size())), channel);
}

// kBase with `from` (which must occur exactly once) replaced by `to`.
std::string With(std::string_view from, std::string_view to, const std::string& base = kBase) {
    const std::size_t at = base.find(from);
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. A wrong search text
    // therefore fails the test but still yields a string, the base unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    // When nothing was found, at + 1 wraps from npos to 0, so this searches from the start again
    // and passes; the failure is reported once, by the line above.
    EXPECT_EQ(base.find(from, at + 1), std::string::npos) << from;
    std::string result = base;
    return at == std::string::npos ? result : result.replace(at, from.size(), to);
}

// kBase with the version 1.4.0 replaced everywhere (version and file names).
std::string WithVersion(std::string_view version) {
    // A file name has to contain the whole version, suffix and letter case included, so the names
    // change along with it; otherwise a row with an acceptable version would end in a name error.
    std::string result = kBase;
    // Continues after the inserted text, because a new version may contain the old one: with
    // 1.4.0-beta a search from the same place would match again without end.
    for (std::size_t at = result.find("1.4.0"); at != std::string::npos;
         at = result.find("1.4.0", at + version.size())) {
        result.replace(at, 5, version);
    }
    return result;
}

// The stamp goes between the quotes as it is, so a row that wants a line feed must pass a
// backslash and an n, not the raw character, which JSON forbids in strings.
std::string WithReleasedAt(std::string_view stamp) {
    return With(R"("2024-05-01T12:00:00Z")", std::string("\"").append(stamp).append("\""));
}

std::string WithNotes(std::string_view notes) {
    return With(R"("Faster start.")", std::string("\"").append(notes).append("\""));
}

std::string WithStubName(std::string_view name) {
    return With(R"("Setup-1.4.0.exe")", std::string("\"").append(name).append("\""));
}

// Takes bare JSON text without adding quotes, so null, 1.5 or a quoted string can stand where the
// number was.
std::string WithStubSize(std::string_view size) {
    return With("1048576", size);
}

// Trailing spaces are legal JSON, so the length alone decides the outcome. It must be at least
// kBase.size(), or the unsigned subtraction wraps to a huge count.
std::string Padded(std::size_t length) {
    return kBase + std::string(length - kBase.size(), ' ');
}

// Empty arrays inside each other: Nested(2) is [[]]. As the value of notes they sit inside the
// root object, so Nested(7) makes eight levels in all and Nested(8) nine.
std::string Nested(int levels) {
    return Repeat("[", static_cast<std::size_t>(levels)) +
           Repeat("]", static_cast<std::size_t>(levels));
}

const std::string kBootstrapper =
    R"({"name": "boot-1.4.0.exe", "sha256": ")" + kSha256 + R"(", "size": 4096})";

// Marks a row whose body must parse without an exception.
constexpr std::string_view kAccepted = "";
constexpr std::string_view kInvalidJson = "not valid JSON: ";

// The parser reports just the first broken rule, and rows with two faults pin the order. An empty
// body is a size error before it is a JSON error. Swapping notes for comment leaves one name
// unknown and one missing, and the unknown one is reported. schemaVersion 2 with an extra member
// is reported as an unknown field, so the root's member names are checked before that value. A
// stub of size 0 together with a bad package digest gives the stub's message.
TEST(ReleaseManifest, AppliesEveryRuleInOrder) {
    struct Case {
        std::string name;
        // Rows that need two edits nest the helpers: the inner call's result is the base of the
        // outer one. For the array form of files, the inner With opens the bracket and the outer
        // one closes it, so the text stays valid JSON and the object check is reached. Searching
        // for 1.4.0 with its quotes hits only the version, since in the file names other
        // characters surround it.
        std::string body;
        std::string_view expected;  // kAccepted, kInvalidJson (a prefix), or the message
    };
    // Limits are tested on both sides. Notes are measured in decoded UTF-8 bytes: 5,462 characters
    // of three bytes make 16,386, over 16,384, while 8,192 escapes of six characters decode to two
    // bytes each and just fit. Sizes run from 1 to 2^31. The values 2^32 + 1 and 2^64 + 1 would
    // become 1 if cut to 32 or 64 bits, so accepting them would reveal a narrowing conversion.
    // Versions compare by number: 1.10.0 is newer than 1.9.0, 01.4.00 equals 1.4.0, and suffixes
    // are ignored there.
    const Case cases[] = {
        {"valid", kBase, kAccepted},

        {"empty body", "", "manifest size out of range"},
        {"65,536 bytes", Padded(65536), kAccepted},
        {"65,537 bytes", Padded(65537), "manifest size out of range"},

        {"byte-order mark", "\xEF\xBB\xBF" + kBase, kInvalidJson},
        {"comment", With("\"schemaVersion\"", "/* x */ \"schemaVersion\""), kInvalidJson},
        {"trailing comma", With("\"bootstrapper\": null", "\"bootstrapper\": null,"), kInvalidJson},
        {"second value", kBase + " {}", kInvalidJson},
        {"duplicate root member",
         With("\"version\": \"1.4.0\",", "\"version\": \"1.4.0\", \"version\": \"1.4.0\","),
         kInvalidJson},
        {"duplicate in a file entry", With("\"size\": 1048576", "\"size\": 1048576, \"size\": 1"),
         kInvalidJson},
        {"duplicate by decoded name", With("\"size\": 1048576", "\"size\": 1, \"s\\u0069ze\": 1"),
         kInvalidJson},
        {"invalid UTF-8", WithNotes("\xC3"), kInvalidJson},
        {"unpaired surrogate", WithNotes("\\ud800"), kInvalidJson},
        {"NUL after the document", kBase + std::string(1, '\0') + "{", kInvalidJson},
        {"eight levels", With("\"Faster start.\"", Nested(7)), "notes is not a string"},
        {"nine levels", With("\"Faster start.\"", Nested(8)), kInvalidJson},

        {"root is an array", "[" + kBase + "]", "manifest is not an object"},
        {"unknown member before a missing one",
         With("\"notes\": \"Faster start.\",", "\"comment\": \"x\","),
         "manifest has an unknown field"},
        {"member set before schemaVersion",
         With("\"schemaVersion\": 1,", "\"schemaVersion\": 2, \"extra\": 0,"),
         "manifest has an unknown field"},
        {"missing notes", With("\"notes\": \"Faster start.\",", ""), "manifest is missing a field"},
        {"name differs in case", With("\"schemaVersion\"", "\"SchemaVersion\""),
         "manifest has an unknown field"},
        {"escaped member name", With("\"notes\"", "\"n\\u006ftes\""), kAccepted},

        {"schemaVersion 2", With("\"schemaVersion\": 1", "\"schemaVersion\": 2"),
         "unsupported schemaVersion"},
        {"schemaVersion 1.0", With("\"schemaVersion\": 1", "\"schemaVersion\": 1.0"),
         "unsupported schemaVersion"},
        {"schemaVersion 1e0", With("\"schemaVersion\": 1", "\"schemaVersion\": 1e0"),
         "unsupported schemaVersion"},
        {"schemaVersion string", With("\"schemaVersion\": 1", "\"schemaVersion\": \"1\""),
         "unsupported schemaVersion"},
        {"schemaVersion 2^32 + 1", With("\"schemaVersion\": 1", "\"schemaVersion\": 4294967297"),
         "unsupported schemaVersion"},

        {"channel Stable", With("\"stable\"", "\"Stable\""), "channel has an invalid form"},
        {"channel beta", With("\"stable\"", "\"beta\""), "manifest is for another channel"},
        {"channel of 32", With("\"stable\"", "\"" + Repeat("s", 32) + "\""),
         "manifest is for another channel"},
        {"channel of 33", With("\"stable\"", "\"" + Repeat("s", 33) + "\""),
         "channel has an invalid form"},
        {"channel with a line feed", With("\"stable\"", "\"stable\\n\""),
         "channel has an invalid form"},
        {"channel null", With("\"stable\"", "null"), "channel is not a string"},

        {"version 01.2.3", WithVersion("01.2.3"), kAccepted},
        {"version 1.2.3-rc.1", WithVersion("1.2.3-rc.1"), kAccepted},
        {"version 1.2.3-a-b", WithVersion("1.2.3-a-b"), kAccepted},
        {"suffix of 32", WithVersion("1.2.3-" + Repeat("a", 32)), kAccepted},
        {"version 1.2", WithVersion("1.2"), "version has an invalid form"},
        {"version 1.2.3.4", WithVersion("1.2.3.4"), "version has an invalid form"},
        {"lone hyphen", WithVersion("1.2.3-"), "version has an invalid form"},
        {"leading letter", WithVersion("v1.2.3"), "version has an invalid form"},
        {"seven digits", WithVersion("1234567.2.3"), "version has an invalid form"},
        {"suffix of 33", WithVersion("1.2.3-" + Repeat("a", 33)), "version has an invalid form"},
        {"version with a line feed", With("\"1.4.0\"", "\"1.4.0\\n\""),
         "version has an invalid form"},
        {"version number", With("\"1.4.0\"", "140"), "version is not a string"},

        {"minimum compared numerically", With("\"1.2.0\"", "\"1.10.0\"", WithVersion("1.9.0")),
         "minimumVersion is newer than version"},
        {"suffixes take no part", With("\"1.2.0\"", "\"1.2.3\"", WithVersion("1.2.3-beta")),
         kAccepted},
        {"minimum equal", With("\"1.2.0\"", "\"01.4.00\""), kAccepted},
        {"minimum newer by patch", With("\"1.2.0\"", "\"1.2.4-alpha\"", WithVersion("1.2.3")),
         "minimumVersion is newer than version"},
        {"minimum malformed", With("\"1.2.0\"", "\"1.2\""), "minimumVersion has an invalid form"},
        {"minimum null", With("\"1.2.0\"", "null"), "minimumVersion is not a string"},

        {"seven fraction digits", WithReleasedAt("2024-05-01T12:00:00.1234567Z"), kAccepted},
        {"point without digits", WithReleasedAt("2024-05-01T12:00:00.Z"), kAccepted},
        {"leap day", WithReleasedAt("2024-02-29T23:59:59Z"), kAccepted},
        {"first and last years", WithReleasedAt("0001-01-01T00:00:00Z"), kAccepted},
        {"last instant", WithReleasedAt("9999-12-31T23:59:59.9999999Z"), kAccepted},
        {"offset", WithReleasedAt("2024-05-01T12:00:00+00:00"),
         "releasedAt is not a UTC timestamp"},
        {"lower-case z", WithReleasedAt("2024-05-01T12:00:00z"),
         "releasedAt is not a UTC timestamp"},
        {"lower-case t", WithReleasedAt("2024-05-01t12:00:00Z"),
         "releasedAt is not a UTC timestamp"},
        {"blank for T", WithReleasedAt("2024-05-01 12:00:00Z"),
         "releasedAt is not a UTC timestamp"},
        {"eight fraction digits", WithReleasedAt("2024-05-01T12:00:00.12345678Z"),
         "releasedAt is not a UTC timestamp"},
        {"February 30", WithReleasedAt("2024-02-30T12:00:00Z"),
         "releasedAt is not a UTC timestamp"},
        {"February 29 of a common year", WithReleasedAt("2023-02-29T12:00:00Z"),
         "releasedAt is not a UTC timestamp"},
        {"hour 24", WithReleasedAt("2024-05-01T24:00:00Z"), "releasedAt is not a UTC timestamp"},
        {"second 60", WithReleasedAt("2024-05-01T12:00:60Z"), "releasedAt is not a UTC timestamp"},
        {"year 0", WithReleasedAt("0000-05-01T12:00:00Z"), "releasedAt is not a UTC timestamp"},
        {"one-digit month", WithReleasedAt("2024-5-01T12:00:00Z"),
         "releasedAt is not a UTC timestamp"},
        {"no seconds", WithReleasedAt("2024-05-01T12:00Z"), "releasedAt is not a UTC timestamp"},
        {"signed field", WithReleasedAt("2024-05-01T12:+0:00Z"),
         "releasedAt is not a UTC timestamp"},
        {"line feed after Z", WithReleasedAt("2024-05-01T12:00:00Z\\n"),
         "releasedAt is not a UTC timestamp"},
        {"releasedAt number", With("\"2024-05-01T12:00:00Z\"", "20240501"),
         "releasedAt is not a string"},

        {"empty notes", WithNotes(""), kAccepted},
        {"16,384 bytes of notes", WithNotes(Repeat("n", 16384)), kAccepted},
        {"16,385 bytes of notes", WithNotes(Repeat("n", 16385)), "notes too long"},
        {"5,462 three-byte characters", WithNotes(Repeat("\xE2\x82\xAC", 5462)), "notes too long"},
        {"escapes count decoded: 16,384", WithNotes(Repeat("\\u00e9", 8192)), kAccepted},
        {"escapes count decoded: 16,386", WithNotes(Repeat("\\u00e9", 8193)), "notes too long"},

        {"files an array", With("  }\n}", "  }]\n}", With("\"files\": {", "\"files\": [{")),
         "files is not an object"},
        {"files with an extra member",
         With("\"bootstrapper\": null", "\"bootstrapper\": null, \"x\": 1"),
         "files has an unknown field"},
        {"bootstrapper absent", With(",\n    \"bootstrapper\": null", ""),
         "files is missing a field"},
        {"bootstrapper empty", With("\"bootstrapper\": null", "\"bootstrapper\": {}"),
         "files.bootstrapper is missing a field"},
        {"bootstrapper string", With("\"bootstrapper\": null", "\"bootstrapper\": \"boot\""),
         "files.bootstrapper is not an object"},
        {"bootstrapper full", With("null", kBootstrapper), kAccepted},
        {"bootstrapper without the version",
         With("null", With("boot-1.4.0.exe", "boot.exe", kBootstrapper)),
         "bootstrapper.name does not carry the version"},
        {"bootstrapper with sha512", With("null", With("sha256", "sha512", kBootstrapper)),
         "files.bootstrapper has an unknown field"},
        {"bootstrapper size 0", With("null", With("4096", "0", kBootstrapper)),
         "bootstrapper.size out of range"},

        {"stub with sha512", With("\"sha256\"", "\"sha512\""), "files.stub has an unknown field"},
        {"stub without size", With(", \"size\": 1048576", ""), "files.stub is missing a field"},
        {"stub null", With(kStub, "null"), "files.stub is not an object"},
        {"stub name without the patch", WithStubName("setup-1.4.exe"),
         "stub.name does not carry the version"},
        {"stub name starting with the version", WithStubName("x1.4.0"), kAccepted},
        {"name suffix in other case",
         With("Setup-1.4.0-beta.exe", "Setup-1.4.0-BETA.exe", WithVersion("1.4.0-beta")),
         "stub.name does not carry the version"},
        {"name of 128", WithStubName("1.4.0" + Repeat("n", 123)), kAccepted},
        {"name of 129", WithStubName("1.4.0" + Repeat("n", 124)), "stub.name has an invalid form"},
        {"name with a slash", WithStubName("a/1.4.0"), "stub.name has an invalid form"},
        {"name with a backslash", WithStubName("a\\\\1.4.0"), "stub.name has an invalid form"},
        {"name starting with a point", WithStubName(".1.4.0"), "stub.name has an invalid form"},
        {"name starting with an underscore", WithStubName("_1.4.0"),
         "stub.name has an invalid form"},
        {"empty name", WithStubName(""), "stub.name has an invalid form"},
        {"name with a line feed", WithStubName("Setup-1.4.0.exe\\n"),
         "stub.name has an invalid form"},
        {"name a number", With("\"Setup-1.4.0.exe\"", "140"), "stub.name is not a string"},
        {"upper-case digest", With(kSha256, Repeat("0123456789ABCDEF", 4)),
         "stub.sha256 has an invalid form"},
        {"63 digits", With(kSha256, kSha256.substr(1)), "stub.sha256 has an invalid form"},
        {"65 digits", With(kSha256, kSha256 + "0"), "stub.sha256 has an invalid form"},
        {"digest null", With("\"" + kSha256 + "\"", "null"), "stub.sha256 is not a string"},
        {"package digest of 127", With(kSha512, kSha512.substr(1)),
         "package.sha512 has an invalid form"},
        {"stub reported before package",
         With(kSha512, "x", With("\"size\": 1048576", "\"size\": 0")), "stub.size out of range"},

        {"size 1", WithStubSize("1"), kAccepted},
        {"size 2^31", WithStubSize("2147483648"), kAccepted},
        {"size 0", WithStubSize("0"), "stub.size out of range"},
        {"size -1", WithStubSize("-1"), "stub.size out of range"},
        {"size 2^31 + 1", WithStubSize("2147483649"), "stub.size out of range"},
        {"size 2^64 + 1", WithStubSize("18446744073709551617"), "stub.size out of range"},
        {"size 1.5", WithStubSize("1.5"), "stub.size out of range"},
        {"size 1e3", WithStubSize("1e3"), "stub.size out of range"},
        {"size string", WithStubSize("\"5\""), "stub.size out of range"},
        {"size null", WithStubSize("null"), "stub.size out of range"},
        // A number beyond the reader's range is refused by the reader itself.
        {"size 1e400", WithStubSize("1e400"), kInvalidJson},
        {"package size", With("52428800", "2147483649"), "package.size out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)Parse(c.body);
            EXPECT_EQ(c.expected, kAccepted) << "accepted";
        } catch (const ManifestException& e) {
            const std::string message = e.what();
            if (c.expected == kInvalidJson) {
                EXPECT_TRUE(message.starts_with(kInvalidJson) &&
                            message.size() > kInvalidJson.size())
                    << message;
            } else {
                EXPECT_EQ(message, c.expected);
            }
        } catch (const std::exception& e) {
            // An error of another type, such as a JsonException let through, breaks the parser's
            // contract; reporting it here lets the remaining rows run.
            ADD_FAILURE() << TypeNameOf(e) << ": " << e.what();
        }
    }
}

TEST(ReleaseManifest, ReturnsTheRelease) {
    // Both edits apply to one body: the inner call puts the bootstrapper in place of null, the
    // outer one sets notes whose JSON escapes should arrive decoded.
    const ReleaseManifest manifest =
        Parse(With("\"Faster start.\"", R"("Faster\nstart \u00e9.")", With("null", kBootstrapper)));
    // Digest holds the SHA-256 value for the stub and the SHA-512 value for the package. Neither
    // the release time nor the bootstrapper of the body is listed here, yet the two manifests must
    // compare equal.
    const ReleaseManifest expected{
        .Channel = "stable",
        .Version = "1.4.0",
        .MinimumVersion = "1.2.0",
        .Notes = "Faster\nstart \xC3\xA9.",
        .Stub = {.Name = "Setup-1.4.0.exe", .Digest = kSha256, .Size = 1048576},
        .Package = {.Name = "talvo-1.4.0.7z", .Digest = kSha512, .Size = 52428800},
    };
    EXPECT_EQ(manifest, expected);
    EXPECT_EQ(std::hash<ReleaseManifest>{}(manifest), std::hash<ReleaseManifest>{}(expected));
    EXPECT_EQ(manifest.Stub.ToString(),
              "ManifestFile { Name = Setup-1.4.0.exe, Digest = " + kSha256 + ", Size = 1048576 }");
    // The body is valid and says stable; it is the caller's channel that makes it fail.
    EXPECT_THROW((void)Parse(kBase, "beta"), ManifestException);
}

}  // namespace
}  // namespace talvo
