#pragma once

// An RFC 3161 time-stamping authority on 127.0.0.1 that stamps every request with one
// fixed time, so a test can date a signature inside a certificate's validity.

#include <chrono>
#include <memory>
#include <string>

#include "code_signing.h"

namespace talvo::test {

class TimestampAuthority {
  public:
    // signer needs the critical "timeStamping" extended key usage.
    TimestampAuthority(const TestCertificate& signer,
                       std::chrono::system_clock::time_point stampedAt);
    ~TimestampAuthority();
    TimestampAuthority(const TimestampAuthority&) = delete;
    TimestampAuthority& operator=(const TimestampAuthority&) = delete;

    [[nodiscard]] std::string Url() const;
    [[nodiscard]] int RequestCount() const;

  private:
    struct Server;
    std::unique_ptr<Server> server_;
};

}  // namespace talvo::test
