#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/authenticode.h"
#include "platform/file_reader.h"

namespace talvo::platform {
namespace {

std::uint32_t ResultOfErrno() noexcept {
    return errno == EBADF ? TrustResult::kInvalidHandle : TrustResult::kReadFault;
}

}  // namespace

std::uint32_t FileReader::Size(std::uint64_t& size) const noexcept {
    struct stat info {};
    if (::fstat(file_, &info) != 0) {
        return ResultOfErrno();
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 0) {
        return TrustResult::kSubjectFormUnknown;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return TrustResult::kValid;
}

std::uint32_t FileReader::ReadAt(std::uint64_t offset, std::span<std::byte> out) const noexcept {
    std::size_t done = 0;
    while (done < out.size()) {
        if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return TrustResult::kReadFault;
        }
        const ssize_t got =
            ::pread(file_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ResultOfErrno();
        }
        if (got == 0) {
            return TrustResult::kReadFault;
        }
        done += static_cast<std::size_t>(got);
    }
    return TrustResult::kValid;
}

}  // namespace talvo::platform
