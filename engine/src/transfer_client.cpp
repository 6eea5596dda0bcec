/*
 * Wraps the platform's HTTP transport in a movable client and names the redirect statuses.
 */
#include "http_access.h"
#include "platform/http_client.h"
#include "talvo/transfer_http.h"

namespace talvo {

HttpClient::HttpClient(std::unique_ptr<platform::HttpTransport> transport) noexcept
    : transport_(std::move(transport)) {}
// Defined here, where the transport's header is included, because unique_ptr needs the complete
// type to delete it.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

namespace Transfer {

HttpClient CreateClient(const HttpClientOptions& options) {
    return internal::HttpAccess::MakeClient(platform::CreateHttpTransport(options));
}

// Other 3xx codes, such as 304, are not redirects here.
bool IsRedirect(int statusCode) noexcept {
    return statusCode == 301 || statusCode == 302 || statusCode == 303 || statusCode == 307 ||
           statusCode == 308;
}

}  // namespace Transfer
}  // namespace talvo
