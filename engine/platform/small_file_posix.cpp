/*
 * Reads a file in pieces of up to 4096 bytes until read reports the end, never asking for its
 * size, which /proc gives as 0.
 */
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/small_file.h"
#include "platform/unique_fd.h"

namespace talvo::platform {

std::optional<std::string> ReadSmallFile(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.Valid()) {
        return std::nullopt;
    }
    std::string content;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        // An empty file gives an empty string, not none; an error after some pieces drops them.
        if (n == 0) {
            return content;
        }
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace talvo::platform
