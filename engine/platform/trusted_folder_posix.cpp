/*
 * Resolves the path once, then walks from the real folder up to the root and refuses at the first
 * level that fails a check. Only a walk that passes the root's own checks returns a path, so a
 * refusal never comes with one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/file_system_error.h"
#include "platform/trusted_folder.h"

namespace talvo::platform {
namespace {

struct FreeDeleter {
    void operator()(char* text) const noexcept { std::free(text); }
};

TrustedFolder Refused(std::string why) {
    return {.path = {}, .refusal = std::move(why)};
}

}  // namespace

TrustedFolder CheckTrustedFolder(const std::string& path) {
    // With a null second argument realpath allocates the result with malloc, so it has to go back
    // through free.
    const std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    if (!real) {
        return Refused("it cannot be resolved (" + SystemMessage(errno) + ")");
    }
    // With every folder on the way safe, nobody else can turn the real path into another
    // one after this check.
    const std::filesystem::path folder(real.get());
    for (std::filesystem::path at = folder;; at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) {
            return Refused(at.string() + " cannot be read (" + SystemMessage(errno) + ")");
        }
        if (!S_ISDIR(info.st_mode)) {
            return Refused(at.string() + " is not a folder");
        }
        if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
            return Refused(at.string() + " is owned by another user (uid " +
                           std::to_string(info.st_uid) + ")");
        }
        // Mode 1777 passes because of its sticky bit; 0775 is refused, even if the group has a
        // single member.
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
            return Refused(at.string() + " is writable by group or others and not sticky");
        }
        // Tested last so that the root is checked too; its parent_path is itself, so without this
        // return the loop would never end.
        if (at == at.root_path()) {
            return {.path = folder.string(), .refusal = {}};
        }
    }
}

}  // namespace talvo::platform
