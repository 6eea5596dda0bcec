/*
 * Opens finished work files and computes their digests, passing read failures on as disk errors.
 */
#include "talvo/transfer_read.h"

#include <thread>
#include <vector>

#include "platform/digest.h"
#include "platform/work_file.h"
#include "talvo/errors.h"
#include "talvo/transfer_limits.h"

namespace talvo::Transfer {

// Only an IOException is retried; denied access ends the attempts at once. Counting starts at 1,
// so a limit of 3 would mean three tries and two pauses.
FileReadStream OpenRead(const std::filesystem::path& path, std::chrono::milliseconds pause) {
    for (int attempt = 1;; ++attempt) {
        try {
            return platform::OpenFileForRead(path);
        } catch (const IOException&) {
            if (attempt >= kOpenAttempts) {
                ThrowAsDiskWrite(std::current_exception());
            }
        } catch (const UnauthorizedAccessException&) {
            ThrowAsDiskWrite(std::current_exception());
        }
        // Deliberately blocking and outside cancellation: the flow keeps this short step
        // whole, and the pauses add up to under two seconds.
        std::this_thread::sleep_for(pause);
    }
}

// Hashes the whole file wherever the position was, and leaves it at the end, so a later reader has
// to seek first. The exact name "SHA512" selects that algorithm; any other name selects SHA-256.
std::string DigestAsync(FileReadStream& stream, std::string_view algorithm,
                        std::stop_token token) {  // NOLINT(performance-unnecessary-value-param)
    if (!stream.IsOpen()) {
        throw InvalidOperationException("the stream is closed");
    }
    platform::Digest digest(algorithm == "SHA512" ? platform::DigestAlgorithm::Sha512
                                                  : platform::DigestAlgorithm::Sha256);
    std::vector<std::byte> buffer(kReadSize);
    try {
        stream.Seek(0);
        for (;;) {
            // Checked before each chunk, so cancelling takes effect within one read even for a
            // large file.
            if (token.stop_requested()) {
                throw OperationCanceledException();
            }
            const std::size_t n = stream.Read(buffer);
            if (n == 0) {
                break;
            }
            digest.Update(std::span(buffer).first(n));
        }
    } catch (const IOException&) {
        ThrowAsDiskWrite(std::current_exception());
    }
    return digest.FinishHex();
}

}  // namespace talvo::Transfer
