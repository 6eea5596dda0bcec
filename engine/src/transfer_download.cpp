#include "talvo/transfer_download.h"

#include "talvo/errors.h"

namespace talvo::Transfer {

namespace {

// A whole body must be the manifest's size, when the server says how long it is.
void RequireAnnouncedSize(const HttpResponse& response, std::int64_t expectedSize) {
    if (const auto announced = response.ContentLength(); announced && *announced != expectedSize) {
        throw IntegrityException("the server announced " + std::to_string(*announced) +
                                 " bytes, the manifest says " + std::to_string(expectedSize));
    }
}

// Writes the body after the done bytes already in the file, reporting the bytes on disk
// before the first read and after every write, and closes the file.
void ReceiveBody(HttpResponse& response, FileWriteStream& file, std::int64_t done,
                 std::int64_t expectedSize, const ProgressCallback& progress,
                 std::chrono::milliseconds stallLimit, const std::stop_token& token) {
    progress(done);
    std::vector<std::byte> buffer(kReadSize);
    for (;;) {
        const std::size_t n = response.ReadBody(buffer, stallLimit, token, ShortBody::EndOfBody);
        if (n == 0) {
            break;
        }
        done += static_cast<std::int64_t>(n);
        if (done > expectedSize) {
            throw IntegrityException("the server sent more than the " +
                                     std::to_string(expectedSize) + " bytes of the manifest");
        }
        try {
            file.Write(std::span(buffer).first(n));
        } catch (const IOException&) {
            ThrowAsDiskWrite(std::current_exception());
        }
        progress(done);
    }
    // Every chunk went straight to the system as it was written, so the bytes received
    // are already in the file for the next attempt to resume after.
    if (done != expectedSize) {
        throw IOException("the connection ended after " + std::to_string(done) + " of " +
                          std::to_string(expectedSize) + " bytes");
    }
    try {
        file.Close();
    } catch (const IOException&) {
        ThrowAsDiskWrite(std::current_exception());
    }
}

}  // namespace

bool IsResumeOf(const HttpResponse& response, std::int64_t offset, std::int64_t expectedSize) {
    const auto range = response.ContentRangeValue();
    return range && range->Unit == "bytes" && range->From == offset &&
           range->To == expectedSize - 1 && range->Length == expectedSize;
}

void DownloadAsync(const HttpClient& client, const AbsoluteUri& address,
                   const std::filesystem::path& path, std::int64_t expectedSize,
                   const ProgressCallback& progress,
                   std::stop_token token,  // NOLINT(performance-unnecessary-value-param)
                   std::optional<std::chrono::milliseconds> stallLimit) {
    // At most two rounds: a partial file that no longer fits what the server has (416)
    // is deleted and the download starts over. The second round finds no file, so it
    // sends no Range, and a 416 then fails like any other status.
    for (;;) {
        std::int64_t existing = ExistingLength(path);
        if (existing > expectedSize) {
            Delete(path);
            existing = 0;
        }
        if (existing == expectedSize) {
            progress(expectedSize);
            return;
        }

        // Declared before the file so that a failure closes the file first, then the body.
        HttpResponse response = SendAsync(
            client, address,
            existing > 0 ? std::optional("bytes=" + std::to_string(existing) + "-") : std::nullopt,
            CacheControl::Default, token);
        if (existing > 0 && response.StatusCode() == 416) {
            Delete(path);
            continue;
        }
        EnsureSuccess(response, address);

        const bool resume = existing > 0 && response.StatusCode() == 206 &&
                            IsResumeOf(response, existing, expectedSize);
        if (!resume) {
            RequireAnnouncedSize(response, expectedSize);
        }
        FileWriteStream file = OpenWrite(path, resume ? WriteMode::Resume : WriteMode::Truncate);
        ReceiveBody(response, file, resume ? existing : 0, expectedSize, progress,
                    stallLimit.value_or(kDefaultReadLimit), token);
        return;
    }
}

}  // namespace talvo::Transfer
