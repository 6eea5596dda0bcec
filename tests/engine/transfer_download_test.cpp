#include "talvo/transfer_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_http_server.h"
#include "scoped_env.h"
#include "talvo/errors.h"
#include "temp_dir.h"

namespace talvo {
namespace {

using test::BodyFraming;
using test::LoopbackHttpServer;
using test::Reply;
using namespace std::chrono_literals;

constexpr std::int64_t kSize = 200'000;  // several reads of 81,920 bytes

std::string MakeContent(std::size_t size) {
    std::string content(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : content) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    return content;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string Range(std::int64_t from, std::int64_t to, std::int64_t length) {
    return "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
           std::to_string(length);
}

class TransferDownloadTest : public ::testing::Test {
  protected:
    // Compared without printing: the contents are binary and long.
    ::testing::AssertionResult FileHolds(const std::string& expected) const {
        const std::string actual = ReadFile(path_);
        if (actual == expected) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the file holds " << actual.size()
                                             << " bytes, not the expected " << expected.size();
    }

    void Download(std::optional<std::chrono::milliseconds> stall = {}, std::stop_token token = {}) {
        Transfer::DownloadAsync(
            client_, *AbsoluteUri::TryParse(server_.Url("/package.7z")), path_, kSize,
            [&](std::int64_t done) { progress_.push_back(done); }, token, stall);
    }
    std::vector<std::optional<std::string>> RangesSent() const {
        std::vector<std::optional<std::string>> ranges;
        for (const auto& request : server_.RequestsFor("/package.7z")) {
            ranges.push_back(request.Header("Range"));
        }
        return ranges;
    }
    [[noreturn]] void DownloadPastAFileSizeLimit() {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100'000, 100'000};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            Download();
        } catch (const DiskWriteException& e) {
            std::fprintf(stderr, "%s: %s: %s, kept %lld\n", e.what(),
                         std::string(TypeNameOf(e.Cause())).c_str(), e.Cause().what(),
                         static_cast<long long>(Transfer::ExistingLength(path_)));
            std::_Exit(0);
        }
        std::_Exit(1);
    }

    [[noreturn]] void OpenWithoutAccess() {
        std::filesystem::permissions(
            dir_.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        if (geteuid() == 0 && setuid(65534) != 0) {
            std::_Exit(2);
        }
        try {
            (void)Transfer::OpenWrite(path_, Transfer::WriteMode::Truncate);
        } catch (const DiskWriteException& e) {
            bool innerIsDenial = false;
            try {
                std::rethrow_exception(e.Cause().Inner());
            } catch (const UnauthorizedAccessException&) {
                innerIsDenial = true;
            } catch (...) {
            }
            std::fprintf(stderr, "%s: %s, inner denial %d\n",
                         std::string(TypeNameOf(e.Cause())).c_str(), e.Cause().what(),
                         static_cast<int>(innerIsDenial));
            std::_Exit(0);
        }
        std::_Exit(1);
    }

    // Progress climbs from first to kSize, reported after every write.
    void ExpectProgressFrom(std::int64_t first) const {
        ASSERT_FALSE(progress_.empty());
        EXPECT_EQ(progress_.front(), first);
        EXPECT_EQ(progress_.back(), kSize);
        EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
        // One report before the body and at least one per read of at most kReadSize.
        const auto reads = (kSize - first + Transfer::kReadSize - 1) / Transfer::kReadSize;
        EXPECT_GE(progress_.size(), 1 + static_cast<std::size_t>(reads));
    }

    const std::string content_ = MakeContent(kSize);
    LoopbackHttpServer server_;
    HttpClient client_ = Transfer::CreateClient();
    test::TempDir dir_;
    std::filesystem::path path_ = dir_ / "package.7z";
    std::vector<std::int64_t> progress_;
};

TEST_F(TransferDownloadTest, StartsWithoutRangeWhenNothingUsableIsThere) {
    struct Case {
        std::string name;
        std::optional<std::string> before;  // none: no file
    };
    const Case cases[] = {
        {"no file", std::nullopt},
        {"an empty file", ""},
        {"a file longer than expected", content_ + "extra"},
    };
    server_.Answer("/package.7z", Reply::Ok(content_));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path_);
        if (c.before) {
            WriteFile(path_, *c.before);
        }
        const std::size_t before = server_.Requests().size();
        progress_.clear();
        Download();
        EXPECT_TRUE(FileHolds(content_));
        ExpectProgressFrom(0);
        const auto requests = server_.Requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().Header("Range"), std::nullopt);
        EXPECT_EQ(requests.back().Header("Cache-Control"), std::nullopt);
    }
    EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(TransferDownloadTest, AFileOfTheExpectedSizeIsLeftAsItIs) {
    const std::string wrong(kSize, 'w');
    WriteFile(path_, wrong);
    Download();
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(progress_, std::vector<std::int64_t>{kSize});
    EXPECT_TRUE(FileHolds(wrong));
}

