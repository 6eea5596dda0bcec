#pragma once

// What a run may trust: which server addresses are acceptable at all, which are loopback
// test servers, which are public HTTPS origins, and the verdict on the installer's code
// signature. Every operation is a pure function; none throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "talvo/absolute_uri.h"
#include "talvo/exit_code.h"
#include "talvo/installer_config.h"

namespace talvo {

// Every value above SkipSignature refuses the run.
enum class TrustVerdict : std::int32_t {
    VerifySignature = 0,
    SkipSignature = 1,
    RefuseUnsignedBypass = 2,
    RefuseNoPublisher = 3,
    RefuseBaseUrl = 4,
};

// The member name as declared ("RefuseBaseUrl"), or the decimal number; log lines use it.
[[nodiscard]] std::string TrustVerdictName(TrustVerdict verdict);

// Whether "--allow-unsigned" was given.
enum class AllowUnsigned : bool { No = false, Yes = true };

namespace TrustPolicy {

// http or https, no user information, host 127.0.0.1, [::1] or localhost (any case).
// Port and path do not matter; no other loopback form counts.
[[nodiscard]] bool IsLoopback(const AbsoluteUri& address) noexcept;

// https to a host that, trailing dots removed, is not empty, localhost, *.localhost,
// *.invalid, 127.0.0.1 or [::1]. Nothing else counts as private.
[[nodiscard]] bool IsPublicHttpsOrigin(const AbsoluteUri& address) noexcept;

// The address when text is an absolute address without user information, query or
// fragment (a bare "?" or "#" counts), over https, or over http to a loopback host;
// none otherwise, also for absent text. A path is allowed and kept.
[[nodiscard]] std::optional<AbsoluteUri> TryParseServerUri(std::optional<std::string_view> text);

// The run's verdict for its base address and the "--allow-unsigned" request.
[[nodiscard]] TrustVerdict Decide(const InstallerConfig& config, const AbsoluteUri& baseUrl,
                                  AllowUnsigned allowUnsigned);

// The pilot build's rule: SkipSignature only for a build that trusts no publisher, whose
// built-in address is a public HTTPS origin with the same origin as baseUrl; otherwise
// RefuseBaseUrl.
[[nodiscard]] TrustVerdict PilotDecision(const InstallerConfig& config, const AbsoluteUri& baseUrl);

// Success for a verdict that lets the run go on; the refusal's exit code otherwise.
[[nodiscard]] ExitCode ExitCodeFor(TrustVerdict verdict) noexcept;

}  // namespace TrustPolicy
}  // namespace talvo
