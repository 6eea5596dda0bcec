/*
 * Runs SetupLog against real folders and files and judges it by what is left on disk. Each test
 * gets its own temporary folder from the fixture, calls SetupLog::Create on it and writes through
 * the callable that comes back. ReadAll, Lines and TextOf then split the file into lines and take
 * the stamps off, so the checks hold at any time of day. The last test also starts writer
 * processes, and reads the file once every writer has ended.
 */
#include "setup_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace talvo::host {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps a '\r' visible to the caller. A file that can't be opened reads as empty text,
// the same as an empty file.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, and so does "a\nb".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

const std::regex kStamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ )");

// The text after the time stamp, or none when the line does not begin with one.
std::optional<std::string> TextOf(const std::string& line) {
    std::smatch m;
    if (!std::regex_search(line, m, kStamp)) {
        return std::nullopt;
    }
    // The match includes the space after the stamp, so 21 characters go: "2026-01-01 00:00:00Z
    // new" leaves "new".
    return line.substr(m.length(0));
}

// Fields run from year to second with leading zeros, so comparing two of these strings as text
// compares their times.
std::string UtcNow() {
    // The clock the log reads: time() may lag it by a tick, being the kernel's coarse one.
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm = {};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &tm);
    return text;
}

class SetupLogTest : public ::testing::Test {
  protected:
    [[nodiscard]] fs::path Folder() const { return temp_ / "TalvoSetup"; }
    [[nodiscard]] fs::path File() const { return Folder() / "setup.log"; }
    // The folder as an earlier process left it.
    void MakeFolder() const {
        fs::create_directories(Folder());
        // The mode create_directories gives depends on the umask, so it is set outright here.
        fs::permissions(Folder(), fs::perms::owner_all);
    }

    test::TempDir temp_;
};

TEST_F(SetupLogTest, WritesOneStampedUtcLinePerText) {
    const std::string before = UtcNow();
    const auto log = SetupLog::Create(temp_.Path());
    log("first line");
    // A line break inside a text starts a new line without a stamp, which is why three calls make
    // four lines.
    log("two\nlines");
    // C3 lacks its continuation byte and becomes one U+FFFD. ED A0 80 encodes a surrogate, which
    // UTF-8 forbids, and becomes three, one per byte. E2 9C 93 is valid and stays.
    log("bad \xC3 utf-8 \xED\xA0\x80 kept: \xE2\x9C\x93");
    const std::string after = UtcNow();

    const std::string text = ReadAll(File());
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 4u);
    // The stamp without its trailing space, the same 20 characters UtcNow returns.
    const std::string stamp = lines[0].substr(0, 20);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(TextOf(lines[0]), "first line");
    EXPECT_EQ(TextOf(lines[1]), "two");
    EXPECT_EQ(lines[2], "lines");
    EXPECT_EQ(TextOf(lines[3]),
              "bad \xEF\xBF\xBD utf-8 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD kept: \xE2\x9C\x93");
}

