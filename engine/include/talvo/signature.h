#pragma once

// The code signature of a downloaded file: the result of one check and the verifier that
// produces it. A failed check is a result, never an error.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "talvo/native_handle.h"

namespace talvo {

enum class SignatureStatus : std::int32_t {
    // The signature was accepted and the signer's certificate was read.
    Valid = 0,
    // The file carries no signature the verifier can handle.
    NotSigned = 1,
    // Every other failure.
    Invalid = 2,
};

// The member name as declared ("NotSigned"), or the decimal number.
[[nodiscard]] std::string SignatureStatusName(SignatureStatus status);

// One check's result. Immutable; compares member-wise.
class SignatureResult final {
  public:
    SignatureResult(SignatureStatus status, std::optional<std::string> subject, std::string detail);

    [[nodiscard]] SignatureStatus Status() const noexcept { return status_; }
    // The signer certificate's subject as distinguished-name text (UTF-8); present only
    // with Valid, and then possibly empty.
    [[nodiscard]] const std::optional<std::string>& Subject() const noexcept { return subject_; }
    // "valid", "valid chain without a readable signer certificate", or "WinVerifyTrust 0x"
    // followed by the trust provider's result as 8 lower-case hexadecimal digits.
    [[nodiscard]] const std::string& Detail() const noexcept { return detail_; }

    // The "CN" attribute of Subject(); none without a subject or without that attribute.
    [[nodiscard]] std::optional<std::string> SignerName() const;

    // "SignatureResult { Status = Valid, Subject = CN=Example, Detail = valid }"; an absent
    // subject is written as nothing.
    [[nodiscard]] std::string ToString() const;
    [[nodiscard]] std::size_t Hash() const noexcept;

    friend bool operator==(const SignatureResult&, const SignatureResult&) = default;

  private:
    SignatureStatus status_;
    std::optional<std::string> subject_;
    std::string detail_;
};

// Checks a file's code signature. An interface so that the setup flow can be driven
// without signed files.
class ISignatureVerifier {
  public:
    virtual ~ISignatureVerifier() = default;

    // path is the file's full path; file is the same file, already open for reading. The
    // caller keeps owning the handle: it is neither closed nor repositioned back (the
    // caller rewinds it). Blocks until done and cannot be cancelled. Unsigned, tampered,
    // untrusted or unreadable files are results; only an allocation failure or a failure
    // of the platform while the signer certificate is read escapes as an error. May be
    // called from any thread, also at the same time.
    [[nodiscard]] virtual SignatureResult Verify(const std::string& path,
                                                 NativeFileHandle file) = 0;

  protected:
    ISignatureVerifier() = default;
    ISignatureVerifier(const ISignatureVerifier&) = default;
    ISignatureVerifier& operator=(const ISignatureVerifier&) = default;
};

// The Authenticode check of a PE file: the image digest, the signer's signature, and the
// signer's chain to a trusted root with the code-signing usage, checked at the time of a
// valid timestamp countersignature or else now. No revocation check is made. The file is
// read through the handle only; the path is not opened.
class WinTrustSignatureVerifier final : public ISignatureVerifier {
  public:
    // Trusts the system's certificate authorities.
    WinTrustSignatureVerifier() = default;
    // Trusts exactly the certificates of a PEM bundle file, read at each check; a bundle
    // that cannot be read trusts nothing.
    explicit WinTrustSignatureVerifier(std::string rootBundlePath);

    [[nodiscard]] SignatureResult Verify(const std::string& path, NativeFileHandle file) override;

    // The result for a trust provider's answer: 0 is Valid with the signer subject, or
    // Invalid when none was read; 0x800B0001, 0x800B0003 and 0x800B0100 are NotSigned;
    // every other code is Invalid. Only Valid keeps the subject.
    [[nodiscard]] static SignatureResult ResultOf(std::uint32_t providerResult,
                                                  std::optional<std::string> signerSubject);

  private:
    std::optional<std::string> rootBundlePath_;
};

}  // namespace talvo

template <>
struct std::hash<talvo::SignatureResult> {
    std::size_t operator()(const talvo::SignatureResult& result) const noexcept {
        return result.Hash();
    }
};
