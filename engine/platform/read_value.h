#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>

namespace talvo::platform {

// Reads one value, or none when the writer went without writing it whole.
template <typename T>
[[nodiscard]] std::optional<T> ReadValue(int fd) {
    T value{};
    auto* p = reinterpret_cast<char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        const ssize_t n = ::read(fd, p + got, sizeof value - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return value;
}

}  // namespace talvo::platform
