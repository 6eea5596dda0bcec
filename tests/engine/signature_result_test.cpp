#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "talvo/installer_config.h"
#include "talvo/signature.h"
#include "talvo/trusted_publisher.h"

namespace talvo {
namespace {

TEST(SignatureResult, MapsTheProviderAnswer) {
    const struct {
        std::uint32_t code;
        std::optional<std::string> subject;
        SignatureResult expected;
    } cases[] = {
        {0, "CN=a", {SignatureStatus::Valid, "CN=a", "valid"}},
        {0, "", {SignatureStatus::Valid, "", "valid"}},
        {0,
         std::nullopt,
         {SignatureStatus::Invalid, std::nullopt,
          "valid chain without a readable signer certificate"}},
        {0x800B0001,
         std::nullopt,
         {SignatureStatus::NotSigned, std::nullopt, "WinVerifyTrust 0x800b0001"}},
        {0x800B0003,
         std::nullopt,
         {SignatureStatus::NotSigned, std::nullopt, "WinVerifyTrust 0x800b0003"}},
        {0x800B0100,
         "CN=a",
         {SignatureStatus::NotSigned, std::nullopt, "WinVerifyTrust 0x800b0100"}},
        {0x800B0002,
         std::nullopt,
         {SignatureStatus::Invalid, std::nullopt, "WinVerifyTrust 0x800b0002"}},
        {0x80096010, "CN=a", {SignatureStatus::Invalid, std::nullopt, "WinVerifyTrust 0x80096010"}},
        {0x1F, std::nullopt, {SignatureStatus::Invalid, std::nullopt, "WinVerifyTrust 0x0000001f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.ToString());
        EXPECT_EQ(WinTrustSignatureVerifier::ResultOf(c.code, c.subject), c.expected);
    }
}

TEST(SignatureResult, NamesTheSignerAndPrintsItself) {
    const SignatureResult valid(SignatureStatus::Valid, R"(CN="Example, Ltd", O=Example)", "valid");
    EXPECT_EQ(valid.SignerName(), "Example, Ltd");
    EXPECT_EQ(SignatureResult(SignatureStatus::Valid, "O=Example", "valid").SignerName(),
              std::nullopt);
    EXPECT_EQ(SignatureResult(SignatureStatus::Invalid, std::nullopt, "x").SignerName(),
              std::nullopt);
    EXPECT_EQ(
        valid.ToString(),
        R"(SignatureResult { Status = Valid, Subject = CN="Example, Ltd", O=Example, Detail = valid })");
    EXPECT_EQ(SignatureResult(SignatureStatus::NotSigned, std::nullopt, "d").ToString(),
              "SignatureResult { Status = NotSigned, Subject = , Detail = d }");
    EXPECT_NE(SignatureResult(SignatureStatus::Valid, "", "valid"),
              SignatureResult(SignatureStatus::Valid, std::nullopt, "valid"));
}

InstallerConfig WithPublishers(std::vector<std::string> publishers) {
    InstallerConfig config;
    config.Publishers = std::make_shared<const std::vector<std::string>>(std::move(publishers));
    return config;
}

TEST(TrustedPublisher, NeedsAValidSubjectThatAnEntryMatches) {
    const std::string subject = "CN=Example Ltd, O=Example Ltd, C=US";
    const struct {
        std::string name;
        SignatureResult signature;
        std::vector<std::string> publishers;
        bool trusted;
    } cases[] = {
        {"bare name", {SignatureStatus::Valid, subject, "valid"}, {"Example Ltd"}, true},
        {"attributes", {SignatureStatus::Valid, subject, "valid"}, {"O=Example Ltd, C=US"}, true},
        {"later entry", {SignatureStatus::Valid, subject, "valid"}, {"Other", "Example Ltd"}, true},
        {"empty entries skipped", {SignatureStatus::Valid, "CN=", "valid"}, {"", "x"}, false},
        {"spaces are an entry", {SignatureStatus::Valid, R"(CN=" ")", "valid"}, {" "}, true},
        {"no entry matches", {SignatureStatus::Valid, subject, "valid"}, {"CN=Other"}, false},
        {"empty list", {SignatureStatus::Valid, subject, "valid"}, {}, false},
        {"empty subject", {SignatureStatus::Valid, "", "valid"}, {"CN="}, false},
        {"not signed", {SignatureStatus::NotSigned, subject, "x"}, {"Example Ltd"}, false},
        {"invalid", {SignatureStatus::Invalid, subject, "x"}, {"Example Ltd"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrustPolicy::IsTrustedPublisher(WithPublishers(c.publishers), c.signature),
                  c.trusted);
    }
    EXPECT_FALSE(TrustPolicy::IsTrustedPublisher(
        InstallerConfig{}, SignatureResult(SignatureStatus::Valid, subject, "valid")));
}

}  // namespace
}  // namespace talvo
