/*
 * Accepts a signature only when it is valid, carries a non-empty subject and matches at least one
 * configured entry; a missing or empty list accepts none.
 */
#include "talvo/trusted_publisher.h"

#include "talvo/distinguished_name.h"

namespace talvo::TrustPolicy {

bool IsTrustedPublisher(const InstallerConfig& config, const SignatureResult& signature) {
    if (signature.Status() != SignatureStatus::Valid || !signature.Subject() ||
        signature.Subject()->empty() || !config.Publishers) {
        return false;
    }
    for (const std::string& entry : *config.Publishers) {
        // Empty entries are passed over before matching, so a blank list item cannot decide the
        // result.
        if (!entry.empty() && DistinguishedName::Matches(entry, *signature.Subject())) {
            return true;
        }
    }
    return false;
}

}  // namespace talvo::TrustPolicy
