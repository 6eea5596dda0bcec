/*
 * Splits an absolute URI into scheme, user info, host, port, path, query and fragment with
 * uriparser, and writes the pieces back as text. TryParse sends its input through ParseRaw, then
 * copies each range into its own string, so the result keeps nothing of uriparser's structure.
 * Resolve prints this address with ToString, parses that as the base, joins the reference to it
 * and gives the joined text back to TryParse, so a resolved address passes the same checks as a
 * parsed one. Failures come back as an empty optional.
 */
#include "talvo/absolute_uri.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "talvo/ascii.h"

namespace talvo {
namespace {

// Both steps are needed: uriFreeUriMembersA releases what the structure points to, but not the
// structure itself, which ParseRaw allocates with new.
struct UriDeleter {
    void operator()(UriUriA* uri) const noexcept {
        uriFreeUriMembersA(uri);
        delete uri;
    }
};
using UriHandle = std::unique_ptr<UriUriA, UriDeleter>;

// The prefix is appended, never inserted in front: GCC 12 at -O3 reports a false
// -Wrestrict overlap for `"?" + std::string`, which inserts at position 0.
std::string Text(const UriTextRangeA& range, std::string_view prefix = {}) {
    std::string out(prefix);
    if (range.first != nullptr && range.afterLast != nullptr) {
        out.append(range.first, range.afterLast);
    }
    return out;
}

// A null first pointer means the component is absent. One that is there but empty has first equal
// to afterLast and still counts as present.
bool Present(const UriTextRangeA& range) {
    return range.first != nullptr;
}

// uriparser wants a NUL-terminated buffer; an embedded NUL must not shorten the text.
UriHandle ParseRaw(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return nullptr;
    }
    std::string owned(text);
    UriHandle uri(new UriUriA{});
    const char* errorPos = nullptr;
    if (uriParseSingleUriExA(uri.get(), owned.data(), owned.data() + owned.size(), &errorPos) !=
        URI_SUCCESS) {
        // uriparser frees the members itself on a failed parse.
        delete uri.release();
        return nullptr;
    }
    // After the parse the ranges still point into the local string, so uriMakeOwnerA has to copy
    // them before this function returns. Normalization then lower-cases scheme and host and
    // removes dot segments from the path.
    if (uriMakeOwnerA(uri.get()) != URI_SUCCESS || uriNormalizeSyntaxA(uri.get()) != URI_SUCCESS) {
        return nullptr;
    }
    return uri;
}

void AppendHex(std::string& out, unsigned value) {
    std::array<char, 8> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
    (void)ec;
    out.append(digits.data(), end);
}

// RFC 5952: lower-case hex, no leading zeros, the first longest run of two or more zero
// groups written as "::", and an IPv4-mapped address with its IPv4 part in dotted decimal.
std::string CompressIpv6(const unsigned char (&bytes)[16]) {
    constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), bytes)) {
        return "[::ffff:" + std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." +
               std::to_string(bytes[14]) + "." + std::to_string(bytes[15]) + "]";
    }
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // The bytes are in network order, high byte first: 0x20 and 0x01 make group 0x2001.
        groups[i] = (static_cast<unsigned>(bytes[2 * i]) << 8U) | bytes[2 * i + 1];
    }
    int bestStart = -1;
    // Starting at 1 with a strict comparison below means a lone zero group never wins and the
    // first of two equal runs is kept. In 2001:db8:0:0:1:0:0:1 both runs have length 2, so the one
    // at index 2 is shortened: 2001:db8::1:0:0:1.
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        if (groups[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[static_cast<std::size_t>(j)] == 0) {
            ++j;
        }
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            // The loop's own ++i supplies the last step: a run of 2 at index 2 sets i to 3, and
            // the next round starts at 4.
            i += bestLength - 1;
            continue;
        }
        // No separator follows the opening bracket or the "::", which already ends in a colon.
        if (out.size() > 1 && out.back() != ':') {
            out += ':';
        }
        AppendHex(out, groups[static_cast<std::size_t>(i)]);
    }
    out += ']';
    return out;
}

// The comparison is case-sensitive, so the scheme must already be in lower case. -1 stands for a
// scheme without a default port here.
int DefaultPort(const std::string& scheme) {
    if (scheme == "https") {
        return 443;
    }
    if (scheme == "http") {
        return 80;
    }
    return -1;
}

}  // namespace

