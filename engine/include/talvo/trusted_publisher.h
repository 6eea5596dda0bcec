#pragma once

#include "talvo/installer_config.h"
#include "talvo/signature.h"

namespace talvo::TrustPolicy {

// True when the signature is Valid with a non-empty subject that the first matching
// entry of config.Publishers (empty entries skipped) matches. Reads only Publishers,
// which must hold no null list.
[[nodiscard]] bool IsTrustedPublisher(const InstallerConfig& config,
                                      const SignatureResult& signature);

}  // namespace talvo::TrustPolicy
