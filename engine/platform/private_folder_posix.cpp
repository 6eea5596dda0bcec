#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exact_mode.h"
#include "platform/file_system_error.h"
#include "platform/private_folder.h"
#include "platform/unique_fd.h"
#include "talvo/errors.h"

namespace talvo::platform {
namespace {

// The only test of "ours": every user of a private folder asks it, so the rule is the same
// for the work folder, the log, the web view's data and the lock.
bool IsPrivate(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

void CreatePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        ThrowFileSystemError(errno, path);
    }
    // Someone else may have put something at the name first; only our own directory that
    // nobody else may enter will hold files that are checked once and then used. O_PATH
    // opens even a folder its owner can no longer read.
    const UniqueFd folder(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid()) {
        ThrowFileSystemError(errno, path);
    }
    struct stat info {};
    if (::fstat(folder.Get(), &info) != 0) {
        ThrowFileSystemError(errno, path);
    }
    if (!IsPrivate(info)) {
        throw UnauthorizedAccessException(path + ": not a private directory of the current user");
    }
    // mkdir's mode passed through the umask, and a run under a narrow umask may have left
    // the folder without the owner's own access: both are put right here.
    if (!SetExactMode(folder.Get(), S_IRWXU)) {
        ThrowFileSystemError(errno, path);
    }
}

bool IsPrivateFolder(const std::string& path) noexcept {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && IsPrivate(info);
}

bool IsOpenPrivateFolder(int folder) noexcept {
    struct stat info {};
    return ::fstat(folder, &info) == 0 && IsPrivate(info);
}

}  // namespace talvo::platform
