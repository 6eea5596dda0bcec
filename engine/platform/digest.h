#pragma once

// Incremental SHA-256 / SHA-512 over the platform's cryptography.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace talvo::platform {

enum class DigestAlgorithm { Sha256, Sha512 };

class Digest {
  public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void Update(std::span<const std::byte> data);
    // Lower-case hex of the digest; the object is spent afterwards.
    [[nodiscard]] std::string FinishHex();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace talvo::platform
