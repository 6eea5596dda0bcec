#pragma once

// Resumable downloads into work files. The only state a download keeps between calls is
// the partial file itself: its length is where the next call continues.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "talvo/absolute_uri.h"
#include "talvo/file_write_stream.h"
#include "talvo/transfer_http.h"

namespace talvo::Transfer {

// Receives the bytes on disk so far, after every write, on the downloading thread.
using ProgressCallback = std::function<void(std::int64_t done)>;

enum class WriteMode { Truncate, Resume };

// Completes once the file at path holds exactly expectedSize bytes. Continues a partial
// file with an open-ended "Range" when the server answers with exactly the rest, starts
// over otherwise. stallLimit bounds each body read (none: kDefaultReadLimit).
// Raises ServerException, IntegrityException (sizes), DiskWriteException (the file),
// IOException "the connection ended after n of m bytes" (received bytes are kept),
// HttpRequestException, TimeoutException and OperationCanceledException.
void DownloadAsync(const HttpClient& client, const AbsoluteUri& address,
                   const std::filesystem::path& path, std::int64_t expectedSize,
                   const ProgressCallback& progress, std::stop_token token,
                   std::optional<std::chrono::milliseconds> stallLimit = std::nullopt);

// The file's length; 0 when nothing or a folder is there. DiskWriteException.
[[nodiscard]] std::int64_t ExistingLength(const std::filesystem::path& path);

// A missing file is no error. DiskWriteException.
void Delete(const std::filesystem::path& path);

// Created 0600 (never through a link); Resume appends, Truncate empties.
// DiskWriteException.
[[nodiscard]] FileWriteStream OpenWrite(const std::filesystem::path& path, WriteMode mode);

// The response's content range is exactly "bytes offset-(expectedSize-1)/expectedSize".
[[nodiscard]] bool IsResumeOf(const HttpResponse& response, std::int64_t offset,
                              std::int64_t expectedSize);

}  // namespace talvo::Transfer
