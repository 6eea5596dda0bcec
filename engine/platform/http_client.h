#pragma once

// The HTTP client seam: one transport per process that sends a GET and returns once the
// response headers are in, and an exchange whose body the caller pulls read by read.
// Redirects, status rules and caps are the engine's (transfer_*.cpp), not the client's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "talvo/http_client_options.h"
#include "talvo/short_body.h"

namespace talvo::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class HttpExchange {
  public:
    virtual ~HttpExchange() = default;

    [[nodiscard]] virtual int StatusCode() const = 0;
    // In the order received, names as sent.
    [[nodiscard]] virtual const HeaderList& Headers() const = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> ContentLength() const = 0;
    // See HttpResponse::ReadBody.
    [[nodiscard]] virtual std::size_t Read(std::span<std::byte> buffer,
                                           std::chrono::milliseconds stallLimit,
                                           std::stop_token token, ShortBody shortBody) = 0;
};

class HttpTransport {
  public:
    virtual ~HttpTransport() = default;

    // One GET with the given extra headers. TimeoutException when the headers take longer
    // than headerLimit, OperationCanceledException for the token, HttpRequestException
    // for a failure below HTTP.
    [[nodiscard]] virtual std::unique_ptr<HttpExchange> Get(const std::string& url,
                                                            const HeaderList& headers,
                                                            std::chrono::milliseconds headerLimit,
                                                            std::stop_token token) = 0;
};

[[nodiscard]] std::unique_ptr<HttpTransport> CreateHttpTransport(const HttpClientOptions& options);

}  // namespace talvo::platform
