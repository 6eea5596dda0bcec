// Verifies the input as a signed file: PE headers, the certificate table, the PKCS#7
// signature with its signed content, timestamps and the chain. Any input must come back
// as a result, never a crash, and only an accepted signature may carry a subject.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "talvo/signature.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("authenticode-fuzz", MFD_CLOEXEC);
    Check(fd >= 0);
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = write(fd, data + done, size - done);
        Check(wrote > 0);
        done += static_cast<std::size_t>(wrote);
    }
    // No root is trusted: the chain is still built and checked, just never accepted.
    static talvo::WinTrustSignatureVerifier verifier("/nonexistent/roots.pem");
    const talvo::SignatureResult result = verifier.Verify("/proc/self/fd/input", fd);
    Check(result.Subject().has_value() == (result.Status() == talvo::SignatureStatus::Valid));
    Check(result.Status() != talvo::SignatureStatus::Valid);
    close(fd);
    return 0;
}
