#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/child_environment.h"
#include "platform/private_folder.h"
#include "platform/user_folders.h"
#include "talvo/errors.h"

namespace talvo::platform {
namespace {

// getpwuid_r's own suggestion when sysconf has none.
constexpr std::size_t kAccountBufferSize = 16384;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string CacheFolder() {
    if (std::string cache = Environment("XDG_CACHE_HOME"); cache.starts_with('/')) {
        return cache;
    }
    return (std::filesystem::path(HomeFolder()) / ".cache").string();
}

}  // namespace

std::string HomeFolder() {
    if (std::string home = Environment("HOME"); !home.empty()) {
        return home;
    }
    std::vector<char> buffer(kAccountBufferSize);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return found->pw_dir;
    }
    return "/";
}

std::string PrivateTempFolder() {
    // /tmp is shared: anyone may take this name first. Then the home, which nobody else can
    // write into, gives a name that is ours alone.
    std::string shared = "/tmp/talvo-" + std::to_string(::geteuid());
    try {
        CreatePrivateFolder(shared);
        return shared;
    } catch (const Error&) {
    }
    std::string own = (std::filesystem::path(CacheFolder()) / "talvo-tmp").string();
    CreatePrivateFolder(own);
    return own;
}

std::string UserRuntimeFolder() {
    if (std::string runtime = Environment("XDG_RUNTIME_DIR");
        runtime.starts_with('/') && IsPrivateFolder(runtime)) {
        return runtime;
    }
    return PrivateTempFolder();
}

void SettleRuntimeFolder() {
    const std::string folder = UserRuntimeFolder();
    if (folder != Environment("XDG_RUNTIME_DIR")) {
        SetForThisProcessOnly("XDG_RUNTIME_DIR", folder);
    }
}

std::string UserTempFolder() {
    const std::string tmp = Environment("TMPDIR");
    if (tmp.empty()) {
        return PrivateTempFolder();
    }
    // Paths handed to the installer must stay valid in any working folder.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(tmp, error);
    if (error) {
        throw IOException("TMPDIR cannot be made absolute: " + error.message());
    }
    return absolute.lexically_normal().string();
}

}  // namespace talvo::platform
