#pragma once

#include <openssl/pkcs7.h>

#include <ctime>
#include <optional>

#include "platform/authenticode.h"

namespace talvo::platform {

// The time of signer's RFC 3161 timestamp countersignature when it verifies: its token
// signed by a time-stamping authority that chains to roots (at the stamped time), over
// the digest of signer's signature. None when there is none or it does not verify.
[[nodiscard]] std::optional<std::time_t> VerifiedTimestamp(const PKCS7_SIGNER_INFO& signer,
                                                           const TrustRoots& roots);

}  // namespace talvo::platform
