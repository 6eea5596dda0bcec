/*
 * Checks how the per-user data and temporary folders follow from environment variables. The cases
 * run in this process, so an Environment object changes the real variables for one loop pass and
 * puts them back before the next case starts.
 */
#include "user_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/user_folders.h"

namespace talvo::host {
namespace {

// Sets (or, with none, removes) the variables for one scope.
class Environment {
  public:
    Environment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // The old value is copied before Set runs, because setenv may invalidate the pointer
            // from getenv. An empty optional keeps "was unset" apart from "was empty".
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            Set(name, value);
        }
    }
    ~Environment() {
        // Restores in listing order, so a name may be listed once: a repeated one would end with
        // the first override, not the original.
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
    // An empty LOCALAPPDATA counts as unset. A relative XDG_DATA_HOME is passed over, so the
    // fourth case falls through to HOME.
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

// Without TMPDIR the answer is a folder in /tmp, which the isolation tests cover in a
// private mount namespace.
TEST(UserFolders, TempFolderIsTmpdirMadeAbsolute) {
    const std::filesystem::path here = std::filesystem::current_path();
    struct Case {
        std::string tmpdir;
        std::filesystem::path expected;
    };
    // Relative values are taken from the current folder, and "." and "a/.." vanish from the
    // result.
    const Case cases[] = {
        {"/var/tmp/me", "/var/tmp/me"},
        {"tmp", here / "tmp"},
        {"./a/../tmp", here / "tmp"},
    };
    for (const Case& c : cases) {
        Environment env{{"TMPDIR", c.tmpdir}};
        EXPECT_EQ(platform::UserTempFolder(), c.expected.string()) << c.tmpdir;
    }
}

}  // namespace
}  // namespace talvo::host
