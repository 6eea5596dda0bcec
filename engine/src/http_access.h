#pragma once

#include <memory>
#include <utility>

#include "platform/http_client.h"
#include "talvo/transfer_http.h"

namespace talvo::internal {

// The engine's way past the public headers to the transport behind a client and the
// exchange behind a response: callers of the engine never see the platform seam.
struct HttpAccess {
    [[nodiscard]] static HttpClient MakeClient(
        std::unique_ptr<platform::HttpTransport> transport) noexcept {
        return HttpClient(std::move(transport));
    }
    [[nodiscard]] static platform::HttpTransport& Transport(const HttpClient& client) noexcept {
        return *client.transport_;
    }
    [[nodiscard]] static HttpResponse MakeResponse(
        std::unique_ptr<platform::HttpExchange> exchange) noexcept {
        return HttpResponse(std::move(exchange));
    }
};

}  // namespace talvo::internal
