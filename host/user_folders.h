#pragma once

#include <string>

namespace talvo::host {

// The user's temporary folder: TMPDIR when set and not empty, else /tmp.
[[nodiscard]] std::string UserTempFolder();

// The per-user local application data folder, looked up without creating it:
// LOCALAPPDATA when set and not empty, else XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share.
[[nodiscard]] std::string LocalAppDataFolder();

}  // namespace talvo::host
