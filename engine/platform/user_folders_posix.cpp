#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/child_environment.h"
#include "platform/file_system_error.h"
#include "platform/private_folder.h"
#include "platform/trusted_folder.h"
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

struct TempChoice {
    std::string folder;
    std::string note;
};

TempChoice ChooseUserTempFolder() {
    const std::string tmp = Environment("TMPDIR");
    if (tmp.empty()) {
        return {.folder = PrivateTempFolder(), .note = {}};
    }
    // Taken as its real path, so that what was checked is what the work folder, the log
    // and the installer's arguments name, whatever becomes of a link on the way.
    TrustedFolder trusted = CheckTrustedFolder(tmp);
    TempChoice choice =
        trusted.refusal.empty()
            ? TempChoice{.folder = std::move(trusted.path), .note = {}}
            : TempChoice{.folder = PrivateTempFolder(),
                         .note = "TMPDIR \"" + tmp + "\" passed over: " + trusted.refusal};
    // The installer unpacks and runs its own files there, so it can be subverted in a
    // TMPDIR passed over just as the work folder could; and it runs in another folder, where
    // a relative TMPDIR would name another place.
    SetForInstallersOnly("TMPDIR", choice.folder);
    return choice;
}

const TempChoice& UserTempChoice() {
    static const TempChoice choice = ChooseUserTempFolder();
    return choice;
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
    const std::filesystem::path cache(CacheFolder());
    std::error_code error;
    std::filesystem::create_directories(cache, error);
    if (error) {
        ThrowFileSystemError(error.value(), cache);
    }
    std::string own = (cache / "talvo-tmp").string();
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
    return UserTempChoice().folder;
}

std::string UserTempFolderNote() {
    try {
        return UserTempChoice().note;
    } catch (const Error&) {
        // No temporary folder at all: the log that would take the note is off as well.
        return {};
    }
}

}  // namespace talvo::platform
