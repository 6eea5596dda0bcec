#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_mode.h"
#include "talvo/errors.h"

namespace talvo::platform {
namespace {

[[noreturn]] void ThrowFor(int error) {
    const std::string message = std::string("chmod of an open file: ") + std::strerror(error);
    if (error == EACCES || error == EPERM || error == EROFS) {
        throw UnauthorizedAccessException(message);
    }
    throw IOException(message);
}

}  // namespace

void MakeExecutableForOwner(NativeFileHandle file) {
    struct stat info {};
    if (::fstat(file, &info) != 0) {
        ThrowFor(errno);
    }
    if (::fchmod(file, (info.st_mode & 07777) | S_IXUSR) != 0) {
        ThrowFor(errno);
    }
}

}  // namespace talvo::platform
