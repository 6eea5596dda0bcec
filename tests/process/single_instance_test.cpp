#include "talvo/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "talvo/errors.h"
#include "temp_dir.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = TALVO_PROCESS_FIXTURE;

// Every case gets a runtime folder of its own, which the fixture programs inherit.
class SingleInstanceTest : public ::testing::Test {
  protected:
    SingleInstanceTest() { setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1); }
    ~SingleInstanceTest() override { unsetenv("XDG_RUNTIME_DIR"); }

    static std::unique_ptr<test::ChildProcess> StartHolder(const std::string& appId) {
        return std::make_unique<test::ChildProcess>(kFixture,
                                                    std::vector<std::string>{"lock", appId});
    }

    test::TempDir runtime_;
};

TEST_F(SingleInstanceTest, OneOfTwoProcessesHoldsTheLockUntilItEnds) {
    auto first = StartHolder("com.example.app");
    ASSERT_EQ(first->ReadLine(), "held");
    auto second = StartHolder("com.example.app");
    EXPECT_EQ(second->ReadLine(), "none");
    EXPECT_EQ(SingleInstance::TryAcquire("com.example.app"), nullptr);
    EXPECT_NE(SingleInstance::TryAcquire("com.example.other"), nullptr);

    first->CloseInput();
    first->Wait();
    auto guard = SingleInstance::TryAcquire("com.example.app");
    ASSERT_NE(guard, nullptr);
    guard->Dispose();
    guard->Dispose();
    auto third = StartHolder("com.example.app");
    EXPECT_EQ(third->ReadLine(), "held");
}

TEST_F(SingleInstanceTest, ACrashedHolderReleasesTheLock) {
    auto holder = StartHolder("com.example.app");
    ASSERT_EQ(holder->ReadLine(), "held");
    holder->Kill(SIGKILL);
    holder->Wait();
    EXPECT_NE(SingleInstance::TryAcquire("com.example.app"), nullptr);
}

TEST_F(SingleInstanceTest, AGuardOfThisProcessAlsoBlocksThisProcess) {
    auto guard = SingleInstance::TryAcquire("com.example.app");
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(SingleInstance::TryAcquire("com.example.app"), nullptr);
    guard.reset();
    EXPECT_NE(SingleInstance::TryAcquire("com.example.app"), nullptr);
}

TEST_F(SingleInstanceTest, RefusesIdentifiersThatAreNoFileName) {
    for (const std::string& id :
         {std::string(), std::string("a/b"), std::string("..\\b"), std::string("a\0b", 3)}) {
        EXPECT_THROW((void)SingleInstance::TryAcquire(id), ArgumentException) << id;
    }
}

TEST_F(SingleInstanceTest, ANameTakenByAnotherKindOfObjectIsNamedInTheError) {
    const fs::path target = runtime_ / "target";
    std::ofstream(target) << "";
    struct Case {
        std::string id;
        void (*plant)(const fs::path& at, const fs::path& target);
    };
    const Case cases[] = {
        {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        {"link", [](const fs::path& at, const fs::path& to) { fs::create_symlink(to, at); }},
        {"fifo",
         [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        c.plant(runtime_ / ("TalvoSetup." + c.id), target);
        try {
            (void)SingleInstance::TryAcquire(c.id);
            ADD_FAILURE() << "no error";
        } catch (const WaitHandleCannotBeOpenedException& e) {
            EXPECT_NE(std::string(e.what()).find("TalvoSetup." + c.id), std::string::npos);
        }
    }
}

// Like a lock left by an elevated setup: the file exists but this user may not open it.
TEST_F(SingleInstanceTest, ALockFileOfAnotherUserIsAnAccessDenial) {
    const fs::path shared = runtime_ / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);
    fs::permissions(runtime_.Path(), fs::perms::others_exec, fs::perm_options::add);
    setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    const fs::path lock = shared / "TalvoSetup.com.example.app";
    std::ofstream(lock) << "";
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
    if (geteuid() == 0) {
        test::ChildProcess nobody(kFixture, {"lock", "com.example.app", "65534"});
        EXPECT_EQ(nobody.ReadLine(), "UnauthorizedAccessException");
    } else {
        fs::permissions(lock, fs::perms::none);
        EXPECT_THROW((void)SingleInstance::TryAcquire("com.example.app"),
                     UnauthorizedAccessException);
    }
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderUsesAPrivateFolderOfItsOwn) {
    unsetenv("XDG_RUNTIME_DIR");
    const std::string id = "com.example.fallback." + std::to_string(getpid());
    auto guard = SingleInstance::TryAcquire(id);
    ASSERT_NE(guard, nullptr);
    const fs::path folder = "/tmp/talvo-runtime-" + std::to_string(geteuid());
    struct stat info = {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_TRUE(fs::is_regular_file(folder / ("TalvoSetup." + id)));
    fs::remove(folder / ("TalvoSetup." + id));
}

}  // namespace
}  // namespace talvo
