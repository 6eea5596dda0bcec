/*
 * Prepares the setup log's private folder and path, then appends each line through its own open
 * and close, so no descriptor is held between lines and the path is the only state carried over.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/private_folder.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "setup_log_file.h"
#include "talvo/errors.h"

namespace talvo::host::log_file {

std::optional<std::filesystem::path> Prepare(const std::filesystem::path& folder,
                                             std::uintmax_t sizeLimit) {
    try {
        platform::CreatePrivateFolder(folder.string());
    } catch (const Error&) {
        return std::nullopt;
    }
    std::filesystem::path file = folder / "setup.log";
    struct stat info = {};
    // lstat describes a link itself, so only a regular file can be deleted here. A missing log, or
    // one of exactly sizeLimit bytes, passes, and Append creates the file when needed.
    if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uintmax_t>(info.st_size) > sizeLimit && ::unlink(file.c_str()) < 0) {
        return std::nullopt;
    }
    return file;
}

void Append(const std::filesystem::path& file, std::string_view bytes) noexcept {
    // O_NONBLOCK: a FIFO under the name would otherwise hold the writer until a reader came.
    const platform::UniqueFd fd(::open(
        file.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (fd.Get() >= 0) {
        (void)platform::WriteAll(fd.Get(), bytes.data(), bytes.size());
    }
}

}  // namespace talvo::host::log_file
