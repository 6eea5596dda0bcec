#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_system_error.h"
#include "platform/unique_fd.h"
#include "talvo/errors.h"
#include "talvo/file_read_stream.h"

namespace talvo {
namespace {

using platform::SystemMessage;

int RequireOpen(const FileReadStream& stream) {
    const int fd = stream.NativeHandle();
    if (fd < 0) {
        throw InvalidOperationException("the stream is closed");
    }
    return fd;
}

}  // namespace

struct FileReadStream::Handle {
    platform::UniqueFd Fd;
};

FileReadStream::FileReadStream(NativeFileHandle handle) {
    platform::UniqueFd fd(handle);
    handle_ = std::make_unique<Handle>(Handle{std::move(fd)});
}

FileReadStream::~FileReadStream() = default;
FileReadStream::FileReadStream(FileReadStream&& other) noexcept = default;
FileReadStream& FileReadStream::operator=(FileReadStream&& other) noexcept = default;

std::size_t FileReadStream::Read(std::span<std::byte> buffer) {
    const int fd = RequireOpen(*this);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            throw IOException(SystemMessage(errno));
        }
    }
}

std::int64_t FileReadStream::Position() const {
    const off_t position = ::lseek(RequireOpen(*this), 0, SEEK_CUR);
    if (position < 0) {
        throw IOException(SystemMessage(errno));
    }
    return position;
}

void FileReadStream::Seek(std::int64_t position) {
    if (::lseek(RequireOpen(*this), static_cast<off_t>(position), SEEK_SET) < 0) {
        throw IOException(SystemMessage(errno));
    }
}

std::int64_t FileReadStream::Length() const {
    struct stat info {};
    if (::fstat(RequireOpen(*this), &info) != 0) {
        throw IOException(SystemMessage(errno));
    }
    return info.st_size;
}

void FileReadStream::Close() noexcept {
    if (handle_) {
        handle_->Fd.Reset();
    }
}

bool FileReadStream::IsOpen() const noexcept {
    return NativeHandle() >= 0;
}

NativeFileHandle FileReadStream::NativeHandle() const noexcept {
    return handle_ ? handle_->Fd.Get() : -1;
}

}  // namespace talvo
