#pragma once

// Test certificates made with OpenSSL and files signed with osslsigncode, all in a folder
// the test owns.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvo::test {

class TimestampAuthority;

// Relative names in encoded order; each holds its attributes as (key, value), the key an
// OpenSSL short name ("CN", "emailAddress") or a dotted OID.
using NameSpec = std::vector<std::vector<std::pair<std::string, std::string>>>;

enum class CertificateRole { CodeSigning, Authority };

struct CertificateProfile {
    NameSpec Subject;
    CertificateRole Role = CertificateRole::CodeSigning;
    // The extendedKeyUsage value in OpenSSL's configuration syntax; empty: no extension.
    // Ignored for an authority, which carries none.
    std::string ExtendedKeyUsage = "codeSigning";
    std::chrono::system_clock::time_point NotBefore =
        std::chrono::system_clock::now() - std::chrono::hours(24);
    std::chrono::system_clock::time_point NotAfter =
        std::chrono::system_clock::now() + std::chrono::hours(24 * 365);
};

// A certificate and its private key, each also written as a PEM file.
class TestCertificate {
  public:
    struct Material;
    explicit TestCertificate(std::shared_ptr<const Material> material);

    [[nodiscard]] const std::filesystem::path& CertificateFile() const noexcept;
    [[nodiscard]] const std::filesystem::path& KeyFile() const noexcept;
    [[nodiscard]] const Material& Get() const noexcept { return *material_; }

  private:
    std::shared_ptr<const Material> material_;
};

class CodeSigningKit {
  public:
    explicit CodeSigningKit(std::filesystem::path folder);

    // Signed by issuer, or by its own key when there is none.
    [[nodiscard]] TestCertificate Issue(const std::string& name, const CertificateProfile& profile,
                                        const TestCertificate* issuer = nullptr);

    // The certificates as one PEM file.
    [[nodiscard]] std::filesystem::path Bundle(const std::string& name,
                                               const std::vector<const TestCertificate*>& certs);

    // Signs input into output with osslsigncode (SHA-256), carrying signer and then
    // chain in the signature, with a timestamp from authority if given. Throws
    // std::runtime_error with the tool's output when it fails.
    void Sign(const std::filesystem::path& input, const std::filesystem::path& output,
              const TestCertificate& signer, const std::vector<const TestCertificate*>& chain,
              const TimestampAuthority* authority = nullptr);

  private:
    std::filesystem::path folder_;
    long serial_ = 1;
};

}  // namespace talvo::test
