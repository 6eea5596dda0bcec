#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/file_system_error.h"
#include "talvo/errors.h"

namespace talvo::platform {

std::string SystemMessage(int error) {
    return std::generic_category().message(error);
}

void ThrowFileSystemError(int error, const std::filesystem::path& path) {
    const std::string message = SystemMessage(error) + ": '" + path.string() + "'";
    switch (error) {
        case ENOENT: {
            struct stat parent {};
            const auto folder = path.parent_path().empty() ? "." : path.parent_path();
            if (::stat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
                throw DirectoryNotFoundException(message);
            }
            throw FileNotFoundException(message);
        }
        case ENOTDIR:
            throw DirectoryNotFoundException(message);
        case EACCES:
        case EPERM:
        case EROFS:
            throw UnauthorizedAccessException(message);
        case ENOSYS:
        case EOPNOTSUPP:
            throw NotSupportedException(message);
        default:
            throw IOException(message);
    }
}

}  // namespace talvo::platform
