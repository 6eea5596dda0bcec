#include "user_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/trusted_folder.h"
#include "temp_dir.h"

namespace talvo::host {
namespace {

namespace fs = std::filesystem;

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

// The rule that lets TMPDIR be used; the isolation tests run it as an ordinary user.
TEST(UserFolders, TrustsOnlyAFolderNobodyElseCanChange) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give folders to another user";
    }
    const test::TempDir temp;
    const fs::path& at = temp.Path();
    constexpr uid_t kOther = 4102;
    const auto folder = [](const fs::path& path, fs::perms mode, uid_t owner = 0) {
        fs::create_directory(path);
        fs::permissions(path, mode);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0) << path;
    };
    folder(at / "own", fs::perms::owner_all);
    fs::create_directory_symlink(at / "own", at / "link");
    folder(at / "open", fs::perms::all);
    folder(at / "open" / "own", fs::perms::owner_all);
    folder(at / "group", fs::perms::owner_all | fs::perms::group_all);
    folder(at / "sticky", fs::perms::all | fs::perms::sticky_bit);
    folder(at / "sticky" / "own", fs::perms::owner_all);
    folder(at / "theirs", fs::perms::owner_all | fs::perms::others_exec, kOther);
    folder(at / "theirs" / "own", fs::perms::owner_all);
    std::ofstream(at / "file") << "";

    struct Case {
        std::string path;
        std::string trusted;  // the real path, or empty when refused
        std::string refusal;  // what the refusal starts with
    };
    const std::string base = at.string();
    const fs::path relative = fs::relative(at, fs::current_path());
    const Case cases[] = {
        {base + "/own", base + "/own", ""},
        {base + "/link", base + "/own", ""},
        {base + "/./open/../own/", base + "/own", ""},
        {(relative / "own").string(), base + "/own", ""},
        {base + "/sticky", base + "/sticky", ""},
        {base + "/sticky/own", base + "/sticky/own", ""},
        {"/", "/", ""},
        {base + "/open", "", base + "/open is writable by group or others and not sticky"},
        {base + "/open/own", "", base + "/open is writable by group or others and not sticky"},
        {base + "/group", "", base + "/group is writable by group or others and not sticky"},
        {base + "/theirs", "", base + "/theirs is owned by another user (uid 4102)"},
        {base + "/theirs/own", "", base + "/theirs is owned by another user (uid 4102)"},
        {base + "/file", "", base + "/file is not a folder"},
        {base + "/missing/tmp", "", "it cannot be resolved (No such file or directory)"},
        {"~/x", "", "it cannot be resolved (No such file or directory)"},
        {"", "", "it cannot be resolved (No such file or directory)"},
    };
    for (const Case& c : cases) {
        const platform::TrustedFolder verdict = platform::CheckTrustedFolder(c.path);
        EXPECT_EQ(verdict.path, c.trusted) << c.path;
        EXPECT_EQ(verdict.refusal, c.refusal) << c.path;
    }
    // Checking makes nothing.
    EXPECT_FALSE(fs::exists(at / "missing"));
    EXPECT_FALSE(fs::exists("~"));
}

}  // namespace
}  // namespace talvo::host
