#include <csignal>

#include "file_size_limit.h"

namespace talvo::host {

void FailWritesPastFileSizeLimit() {
    // SIGXFSZ ends the process by default; ignored, the write fails with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace talvo::host
