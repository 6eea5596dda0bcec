#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/exact_mode.h"
#include "platform/file_system_error.h"
#include "platform/instance_lock.h"
#include "platform/private_folder.h"
#include "platform/unique_fd.h"
#include "platform/user_folders.h"
#include "talvo/errors.h"

namespace talvo::platform {

namespace {

UniqueFd OpenRuntimeFolder() {
    const std::string path = UserRuntimeFolder();
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid()) {
        ThrowFileSystemError(errno == ELOOP ? EACCES : errno, path);
    }
    // Checked again on what was opened: the name may have been replaced since.
    if (!IsOpenPrivateFolder(dir.Get())) {
        throw UnauthorizedAccessException(path + " is not a private folder of this user");
    }
    return dir;
}

UniqueFd OpenLockFile(int dir, const std::string& name) {
    // O_NONBLOCK so that a FIFO planted under the name cannot stall the open.
    const auto open = [&] {
        return UniqueFd(::openat(dir, name.c_str(),
                                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    };
    UniqueFd file = open();
    // A lock made under a narrow umask before its mode was set may lack the owner's own
    // access. In a private folder it can only be ours, so it is given that access back.
    if (!file.Valid() && errno == EACCES) {
        if (::fchmodat(dir, name.c_str(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW) == 0) {
            file = open();
        } else {
            errno = EACCES;
        }
    }
    return file;
}

}  // namespace

std::optional<UniqueFd> TryLockInstanceFile(const std::string& name) {
    const UniqueFd dir = OpenRuntimeFolder();
    UniqueFd file = OpenLockFile(dir.Get(), name);
    if (!file.Valid()) {
        if (errno == ELOOP || errno == EISDIR || errno == ENXIO || errno == EOPNOTSUPP) {
            throw WaitHandleCannotBeOpenedException(
                "A lock named '" + name +
                "' cannot be opened: the name is taken by another kind of object.");
        }
        ThrowFileSystemError(errno, name);
    }
    struct stat info = {};
    if (::fstat(file.Get(), &info) < 0) {
        ThrowFileSystemError(errno, name);
    }
    if (!S_ISREG(info.st_mode)) {
        throw WaitHandleCannotBeOpenedException(
            "A lock named '" + name +
            "' cannot be opened: the name is taken by another kind of object.");
    }
    if (!SetExactMode(file.Get(), S_IRUSR | S_IWUSR)) {
        ThrowFileSystemError(errno, name);
    }
    // The file is never deleted: unlinking it while another setup has it open but not yet
    // locked would let both of them hold "the" lock.
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) < 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        ThrowFileSystemError(errno, name);
    }
    return file;
}

}  // namespace talvo::platform
