// Where the web view keeps its data, and the clean-up afterwards.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "setup_window.h"
#include "talvo/ascii.h"
#include "talvo/errors.h"

namespace talvo::host {
namespace {

constexpr int kDeleteAttempts = 6;
// The web processes may still hold files for a moment after the view has closed.
constexpr std::chrono::milliseconds kDeletePause{200};
constexpr auto kStaleAge = std::chrono::hours(24);
constexpr std::string_view kFolderPrefix = "WebView2-";

std::filesystem::path UserTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? std::filesystem::path(tmp) : "/tmp";
}

// The folders live under the shared temporary folder: each must be a real folder of this
// user, made private when it is made, or someone else could read or plant the view's data.
void MakePrivateFolder(const std::filesystem::path& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw IOException("cannot create " + folder.string() + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        throw IOException(folder.string() + " is not a folder of this user");
    }
}

}  // namespace

void SetupWindow::PrepareUserDataFolder() {
    MakePrivateFolder(UserDataFolder().parent_path());
    MakePrivateFolder(UserDataFolder());
}

const std::filesystem::path& SetupWindow::UserDataFolder() {
    static const std::filesystem::path folder =
        UserTempFolder() / "TalvoSetup" / (std::string(kFolderPrefix) + std::to_string(getpid()));
    return folder;
}

void SetupWindow::DeleteUserData(const std::filesystem::path& folder) {
    for (int attempt = 1; attempt <= kDeleteAttempts; ++attempt) {
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
            break;
        }
        std::filesystem::remove_all(folder, error);
        if (!error) {
            break;
        }
        if (attempt < kDeleteAttempts) {
            std::this_thread::sleep_for(kDeletePause);
        }
    }

    // Folders of earlier processes that did not get to clean up. The first error ends
    // the sweep; what is left waits for a later run.
    std::error_code error;
    std::filesystem::directory_iterator entries(folder.parent_path(), error);
    const std::filesystem::directory_iterator end;
    for (; !error && entries != end; entries.increment(error)) {
        const std::filesystem::directory_entry& entry = *entries;
        if (!internal::StartsWithIgnoringAsciiCase(entry.path().filename().string(),
                                                   kFolderPrefix)) {
            continue;
        }
        // A real folder only: a link of that name is not ours to follow.
        const auto status = entry.symlink_status(error);
        if (error) {
            return;
        }
        if (!std::filesystem::is_directory(status)) {
            continue;
        }
        const auto written = std::filesystem::last_write_time(entry.path(), error);
        if (error) {
            return;
        }
        if (std::filesystem::file_time_type::clock::now() - written > kStaleAge) {
            std::filesystem::remove_all(entry.path(), error);
            if (error) {
                return;
            }
        }
    }
}

}  // namespace talvo::host
