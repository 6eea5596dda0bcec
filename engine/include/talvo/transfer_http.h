#pragma once

// The engine's HTTP layer: one client for the process, GET requests that follow
// redirects by hand within the first address's origin, and small documents read into
// memory under a cap.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "talvo/absolute_uri.h"
#include "talvo/transfer_limits.h"

namespace talvo {

namespace platform {
class HttpTransport;
class HttpExchange;
}  // namespace platform

// Settings a test may give the client. The product uses the defaults.
struct HttpClientOptions {
    // A PEM file of further trusted CAs, used besides the system's store (tests only).
    std::filesystem::path ExtraCaFile;
};

// The one HTTP client of the process. Requests made through it share one connection
// cache, so a later request or run reuses open connections. It may move between threads
// but serves one thread at a time (runs use it one after another), and outlives every
// response it gave.
class HttpClient {
  public:
    explicit HttpClient(std::unique_ptr<platform::HttpTransport> transport);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    [[nodiscard]] platform::HttpTransport& Transport() const noexcept { return *transport_; }

  private:
    std::unique_ptr<platform::HttpTransport> transport_;
};

// A parsed "Content-Range" value: "bytes 0-99/100", "bytes */100", "bytes 0-99/*".
struct ContentRange {
    std::string Unit;  // as sent, case kept
    std::optional<std::int64_t> From;
    std::optional<std::int64_t> To;
    std::optional<std::int64_t> Length;

    // None when the text is not a content range.
    [[nodiscard]] static std::optional<ContentRange> TryParse(std::string_view text);

    friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

// What a read does when the connection closes before the declared body is complete.
enum class ShortBody {
    Fail,       // IOException "the response ended prematurely"
    EndOfBody,  // the read returns 0, as at a normal end
};

// One response whose headers have arrived; its body is pulled by the owner. Disposing it
// before the end of the body drops the connection.
class HttpResponse {
  public:
    explicit HttpResponse(std::unique_ptr<platform::HttpExchange> exchange);
    ~HttpResponse();
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;

    // Releases the exchange early (dropping the connection mid-body); only destruction
    // may follow.
    void Dispose() noexcept;

    [[nodiscard]] int StatusCode() const;
    // The first header of that name, compared ignoring case; none when absent.
    [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
    // "Content-Length" as the client read it; none for a chunked or close-delimited body.
    [[nodiscard]] std::optional<std::int64_t> ContentLength() const;
    // "Content-Range" when present and well formed.
    [[nodiscard]] std::optional<ContentRange> ContentRangeValue() const;

    // Reads up to buffer.size() bytes of the body; 0 at its end. Waits at most stallLimit
    // for the first byte (TimeoutException) and ends at once when token is cancelled
    // (OperationCanceledException). A connection that fails below HTTP gives
    // HttpRequestException.
    [[nodiscard]] std::size_t ReadBody(std::span<std::byte> buffer,
                                       std::chrono::milliseconds stallLimit, std::stop_token token,
                                       ShortBody shortBody);

  private:
    std::unique_ptr<platform::HttpExchange> exchange_;
};

namespace Transfer {

// The client with the product's settings: no automatic redirects, no decompression, no
// cookies, no whole-request time-out, the environment's proxy with the user's own
// credentials, "User-Agent: TalvoSetup/1", HTTP/1.1, TLS against the system's CAs.
[[nodiscard]] HttpClient CreateClient(const HttpClientOptions& options = {});

// 301, 302, 303, 307 and 308.
[[nodiscard]] bool IsRedirect(int statusCode) noexcept;

enum class CacheControl { Default, NoCache };

// A GET that returns once the final response's headers are in; redirects are followed
// (at most 3, same origin as address) and never returned. Other statuses come back
// untested. range is a full "Range" value such as "bytes=1000-".
[[nodiscard]] HttpResponse SendAsync(const HttpClient& client, const AbsoluteUri& address,
                                     const std::optional<std::string>& range, CacheControl cache,
                                     std::stop_token token);

// ServerException "HTTP <code> for <path of address>" unless the status is 200-299.
void EnsureSuccess(const HttpResponse& response, const AbsoluteUri& address);

// The whole body of a successful answer, at most cap bytes (ServerException beyond).
// readLimit bounds each body read; none means kDefaultReadLimit.
[[nodiscard]] std::vector<std::byte> GetSmallAsync(
    const HttpClient& client, const AbsoluteUri& address, std::int32_t cap, std::stop_token token,
    std::optional<std::chrono::milliseconds> readLimit = std::nullopt);

}  // namespace Transfer
}  // namespace talvo
