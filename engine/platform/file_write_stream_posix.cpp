#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_system_error.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "talvo/errors.h"
#include "talvo/file_write_stream.h"

namespace talvo {

struct FileWriteStream::Handle {
    platform::UniqueFd Fd;
};

FileWriteStream::FileWriteStream(NativeFileHandle handle) {
    platform::UniqueFd fd(handle);
    handle_ = std::make_unique<Handle>(Handle{std::move(fd)});
}

FileWriteStream::~FileWriteStream() = default;
FileWriteStream::FileWriteStream(FileWriteStream&& other) noexcept = default;
FileWriteStream& FileWriteStream::operator=(FileWriteStream&& other) noexcept = default;

void FileWriteStream::Write(std::span<const std::byte> data) {
    const int fd = NativeHandle();
    if (fd < 0) {
        throw InvalidOperationException("the file is closed");
    }
    if (const int error = platform::WriteAll(fd, data.data(), data.size()); error != 0) {
        throw IOException(platform::SystemMessage(error));
    }
}

void FileWriteStream::Close() {
    if (NativeHandle() < 0) {
        return;
    }
    // Closed here rather than by the owner, whose reset cannot report the failure.
    if (::close(handle_->Fd.Release()) != 0 && errno != EINTR) {
        throw IOException(platform::SystemMessage(errno));
    }
}

NativeFileHandle FileWriteStream::NativeHandle() const noexcept {
    return handle_ ? handle_->Fd.Get() : -1;
}

}  // namespace talvo
