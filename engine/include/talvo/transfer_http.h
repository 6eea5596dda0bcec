#pragma once

// The engine's HTTP layer: one client for the process, GET requests that follow
// redirects by hand within the first address's origin, and small documents read into
// memory under a cap.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "talvo/absolute_uri.h"
#include "talvo/content_range.h"
#include "talvo/http_client_options.h"
#include "talvo/http_response.h"
#include "talvo/short_body.h"
#include "talvo/transfer_limits.h"

namespace talvo {

namespace platform {
class HttpTransport;
}  // namespace platform
namespace internal {
struct HttpAccess;
}  // namespace internal

// The one HTTP client of the process, made by Transfer::CreateClient. Requests made
// through it share one connection cache, so a later request or run reuses open
// connections. It may move between threads but serves one thread at a time (runs use it
// one after another), and outlives every response it gave.
class HttpClient {
  public:
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

  private:
    friend struct internal::HttpAccess;
    explicit HttpClient(std::unique_ptr<platform::HttpTransport> transport) noexcept;

    std::unique_ptr<platform::HttpTransport> transport_;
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
