#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "result_file.h"

namespace talvo::host {

void WriteResultFile(const std::string& path, std::string_view text) noexcept {
    // O_NONBLOCK: a named pipe at the path without a reader fails at once instead of
    // holding the program; on a regular file it changes nothing. Every failure is
    // ignored by design: the exit code says the same as the file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        return;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    close(fd);
}

}  // namespace talvo::host
