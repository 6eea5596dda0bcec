#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_system_error.h"
#include "platform/private_folder.h"
#include "talvo/errors.h"

namespace talvo::platform {
void CreatePrivateFolder(const std::string& path) {
    const std::filesystem::path folder(path);
    if (folder.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(folder.parent_path(), error);
        if (error) {
            ThrowFileSystemError(error.value(), folder.parent_path().string());
        }
    }
    if (::mkdir(path.c_str(), S_IRWXU) == 0) {
        return;
    }
    if (errno != EEXIST) {
        ThrowFileSystemError(errno, path);
    }
    // Someone else may have put something at the name first; only our own directory will
    // hold files that are checked once and then run.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        ThrowFileSystemError(errno, path);
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        throw UnauthorizedAccessException(path + ": not a directory owned by the current user");
    }
}

}  // namespace talvo::platform
