/*
 * Wraps a platform exchange as a response that owns it and forwards each question to it. Dispose,
 * or moving from the response, leaves no exchange behind. ReadBody reports that state with an
 * exception, while the other accessors need a response that still has its exchange.
 */
#include "talvo/http_response.h"

#include "platform/http_client.h"
#include "talvo/ascii.h"
#include "talvo/errors.h"

namespace talvo {

HttpResponse::HttpResponse(std::unique_ptr<platform::HttpExchange> exchange) noexcept
    : exchange_(std::move(exchange)) {}
// Defaulted here and not in the header because deleting the exchange needs its complete type,
// which platform/http_client.h supplies.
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
    // With repeated headers the first match wins.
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

}  // namespace talvo
