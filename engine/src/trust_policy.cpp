/*
 * Decides whether an install may go on and whether its signature must be verified, from the
 * configuration, the server address and the unsigned switch. Decide first puts the address through
 * TryParseServerUri, then hands a pilot configuration to PilotDecision or weighs the switch
 * itself. ExitCodeFor turns the verdict into the process result. Nothing here keeps state.
 */
#include "talvo/trust_policy.h"

#include "talvo/ascii.h"
#include "talvo/transfer_same_origin.h"

namespace talvo {

using internal::EndsWithIgnoringAsciiCase;
using internal::EqualsIgnoringAsciiCase;

std::string TrustVerdictName(TrustVerdict verdict) {
    switch (verdict) {
        case TrustVerdict::VerifySignature:
            return "VerifySignature";
        case TrustVerdict::SkipSignature:
            return "SkipSignature";
        case TrustVerdict::RefuseUnsignedBypass:
            return "RefuseUnsignedBypass";
        case TrustVerdict::RefuseNoPublisher:
            return "RefuseNoPublisher";
        case TrustVerdict::RefuseBaseUrl:
            return "RefuseBaseUrl";
    }
    // A value outside the enumeration is given as its number.
    return std::to_string(static_cast<std::int32_t>(verdict));
}

namespace TrustPolicy {
namespace {

bool IsWebScheme(const AbsoluteUri& address) {
    return address.Scheme() == "http" || address.Scheme() == "https";
}

// A configuration made by hand may carry no list at all; that trusts no one.
bool TrustsNoPublisher(const InstallerConfig& config) {
    return config.Publishers == nullptr || config.Publishers->empty();
}

}  // namespace

// Plain string comparison, with no name lookup: another name that resolves to this machine does
// not count. User info in the address also rules it out.
bool IsLoopback(const AbsoluteUri& address) noexcept {
    const std::string& host = address.Host();
    return IsWebScheme(address) && address.UserInfo().empty() &&
           (host == "127.0.0.1" || host == "[::1]" || EqualsIgnoringAsciiCase(host, "localhost"));
}

bool IsPublicHttpsOrigin(const AbsoluteUri& address) noexcept {
    std::string_view host = address.Host();
    // A trailing dot marks a fully qualified name, so "localhost." is cut to "localhost" before
    // the comparisons below. A host of dots alone becomes empty and is refused.
    while (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    return address.Scheme() == "https" && !host.empty() &&
           !EndsWithIgnoringAsciiCase(host, ".invalid") &&
           !EqualsIgnoringAsciiCase(host, "localhost") &&
           !EndsWithIgnoringAsciiCase(host, ".localhost") && host != "127.0.0.1" && host != "[::1]";
}

// Absent text, text that does not parse, and an address with user info, a query or a fragment all
// give nullopt.
std::optional<AbsoluteUri> TryParseServerUri(std::optional<std::string_view> text) {
    if (!text) {
        return std::nullopt;
    }
    std::optional<AbsoluteUri> address = AbsoluteUri::TryParse(*text);
    if (!address || !address->UserInfo().empty() || !address->Query().empty() ||
        !address->Fragment().empty()) {
        return std::nullopt;
    }
    if (address->Scheme() == "https" || (address->Scheme() == "http" && IsLoopback(*address))) {
        return address;
    }
    return std::nullopt;
}

TrustVerdict Decide(const InstallerConfig& config, const AbsoluteUri& baseUrl,
                    AllowUnsigned allowUnsigned) {
    // This test comes first, so a bad address is reported as such whatever the other settings say.
    // The text form is parsed again to apply the same rule as for typed addresses.
    if (!TryParseServerUri(baseUrl.ToString())) {
        return TrustVerdict::RefuseBaseUrl;
    }
    // A pilot configuration is settled before the switch is read, so allowUnsigned has no effect
    // on it.
    if (config.UnsignedPilot) {
        return PilotDecision(config, baseUrl);
    }
    if (allowUnsigned == AllowUnsigned::No) {
        return TrustsNoPublisher(config) ? TrustVerdict::RefuseNoPublisher
                                         : TrustVerdict::VerifySignature;
    }
    // The bypass needs both a loopback server and an empty publisher list; one configured
    // publisher is enough to refuse it.
    return IsLoopback(baseUrl) && TrustsNoPublisher(config) ? TrustVerdict::SkipSignature
                                                            : TrustVerdict::RefuseUnsignedBypass;
}

TrustVerdict PilotDecision(const InstallerConfig& config, const AbsoluteUri& baseUrl) {
    // A pilot must name no publisher; one that does is refused, not verified.
    if (!TrustsNoPublisher(config)) {
        return TrustVerdict::RefuseBaseUrl;
    }
    const std::optional<AbsoluteUri> builtIn = TryParseServerUri(config.UpdateBaseUrl);
    // The address in use must share its origin with the configured one, which itself must be
    // public https. A loopback server therefore never passes as a pilot.
    if (!builtIn || !IsPublicHttpsOrigin(*builtIn) || !Transfer::SameOrigin(*builtIn, baseUrl)) {
        return TrustVerdict::RefuseBaseUrl;
    }
    return TrustVerdict::SkipSignature;
}

ExitCode ExitCodeFor(TrustVerdict verdict) noexcept {
    switch (verdict) {
        case TrustVerdict::RefuseUnsignedBypass:
            return ExitCode::UnsignedBypassRefused;
        case TrustVerdict::RefuseNoPublisher:
            return ExitCode::NoTrustedPublisher;
        case TrustVerdict::RefuseBaseUrl:
            return ExitCode::Usage;
        // VerifySignature and SkipSignature are not refusals and end up here.
        default:
            return ExitCode::Success;
    }
}

}  // namespace TrustPolicy
}  // namespace talvo
