#include "user_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace talvo::host {
namespace {

// Sets (or, with none, removes) the variables for one scope.
class Environment {
  public:
    Environment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            Set(name, value);
        }
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            Set(name, value);
        }
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

  private:
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(UserFolders, LocalAppDataPrefersItsOwnVariableThenXdgThenHome) {
    struct Case {
        std::optional<std::string> localAppData;
        std::optional<std::string> xdg;
        std::string expected;
    };
    const Case cases[] = {
        {"/data/local", "/xdg", "/data/local"},
        {"", "/xdg", "/xdg"},
        {std::nullopt, "/xdg", "/xdg"},
        {std::nullopt, "relative/xdg", "/home/u/.local/share"},
        {std::nullopt, std::nullopt, "/home/u/.local/share"},
    };
    for (const Case& c : cases) {
        Environment env{
            {"LOCALAPPDATA", c.localAppData}, {"XDG_DATA_HOME", c.xdg}, {"HOME", "/home/u"}};
        EXPECT_EQ(LocalAppDataFolder(), c.expected);
    }
}

TEST(UserFolders, TempFolderIsTmpdirOrTmp) {
    {
        Environment env{{"TMPDIR", "/var/tmp/me"}};
        EXPECT_EQ(UserTempFolder(), "/var/tmp/me");
    }
    {
        Environment env{{"TMPDIR", std::nullopt}};
        EXPECT_EQ(UserTempFolder(), "/tmp");
    }
}

}  // namespace
}  // namespace talvo::host
