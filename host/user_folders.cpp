/*
 * Works out where the setup keeps its per-user files. The data folder is looked up from the
 * environment again on each call and is not created. The setup folder is created by
 * MakeSetupFolder on the first call to SetupFolder, which keeps that result, so a later change to
 * the environment no longer moves it.
 */
#include "user_folders.h"

#include <cstdlib>
#include <string>

#include "platform/private_folder.h"
#include "platform/user_folders.h"
#include "talvo/errors.h"

namespace talvo::host {
namespace {

constexpr const char* kSetupFolderName = "TalvoSetup";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::optional<std::filesystem::path> MakeSetupFolder() {
    std::optional<std::filesystem::path> tried;
    for (const auto temp : {&platform::UserTempFolder, &platform::PrivateTempFolder}) {
        try {
            const std::filesystem::path folder = std::filesystem::path(temp()) / kSetupFolderName;
            // An empty tried equals no path, so the first place is not skipped. When both
            // functions name the same folder, the second pass would repeat a creation that has
            // just failed.
            if (folder == tried) {
                continue;
            }
            tried = folder;
            platform::CreatePrivateFolder(folder.string());
            return folder;
        } catch (const Error&) {
            // Not ours, or not there to be made: the next place, or none.
        }
    }
    return std::nullopt;
}

}  // namespace

std::string LocalAppDataFolder() {
    if (std::string value = Environment("LOCALAPPDATA"); !value.empty()) {
        return value;
    }
    if (std::string xdg = Environment("XDG_DATA_HOME"); xdg.starts_with('/')) {
        return xdg;
    }
    std::string home = platform::HomeFolder();
    if (!home.ends_with('/')) {
        home += '/';
    }
    return home + ".local/share";
}

const std::optional<std::filesystem::path>& SetupFolder() {
    // A none is kept as well: a first call that fails is not tried again in this process.
    static const std::optional<std::filesystem::path> folder = MakeSetupFolder();
    return folder;
}

}  // namespace talvo::host
