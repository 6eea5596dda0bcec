#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/exact_mode.h"
#include "platform/file_system_error.h"
#include "platform/work_file.h"
#include "talvo/errors.h"

namespace talvo {
namespace {

using platform::ThrowFileSystemError;

void CheckPath(const std::filesystem::path& path) {
    // A system call stops at the first NUL, so a path with one inside would reach a different,
    // shorter name.
    if (path.empty() || path.native().find('\0') != std::string::npos) {
        throw ArgumentException("the path is empty or not valid");
    }
}

int OpenOrThrow(const std::filesystem::path& path, int flags) {
    CheckPath(path);
    for (;;) {
        // 0600: a downloaded file is the user's alone; it gains no execute bit here.
        const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EINTR) {
            ThrowFileSystemError(errno, path);
        }
    }
}

}  // namespace

namespace platform {

std::int64_t FileLength(const std::filesystem::path& path) {
    CheckPath(path);
    struct stat info {};
    // lstat looks at a link itself, so a link to a file counts as a non-file and gives 0.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return 0;
        }
        ThrowFileSystemError(errno, path);
    }
    return S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
}

void RemoveFile(const std::filesystem::path& path) {
    CheckPath(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        // A folder in the file's place: unlink says EISDIR, which is a refusal.
        ThrowFileSystemError(errno == EISDIR ? EPERM : errno, path);
    }
}

FileWriteStream OpenFileForWrite(const std::filesystem::path& path, Transfer::WriteMode mode) {
    const int how = mode == Transfer::WriteMode::Resume ? O_APPEND : O_TRUNC;
    FileWriteStream stream(OpenOrThrow(path, O_WRONLY | O_CREAT | how));
    // Exactly 0600 whatever the umask, so that a later run can reopen the file to resume
    // it; a stub being written again loses its execute bit until it has been checked again.
    if (!SetExactMode(stream.NativeHandle(), S_IRUSR | S_IWUSR)) {
        ThrowFileSystemError(errno, path);
    }
    return stream;
}

FileReadStream OpenFileForRead(const std::filesystem::path& path) {
    return FileReadStream(OpenOrThrow(path, O_RDONLY));
}

}  // namespace platform
}  // namespace talvo
