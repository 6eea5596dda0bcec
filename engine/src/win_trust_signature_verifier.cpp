#include <array>
#include <cstdio>
#include <utility>

#include "platform/authenticode.h"
#include "talvo/signature.h"

namespace talvo {
namespace {

// The provider's answers that mean "no signature it can handle".
constexpr std::array<std::uint32_t, 3> kNotSignedResults = {
    0x800B0001,  // TRUST_E_PROVIDER_UNKNOWN
    0x800B0003,  // TRUST_E_SUBJECT_FORM_UNKNOWN
    0x800B0100,  // TRUST_E_NOSIGNATURE
};

std::string ProviderDetail(std::uint32_t result) {
    std::array<char, 9> hex{};
    std::snprintf(hex.data(), hex.size(), "%08x", static_cast<unsigned>(result));
    return "WinVerifyTrust 0x" + std::string(hex.data());
}

}  // namespace

WinTrustSignatureVerifier::WinTrustSignatureVerifier(std::string rootBundlePath)
    : rootBundlePath_(std::move(rootBundlePath)) {}

SignatureResult WinTrustSignatureVerifier::Verify(const std::string& /*path*/,
                                                  NativeFileHandle file) {
    const platform::TrustRoots roots = rootBundlePath_
                                           ? platform::TrustRoots::Bundle(*rootBundlePath_)
                                           : platform::TrustRoots::System();
    platform::AuthenticodeAnswer answer = platform::VerifyAuthenticode(file, roots);
    return ResultOf(answer.Result, std::move(answer.SignerSubject));
}

SignatureResult WinTrustSignatureVerifier::ResultOf(std::uint32_t providerResult,
                                                    std::optional<std::string> signerSubject) {
    if (providerResult == 0) {
        if (signerSubject) {
            return {SignatureStatus::Valid, std::move(signerSubject), "valid"};
        }
        return {SignatureStatus::Invalid, std::nullopt,
                "valid chain without a readable signer certificate"};
    }
    bool notSigned = false;
    for (const std::uint32_t code : kNotSignedResults) {
        notSigned = notSigned || code == providerResult;
    }
    return {notSigned ? SignatureStatus::NotSigned : SignatureStatus::Invalid, std::nullopt,
            ProviderDetail(providerResult)};
}

}  // namespace talvo
