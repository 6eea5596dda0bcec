/*
 * Carries what a signature check found, meaning a status, the signer's subject if there is one,
 * and a detail for the log, and extracts the signer's common name on request.
 */
#include <utility>

#include "hash_combine.h"
#include "talvo/distinguished_name.h"
#include "talvo/signature.h"

namespace talvo {

std::string SignatureStatusName(SignatureStatus status) {
    switch (status) {
        case SignatureStatus::Valid:
            return "Valid";
        case SignatureStatus::NotSigned:
            return "NotSigned";
        case SignatureStatus::Invalid:
            return "Invalid";
    }
    // Reached only by a value outside the enumerators: 7 cast to the type gives "7".
    return std::to_string(static_cast<std::int32_t>(status));
}

SignatureResult::SignatureResult(SignatureStatus status, std::optional<std::string> subject,
                                 std::string detail)
    : status_(status), subject_(std::move(subject)), detail_(std::move(detail)) {}

// Empty both without a subject and when the subject has no CN attribute, so callers need a single
// test.
std::optional<std::string> SignatureResult::SignerName() const {
    if (!subject_) {
        return std::nullopt;
    }
    auto attributes = DistinguishedName::Parse(*subject_);
    const auto cn = attributes.find("CN");
    if (cn == attributes.end()) {
        return std::nullopt;
    }
    // Moves out of the local parse result, which is why attributes is not const; subject_ stays
    // unchanged.
    return std::move(cn->second);
}

std::string SignatureResult::ToString() const {
    return "SignatureResult { Status = " + SignatureStatusName(status_) +
           ", Subject = " + subject_.value_or("") + ", Detail = " + detail_ + " }";
}

std::size_t SignatureResult::Hash() const noexcept {
    std::size_t seed = 0;
    internal::HashCombine(seed, status_);
    internal::HashCombine(seed, subject_);
    internal::HashCombine(seed, detail_);
    return seed;
}

}  // namespace talvo
