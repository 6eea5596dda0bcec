#include <fcntl.h>

#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "result_file.h"

namespace talvo::host {

void WriteResultFile(const std::string& path, std::string_view text) noexcept {
    // O_NONBLOCK: a named pipe at the path without a reader fails at once instead of
    // holding the program; on a regular file it changes nothing. Every failure is
    // ignored by design: the exit code says the same as the file.
    const platform::UniqueFd fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
    if (fd.Get() >= 0) {
        (void)platform::WriteAll(fd.Get(), text.data(), text.size());
    }
}

}  // namespace talvo::host
