#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/file_system_error.h"
#include "platform/instance_lock.h"
#include "platform/unique_fd.h"
#include "talvo/errors.h"

namespace talvo::platform {

namespace {

// The user's runtime folder: $XDG_RUNTIME_DIR, which the session manager makes private to
// the user. Without one, a folder of our own in /tmp; since /tmp is shared, it is used only
// when it is a real directory of this user that nobody else may enter.
UniqueFd OpenRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool own = runtime == nullptr || runtime[0] != '/';
    const std::string path =
        own ? "/tmp/talvo-runtime-" + std::to_string(::geteuid()) : std::string(runtime);
    if (own && ::mkdir(path.c_str(), 0700) < 0 && errno != EEXIST) {
        ThrowFileSystemError(errno, path);
    }
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid()) {
        ThrowFileSystemError(errno == ELOOP ? EACCES : errno, path);
    }
    struct stat info = {};
    if (::fstat(dir.Get(), &info) < 0) {
        ThrowFileSystemError(errno, path);
    }
    if (own && (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)) {
        throw UnauthorizedAccessException(path + " is not a private folder of this user");
    }
    return dir;
}

}  // namespace

std::optional<NativeFileHandle> TryLockInstanceFile(const std::string& name) {
    const UniqueFd dir = OpenRuntimeFolder();
    // O_NONBLOCK so that a FIFO planted under the name cannot stall the open.
    UniqueFd file(::openat(dir.Get(), name.c_str(),
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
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
    // The file is never deleted: unlinking it while another setup has it open but not yet
    // locked would let both of them hold "the" lock.
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) < 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        ThrowFileSystemError(errno, name);
    }
    return file.Release();
}

void CloseInstanceFile(NativeFileHandle handle) noexcept {
    ::close(handle);
}

}  // namespace talvo::platform
