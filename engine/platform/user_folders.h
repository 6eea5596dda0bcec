#pragma once

#include <string>

namespace talvo::platform {

// The user's home folder: HOME when set and not empty, else the account's home, else "/".
[[nodiscard]] std::string HomeFolder();

// A folder of this user's own that no other user can create first, hold or enter:
// "/tmp/talvo-<uid>" when it is, or can be made, a private folder of this user (see
// CreatePrivateFolder); when another user holds that name, "talvo-tmp" in the user's cache
// folder (XDG_CACHE_HOME when absolute, else ~/.cache, which is made when missing). Created
// on the way, with mode 0700. Throws the errors of CreatePrivateFolder when neither can be
// made.
[[nodiscard]] std::string PrivateTempFolder();

// The user's runtime folder: XDG_RUNTIME_DIR when it is an absolute path to a private
// folder of this user (IsPrivateFolder), as a session manager makes it; else, since a value
// that names anything else (a shared or foreign folder, a file) would let another user in,
// PrivateTempFolder(). Throws as PrivateTempFolder does.
[[nodiscard]] std::string UserRuntimeFolder();

// Points XDG_RUNTIME_DIR at UserRuntimeFolder() when it names anything else, so that the
// libraries of this process (the window's among them) use the folder the lock is in. The
// programs it starts keep the user's own value (SetForThisProcessOnly): a runtime folder
// that is not private to this program may still be what the user's session runs on.
// Changes the environment: call it before any thread that reads the environment starts.
void SettleRuntimeFolder();

// The user's temporary folder, decided on the first call and the same for the rest of the
// process: TMPDIR's real path when TMPDIR is set, not empty and names a trusted folder
// (CheckTrustedFolder; it may still be shared with other users, so what is made in it is
// checked); else PrivateTempFolder(). TMPDIR is never created. When TMPDIR is set, the
// installers this process starts get the folder decided as their TMPDIR
// (SetForInstallersOnly); the applications it opens keep the user's. Throws as
// PrivateTempFolder does, and then decides again on the next call.
[[nodiscard]] std::string UserTempFolder();

// One line for the log on the TMPDIR that UserTempFolder() passed over and why; empty when
// TMPDIR was taken or not set, or when there is no temporary folder at all.
[[nodiscard]] std::string UserTempFolderNote();

}  // namespace talvo::platform
