#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/exact_mode.h"

namespace talvo::platform {

bool SetExactMode(int fd, mode_t mode) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    if ((info.st_mode & 07777) == mode) {
        return true;
    }
    if (::fchmod(fd, mode) == 0) {
        return true;
    }
    if (errno != EBADF) {
        return false;
    }
    // fchmod refuses an O_PATH descriptor, which is all a folder the owner may not read
    // opens as; its /proc name reaches the same inode and never another file.
    char name[32];
    (void)std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    return ::chmod(name, mode) == 0;
}

}  // namespace talvo::platform
