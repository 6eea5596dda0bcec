/*
 * Checks that SingleInstance::TryAcquire gives the lock for an identifier to one holder at a time,
 * both between processes and inside one. The fixture class points XDG_RUNTIME_DIR at a temporary
 * folder before a child starts, so parent and children compete over the same files. A child
 * reports its result as one line of output, and reading that line also tells the test that the
 * attempt is over. The later cases cover identifiers and files that must end in a particular
 * exception.
 */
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
    // runtime_ is constructed before this body runs, so its path is ready. The destructor body
    // clears the variable before runtime_ itself goes.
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

    // The holder runs until its input closes. Waiting for its end matters: trying at once could
    // still find the lock held.
    first->CloseInput();
    first->Wait();
    auto guard = SingleInstance::TryAcquire("com.example.app");
    ASSERT_NE(guard, nullptr);
    // A second Dispose must do no harm. The guard object is still alive when the third process
    // starts, so it is Dispose, not the destructor, that must have freed the lock.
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
    // The explicit length 3 keeps the zero byte inside the last identifier; without it the string
    // would stop at "a", an ordinary name.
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
    // The id doubles as the file name, so "fifo" is planted at TalvoSetup.fifo and the message
    // must contain that name.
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
TEST_F(SingleInstanceTest, ALockFileThisUserMayNotOpenIsAnAccessDenial) {
    const fs::path lock = runtime_ / "TalvoSetup.com.example.app";
    std::ofstream(lock) << "";
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
    // Root is not stopped by permission bits, so under root a child is told to use id 65534. That
    // id owns the folder but not the lock, whose mode 0600 then keeps it out.
    if (geteuid() == 0) {
        // The runtime folder is nobody's own; the lock in it is root's.
        ASSERT_EQ(chown(runtime_.Path().c_str(), 65534, 65534), 0);
        test::ChildProcess nobody(kFixture, {"lock", "com.example.app", "65534"});
        EXPECT_EQ(nobody.ReadLine(), "UnauthorizedAccessException");
        ASSERT_EQ(chown(runtime_.Path().c_str(), 0, 0), 0);
    } else {
        fs::permissions(lock, fs::perms::none);
        EXPECT_THROW((void)SingleInstance::TryAcquire("com.example.app"),
                     UnauthorizedAccessException);
    }
}

}  // namespace
}  // namespace talvo
