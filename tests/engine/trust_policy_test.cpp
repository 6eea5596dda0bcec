/*
 * Pins, table by table, which server addresses the installer accepts and when it may skip the
 * signature check. The first tests cover the address rules: loopback, public HTTPS origin,
 * acceptable server address and same origin. The decision tests then combine an address with the
 * build's configuration and the caller's wish to allow unsigned files, and the last one maps each
 * verdict to its name and exit code. The rules differ on purpose in how they treat user
 * information and trailing dots, so a change to one must not be copied to another unchecked.
 */
#include "talvo/trust_policy.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "talvo/transfer_same_origin.h"

namespace talvo {
namespace {

// A failed parse is recorded with ADD_FAILURE, since the ASSERT macros need a function returning
// void. The caller then goes on with a stand-by address, which must itself parse because it is
// dereferenced unchecked.
AbsoluteUri Uri(const std::string& text) {
    std::optional<AbsoluteUri> uri = AbsoluteUri::TryParse(text);
    if (!uri) {
        ADD_FAILURE() << "not an absolute address: " << text;
        return *AbsoluteUri::TryParse("invalid:");
    }
    return *uri;
}

TEST(TrustPolicy, IsLoopback) {
    struct Case {
        std::string address;
        bool loopback;
    };
    const Case cases[] = {
        {"http://127.0.0.1/", true},       {"https://127.0.0.1:8443/any/path", true},
        {"http://[::1]:8080/", true},      {"https://[0:0:0:0:0:0:0:1]/", true},
        {"http://localhost/", true},       {"https://LocalHost:1/x", true},
        {"HTTP://LOCALHOST", true},        {"http://127.0.0.2/", false},
        {"http://localhost./", false},     {"http://localhost.localdomain/", false},
        {"http://user@127.0.0.1/", false}, {"http://user:pw@localhost/", false},
        {"ftp://127.0.0.1/", false},       {"ws://localhost/", false},
        {"http://[::2]/", false},          {"https://example.com/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(TrustPolicy::IsLoopback(Uri(c.address)), c.loopback);
    }
}

TEST(TrustPolicy, IsPublicHttpsOrigin) {
    struct Case {
        std::string address;
        bool isPublic;
    };
    const Case cases[] = {
        {"https://download.talvo.example", true},
        {"https://user@download.talvo.example:8443/path", true},
        {"https://127.0.0.2/", true},
        {"https://10.0.0.1/", true},
        {"https://[::2]/", true},
        {"https://invalid/", true},
        {"https://localhost.example/", true},
        {"http://download.talvo.example/", false},
        {"ftp://download.talvo.example/", false},
        {"https://localhost/", false},
        {"https://localhost./", false},
        {"https://LOCALHOST.../", false},
        {"https://app.localhost/", false},
        {"https://app.LocalHost../", false},
        {"https://name.invalid/", false},
        {"https://NAME.INVALID./", false},
        {"https://127.0.0.1/", false},
        {"https://127.0.0.1./", false},
        {"https://[::1]/", false},
        {"https://[0::1]:443/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(TrustPolicy::IsPublicHttpsOrigin(Uri(c.address)), c.isPublic);
    }
}

// Takes https for any host but http only for loopback, and refuses user information, a query or a
// fragment even when they are empty: a lone "?", "#" or ":@" is enough. Port 70000 fails because
// ports end at 65535. An accepted address comes back with its host in lower case and at least "/"
// as its path; the case of the path is kept.
TEST(TrustPolicy, TryParseServerUri) {
    struct Case {
        // An absent text is a valid input and is refused like a malformed one, without an
        // exception.
        std::optional<std::string> text;
        std::optional<std::string> accepted;  // canonical form, none when refused
    };
    const Case cases[] = {
        {"https://download.talvo.example", "https://download.talvo.example/"},
        {"https://Any.Host:444/some/path", "https://any.host:444/some/path"},
        {"https://10.1.2.3/", "https://10.1.2.3/"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"http://localhost:1/update/", "http://localhost:1/update/"},
        {"http://[::1]:9/", "http://[::1]:9/"},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"/relative/path", std::nullopt},
        {"download.talvo.example", std::nullopt},
        {"https://user@download.talvo.example/", std::nullopt},
        {"https://:@download.talvo.example/", std::nullopt},
        {"https://download.talvo.example/?", std::nullopt},
        {"https://download.talvo.example/?a=b", std::nullopt},
        {"https://download.talvo.example/#", std::nullopt},
        {"https://download.talvo.example#top", std::nullopt},
        {"ftp://127.0.0.1/", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"http://download.talvo.example/", std::nullopt},
        {"http://127.0.0.2/", std::nullopt},
        {"https://", std::nullopt},
        {"https://h:70000/", std::nullopt},
        {"https://bad host/", std::nullopt},
        {"\xFF\xFE", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        const std::optional<AbsoluteUri> parsed = TrustPolicy::TryParseServerUri(c.text);
        // An ASSERT, because the comparison below dereferences the expected text: if only one side
        // has a value, the test must end here.
        ASSERT_EQ(parsed.has_value(), c.accepted.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->ToString(), *c.accepted);
        }
    }
}

TEST(TransferSameOrigin, ComparesSchemeHostAndEffectivePortOnly) {
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    const Case cases[] = {
        {"https://h.example", "https://h.example:443/other/path?q#f", true},
        {"HTTPS://H.Example/", "https://h.example/", true},
        {"http://h.example:80/", "http://h.example/", true},
        {"https://u@h.example/", "https://h.example/", true},
        {"http://[::1]:8080/", "http://[0:0::1]:8080/x", true},
        {"https://h.example/", "http://h.example/", false},
        {"https://h.example/", "https://h.example:8443/", false},
        {"http://h.example:443/", "https://h.example/", false},
        {"https://h.example/", "https://g.example/", false},
        {"https://h.example/", "https://h.example./", false},
        {"http://127.0.0.1/", "http://localhost/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(Transfer::SameOrigin(Uri(c.a), Uri(c.b)), c.same);
        // The answer must not depend on which address comes first, so each row is checked both
        // ways.
        EXPECT_EQ(Transfer::SameOrigin(Uri(c.b), Uri(c.a)), c.same);
    }
}

constexpr bool kPilot = true;
constexpr bool kNoPilot = false;
const std::vector<std::string> kNone;
const std::vector<std::string> kPublisher = {"Lumetta Software"};

// The order of the checks matters. The base must first pass as a server address, whatever the
// build. A pilot build is then settled by the pilot rule alone, with no way on to the publisher
// rules when it refuses. Other builds go on to the publisher list and the allow flag.
TEST(TrustPolicy, DecideAndPilotDecision) {
    struct Case {
        std::string builtIn;
        bool pilot;
        std::vector<std::string> publishers;
        std::string base;
        AllowUnsigned allow;
        TrustVerdict expected;
    };
    const std::string origin = "https://download.talvo.example";
    using enum TrustVerdict;
    const Case cases[] = {
        // A base that is no acceptable server address is refused before anything else,
        // even where the pilot rule alone (which ignores user information) would agree.
        {origin, kPilot, kNone, "https://u@download.talvo.example/", AllowUnsigned::No,
         RefuseBaseUrl},
        {origin, kNoPilot, kPublisher, "https://download.talvo.example/?", AllowUnsigned::No,
         RefuseBaseUrl},
        {origin, kNoPilot, kNone, "http://download.talvo.example/", AllowUnsigned::Yes,
         RefuseBaseUrl},
        // Pilot builds: the built-in origin, and nothing else, skips the signature check.
        {origin, kPilot, kNone, origin, AllowUnsigned::No, SkipSignature},
        {origin, kPilot, kNone, origin, AllowUnsigned::Yes, SkipSignature},
        {origin, kPilot, kNone, "https://DOWNLOAD.talvo.example/update/", AllowUnsigned::No,
         SkipSignature},
        {"https://download.talvo.example:443", kPilot, kNone, origin, AllowUnsigned::No,
         SkipSignature},
        {origin, kPilot, kNone, "https://download.talvo.example:8443/", AllowUnsigned::No,
         RefuseBaseUrl},
        {origin, kPilot, kNone, "https://mirror.talvo.example/", AllowUnsigned::No, RefuseBaseUrl},
        {origin, kPilot, kNone, "http://127.0.0.1:8080/", AllowUnsigned::Yes, RefuseBaseUrl},
        {origin, kPilot, kPublisher, origin, AllowUnsigned::No, RefuseBaseUrl},
        {origin, kPilot, kPublisher, origin, AllowUnsigned::Yes, RefuseBaseUrl},
        {"https://localhost", kPilot, kNone, "https://localhost/", AllowUnsigned::No,
         RefuseBaseUrl},
        {"https://app.invalid", kPilot, kNone, "https://app.invalid/", AllowUnsigned::No,
         RefuseBaseUrl},
        {"http://127.0.0.1:8080", kPilot, kNone, "http://127.0.0.1:8080/", AllowUnsigned::No,
         RefuseBaseUrl},
        {"https://download.talvo.example/?x", kPilot, kNone, origin, AllowUnsigned::No,
         RefuseBaseUrl},
        {"not an address", kPilot, kNone, origin, AllowUnsigned::No, RefuseBaseUrl},
        {"", kPilot, kNone, origin, AllowUnsigned::No, RefuseBaseUrl},
        // Other builds: publishers decide, and the unsigned bypass is for loopback only.
        {origin, kNoPilot, kNone, origin, AllowUnsigned::No, RefuseNoPublisher},
        {origin, kNoPilot, kNone, "http://127.0.0.1:8080/", AllowUnsigned::No, RefuseNoPublisher},
        {origin, kNoPilot, kPublisher, origin, AllowUnsigned::No, VerifySignature},
        {origin, kNoPilot, kPublisher, "http://localhost:1/", AllowUnsigned::No, VerifySignature},
        {origin, kNoPilot, kNone, "http://127.0.0.1:8080/", AllowUnsigned::Yes, SkipSignature},
        {origin, kNoPilot, kNone, "https://[::1]/update/", AllowUnsigned::Yes, SkipSignature},
        {origin, kNoPilot, kPublisher, "http://127.0.0.1:8080/", AllowUnsigned::Yes,
         RefuseUnsignedBypass},
        {origin, kNoPilot, kNone, origin, AllowUnsigned::Yes, RefuseUnsignedBypass},
        {"not an address", kNoPilot, kNone, "http://localhost/", AllowUnsigned::Yes, SkipSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builtIn + (c.pilot ? " pilot, " : ", ") +
                     std::to_string(c.publishers.size()) + " publishers, base " + c.base +
                     (c.allow == AllowUnsigned::Yes ? ", allow unsigned" : ""));
        // Only the built-in address, the publishers and the pilot flag vary between rows; the
        // other fields are fixed, so they cannot explain a different verdict.
        const InstallerConfig config{
            .ProductName = "Talvo",
            .ExecutableName = "TalvoDesktop",
            .AppId = "com.lumetta.desktop",
            .Channel = "stable",
            .UpdateBaseUrl = c.builtIn,
            .SupportEmail = "support@talvo.example",
            .Publishers = std::make_shared<const std::vector<std::string>>(c.publishers),
            .UnsignedPilot = c.pilot,
        };
        // Parsed with the plain helper and not with TryParseServerUri, so that unacceptable bases
        // still reach Decide and it has to refuse them itself.
        const AbsoluteUri base = Uri(c.base);
        const TrustVerdict verdict = TrustPolicy::Decide(config, base, c.allow);
        // Compares names, not values, so that a failure prints a readable verdict.
        EXPECT_EQ(TrustVerdictName(verdict), TrustVerdictName(c.expected));
        if (c.pilot && TrustPolicy::TryParseServerUri(c.base)) {
            EXPECT_EQ(TrustPolicy::PilotDecision(config, base), verdict);
        }
    }
}

TEST(TrustPolicy, ConfigurationWithoutPublisherListTrustsNoOne) {
    InstallerConfig config = InstallerConfig::Default();
    // A null list must behave like an empty one, and Decide must not dereference it.
    config.Publishers = nullptr;
    // Cleared so that the decision gets as far as the publisher list.
    config.UnsignedPilot = false;
    // A loopback base lets the allow flag alone switch the verdict between the two checks.
    const AbsoluteUri loopback = Uri("http://127.0.0.1:1/");
    EXPECT_EQ(TrustPolicy::Decide(config, loopback, AllowUnsigned::No),
              TrustVerdict::RefuseNoPublisher);
    EXPECT_EQ(TrustPolicy::Decide(config, loopback, AllowUnsigned::Yes),
              TrustVerdict::SkipSignature);
}

// Both verdicts that let the installation go on map to Success, and each refusal has its own code.
// The last row casts a value that has no name: its number becomes the text and its exit code is
// Success, so a refusal added later needs an entry in both functions.
TEST(TrustPolicy, ExitCodeForAndVerdictNames) {
    struct Case {
        TrustVerdict verdict;
        std::string name;
        ExitCode code;
    };
    const Case cases[] = {
        {TrustVerdict::VerifySignature, "VerifySignature", ExitCode::Success},
        {TrustVerdict::SkipSignature, "SkipSignature", ExitCode::Success},
        {TrustVerdict::RefuseUnsignedBypass, "RefuseUnsignedBypass",
         ExitCode::UnsignedBypassRefused},
        {TrustVerdict::RefuseNoPublisher, "RefuseNoPublisher", ExitCode::NoTrustedPublisher},
        {TrustVerdict::RefuseBaseUrl, "RefuseBaseUrl", ExitCode::Usage},
        {static_cast<TrustVerdict>(5), "5", ExitCode::Success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrustVerdictName(c.verdict), c.name);
        EXPECT_EQ(TrustPolicy::ExitCodeFor(c.verdict), c.code);
    }
}

}  // namespace
}  // namespace talvo
