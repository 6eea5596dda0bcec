#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "talvo/absolute_uri.h"
#include "talvo/transfer_limits.h"

namespace talvo {

// The run-time options of a setup flow. The host fills them once, before it constructs
// the flow, and only reads them afterwards; tests shorten the time limits.
struct SetupOptions {
    // Bytes available to the current user on the volume that holds a folder.
    using FreeSpaceProbe = std::function<std::int64_t(const std::string& path)>;

    // Base address of the update server: "--base-url" or the built-in address.
    std::optional<AbsoluteUri> BaseUrl;
    // Folder in which the work folder is made. Must be set before a flow is constructed.
    std::optional<std::string> TempRoot;
    // The user's local application data folder: the install root.
    std::optional<std::string> LocalAppData;
    FreeSpaceProbe FreeSpace = DefaultFreeSpace;
    bool AllowUnsigned = false;

    std::chrono::milliseconds InstallerTimeout = std::chrono::minutes(15);
    // Stall limit of every network read.
    std::chrono::milliseconds ReadTimeout = Transfer::kDefaultReadLimit;
    // Pause between attempts to open a downloaded file.
    std::chrono::milliseconds OpenRetryDelay = Transfer::kOpenRetryPause;

    // Bytes available to the current user on the file system that holds the path, or its
    // nearest existing ancestor when the path does not exist yet; a relative path counts
    // from the current folder. Throws ArgumentException for an empty path or one holding
    // a NUL, UnauthorizedAccessException when the file system may not be asked,
    // NotSupportedException when it cannot tell, IOException for any other failure.
    [[nodiscard]] static std::int64_t DefaultFreeSpace(const std::string& path);
};

}  // namespace talvo
