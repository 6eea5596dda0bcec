/*
 * Derives the address of a channel's update folder from the configured base address. The channel
 * is escaped, appended as one path segment, and the result is parsed again, so a bad combination
 * throws here and not in a later request.
 */
#include <string>
#include <string_view>

#include "talvo/errors.h"
#include "talvo/setup_flow.h"

namespace talvo {
namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Percent-encodes every byte outside the unreserved set of RFC 3986, a "%" included, so
// the channel is always one path segment of data.
std::string EscapeDataString(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and the shift below would
        // index outside kHex.
        const auto byte = static_cast<unsigned char>(ch);
        if (IsUnreserved(byte)) {
            escaped += ch;
        } else {
            escaped += '%';
            // A space, 0x20, gives the digits 2 and 0, hence "%20".
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        }
    }
    return escaped;
}

}  // namespace

AbsoluteUri SetupFlow::UpdateUri() const {
    if (!options_.BaseUrl) {
        throw InvalidOperationException("no base address");
    }
    std::string text = options_.BaseUrl->ToString();
    // Removes all trailing slashes, so "/app//" and "/app" both lead to "/app/update/".
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    // The closing slash matters: resolving "manifest.json" against an address without it would
    // replace the channel segment.
    text += "/update/" + EscapeDataString(config_.Channel) + "/";
    std::optional<AbsoluteUri> uri = AbsoluteUri::TryParse(text);
    if (!uri) {
        throw InvalidOperationException("not an absolute address: " + text);
    }
    return *std::move(uri);
}

}  // namespace talvo
