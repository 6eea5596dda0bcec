#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/file_system_error.h"
#include "platform/private_folder.h"
#include "talvo/errors.h"

namespace talvo::platform {
namespace {

// The only test of "ours": every user of a private folder asks it, so the rule is the same
// for the work folder, the log, the web view's data and the lock.
bool IsPrivate(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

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
    // Someone else may have put something at the name first; only our own directory that
    // nobody else may enter will hold files that are checked once and then used.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        ThrowFileSystemError(errno, path);
    }
    if (!IsPrivate(info)) {
        throw UnauthorizedAccessException(path + ": not a private directory of the current user");
    }
}

bool IsPrivateFolder(const std::string& path) noexcept {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && IsPrivate(info);
}

bool IsOpenPrivateFolder(int folder) noexcept {
    struct stat info {};
    return ::fstat(folder, &info) == 0 && IsPrivate(info);
}

}  // namespace talvo::platform
