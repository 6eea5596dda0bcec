#include "platform/authenticode_timestamp.h"

namespace talvo::platform {

std::optional<std::time_t> VerifiedTimestamp(const PKCS7_SIGNER_INFO& /*signer*/,
                                             const TrustRoots& /*roots*/) {
    return std::nullopt;
}

}  // namespace talvo::platform
