#pragma once

// A time-stamping authority on 127.0.0.1 that stamps every request with one fixed time,
// so a test can date a signature inside a certificate's validity. It answers either
// RFC 3161 requests or the older Authenticode ones (base64 in, a base64 PKCS#7 out).

#include <chrono>
#include <memory>
#include <string>

#include "code_signing.h"

namespace talvo::test {

enum class TimestampProtocol { Rfc3161, Authenticode };

class TimestampAuthority {
  public:
    // signer needs the "timeStamping" extended key usage (critical for RFC 3161).
    TimestampAuthority(const TestCertificate& signer,
                       std::chrono::system_clock::time_point stampedAt,
                       TimestampProtocol protocol = TimestampProtocol::Rfc3161);
    ~TimestampAuthority();
    TimestampAuthority(const TimestampAuthority&) = delete;
    TimestampAuthority& operator=(const TimestampAuthority&) = delete;

    [[nodiscard]] std::string Url() const;
    [[nodiscard]] TimestampProtocol Protocol() const noexcept { return protocol_; }
    [[nodiscard]] int RequestCount() const;

  private:
    struct Server;
    TimestampProtocol protocol_;
    std::unique_ptr<Server> server_;
};

}  // namespace talvo::test
