/*
 * Opens real files in a temporary folder and hashes the open streams. The tests pin which open
 * failures are retried after a pause and which surface at once, and how a failure is wrapped in
 * one exception type whose cause tells the details. They also fix that a digest starts at the
 * beginning of the file whatever the stream's position is. The access test runs in a child
 * process, because giving up root's rights cannot be undone for the tests that follow.
 */
#include "talvo/transfer_read.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "talvo/errors.h"
#include "temp_dir.h"

namespace talvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Both constants are the standard test vectors for the three bytes "abc", in lower-case hex
// because digests are compared as text.
constexpr const char* kAbcSha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kAbcSha512 =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";

class TransferReadTest : public ::testing::Test {
  protected:
    // The unnamed stream dies at the end of its statement, which flushes and closes the file
    // before the path is handed to a reader.
    std::filesystem::path Write(const std::string& name, const std::string& content) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    test::TempDir dir_;
};

TEST_F(TransferReadTest, DigestSelectsSha512OnlyByItsExactName) {
    struct Case {
        std::string algorithm;
        const char* expected;
    };
    const Case cases[] = {
        {"SHA512", kAbcSha512},  {"SHA256", kAbcSha256}, {"sha512", kAbcSha256},
        {"SHA-512", kAbcSha256}, {"", kAbcSha256},
    };
    // One stream serves every row: after the first digest it stands at position 3, so the later
    // rows match only if each call rewinds.
    auto stream = Transfer::OpenRead(Write("abc", "abc"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        EXPECT_EQ(Transfer::DigestAsync(stream, c.algorithm, {}), c.expected);
    }
}

TEST_F(TransferReadTest, DigestCoversTheWholeFileWhateverWasReadBefore) {
    // Larger than one read, so the digest is fed in pieces.
    const std::string content(200'001, 'q');
    auto stream = Transfer::OpenRead(Write("big", content));
    std::vector<std::byte> some(1000);
    // Moves the position to 1000. A digest that began there would cover only 199,001 bytes and
    // differ from the second one below.
    ASSERT_EQ(stream.Read(some), 1000u);
    const std::string first = Transfer::DigestAsync(stream, "SHA512", {});
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(Transfer::DigestAsync(stream, "SHA512", {}), first);
    // 512 bits are 64 bytes, and two hex digits for each make 128.
    EXPECT_EQ(first.size(), 128u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(TransferReadTest, DigestFailures) {
    auto stream = Transfer::OpenRead(Write("abc", "abc"));
    std::stop_source stop;
    // Stopped before the call, so even a three-byte file must not be hashed to the end.
    stop.request_stop();
    EXPECT_THROW((void)Transfer::DigestAsync(stream, "SHA256", stop.get_token()),
                 OperationCanceledException);

    // A folder opens for reading, but reading it fails.
    auto folder = Transfer::OpenRead(dir_.Path());
    EXPECT_THROW((void)Transfer::DigestAsync(folder, "SHA256", {}), DiskWriteException);

    stream.Close();
    // Using a closed stream is a caller's mistake and has its own exception type, apart from the
    // disk errors above.
    EXPECT_THROW((void)Transfer::DigestAsync(stream, "SHA256", {}), InvalidOperationException);
}

TEST_F(TransferReadTest, AMissingFileIsTriedTenTimes) {
    struct Case {
        std::filesystem::path path;
        std::string cause;
    };
    const Case cases[] = {
        {dir_ / "missing", "FileNotFoundException"},
        {dir_ / "no-folder" / "missing", "DirectoryNotFoundException"},
    };
    // Ten tries have nine pauses between them, so each case takes at least 270 ms.
    constexpr auto pause = 30ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        const auto start = Clock::now();
        try {
            (void)Transfer::OpenRead(c.path, pause);
            ADD_FAILURE() << "opened";
        } catch (const DiskWriteException& e) {
            // Both cases throw the same outer type; only the cause tells a missing file from a
            // missing folder.
            EXPECT_EQ(TypeNameOf(e.Cause()), c.cause);
        }
        // Nine pauses at least; a lower bound, so load cannot make it fail.
        EXPECT_GE(Clock::now() - start, 9 * pause);
    }
}

TEST_F(TransferReadTest, ALinkIsNeverFollowed) {
    // The target exists and is readable, so the refusal can only come from the link itself.
    const auto target = Write("target", "abc");
    const auto link = dir_ / "link";
    std::filesystem::create_symlink(target, link);
    EXPECT_THROW((void)Transfer::OpenRead(link, 1ms), DiskWriteException);
}

TEST_F(TransferReadTest, AMalformedPathPassesUnchanged) {
    // The argument error must arrive as it is, not wrapped in DiskWriteException as the failures
    // of real paths are.
    EXPECT_THROW((void)Transfer::OpenRead("", 1ms), ArgumentException);
}

// Root is never refused, so the child process gives root's rights up first.
[[noreturn]] void OpenWithoutAccess(const std::filesystem::path& path) {
    if (geteuid() == 0 && setuid(65534) != 0) {
        std::_Exit(2);
    }
    const auto start = Clock::now();
    try {
        (void)Transfer::OpenRead(path, 1s);
    } catch (const DiskWriteException& e) {
        // At once: a pause would have taken a second.
        std::fprintf(stderr, "%s: %s, pauses %d\n", std::string(TypeNameOf(e.Cause())).c_str(),
                     e.Cause().what(), static_cast<int>(Clock::now() - start >= 1s));
        std::_Exit(0);
    }
    // Reached only when the file opened. The exit code tells the parent what happened: 0 for the
    // expected exception, 1 for a successful open, 2 when root's rights could not be dropped.
    std::_Exit(1);
}

TEST_F(TransferReadTest, AccessDeniedIsNotRetried) {
    // In this style the child starts the test program again and reaches the death statement by
    // running this test from its top, so it writes its own "secret" file. The pattern below
    // therefore leaves the path open.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs the fixture anew and ends without removing its folder,
    // which it may not even enter once it gives root up: put that folder inside ours.
    const test::ScopedEnv childFolder("TMPDIR", dir_.Path().c_str());
    const auto path = Write("secret", "abc");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    EXPECT_EXIT(OpenWithoutAccess(path), ::testing::ExitedWithCode(0),
                "IOException: Permission denied: '.*', pauses 0");
}

TEST_F(TransferReadTest, TheOpenStreamExposesItsHandle) {
    auto stream = Transfer::OpenRead(Write("abc", "abc"));
    ASSERT_TRUE(stream.IsOpen());
    char byte = 0;
    // Reads one byte at offset 2, the third of "abc", without moving the stream's position.
    ASSERT_EQ(pread(stream.NativeHandle(), &byte, 1, 2), 1);
    EXPECT_EQ(byte, 'c');
    EXPECT_EQ(stream.Length(), 3);
    auto moved = std::move(stream);
    EXPECT_FALSE(stream.IsOpen());  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_TRUE(moved.IsOpen());
}

}  // namespace
}  // namespace talvo
