#include <string>

#include "platform/free_space.h"
#include "talvo/errors.h"
#include "talvo/setup_flow.h"

namespace talvo {
namespace {

// Kept free on every volume beyond what the run needs there, so that the install does not
// leave the user's disk full.
constexpr std::int64_t kReserveBytes = 64LL * 1024 * 1024;

// The install volume must hold the package three times over while the installer runs.
constexpr std::int64_t kPackageCopies = 3;

}  // namespace

bool SetupFlow::HasRoomCore(const SetupOptions::FreeSpaceProbe& probe,
                            const std::string& workFolder, const std::string& installRoot,
                            std::int64_t downloadBytes, std::int64_t packageBytes) {
    const std::int64_t installBytes = kPackageCopies * packageBytes;
    if (platform::VolumeOf(workFolder) == platform::VolumeOf(installRoot)) {
        return probe(workFolder) >= downloadBytes + installBytes + kReserveBytes;
    }
    if (probe(workFolder) < downloadBytes + kReserveBytes) {
        return false;
    }
    return probe(installRoot) >= installBytes + kReserveBytes;
}

bool SetupFlow::HasRoom(const SetupOptions::FreeSpaceProbe& probe, const std::string& workFolder,
                        const std::string& installRoot, std::int64_t downloadBytes,
                        std::int64_t packageBytes, const LogCallback& log) {
    std::string_view failure;
    try {
        return HasRoomCore(probe, workFolder, installRoot, downloadBytes, packageBytes);
    } catch (const IOException& error) {
        failure = error.TypeName();
    } catch (const UnauthorizedAccessException& error) {
        failure = error.TypeName();
    } catch (const ArgumentException& error) {
        failure = error.TypeName();
    } catch (const NotSupportedException& error) {
        failure = error.TypeName();
    }
    // Not knowing is no reason to stop: the download itself reports a full disk.
    if (log) {
        log("free disk space unknown: " + std::string(failure));
    }
    return true;
}

}  // namespace talvo
