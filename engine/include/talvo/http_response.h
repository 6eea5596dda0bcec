#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "talvo/content_range.h"
#include "talvo/short_body.h"

namespace talvo {

namespace platform {
class HttpExchange;
}  // namespace platform
namespace internal {
struct HttpAccess;
}  // namespace internal

// One response whose headers have arrived; its body is pulled by the owner. Disposing it
// before the end of the body drops the connection. Made by Transfer::SendAsync.
class HttpResponse {
  public:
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
    friend struct internal::HttpAccess;
    explicit HttpResponse(std::unique_ptr<platform::HttpExchange> exchange) noexcept;

    std::unique_ptr<platform::HttpExchange> exchange_;
};

}  // namespace talvo
