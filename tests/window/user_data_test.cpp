/*
 * Builds small folder trees with chosen ages and permissions, runs the window's clean-up on them
 * and checks what is left on disk. Each test works in its own TempDir. The clean-up gets only the
 * path of one data folder, so any sibling it removes must be found through that folder's parent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "setup_window.h"
#include "temp_dir.h"

namespace talvo::test {
namespace {

namespace fs = std::filesystem;

// The age goes on last, since creating "data" would set the folder's modification time to now
// again. Parents created on the way keep the current time.
void MakeFolder(const fs::path& folder, std::chrono::hours age) {
    fs::create_directories(folder);
    std::ofstream(folder / "data") << "x";
    fs::last_write_time(folder, fs::file_time_type::clock::now() - age);
}

TEST(DeleteUserDataTest, RemovesTheFolderAndOnlyStaleSiblingsOfTheSameKind) {
    TempDir temp;
    const fs::path root = temp / "TalvoSetup";
    const fs::path own = root / "WebView2-4242";
    // The nested folders make sure a whole tree is removed; an age of zero shows that the folder
    // passed in goes however new it is.
    MakeFolder(own / "Default" / "cache", std::chrono::hours(0));
    fs::permissions(root, fs::perms::owner_all);
    struct Case {
        const char* Name;
        std::chrono::hours Age;
        bool Kept;
    };
    // The ages of 23 and 25 hours lie on either side of the limit for a stale folder.
    const Case cases[] = {
        {"WebView2-100", std::chrono::hours(25), false},
        {"webview2-101", std::chrono::hours(48), false},  // the name is compared without case
        {"WebView2-102", std::chrono::hours(23), true},
        {"Other-103", std::chrono::hours(72), true},
        {"WebView2", std::chrono::hours(72), true},  // no "-"
    };
    for (const Case& c : cases) {
        MakeFolder(root / c.Name, c.Age);
    }
    std::ofstream(root / "setup.log") << "line\n";
    std::ofstream(root / "WebView2-file") << "not a folder";
    // At 72 hours the file is past the limit, so its age cannot be what keeps it.
    fs::last_write_time(root / "WebView2-file",
                        fs::file_time_type::clock::now() - std::chrono::hours(72));
    // A link of that name leads elsewhere: neither it nor its target is followed.
    const fs::path outside = temp / "outside";
    MakeFolder(outside, std::chrono::hours(72));
    fs::create_directory_symlink(outside, root / "WebView2-link");

    host::SetupWindow::DeleteUserData(own);

    EXPECT_FALSE(fs::exists(own));
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(root / c.Name), c.Kept) << c.Name;
    }
    EXPECT_TRUE(fs::exists(root / "setup.log"));
    EXPECT_TRUE(fs::exists(root / "WebView2-file"));
    EXPECT_TRUE(fs::exists(outside / "data"));
}

// There is nothing to expect here: an exception from either call would fail the test. In the
// second call even the grandparent is absent.
TEST(DeleteUserDataTest, AMissingFolderOrParentIsNoError) {
    TempDir temp;
    host::SetupWindow::DeleteUserData(temp / "TalvoSetup" / "WebView2-1");
    host::SetupWindow::DeleteUserData(temp / "absent" / "TalvoSetup" / "WebView2-1");
}

TEST(UserDataFolderTest, IsPerProcessUnderTheTemporaryFolder) {
    TempDir temp;
    setenv("TMPDIR", temp.Path().c_str(), 1);
    const fs::path& folder = host::SetupWindow::UserDataFolder();
    EXPECT_EQ(folder, temp / "TalvoSetup" / ("WebView2-" + std::to_string(::getpid())));
}

// Someone else's folder is left as it is, even where the names match.
TEST(DeleteUserDataTest, LeavesAFolderThatIsNotPrivateAlone) {
    TempDir temp;
    const fs::path root = temp / "TalvoSetup";
    MakeFolder(root / "WebView2-1", std::chrono::hours(0));
    MakeFolder(root / "WebView2-2", std::chrono::hours(48));
    // Opened to everyone only after both folders exist. The 48-hour sibling would be removed under
    // an owner-only root, so its survival shows that the permissions decide.
    fs::permissions(root, fs::perms::all);

    host::SetupWindow::DeleteUserData(root / "WebView2-1");

    EXPECT_TRUE(fs::exists(root / "WebView2-1" / "data"));
    EXPECT_TRUE(fs::exists(root / "WebView2-2" / "data"));
}

}  // namespace
}  // namespace talvo::test