TEST_F(SetupLogTest, MakesItsFolderButNeverTheTemporaryFolder) {
    const fs::path missing = temp_ / "missing" / "tmp";
    SetupLog::Create(missing)("dropped");
    EXPECT_FALSE(fs::exists(temp_ / "missing"));

    // Whatever the umask, the folder and the file are the owner's to open again: a second
    // process appends to what the first one wrote.
    const mode_t old = umask(0277);
    // Under this umask a folder requested as 0700 would come out as 0500 and a file requested as
    // 0600 as 0400, so the modes checked below can't come from the creating calls alone.
    SetupLog::Create(temp_.Path())("first");
    SetupLog::Create(temp_.Path())("second");
    // The umask belongs to the whole process, so it goes back before an ASSERT can leave the test.
    umask(old);
    struct stat folder = {};
    struct stat file = {};
    ASSERT_EQ(stat(Folder().c_str(), &folder), 0);
    ASSERT_EQ(stat(File().c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(Lines(ReadAll(File())).size(), 2u);
}

TEST_F(SetupLogTest, DeletesALogOverTheLimitAtStartOnly) {
    struct Case {
        std::uintmax_t size;
        bool kept;
    };
    for (const Case c : {Case{SetupLog::kSizeLimit, true}, Case{SetupLog::kSizeLimit + 1, false}}) {
        SCOPED_TRACE(c.size);
        MakeFolder();
        std::ofstream(File(), std::ios::binary | std::ios::trunc) << std::string(c.size, 'x');
        const auto log = SetupLog::Create(temp_.Path());
        log("new");
        // The stamped line is 25 bytes whatever the date. The filler has no newline, so a kept
        // file grows by exactly that; a deleted one starts again at 25.
        const auto expected =
            (c.kept ? c.size : 0) + std::string("2026-01-01 00:00:00Z new\n").size();
        EXPECT_EQ(fs::file_size(File()), expected);
        // Growing past the limit while running is fine; only the next start deletes it.
        log(std::string(SetupLog::kSizeLimit, 'y'));
        EXPECT_GT(fs::file_size(File()), SetupLog::kSizeLimit);
        fs::remove(File());
    }
}

TEST_F(SetupLogTest, RecreatesADeletedFileButNotADeletedFolder) {
    const auto log = SetupLog::Create(temp_.Path());
    log("one");
    fs::remove(File());
    log("two");
    // "one" went with the deleted file, so only "two" is left.
    ASSERT_EQ(Lines(ReadAll(File())).size(), 1u);
    fs::remove_all(Folder());
    log("three");
    EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(SetupLogTest, NeverFollowsALinkAtTheLogPath) {
    const fs::path target = temp_ / "victim";
    std::ofstream(target) << "precious\n";
    MakeFolder();
    fs::create_symlink(target, File());
    const auto log = SetupLog::Create(temp_.Path());
    log("one");
    EXPECT_EQ(ReadAll(target), "precious\n");
    EXPECT_TRUE(fs::is_symlink(File()));

    // Planted while the process runs, between two lines.
    fs::remove(File());
    log("two");
    // create_symlink fails on a path that exists, so the file "two" made has to go first.
    fs::remove(File());
    fs::create_symlink(target, File());
    log("three");
    EXPECT_EQ(ReadAll(target), "precious\n");
}

TEST_F(SetupLogTest, IsOffWhenTheFolderIsNotARealFolderOfThisUser) {
    const fs::path elsewhere = temp_ / "elsewhere";
    fs::create_directory(elsewhere);
    struct Case {
        const char* name;
        void (*plant)(const fs::path& folder, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"file", [](const fs::path& f, const fs::path&) { std::ofstream(f) << ""; }},
        {"link",
         [](const fs::path& f, const fs::path& to) { fs::create_directory_symlink(to, f); }},
        {"open to others",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::all);
         }},
        {"someone else's",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::all);
             ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as a string_view because == on two char pointers would compare addresses.
        if (std::string_view(c.name) == "someone else's" && geteuid() != 0) {
            continue;  // only root can give a folder away
        }
        c.plant(Folder(), elsewhere);
        SetupLog::Create(temp_.Path())("dropped");
        // In the link case a log that followed the link would write here.
        EXPECT_FALSE(fs::exists(elsewhere / "setup.log"));
        EXPECT_FALSE(fs::is_directory(Folder()) && !fs::is_symlink(Folder()) && fs::exists(File()));
        // Removes a link itself and not the folder it points to, so elsewhere lasts through all
        // the cases.
        fs::remove_all(Folder());
    }
}

TEST_F(SetupLogTest, ConcurrentWritersNeverMixTheirLines) {
    // Small enough to stay under the size limit: a writer process that started late would
    // otherwise delete what the others wrote, as it should.
    constexpr int kThreads = 8;
    // 8 x 200 lines from threads and 2 x 800 from processes make 3,200, at most 74 bytes each:
    // under 240,000 bytes.
    constexpr int kLines = 200;
    constexpr int kProcessLines = 800;
    const std::string padding(40, '.');
    // Two other processes append to the same file while the threads of this one do.
    test::ChildProcess a(TALVO_LOG_WRITER,
                         {temp_.Path().string(), "procA", std::to_string(kProcessLines)});
    test::ChildProcess b(TALVO_LOG_WRITER,
                         {temp_.Path().string(), "procB", std::to_string(kProcessLines)});
    {
        // Declared before the threads so that it is destroyed after them: each jthread joins in
        // its destructor while the log still exists.
        const auto log = SetupLog::Create(temp_.Path());
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&log, &padding, t] {
                for (int i = 0; i < kLines; ++i) {
                    log("thread" + std::to_string(t) + " " + std::to_string(i) + " " + padding);
                }
            });
        }
    }
    // Zero as a raw wait status means a normal exit with code 0.
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);

    std::map<std::string, int> next;  // per writer, the next number expected
    const std::regex whole(R"(^(\w+) (\d+) \.{40}$)");
    for (const std::string& line : Lines(ReadAll(File()))) {
        const auto text = TextOf(line);
        std::smatch m;
        // The matches in m point into text, so text must be a named variable that outlives their
        // use.
        ASSERT_TRUE(text && std::regex_match(*text, m, whole)) << line;
        // A new writer starts at 0. A lost, repeated or reordered line breaks its writer's count,
        // while lines of different writers may interleave freely.
        EXPECT_EQ(std::stoi(m[2]), next[m[1]]++) << line;
    }
    // A torn writer name would add a key and a silent writer would leave one out; ten are
    // expected.
    EXPECT_EQ(next.size(), std::size_t{kThreads + 2});
    for (const auto& [writer, count] : next) {
        EXPECT_EQ(count, writer.starts_with("proc") ? kProcessLines : kLines) << writer;
    }
}

}  // namespace
}  // namespace talvo::host
