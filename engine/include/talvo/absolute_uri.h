#pragma once

// An absolute address (RFC 3986) in the normalised form the address rules, the HTTP
// layer and the setup flow all compare: scheme and host in lower case, the port explicit
// or the scheme's default, an IPv6 host in brackets in compressed form, and query and
// fragment that keep their leading "?" and "#" so that a bare "?" still counts.

#include <optional>
#include <string>
#include <string_view>

namespace talvo {

class AbsoluteUri {
  public:
    // None for text that is not an absolute address (relative, malformed, or an
    // http/https address without a host or with a port outside 0..65535).
    [[nodiscard]] static std::optional<AbsoluteUri> TryParse(std::string_view text);

    [[nodiscard]] const std::string& Scheme() const noexcept { return scheme_; }
    // Empty when the address has none.
    [[nodiscard]] const std::string& UserInfo() const noexcept { return userInfo_; }
    // Lower-case name, dotted IPv4, or "[v6]" compressed; empty without an authority.
    [[nodiscard]] const std::string& Host() const noexcept { return host_; }
    // The explicit port, else 443 for https and 80 for http, else -1.
    [[nodiscard]] int Port() const noexcept { return port_; }
    [[nodiscard]] bool IsDefaultPort() const noexcept;
    // The path, dot segments removed; "/" for an http(s) address written without one.
    [[nodiscard]] const std::string& AbsolutePath() const noexcept { return path_; }
    // With the leading "?"; empty only when the address has no query at all.
    [[nodiscard]] const std::string& Query() const noexcept { return query_; }
    // With the leading "#"; empty only when the address has no fragment at all.
    [[nodiscard]] const std::string& Fragment() const noexcept { return fragment_; }

    // The canonical text: the default port left out, everything else as held.
    [[nodiscard]] std::string ToString() const;

    // RFC 3986 reference resolution against this address; none when the reference is
    // not a valid URI reference.
    [[nodiscard]] std::optional<AbsoluteUri> Resolve(std::string_view reference) const;

    friend bool operator==(const AbsoluteUri&, const AbsoluteUri&) = default;

  private:
    AbsoluteUri() = default;

    std::string scheme_;
    std::string userInfo_;
    std::string host_;
    int port_ = -1;
    bool hasAuthority_ = false;
    std::string path_;
    std::string query_;
    std::string fragment_;
};

}  // namespace talvo

template <>
struct std::hash<talvo::AbsoluteUri> {
    std::size_t operator()(const talvo::AbsoluteUri& uri) const noexcept {
        return std::hash<std::string>{}(uri.ToString());
    }
};
