/*
 * Fetches a small document into memory under a size cap, asking for an uncached answer. The cap is
 * checked against the announced length and again while reading.
 */
#include "talvo/errors.h"
#include "talvo/transfer_http.h"

namespace talvo::Transfer {

std::vector<std::byte> GetSmallAsync(
    const HttpClient& client, const AbsoluteUri& address, std::int32_t cap,
    std::stop_token token,  // NOLINT(performance-unnecessary-value-param)
    std::optional<std::chrono::milliseconds> readLimit) {
    HttpResponse response = SendAsync(client, address, std::nullopt, CacheControl::NoCache, token);
    EnsureSuccess(response, address);
    const std::string tooLarge = "document larger than " + std::to_string(cap) + " bytes";
    // Refuses early, before any body is read. A missing length passes, which is why the loop
    // counts for itself.
    if (const auto declared = response.ContentLength(); declared && *declared > cap) {
        throw ServerException(tooLarge);
    }
    const auto limit = readLimit.value_or(kDefaultReadLimit);
    std::vector<std::byte> document;
    std::vector<std::byte> buffer(kReadSize);
    for (;;) {
        // Unlike a download, a partial document has no use, so a body that ends short must fail
        // instead of counting as the end.
        const std::size_t n = response.ReadBody(buffer, limit, token, ShortBody::Fail);
        if (n == 0) {
            return document;
        }
        // Tested before the append, so the document never holds more than the cap.
        if (document.size() + n > static_cast<std::size_t>(cap)) {
            throw ServerException(tooLarge);
        }
        document.insert(document.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

}  // namespace talvo::Transfer
