#pragma once

// The Authenticode check of a PE file, answering in the Windows trust provider's terms:
// 0 for an accepted signature, otherwise the provider's 32-bit result code.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "talvo/native_handle.h"

namespace talvo::platform {

// The trust provider's result codes this check gives, and the one it does not
// (kProviderUnknown: a provider that knows no check for the file's kind).
namespace TrustResult {
inline constexpr std::uint32_t kValid = 0;
inline constexpr std::uint32_t kProviderUnknown = 0x800B0001;     // TRUST_E_PROVIDER_UNKNOWN
inline constexpr std::uint32_t kInvalidHandle = 0x80070006;       // HRESULT of ERROR_INVALID_HANDLE
inline constexpr std::uint32_t kReadFault = 0x8007001E;           // HRESULT of ERROR_READ_FAULT
inline constexpr std::uint32_t kBadSignature = 0x80090006;        // NTE_BAD_SIGNATURE
inline constexpr std::uint32_t kBadAlgorithm = 0x80090008;        // NTE_BAD_ALGID
inline constexpr std::uint32_t kNoSigner = 0x8009200E;            // CRYPT_E_NO_SIGNER
inline constexpr std::uint32_t kBadEncoding = 0x8009310B;         // CRYPT_E_ASN1_BADTAG
inline constexpr std::uint32_t kCertSignature = 0x80096004;       // TRUST_E_CERT_SIGNATURE
inline constexpr std::uint32_t kBadDigest = 0x80096010;           // TRUST_E_BAD_DIGEST
inline constexpr std::uint32_t kBasicConstraints = 0x80096019;    // TRUST_E_BASIC_CONSTRAINTS
inline constexpr std::uint32_t kSubjectFormUnknown = 0x800B0003;  // TRUST_E_SUBJECT_FORM_UNKNOWN
inline constexpr std::uint32_t kNoSignerCertificate = 0x800B0004;  // TRUST_E_NO_SIGNER_CERT
inline constexpr std::uint32_t kNoSignature = 0x800B0100;          // TRUST_E_NOSIGNATURE
inline constexpr std::uint32_t kExpired = 0x800B0101;              // CERT_E_EXPIRED
inline constexpr std::uint32_t kUntrustedRoot = 0x800B0109;        // CERT_E_UNTRUSTEDROOT
inline constexpr std::uint32_t kChaining = 0x800B010A;             // CERT_E_CHAINING
inline constexpr std::uint32_t kWrongUsage = 0x800B0110;           // CERT_E_WRONG_USAGE

// The answers that mean the file carries no signature the provider can handle, as
// opposed to one that fails its check: such a file is reported as not signed.
inline constexpr std::array<std::uint32_t, 3> kNotSigned = {kProviderUnknown, kSubjectFormUnknown,
                                                            kNoSignature};
}  // namespace TrustResult

// Which certificate authorities a check trusts.
struct TrustRoots {
    // None: the system's store.
    std::optional<std::string> BundlePath;

    [[nodiscard]] static TrustRoots System() { return {}; }
    [[nodiscard]] static TrustRoots Bundle(std::string path) { return {std::move(path)}; }
};

struct AuthenticodeAnswer {
    std::uint32_t Result = TrustResult::kValid;
    // The signer certificate's subject in the platform's reversed X.500 form; only with
    // Result 0.
    std::optional<std::string> SignerSubject;
};

// Reads the file through the handle only (positional reads; the file position is left
// alone). Every property of the file is an answer; only an allocation failure throws.
[[nodiscard]] AuthenticodeAnswer VerifyAuthenticode(NativeFileHandle file, const TrustRoots& roots);

}  // namespace talvo::platform
