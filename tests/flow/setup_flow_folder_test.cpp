/*
 * Checks the life of a flow's work folder, from its name through creation, reuse and refusal by a
 * run to its removal, and how a failed start of the installed application is reported. Asking for
 * the folder only yields a path, so tests that need it without a run create it themselves. What
 * the flow has to say is read from the scene's Lines, which stay empty when a clean-up finds
 * nothing wrong.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "flow_scene.h"
#include "talvo/errors.h"

namespace talvo::test {
namespace {

TEST(SetupFlowFolder, EachFlowNamesItsOwnFolderAndCreatesNothing) {
    FlowScene scene;
    FlowScene other;
    // Both flows share one parent, so only the folder names can keep them apart. This must be set
    // before the first call of Flow(), which builds the flow from the options.
    other.Options.TempRoot = scene.Options.TempRoot;
    const std::filesystem::path first = scene.Flow().WorkFolder();
    const std::filesystem::path second = other.Flow().WorkFolder();

    const std::regex name("TalvoSetup-[0-9a-f]{32}");
    for (const std::filesystem::path& folder : {first, second}) {
        EXPECT_EQ(folder.parent_path(), *scene.Options.TempRoot);
        EXPECT_TRUE(std::regex_match(folder.filename().string(), name)) << folder;
        EXPECT_FALSE(Exists(folder.string()));
    }
    EXPECT_NE(first, second);
}

TEST(SetupFlowFolder, AFlowNeedsATemporaryFolder) {
    FlowScene scene;
    scene.Options.TempRoot.reset();
    // The scene builds the flow on first use, so the constructor's exception appears inside this
    // check.
    EXPECT_THROW((void)scene.Flow(), ArgumentException);
}

TEST(SetupFlowFolder, DisposeRemovesTheFolderOnceAndQuietly) {
    FlowScene scene;
    SetupFlow& flow = scene.Flow();
    flow.Dispose();  // never created: nothing to do
    // The inner folder and the file below make the work folder non-empty, so removing it has to be
    // recursive.
    std::filesystem::create_directories(flow.WorkFolder() + "/inner");
    std::ofstream(scene.StubPath()) << "partial";

    flow.Dispose();
    EXPECT_FALSE(Exists(flow.WorkFolder()));
    flow.Dispose();
    EXPECT_TRUE(scene.Lines.empty());
}

// A temporary folder that names a file (TMPDIR=/etc/hostname): the run could not create
// the work folder, so there is nothing to remove and nothing to say.
TEST(SetupFlowFolder, ATemporaryFolderThatIsAFileLeavesNothingToClean) {
    FlowScene scene;
    const std::string file = *scene.Options.TempRoot + "/not-a-folder";
    std::ofstream(file) << "x";
    scene.Options.TempRoot = file;
    SetupFlow& flow = scene.Flow();

    // A path below a plain file fails with "not a directory" instead of "not found". Both calls
    // have to treat that as already gone.
    flow.Discard("stub.exe");
    flow.Dispose();
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // reached on an empty list.
    EXPECT_TRUE(scene.Lines.empty()) << scene.Lines.front();
    EXPECT_TRUE(Exists(file));
}

TEST(SetupFlowFolder, DiscardDeletesOneFileAndIgnoresAMissingOne) {
    FlowScene scene;
    SetupFlow& flow = scene.Flow();
    flow.Discard("package.7z");  // no folder yet
    std::filesystem::create_directories(flow.WorkFolder());
    std::ofstream(scene.StubPath()) << "stub";
    std::ofstream(scene.PackagePath()) << "package";

    flow.Discard("stub.exe");
    // The second call meets a file that is already gone and must stay silent.
    flow.Discard("stub.exe");
    EXPECT_FALSE(Exists(scene.StubPath()));
    EXPECT_TRUE(Exists(scene.PackagePath()));
    EXPECT_TRUE(scene.Lines.empty());
}

TEST(SetupFlowFolder, DiscardLogsAFileItCannotDelete) {
    FlowScene scene;
    SetupFlow& flow = scene.Flow();
    // A folder of that name with something in it cannot be deleted as a file.
    std::filesystem::create_directories(scene.StubPath() + "/inside");

    flow.Discard("stub.exe");
    // The line gives the file name and the type of the error, but neither the full path nor the
    // system's message.
    EXPECT_EQ(scene.Lines, std::vector<std::string>{"could not discard stub.exe: IOException"});
    EXPECT_TRUE(Exists(scene.StubPath()));
}

TEST(SetupFlowFolder, OpenInstalledReportsAStartThatFailed) {
    struct Case {
        std::function<void()> open;
        bool opened;
        std::vector<std::string> lines;
    };
    // These three kinds of exception become a false result and one log line. Others pass through,
    // as the next test shows with ArgumentException.
    const Case cases[] = {
        {[] {}, true, {}},
        {[] { throw SystemErrorException(2, "not found"); },
         false,
         {"open failed: SystemErrorException"}},
        {[] { throw InvalidOperationException("empty"); },
         false,
         {"open failed: InvalidOperationException"}},
        {[] { throw FileNotFoundException("gone"); },
         false,
         {"open failed: FileNotFoundException"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "started" : c.lines.front());
        FlowScene scene;
        std::vector<std::string> opened;
        scene.Runner.OnOpen = [&](const std::string& path) {
            // Noted before the script may throw, so the check below also sees the failed attempts,
            // each made once with the path unchanged.
            opened.push_back(path);
            c.open();
        };
        EXPECT_EQ(scene.Flow().OpenInstalled("/opt/app/TalvoDesktop.exe"), c.opened);
        EXPECT_EQ(opened, std::vector<std::string>{"/opt/app/TalvoDesktop.exe"});
        EXPECT_EQ(scene.Lines, c.lines);
    }
}

TEST(SetupFlowFolder, OpenInstalledPassesOtherErrorsOn) {
    FlowScene scene;
    scene.Runner.OnOpen = [](const std::string&) { throw ArgumentException("bad path"); };
    EXPECT_THROW((void)scene.Flow().OpenInstalled("x"), ArgumentException);
}

TEST(SetupFlowFolder, ARunCreatesAPrivateFolderAndReusesIt) {
    FlowScene scene;
    ASSERT_EQ(scene.Run().Code(), ExitCode::Success);
    struct stat info {};
    ASSERT_EQ(::stat(scene.Flow().WorkFolder().c_str(), &info), 0);
    // The mask drops the file type bits. 0700 leaves the folder to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    // The folder now exists and belongs to the user, so the second run must accept it, unlike the
    // planted ones in the next test. The stub still has its 5000 bytes, so nothing was appended to
    // the first copy.
    ASSERT_EQ(scene.Run().Code(), ExitCode::Success);
    EXPECT_EQ(FileSize(scene.StubPath()), static_cast<std::int64_t>(scene.Files.Stub.size()));
}

// Something put at the folder's name by somebody else is never used.
TEST(SetupFlowFolder, ARunRefusesAFolderThatIsNotTheUsersOwn) {
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> plant;
    };
    const Case cases[] = {
        {"a link to a folder",
         [](const std::string& folder) {
             // The target is a real folder of the user's own, so a check that followed the link
             // would accept it.
             std::filesystem::create_directories(folder + "-target");
             std::filesystem::create_directory_symlink(folder + "-target", folder);
         }},
        {"a file", [](const std::string& folder) { std::ofstream(folder) << "x"; }},
        {"another user's folder",
         [](const std::string& folder) {
             std::filesystem::create_directories(folder);
             // Without the right to change the owner, the folder is removed again. The loop then
             // finds nothing planted and skips the case, where it would otherwise test the user's
             // own folder and see the run succeed.
             if (::chown(folder.c_str(), 65534, 65534) != 0) {
                 std::filesystem::remove(folder);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlowScene scene;
        // The first call of Flow() fixes the folder name and the run uses the same flow, so the
        // planted item sits exactly where the run will look.
        c.plant(scene.Flow().WorkFolder());
        if (!Exists(scene.Flow().WorkFolder())) {
            continue;  // only root can give a folder away
        }
        const SetupOutcome outcome = scene.Run();
        // A refused work folder ends with the same exit code as a lack of disk space; the log line
        // tells the cause.
        EXPECT_EQ(outcome.Code(), ExitCode::DiskSpace);
        ASSERT_FALSE(scene.Lines.empty());
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(scene.Lines.back().rfind("disk: IOException ", 0), 0U) << scene.Lines.back();
        // The refusal comes before the stub is requested, so nothing is downloaded into a folder
        // that somebody else controls.
        EXPECT_TRUE(scene.Server.RequestsFor(scene.UpdatePath(scene.Files.StubName)).empty());
    }
}

}  // namespace
}  // namespace talvo::test
