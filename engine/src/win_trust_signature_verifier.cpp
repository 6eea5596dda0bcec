/*
 * Checks a file's Authenticode signature and turns the provider's numeric answer into a status, a
 * subject and a detail text. Verify picks the trust roots and asks the platform; ResultOf maps the
 * answer without touching the file. A subject is handed out only with the Valid status.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "platform/authenticode.h"
#include "talvo/signature.h"

namespace talvo {
namespace {

std::string ProviderDetail(std::uint32_t result) {
    // Eight hexadecimal digits and the terminating NUL; 0x1F comes out as "0000001f".
    std::array<char, 9> hex{};
    std::snprintf(hex.data(), hex.size(), "%08x", static_cast<unsigned>(result));
    return "WinVerifyTrust 0x" + std::string(hex.data());
}

}  // namespace

WinTrustSignatureVerifier::WinTrustSignatureVerifier(std::string rootBundlePath)
    : rootBundlePath_(std::move(rootBundlePath)) {}

// The check reads through the open handle and ignores the path, so the file examined is the one
// the caller holds.
SignatureResult WinTrustSignatureVerifier::Verify(const std::string& /*path*/,
                                                  NativeFileHandle file) {
    // A configured bundle takes the place of the system roots; the two are not combined.
    const platform::TrustRoots roots = rootBundlePath_
                                           ? platform::TrustRoots::Bundle(*rootBundlePath_)
                                           : platform::TrustRoots::System();
    platform::AuthenticodeAnswer answer = platform::VerifyAuthenticode(file, roots);
    return ResultOf(answer.Result, std::move(answer.SignerSubject));
}

SignatureResult WinTrustSignatureVerifier::ResultOf(std::uint32_t providerResult,
                                                    std::optional<std::string> signerSubject) {
    if (providerResult == platform::TrustResult::kValid) {
        if (signerSubject) {
            return {SignatureStatus::Valid, std::move(signerSubject), "valid"};
        }
        // Without a subject no publisher could be matched, so even a good chain is reported as
        // Invalid.
        return {SignatureStatus::Invalid, std::nullopt,
                "valid chain without a readable signer certificate"};
    }
    // Several provider codes can mean that there is no signature; any other failure counts as
    // Invalid, and both keep the code in the detail text.
    const bool notSigned = std::ranges::find(platform::TrustResult::kNotSigned, providerResult) !=
                           platform::TrustResult::kNotSigned.end();
    return {notSigned ? SignatureStatus::NotSigned : SignatureStatus::Invalid, std::nullopt,
            ProviderDetail(providerResult)};
}

}  // namespace talvo
