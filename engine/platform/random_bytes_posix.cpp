/*
 * Fills the caller's buffer from getrandom in a loop, because one call may deliver fewer bytes
 * than asked, and returns only when it is full.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/random_bytes.h"
#include "talvo/errors.h"

namespace talvo::platform {

void FillRandom(std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw IOException(std::string("getrandom: ") + std::strerror(errno));
        }
        // After 20 of 32 bytes, the next call asks for 12 at offset 20.
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace talvo::platform
