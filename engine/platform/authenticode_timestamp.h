#pragma once

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <ctime>
#include <optional>

#include "platform/authenticode.h"

namespace talvo::platform {

// The time of signer's RFC 3161 timestamp countersignature when it verifies: a token over
// the digest of signer's signature value, signed by a time-stamping authority whose
// chain (its certificates in the token or among certificates) leads to roots at the
// stamped time. None when there is no such countersignature or it does not verify.
[[nodiscard]] std::optional<std::time_t> VerifiedTimestamp(const PKCS7_SIGNER_INFO& signer,
                                                           STACK_OF(X509) * certificates,
                                                           const TrustRoots& roots);

}  // namespace talvo::platform
