// What WebKit's web-process sandbox leaves behind.

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "gtk/webkit_view.h"

namespace talvo::host::gtk {

void WebKitRuntime::DeleteLeftovers() {
    // For every sandboxed process WebKit writes a record for the desktop portal,
    // "<runtime folder>/.flatpak/webkit-<pid of this process>-<n>/bwrapinfo.json", and
    // never removes it; one of these per window would pile up.
    const std::filesystem::path records =
        std::filesystem::path(g_get_user_runtime_dir()) / ".flatpak";
    const std::string prefix = "webkit-" + std::to_string(::getpid()) + "-";
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(records, error))) {
        return;
    }
    std::filesystem::directory_iterator entries(records, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        if (!path.filename().string().starts_with(prefix)) {
            continue;
        }
        // Only a real folder of this user: the runtime folder may be shared, and a name
        // with our process id is easy to plant.
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

}  // namespace talvo::host::gtk
