#include "platform/http_client.h"
#include "talvo/ascii.h"
#include "talvo/errors.h"
#include "talvo/transfer_http.h"

namespace talvo {

HttpClient::HttpClient(std::unique_ptr<platform::HttpTransport> transport)
    : transport_(std::move(transport)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpResponse::HttpResponse(std::unique_ptr<platform::HttpExchange> exchange)
    : exchange_(std::move(exchange)) {}
HttpResponse::~HttpResponse() = default;
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;

void HttpResponse::Dispose() noexcept {
    exchange_.reset();
}

int HttpResponse::StatusCode() const {
    return exchange_->StatusCode();
}

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
    for (const auto& [key, value] : exchange_->Headers()) {
        if (internal::EqualsIgnoringAsciiCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> HttpResponse::ContentLength() const {
    return exchange_->ContentLength();
}

std::optional<ContentRange> HttpResponse::ContentRangeValue() const {
    const auto text = Header("Content-Range");
    return text ? ContentRange::TryParse(*text) : std::nullopt;
}

std::size_t HttpResponse::ReadBody(std::span<std::byte> buffer,
                                   std::chrono::milliseconds stallLimit, std::stop_token token,
                                   ShortBody shortBody) {
    if (!exchange_) {
        throw InvalidOperationException("the response has been disposed");
    }
    return exchange_->Read(buffer, stallLimit, std::move(token), shortBody);
}

namespace Transfer {

HttpClient CreateClient(const HttpClientOptions& options) {
    return HttpClient(platform::CreateHttpTransport(options));
}

bool IsRedirect(int statusCode) noexcept {
    return statusCode == 301 || statusCode == 302 || statusCode == 303 || statusCode == 307 ||
           statusCode == 308;
}

}  // namespace Transfer
}  // namespace talvo
