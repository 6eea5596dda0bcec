#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace talvo::platform {

// Writes every byte, going on after a signal and after a short write; 0 when all went,
// else the errno of the failed write (EIO for a write that took nothing). Calls nothing
// but write(2), so a forked child of a threaded process may use it too.
[[nodiscard]] inline int WriteAll(int fd, const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace talvo::platform
