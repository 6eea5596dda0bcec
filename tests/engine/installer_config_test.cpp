/*
 * Pins the built-in installer settings, the path built for the installed executable, and the
 * equality, hash and text form of a configuration. The default is one shared object, so a test
 * that needs other values changes a copy. Equality looks at the publisher list's pointer and not
 * at its contents, while the text form prints the contents.
 */
#include "talvo/installer_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "talvo/trust_policy.h"

namespace talvo {
namespace {

TEST(InstallerConfig, DefaultCarriesTheProductValues) {
    const InstallerConfig& config = InstallerConfig::Default();
    // Compares addresses, so both calls must return the same object and not an equal copy.
    EXPECT_EQ(&config, &InstallerConfig::Default());
    EXPECT_EQ(config.ProductName, "Talvo");
    EXPECT_EQ(config.ExecutableName, "TalvoDesktop");
    EXPECT_EQ(config.AppId, "com.lumetta.desktop");
    EXPECT_EQ(config.Channel, "stable");
    ASSERT_NE(config.Publishers, nullptr);

    // The built-in address is a bare public HTTPS origin.
    const auto address = TrustPolicy::TryParseServerUri(config.UpdateBaseUrl);
    // Has to stop the test on failure, since address is dereferenced on the next line.
    ASSERT_TRUE(address) << config.UpdateBaseUrl;
    EXPECT_TRUE(TrustPolicy::IsPublicHttpsOrigin(*address));
    EXPECT_TRUE(config.UpdateBaseUrl.starts_with("https://"));
    // Adding just a slash gives the parsed form, so the setting itself must have no trailing
    // slash, path or query.
    EXPECT_EQ(address->ToString(), config.UpdateBaseUrl + "/");
    EXPECT_TRUE(address->IsDefaultPort());
    EXPECT_NE(config.SupportEmail.find('@'), std::string::npos);
}

TEST(InstallerConfig, InstalledExecutablePathJoinsWithOneSeparator) {
    struct Case {
        std::string root;
        std::string expected;
    };
    // A separator is added just when the root lacks one: "/" does not become "//", and an empty
    // root gives a relative path without a leading slash.
    const Case cases[] = {
        {"/home/u/.local/share", "/home/u/.local/share/Programs/Talvo/TalvoDesktop.exe"},
        {"/home/u/.local/share/", "/home/u/.local/share/Programs/Talvo/TalvoDesktop.exe"},
        {"/", "/Programs/Talvo/TalvoDesktop.exe"},
        {"relative", "relative/Programs/Talvo/TalvoDesktop.exe"},
        {"", "Programs/Talvo/TalvoDesktop.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(InstallerConfig::Default().InstalledExecutablePath(c.root), c.expected);
    }
    InstallerConfig other = InstallerConfig::Default();
    other.ProductName = "Other Product";
    other.ExecutableName = "Other";
    EXPECT_EQ(other.InstalledExecutablePath("/r"), "/r/Programs/Other Product/Other.exe");
}

TEST(InstallerConfig, ComparesThePublisherListByIdentity) {
    const InstallerConfig a{
        .ProductName = "Talvo",
        .ExecutableName = "TalvoDesktop",
        .AppId = "com.lumetta.desktop",
        .Channel = "beta",
        .UpdateBaseUrl = "https://download.talvo.example",
        .SupportEmail = "support@talvo.example",
        .Publishers = std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{"CN=Lumetta Software, O=Lumetta"}),
        .UnsignedPilot = false,
    };
    InstallerConfig sameList = a;
    EXPECT_EQ(a, sameList);
    EXPECT_EQ(std::hash<InstallerConfig>{}(a), std::hash<InstallerConfig>{}(sameList));
    InstallerConfig equalCopy = a;
    // Same strings in a new vector: the pointer differs from a.Publishers, which is enough to make
    // the two unequal.
    equalCopy.Publishers = std::make_shared<const std::vector<std::string>>(*a.Publishers);
    EXPECT_NE(a, equalCopy);
    sameList.Channel = "stable";
    EXPECT_NE(a, sameList);
    EXPECT_EQ(a.ToString(),
              "InstallerConfig { ProductName = Talvo, ExecutableName = TalvoDesktop, "
              "AppId = com.lumetta.desktop, Channel = beta, "
              "UpdateBaseUrl = https://download.talvo.example, "
              "SupportEmail = support@talvo.example, "
              "Publishers = [CN=Lumetta Software, O=Lumetta], UnsignedPilot = false }");
}

}  // namespace
}  // namespace talvo
