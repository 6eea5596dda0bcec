#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_mode.h"
#include "platform/file_system_error.h"
#include "talvo/errors.h"

namespace talvo::platform {

void MakeExecutableForOwner(NativeFileHandle file) {
    struct stat info {};
    if (::fstat(file, &info) != 0) {
        ThrowFileSystemError(errno, "an open file");
    }
    if (::fchmod(file, (info.st_mode & 07777) | S_IXUSR) != 0) {
        ThrowFileSystemError(errno, "an open file");
    }
}

}  // namespace talvo::platform
