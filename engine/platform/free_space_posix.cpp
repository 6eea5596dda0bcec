#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/file_system_error.h"
#include "platform/free_space.h"
#include "talvo/errors.h"

namespace talvo::platform {
namespace {

// The absolute path, or its nearest ancestor that exists. The root always exists, so the
// walk ends there at the latest.
std::filesystem::path ExistingSelfOrAncestor(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        throw ArgumentException("the path is empty or holds a NUL character");
    }
    std::error_code error;
    std::filesystem::path current = std::filesystem::absolute(path, error).lexically_normal();
    if (error) {
        ThrowFileSystemError(error.value(), path);
    }
    for (;;) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            return current;
        }
        const int failure = errno;
        std::filesystem::path parent = current.parent_path();
        if ((failure != ENOENT && failure != ENOTDIR) || parent == current) {
            ThrowFileSystemError(failure, current.string());
        }
        current = std::move(parent);
    }
}

}  // namespace

std::int64_t AvailableBytes(const std::string& path) {
    const std::filesystem::path existing = ExistingSelfOrAncestor(path);
    struct statvfs info {};
    if (::statvfs(existing.c_str(), &info) != 0) {
        ThrowFileSystemError(errno, existing.string());
    }
    if (info.f_frsize == 0) {
        throw NotSupportedException(existing.string() + ": the file system reports no block size");
    }
    // Blocks for unprivileged users, which leaves out the blocks reserved for root.
    const auto blocks = static_cast<unsigned long long>(info.f_bavail);
    const auto blockSize = static_cast<unsigned long long>(info.f_frsize);
    constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    if (blocks > kMax / blockSize) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(blocks * blockSize);
}

std::uint64_t VolumeOf(const std::string& path) {
    const std::filesystem::path existing = ExistingSelfOrAncestor(path);
    struct stat info {};
    if (::stat(existing.c_str(), &info) != 0) {
        ThrowFileSystemError(errno, existing.string());
    }
    return static_cast<std::uint64_t>(info.st_dev);
}

}  // namespace talvo::platform