TEST_F(TransferDownloadTest, AnExpectedSizeOfZeroNeedsNoRequestAndNoFile) {
    Transfer::DownloadAsync(client_, *AbsoluteUri::TryParse(server_.Url("/empty")), path_, 0,
                            [&](std::int64_t done) { progress_.push_back(done); }, {});
    EXPECT_EQ(progress_, std::vector<std::int64_t>{0});
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TransferDownloadTest, ResumesOnlyOnAnExactPartialAnswer) {
    constexpr std::int64_t k = 50'000;
    const std::string rest = content_.substr(k);
    struct Case {
        std::string name;
        Reply reply;
        std::string outcome;  // "resumed", "restarted", or the IntegrityException message
    };
    const std::string announcedRest = "the server announced " + std::to_string(kSize - k) +
                                      " bytes, the manifest says " + std::to_string(kSize);
    auto partial = [&](std::string contentRange) {
        Reply reply{.Status = 206, .Body = rest};
        if (!contentRange.empty()) {
            reply.Headers = {{"Content-Range", std::move(contentRange)}};
        }
        return reply;
    };
    const Case cases[] = {
        {"206 with exactly the rest", partial(Range(k, kSize - 1, kSize)), "resumed"},
        {"206 from another start", partial(Range(k - 1, kSize - 2, kSize)), announcedRest},
        {"206 to another end", partial(Range(k, kSize - 2, kSize)), announcedRest},
        {"206 without a complete length",
         partial("bytes " + std::to_string(k) + "-" + std::to_string(kSize - 1) + "/*"),
         announcedRest},
        {"206 with the unit in capitals",
         partial("Bytes " + std::to_string(k) + "-" + std::to_string(kSize - 1) + "/" +
                 std::to_string(kSize)),
         announcedRest},
        {"206 without a content range", partial(""), announcedRest},
        {"206 that carries the whole file",
         Reply{.Status = 206,
               .Headers = {{"Content-Range", Range(0, kSize - 1, kSize)}},
               .Body = content_},
         "restarted"},
        {"200 with the whole file", Reply::Ok(content_), "restarted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path_, content_.substr(0, k));
        server_.Answer("/package.7z", c.reply);
        progress_.clear();
        if (c.outcome == "resumed" || c.outcome == "restarted") {
            Download();
            EXPECT_TRUE(FileHolds(content_));
            ExpectProgressFrom(c.outcome == "resumed" ? k : 0);
        } else {
            try {
                Download();
                ADD_FAILURE() << "no IntegrityException";
            } catch (const IntegrityException& e) {
                EXPECT_EQ(e.what(), c.outcome);
            }
            EXPECT_TRUE(FileHolds(content_.substr(0, k))) << "the partial file is kept";
            EXPECT_TRUE(progress_.empty());
        }
        EXPECT_EQ(RangesSent().back(), "bytes=" + std::to_string(k) + "-");
    }
}

TEST_F(TransferDownloadTest, A416RestartsOnceWithoutRange) {
    WriteFile(path_, content_.substr(0, 1000));
    server_.Answer("/package.7z", [&](const test::RecordedRequest& request) {
        return request.Header("Range") ? Reply::WithStatus(416) : Reply::Ok(content_);
    });
    Download();
    EXPECT_TRUE(FileHolds(content_));
    EXPECT_EQ(RangesSent(), (std::vector<std::optional<std::string>>{"bytes=1000-", std::nullopt}));
    ExpectProgressFrom(0);

    // Without a Range, 416 is an ordinary failure, and there is no second restart.
    std::filesystem::remove(path_);
    WriteFile(path_, content_.substr(0, 1000));
    server_.Answer("/package.7z", Reply::WithStatus(416));
    EXPECT_THROW(Download(), ServerException);
    EXPECT_EQ(RangesSent().size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(TransferDownloadTest, TheByteCountIsCheckedWithAndWithoutAnAnnouncedLength) {
    struct Case {
        std::string name;
        Reply reply;
        std::string message;
        std::int64_t kept;  // bytes in the file afterwards
    };
    const std::string tooMany = "the server sent more than the 200000 bytes of the manifest";
    const Case cases[] = {
        {"chunked, one byte more",
         Reply{.Body = content_ + "x", .Framing = BodyFraming::Chunked, .ChunkSize = 81920},
         tooMany, 163840},
        {"close-delimited, one byte more",
         Reply{.Body = content_ + "x", .Framing = BodyFraming::CloseDelimited}, tooMany, -1},
        {"announced too long", Reply{.Body = content_ + "x"},
         "the server announced 200001 bytes, the manifest says 200000", 0},
        {"announced too short", Reply{.Body = content_.substr(1)},
         "the server announced 199999 bytes, the manifest says 200000", 0},
        {"chunked, too short",
         Reply{.Body = content_.substr(0, kSize - 7), .Framing = BodyFraming::Chunked},
         "the connection ended after 199993 of 200000 bytes", 199993},
        {"chunked, the connection closes early",
         Reply{.Body = content_, .Framing = BodyFraming::Chunked, .CloseAfter = 123456},
         "the connection ended after 123456 of 200000 bytes", 123456},
        {"announced, the connection closes early", Reply{.Body = content_, .CloseAfter = 123456},
         "the connection ended after 123456 of 200000 bytes", 123456},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path_);
        server_.Answer("/package.7z", c.reply);
        try {
            Download();
            ADD_FAILURE() << "no failure";
        } catch (const IntegrityException& e) {
            EXPECT_EQ(e.what(), c.message);
        } catch (const IOException& e) {
            EXPECT_EQ(TypeNameOf(e), "IOException");
            EXPECT_EQ(e.what(), c.message);
        }
        if (c.kept >= 0) {
            EXPECT_EQ(Transfer::ExistingLength(path_), c.kept);
        }
        EXPECT_LE(Transfer::ExistingLength(path_), kSize);
        EXPECT_TRUE(FileHolds(content_.substr(0, Transfer::ExistingLength(path_))));
    }
}

TEST_F(TransferDownloadTest, AnEarlyEndIsResumedByTheNextCall) {
    server_.AnswerInTurn("/package.7z", {Reply{.Body = content_, .CloseAfter = 90000},
                                         LoopbackHttpServer::RangeReply(content_, "bytes=90000-")});
    EXPECT_THROW(Download(), IOException);
    progress_.clear();
    Download();
    EXPECT_TRUE(FileHolds(content_));
    ExpectProgressFrom(90000);
    EXPECT_EQ(RangesSent(),
              (std::vector<std::optional<std::string>>{std::nullopt, "bytes=90000-"}));
}

TEST_F(TransferDownloadTest, AStallTimesOutAndCancellationIsToldApart) {
    server_.Answer("/package.7z", Reply{.Body = content_, .StallAfter = 100000});
    EXPECT_THROW(Download(300ms), TimeoutException);
    EXPECT_EQ(Transfer::ExistingLength(path_), 100000);

    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] { Download(600s, stop.get_token()); });
    ASSERT_TRUE(server_.WaitForStalls(2, 10s));
    stop.request_stop();
    EXPECT_THROW(call.get(), OperationCanceledException);
}

