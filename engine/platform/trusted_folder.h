#pragma once

#include <string>

namespace talvo::platform {

// The verdict on a folder named from outside, such as by TMPDIR: exactly one field is set.
struct TrustedFolder {
    // The folder's real path (links, "." and ".." resolved; a relative path is taken from
    // the current folder) when it is trusted.
    std::string path;
    // Otherwise why not, naming the folder at fault: "/srv/scratch is writable by group or
    // others and not sticky".
    std::string refusal;
};

// A folder is trusted when it exists and it and every folder above it up to / are owned
// by root or by the effective user and let neither group nor others write unless the
// sticky bit is set: then nobody else can rename, replace or add what is made in it. Never
// creates anything.
[[nodiscard]] TrustedFolder CheckTrustedFolder(const std::string& path);

}  // namespace talvo::platform
