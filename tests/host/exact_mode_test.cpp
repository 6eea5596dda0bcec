#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/instance_lock.h"
#include "platform/private_folder.h"
#include "platform/work_file.h"
#include "setup_log_file.h"
#include "temp_dir.h"

namespace talvo::host {
namespace {

namespace fs = std::filesystem;

class Umask {
  public:
    explicit Umask(mode_t mask) : old_(umask(mask)) {}
    ~Umask() { umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t old_;
};

// In octal, as a failure is best read.
std::string ModeOf(const fs::path& path) {
    struct stat info = {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    std::ostringstream text;
    text << std::oct << (info.st_mode & 07777);
    return text.str();
}

void MakeFolder(const fs::path& path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void MakeFile(const fs::path& path, mode_t mode) {
    std::ofstream(path) << "left\n";
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// What the program makes for itself gets its exact mode under a umask that would take the
// owner's own access away, and what a run under such a umask left gets that mode back.
TEST(ExactMode, OwnFoldersAndFilesWhateverTheUmask) {
    struct Case {
        const char* name;
        // Makes the thing in the folder given and returns its path.
        std::function<fs::path(const fs::path&)> make;
        const char* expected;
    };
    const Case cases[] = {
        {"new private folder",
         [](const fs::path& at) {
             platform::CreatePrivateFolder((at / "new").string());
             return at / "new";
         },
         "700"},
        {"private folder left dr-x------",
         [](const fs::path& at) {
             MakeFolder(at / "left", 0500);
             platform::CreatePrivateFolder((at / "left").string());
             return at / "left";
         },
         "700"},
        {"private folder left d---------",
         [](const fs::path& at) {
             MakeFolder(at / "closed", 0);
             platform::CreatePrivateFolder((at / "closed").string());
             return at / "closed";
         },
         "700"},
        {"new work file",
         [](const fs::path& at) {
             (void)platform::OpenFileForWrite(at / "package.7z", Transfer::WriteMode::Truncate);
             return at / "package.7z";
         },
         "600"},
        {"checked stub reopened to resume",
         [](const fs::path& at) {
             MakeFile(at / "stub.exe", 0700);
             (void)platform::OpenFileForWrite(at / "stub.exe", Transfer::WriteMode::Resume);
             return at / "stub.exe";
         },
         "600"},
        {"new lock file",
         [](const fs::path& at) {
             setenv("XDG_RUNTIME_DIR", at.c_str(), 1);
             EXPECT_TRUE(platform::TryLockInstanceFile("lock"));
             return at / "lock";
         },
         "600"},
        {"lock file left r--------",
         [](const fs::path& at) {
             MakeFile(at / "lock", 0400);
             setenv("XDG_RUNTIME_DIR", at.c_str(), 1);
             EXPECT_TRUE(platform::TryLockInstanceFile("lock"));
             return at / "lock";
         },
         "600"},
        {"log left r-------- in a folder left dr-x------",
         [](const fs::path& at) {
             MakeFolder(at / "TalvoSetup", 0700);
             MakeFile(at / "TalvoSetup" / "setup.log", 0400);
             EXPECT_EQ(chmod((at / "TalvoSetup").c_str(), 0500), 0);
             EXPECT_TRUE(log_file::Prepare(at / "TalvoSetup", 1024));
             return at / "TalvoSetup" / "setup.log";
         },
         "600"},
        {"new log",
         [](const fs::path& at) {
             log_file::Append(at / "setup.log", "line\n");
             return at / "setup.log";
         },
         "600"},
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime != nullptr ? runtime : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir temp;
        fs::path made;
        {
            const Umask narrow(0277);
            made = c.make(temp.Path());
        }
        EXPECT_EQ(ModeOf(made), c.expected);
    }
    if (runtime != nullptr) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
}  // namespace talvo::host
