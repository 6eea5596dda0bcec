// Where the web view keeps its data, and the clean-up afterwards.

#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "platform/private_folder.h"
#include "setup_window.h"
#include "talvo/ascii.h"
#include "talvo/errors.h"
#include "user_folders.h"

namespace talvo::host {
namespace {

constexpr int kDeleteAttempts = 6;
// The web processes may still hold files for a moment after the view has closed.
constexpr std::chrono::milliseconds kDeletePause{200};
constexpr auto kStaleAge = std::chrono::hours(24);
constexpr std::string_view kFolderPrefix = "WebView2-";

}  // namespace

void SetupWindow::PrepareUserDataFolder() {
    if (UserDataFolder().empty()) {
        throw IOException("no private folder for the web view's data");
    }
    platform::CreatePrivateFolder(UserDataFolder().string());
}

const std::filesystem::path& SetupWindow::UserDataFolder() {
    static const std::filesystem::path folder =
        SetupFolder() ? *SetupFolder() / (std::string(kFolderPrefix) + std::to_string(getpid()))
                      : std::filesystem::path();
    return folder;
}

void SetupWindow::DeleteUserData(const std::filesystem::path& folder) {
    // Only in a folder of this user's own: in anyone else's, the names are not ours.
    if (folder.empty() || !platform::IsPrivateFolder(folder.parent_path().string())) {
        return;
    }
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