TEST_F(TransferDownloadTest, ASteadySlowBodyIsNeverCutOff) {
    server_.Answer("/package.7z", Reply{.Body = content_, .ChunkSize = 25'000, .Pause = 150ms});
    Download(500ms);  // eight pieces: longer in all than the stall limit
    EXPECT_TRUE(FileHolds(content_));
}

TEST_F(TransferDownloadTest, AProgressCallbackErrorPassesUnchanged) {
    server_.Answer("/package.7z", Reply::Ok(content_));
    EXPECT_THROW(Transfer::DownloadAsync(
                     client_, *AbsoluteUri::TryParse(server_.Url("/package.7z")), path_, kSize,
                     [](std::int64_t done) {
                         if (done > 0) {
                             throw std::logic_error("callback");
                         }
                     },
                     {}),
                 std::logic_error);
}

// The failing write runs in a child process that cannot grow files past a limit.
TEST_F(TransferDownloadTest, AFailedWriteIsADiskWriteFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs the fixture anew and ends without removing its folder,
    // which it may not even enter once it gives root up: put that folder inside ours.
    const test::ScopedEnv childFolder("TMPDIR", dir_.Path().c_str());
    server_.Answer("/package.7z", Reply::Ok(content_));
    EXPECT_EXIT(DownloadPastAFileSizeLimit(), ::testing::ExitedWithCode(0),
                "disk write failed: IOException: File too large, kept 100000");
}

TEST_F(TransferDownloadTest, TheFileOperationsReportDiskWriteFailures) {
    const auto blocked = dir_ / "folder";
    std::filesystem::create_directory(blocked);
    // A folder where the file should be: measured as nothing, but neither opened nor deleted.
    EXPECT_EQ(Transfer::ExistingLength(blocked), 0);
    EXPECT_THROW((void)Transfer::OpenWrite(blocked, Transfer::WriteMode::Truncate),
                 DiskWriteException);
    EXPECT_THROW(Transfer::Delete(blocked), DiskWriteException);
    Transfer::Delete(dir_ / "missing");

    try {
        (void)Transfer::OpenWrite(dir_ / "no-folder" / "file", Transfer::WriteMode::Resume);
        ADD_FAILURE() << "opened";
    } catch (const DiskWriteException& e) {
        EXPECT_EQ(TypeNameOf(e.Cause()), "DirectoryNotFoundException");
    }

    // Never through a link.
    std::filesystem::create_symlink(dir_ / "elsewhere", path_);
    EXPECT_THROW((void)Transfer::OpenWrite(path_, Transfer::WriteMode::Truncate),
                 DiskWriteException);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere"));
}

// Access is denied to a user who is not the folder's owner; root is not refused, so the
// child process gives root's rights up first.
TEST_F(TransferDownloadTest, AnAccessDeniedOpenIsWrappedIntoAPlainIOException) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs the fixture anew and ends without removing its folder,
    // which it may not even enter once it gives root up: put that folder inside ours.
    const test::ScopedEnv childFolder("TMPDIR", dir_.Path().c_str());
    EXPECT_EXIT(OpenWithoutAccess(), ::testing::ExitedWithCode(0),
                "IOException: Permission denied: '.*', inner denial 1");
}

}  // namespace
}  // namespace talvo
