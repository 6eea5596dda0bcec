/*
 * Finds the user's temporary, home and data folders from the environment, with the password
 * database behind HOME, and treats an empty variable like an unset one.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "user_folders.h"

namespace talvo::host {
namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string HomeFolder() {
    std::string home = Environment("HOME");
    if (!home.empty()) {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with found still null means that the user has no entry, so both are checked.
    // The pw_dir text lies in buffer, and the return copies it into a string before buffer is
    // destroyed.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

}  // namespace

std::string UserTempFolder() {
    std::string tmp = Environment("TMPDIR");
    return tmp.empty() ? std::string("/tmp") : tmp;
}

std::string LocalAppDataFolder() {
    if (std::string value = Environment("LOCALAPPDATA"); !value.empty()) {
        return value;
    }
    if (std::string xdg = Environment("XDG_DATA_HOME"); xdg.starts_with('/')) {
        return xdg;
    }
    std::string home = HomeFolder();
    if (!home.ends_with('/')) {
        home += '/';
    }
    return home + ".local/share";
}

}  // namespace talvo::host
