#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace talvo::host {

// The per-user local application data folder, looked up without creating it:
// LOCALAPPDATA when set and not empty, else XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share.
[[nodiscard]] std::string LocalAppDataFolder();

// "TalvoSetup" in the user's temporary folder, which holds the log and the web view's
// data, made as a private folder of this user. When the temporary folder is shared and the
// name there is not ours, the same name in the user's private temporary folder instead, so
// that another user can neither take the log and the window away nor get to see them.
// Decided once per process, on first use; none when neither folder can be made.
[[nodiscard]] const std::optional<std::filesystem::path>& SetupFolder();

}  // namespace talvo::host
