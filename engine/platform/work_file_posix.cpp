#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_system_error.h"
#include "platform/work_file.h"
#include "talvo/errors.h"

namespace talvo {
namespace {

using platform::SystemMessage;
using platform::ThrowFileSystemError;

void CheckPath(const std::filesystem::path& path) {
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
    return FileWriteStream(OpenOrThrow(path, O_WRONLY | O_CREAT | how));
}

FileReadStream OpenFileForRead(const std::filesystem::path& path) {
    return FileReadStream(OpenOrThrow(path, O_RDONLY));
}

}  // namespace platform

FileWriteStream::~FileWriteStream() {
    if (handle_ >= 0) {
        ::close(handle_);
    }
}

FileWriteStream::FileWriteStream(FileWriteStream&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

FileWriteStream& FileWriteStream::operator=(FileWriteStream&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(handle_);
        }
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

void FileWriteStream::Write(std::span<const std::byte> data) {
    if (handle_ < 0) {
        throw InvalidOperationException("the file is closed");
    }
    while (!data.empty()) {
        const ssize_t n = ::write(handle_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw IOException(SystemMessage(errno));
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
}

void FileWriteStream::Close() {
    if (handle_ < 0) {
        return;
    }
    const int fd = std::exchange(handle_, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        throw IOException(SystemMessage(errno));
    }
}

FileReadStream::~FileReadStream() {
    Close();
}

FileReadStream::FileReadStream(FileReadStream&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

FileReadStream& FileReadStream::operator=(FileReadStream&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

namespace {
void RequireOpen(int handle) {
    if (handle < 0) {
        throw InvalidOperationException("the stream is closed");
    }
}
}  // namespace

std::size_t FileReadStream::Read(std::span<std::byte> buffer) {
    RequireOpen(handle_);
    for (;;) {
        const ssize_t n = ::read(handle_, buffer.data(), buffer.size());
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            throw IOException(SystemMessage(errno));
        }
    }
}

std::int64_t FileReadStream::Position() const {
    RequireOpen(handle_);
    const off_t position = ::lseek(handle_, 0, SEEK_CUR);
    if (position < 0) {
        throw IOException(SystemMessage(errno));
    }
    return position;
}

void FileReadStream::Seek(std::int64_t position) {
    RequireOpen(handle_);
    if (::lseek(handle_, static_cast<off_t>(position), SEEK_SET) < 0) {
        throw IOException(SystemMessage(errno));
    }
}

std::int64_t FileReadStream::Length() const {
    RequireOpen(handle_);
    struct stat info {};
    if (::fstat(handle_, &info) != 0) {
        throw IOException(SystemMessage(errno));
    }
    return info.st_size;
}

void FileReadStream::Close() noexcept {
    if (handle_ >= 0) {
        ::close(std::exchange(handle_, -1));
    }
}

}  // namespace talvo
