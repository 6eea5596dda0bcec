/*
 * Pins down how much free disk space a setup run asks for, what happens when that space can't be
 * measured, and what an untouched set of options contains. The space tests pass in a probe, a
 * function from a path to free bytes, so the answers come from the test and not from the disk.
 * HasRoomCore decides and lets a probe's error out, while HasRoom puts the same question, logs
 * certain errors and then answers yes. The last tests call the real DefaultFreeSpace and compare
 * it with std::filesystem::space.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "talvo/errors.h"
#include "talvo/setup_flow.h"
#include "talvo/setup_options.h"
#include "temp_dir.h"

namespace talvo {
namespace {

constexpr std::int64_t kReserve = 64LL * 1024 * 1024;
constexpr std::int64_t kDownload = 7'000'000;
constexpr std::int64_t kPackage = 5'000'000;

// A probe that answers from a table of paths and records what it was asked.
struct TableProbe {
    // A path without an entry makes at() throw std::out_of_range, so a question the test did not
    // foresee can't pass as an answer.
    std::map<std::string, std::int64_t> FreeBytes;
    std::vector<std::string> Asked;

    // The returned function keeps a pointer to this table, so the table must outlive it; copies of
    // the function still record into the same Asked.
    SetupOptions::FreeSpaceProbe Function() {
        return [this](const std::string& path) {
            Asked.push_back(path);
            return FreeBytes.at(path);
        };
    }
};

TEST(SetupFlowRoom, OneVolumeNeedsDownloadAndThreePackagesAndTheReserve) {
    test::TempDir temp;
    const std::string work = (temp / "work").string();
    std::filesystem::create_directories(work);
    // The install root need not exist yet: its nearest existing folder decides the volume.
    const std::string install = (temp / "appdata" / "Local").string();
    // 7,000,000 + 15,000,000 + 67,108,864 = 89,108,864 bytes. On a shared volume the reserve is
    // counted once, not once per folder.
    const std::int64_t needed = kDownload + 3 * kPackage + kReserve;

    struct Case {
        std::int64_t free;
        bool room;
    };
    // The exact limit still counts as room and one byte less does not, which fixes the comparison
    // as free >= needed.
    for (const Case& c : {Case{needed, true}, Case{needed - 1, false}, Case{needed * 2, true}}) {
        SCOPED_TRACE(c.free);
        TableProbe probe{.FreeBytes = {{work, c.free}}, .Asked = {}};
        EXPECT_EQ(SetupFlow::HasRoomCore(probe.Function(), work, install, kDownload, kPackage),
                  c.room);
        EXPECT_EQ(probe.Asked, std::vector<std::string>{work});
    }
}

TEST(SetupFlowRoom, TwoVolumesEachNeedTheirShare) {
    test::TempDir temp;
    const std::string work = temp.Path().string();
    // /proc is a file system of its own on every Linux system.
    const std::string install = "/proc/talvo-no-such-folder/appdata";
    struct stat workInfo {};
    struct stat procInfo {};
    ASSERT_EQ(::stat(work.c_str(), &workInfo), 0);
    ASSERT_EQ(::stat("/proc", &procInfo), 0);
    // Volumes are told apart by device number. Were both folders on one device, the needs would be
    // added up and the cases below would not apply.
    if (workInfo.st_dev == procInfo.st_dev) {
        GTEST_SKIP() << "the temporary folder is on the same file system as /proc";
    }
    // Split over two volumes, the reserve is due on both: 74,108,864 bytes for the work folder and
    // 82,108,864 for the install root.
    const std::int64_t workNeeds = kDownload + kReserve;
    const std::int64_t installNeeds = 3 * kPackage + kReserve;

    struct Case {
        std::int64_t workFree;
        std::int64_t installFree;
        bool room;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {workNeeds, installNeeds, true, {work, install}},
        {workNeeds, installNeeds - 1, false, {work, install}},
        // A full work volume settles it: the install volume is not asked.
        {workNeeds - 1, installNeeds * 10, false, {work}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workFree << " / " << c.installFree);
        TableProbe probe{.FreeBytes = {{work, c.workFree}, {install, c.installFree}}, .Asked = {}};
        EXPECT_EQ(SetupFlow::HasRoomCore(probe.Function(), work, install, kDownload, kPackage),
                  c.room);
        EXPECT_EQ(probe.Asked, c.asked);
    }
}

TEST(SetupFlowRoom, RoomThatCannotBeMeasuredCountsAsRoom) {
    test::TempDir temp;
    const std::string work = temp.Path().string();
    struct Case {
        std::function<void()> fail;
        std::string line;
    };
    const Case cases[] = {
        {[] { throw UnauthorizedAccessException("denied"); },
         "free disk space unknown: UnauthorizedAccessException"},
        {[] { throw IOException("drive not ready"); }, "free disk space unknown: IOException"},
        {[] { throw FileNotFoundException("gone"); },
         "free disk space unknown: FileNotFoundException"},
        {[] { throw ArgumentException("share"); }, "free disk space unknown: ArgumentException"},
        {[] { throw NotSupportedException("device"); },
         "free disk space unknown: NotSupportedException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Should fail() ever return, zero free bytes would mean no room and the test would fail,
        // so a case can't pass without its error.
        const auto probe = [&](const std::string&) -> std::int64_t {
            c.fail();
            return 0;
        };
        std::vector<std::string> lines;
        EXPECT_TRUE(SetupFlow::HasRoom(probe, work, work, kDownload, kPackage,
                                       [&](std::string_view line) { lines.emplace_back(line); }));
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        // The core passes the error on, so the catching and logging belong to HasRoom.
        EXPECT_ANY_THROW((void)SetupFlow::HasRoomCore(probe, work, work, kDownload, kPackage));
    }
}

TEST(SetupFlowRoom, AnInstallRootThatIsNoPathCountsAsRoom) {
    test::TempDir temp;
    std::vector<std::string> lines;
    // 2^40 bytes is far above the 89,108,864 needed, so the true result alone proves little; the
    // logged line shows that the empty root was noticed.
    const auto plenty = [](const std::string&) { return std::int64_t{1} << 40; };
    EXPECT_TRUE(SetupFlow::HasRoom(plenty, temp.Path().string(), "", kDownload, kPackage,
                                   [&](std::string_view line) { lines.emplace_back(line); }));
    EXPECT_EQ(lines, std::vector<std::string>{"free disk space unknown: ArgumentException"});
}

TEST(SetupFlowRoom, OtherErrorsOfTheProbeReachTheRun) {
    test::TempDir temp;
    // std::logic_error is not among the errors taken as unknown space, so a programming mistake in
    // a probe is not hidden behind a yes.
    const auto broken = [](const std::string&) -> std::int64_t {
        throw std::logic_error("probe bug");
    };
    EXPECT_THROW((void)SetupFlow::HasRoom(broken, temp.Path().string(), temp.Path().string(),
                                          kDownload, kPackage, [](std::string_view) {}),
                 std::logic_error);
}

TEST(SetupOptions, DefaultsAreTheProductsLimits) {
    const SetupOptions options;
    EXPECT_FALSE(options.BaseUrl);
    EXPECT_FALSE(options.TempRoot);
    EXPECT_FALSE(options.LocalAppData);
    EXPECT_FALSE(options.AllowUnsigned);
    EXPECT_EQ(options.InstallerTimeout, std::chrono::minutes(15));
    EXPECT_EQ(options.ReadTimeout, std::chrono::seconds(30));
    EXPECT_EQ(options.OpenRetryDelay, std::chrono::milliseconds(200));
    ASSERT_TRUE(options.FreeSpace);
}

TEST(SetupOptions, DefaultFreeSpaceAsksTheVolumeOfTheNearestExistingFolder) {
    test::TempDir temp;
    struct Case {
        std::filesystem::path path;
        std::filesystem::path measured;  // what the answer must agree with
    };
    // Missing levels are climbed until a folder exists, and a relative path starts from the
    // current folder.
    const Case cases[] = {
        {temp.Path(), temp.Path()},
        {temp / "not" / "there" / "yet", temp.Path()},
        {"relative-missing", std::filesystem::current_path()},
    };
    // Other programs write to the same disks meanwhile; a gigabyte of slack still tells a
    // right answer from a wrong volume or unit.
    constexpr double kSlack = 1 << 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto reference = static_cast<double>(std::filesystem::space(c.measured).available);
        EXPECT_NEAR(static_cast<double>(SetupOptions::DefaultFreeSpace(c.path.string())), reference,
                    kSlack);
    }
}

TEST(SetupOptions, DefaultFreeSpaceRefusesWhatIsNoPath) {
    EXPECT_THROW((void)SetupOptions::DefaultFreeSpace(""), ArgumentException);
    // The explicit length 8 keeps the zero byte and the b after it; without it the string would
    // end at /tmp/a and be a usable path.
    EXPECT_THROW((void)SetupOptions::DefaultFreeSpace(std::string("/tmp/a\0b", 8)),
                 ArgumentException);
}

}  // namespace
}  // namespace talvo
