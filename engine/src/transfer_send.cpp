/*
 * Sends one GET and follows redirects by hand, so that each target can be checked before it is
 * requested. SendAsync builds the headers once, then asks, resolves and checks in a loop until an
 * answer is not a redirect. That answer comes back whatever its status; a caller that needs a 2xx
 * passes it to EnsureSuccess.
 */
#include "http_access.h"
#include "platform/http_client.h"
#include "talvo/errors.h"
#include "talvo/transfer_http.h"
#include "talvo/transfer_same_origin.h"

namespace talvo::Transfer {

HttpResponse SendAsync(const HttpClient& client, const AbsoluteUri& address,
                       const std::optional<std::string>& range, CacheControl cache,
                       std::stop_token token) {  // NOLINT(performance-unnecessary-value-param)
    // The same list goes out on each hop, so a Range request stays a Range request after a
    // redirect.
    platform::HeaderList headers;
    if (cache == CacheControl::NoCache) {
        headers.emplace_back("Cache-Control", "no-cache");
    }
    if (range) {
        headers.emplace_back("Range", *range);
    }
    AbsoluteUri current = address;
    for (int redirects = 0;; ++redirects) {
        HttpResponse response =
            internal::HttpAccess::MakeResponse(internal::HttpAccess::Transport(client).Get(
                current.ToString(), headers, kHeaderTimeout, token));
        if (!IsRedirect(response.StatusCode())) {
            return response;
        }
        // Resolving against the current address, not the first, lets a relative Location work
        // after an earlier hop.
        const auto location = response.Header("Location");
        // The count is tested before the target, so a fourth redirect fails here even when
        // it stays within the origin.
        const auto target = location && !location->empty() && redirects < kMaxRedirects
                                ? current.Resolve(*location)
                                : std::nullopt;
        if (!target) {
            throw ServerException("redirect without a target or too many redirects");
        }
        if (!SameOrigin(*target, address)) {
            throw ServerException("redirect to another origin refused");
        }
        current = *target;
    }
}

void EnsureSuccess(const HttpResponse& response, const AbsoluteUri& address) {
    const int status = response.StatusCode();
    if (status < 200 || status > 299) {
        // The message names the path alone, not the whole address.
        throw ServerException("HTTP " + std::to_string(status) + " for " + address.AbsolutePath());
    }
}

}  // namespace talvo::Transfer