std::optional<AbsoluteUri> AbsoluteUri::TryParse(std::string_view text) {
    UriHandle raw = ParseRaw(text);
    if (!raw || !Present(raw->scheme)) {
        return std::nullopt;
    }
    AbsoluteUri uri;
    uri.scheme_ = internal::AsciiLowercase(Text(raw->scheme));
    uri.hasAuthority_ = Present(raw->hostText) || raw->hostData.ip4 != nullptr ||
                        raw->hostData.ip6 != nullptr || Present(raw->hostData.ipFuture);
    uri.userInfo_ = Text(raw->userInfo);
    // The host comes from the address bytes, not from its spelling, so [0:0:0:0:0:0:0:1] and [::1]
    // give the same host_.
    if (raw->hostData.ip6 != nullptr) {
        uri.host_ = CompressIpv6(raw->hostData.ip6->data);
    } else if (Present(raw->hostData.ipFuture)) {
        uri.host_ = Text(raw->hostData.ipFuture, "[");
        uri.host_ += ']';
    } else {
        uri.host_ = Text(raw->hostText);
    }
    const bool web = DefaultPort(uri.scheme_) != -1;
    if (web && uri.host_.empty()) {
        return std::nullopt;
    }
    uri.port_ = DefaultPort(uri.scheme_);
    if (Present(raw->portText) && raw->portText.first != raw->portText.afterLast) {
        int port = 0;
        const char* first = raw->portText.first;
        const char* last = raw->portText.afterLast;
        auto [end, ec] = std::from_chars(first, last, port);
        // The end check refuses leftover characters, ec reports a number too large for int, and
        // the range check refuses values such as 65536.
        if (ec != std::errc{} || end != last || port < 0 || port > 65535) {
            return std::nullopt;
        }
        uri.port_ = port;
    }
    for (const UriPathSegmentA* segment = raw->pathHead; segment != nullptr;
         segment = segment->next) {
        if (segment != raw->pathHead || uri.hasAuthority_ || raw->absolutePath == URI_TRUE) {
            uri.path_ += '/';
        }
        uri.path_ += Text(segment->text);
    }
    if (uri.path_.empty() && uri.hasAuthority_) {
        uri.path_ = '/';
    }
    if (Present(raw->query)) {
        // The mark is stored with the text, so a present but empty query stays "?" and ToString
        // can simply append it. The fragment works the same way with "#".
        uri.query_ = Text(raw->query, "?");
    }
    if (Present(raw->fragment)) {
        uri.fragment_ = Text(raw->fragment, "#");
    }
    return uri;
}

bool AbsoluteUri::IsDefaultPort() const noexcept {
    // Also true for a scheme without a known default when no port was given, since both sides are
    // then -1.
    return port_ == DefaultPort(scheme_);
}

std::string AbsoluteUri::ToString() const {
    std::string out = scheme_ + ":";
    if (hasAuthority_) {
        out += "//";
        if (!userInfo_.empty()) {
            out += userInfo_ + "@";
        }
        out += host_;
        if (port_ >= 0 && !IsDefaultPort()) {
            out += ':';
            out += std::to_string(port_);
        }
    }
    out += path_;
    out += query_;
    out += fragment_;
    return out;
}

std::optional<AbsoluteUri> AbsoluteUri::Resolve(std::string_view reference) const {
    UriHandle base = ParseRaw(ToString());
    if (!base || reference.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string owned(reference);
    UriUriA relative{};
    const char* errorPos = nullptr;
    if (uriParseSingleUriExA(&relative, owned.data(), owned.data() + owned.size(), &errorPos) !=
        URI_SUCCESS) {
        return std::nullopt;
    }
    UriUriA resolved{};
    // The resolved structure borrows text from both inputs, so the string behind the reference and
    // the base handle must stay alive until uriToStringA has run.
    const int rc = uriAddBaseUriA(&resolved, &relative, base.get());
    uriFreeUriMembersA(&relative);
    if (rc != URI_SUCCESS) {
        uriFreeUriMembersA(&resolved);
        return std::nullopt;
    }
    int length = 0;
    std::optional<AbsoluteUri> result;
    if (uriToStringCharsRequiredA(&resolved, &length) == URI_SUCCESS) {
        // The required length leaves out the terminating NUL, but uriToStringA counts it in the
        // space it is given. Hence the extra character, which the resize below removes.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        if (uriToStringA(text.data(), &resolved, length + 1, nullptr) == URI_SUCCESS) {
            text.resize(static_cast<std::size_t>(length));
            result = TryParse(text);
        }
    }
    uriFreeUriMembersA(&resolved);
    return result;
}

}  // namespace talvo
