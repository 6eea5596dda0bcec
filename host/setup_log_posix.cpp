#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/exact_mode.h"
#include "platform/private_folder.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "setup_log_file.h"
#include "talvo/errors.h"

namespace talvo::host::log_file {
namespace {

// The owner's alone, whatever the umask.
constexpr mode_t kMode = S_IRUSR | S_IWUSR;

}  // namespace

std::optional<std::filesystem::path> Prepare(const std::filesystem::path& folder,
                                             std::uintmax_t sizeLimit) {
    try {
        platform::CreatePrivateFolder(folder.string());
    } catch (const Error&) {
        return std::nullopt;
    }
    std::filesystem::path file = folder / "setup.log";
    struct stat info = {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return file;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > sizeLimit) {
        return ::unlink(file.c_str()) == 0 ? std::optional(file) : std::nullopt;
    }
    // A log made under a narrow umask before its mode was set may lack the owner's own
    // access; in a private folder it can only be ours. Should this fail, so do the appends,
    // and their lines are dropped as any other.
    if ((info.st_mode & 07777) != kMode) {
        (void)::fchmodat(AT_FDCWD, file.c_str(), kMode, AT_SYMLINK_NOFOLLOW);
    }
    return file;
}

void Append(const std::filesystem::path& file, std::string_view bytes) noexcept {
    // O_NONBLOCK: a FIFO under the name would otherwise hold the writer until a reader came.
    const platform::UniqueFd fd(::open(
        file.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kMode));
    if (fd.Get() >= 0) {
        // This open may have made the file under any umask; the next one must get in again.
        (void)platform::SetExactMode(fd.Get(), kMode);
        (void)platform::WriteAll(fd.Get(), bytes.data(), bytes.size());
    }
}

}  // namespace talvo::host::log_file
