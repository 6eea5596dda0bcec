#pragma once

// Opening a downloaded file for its checks and digesting it.

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "talvo/file_read_stream.h"
#include "talvo/transfer_limits.h"

namespace talvo::Transfer {

// Opens an existing file for reading, never through a link. An IOException is retried
// up to kOpenAttempts in all with a blocking pause between them (no token: the flow
// keeps this step outside cancellation); access denied is not retried. Either ends as
// DiskWriteException; other errors pass unchanged.
[[nodiscard]] FileReadStream OpenRead(const std::filesystem::path& path,
                                      std::chrono::milliseconds pause = kOpenRetryPause);

// The digest of the whole stream from position 0 as lower-case hex: SHA-512 for exactly
// "SHA512", SHA-256 for any other name. Leaves the stream at its end.
// DiskWriteException for a read failure, OperationCanceledException between reads.
[[nodiscard]] std::string DigestAsync(FileReadStream& stream, std::string_view algorithm,
                                      std::stop_token token);

}  // namespace talvo::Transfer
