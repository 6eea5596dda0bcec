#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "talvo/setup_flow.h"

namespace talvo {
namespace {

// Windows error numbers of a start that the system or an administrator refused, as
// opposed to one that failed for any other reason.
constexpr std::array<int, 6> kBlockedStartErrors = {5, 225, 740, 1214, 1260, 4551};

// Only a file counts; a path that cannot be examined counts as missing.
bool IsFile(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

SetupOutcome SetupFlow::InterpretOutcome(const StatusCallback& onStatus, const std::string& version,
                                         const ProcessOutcome& outcome) {
    if (outcome.StartError()) {
        const int error = *outcome.StartError();
        WriteLog("installer did not start: win32 " + std::to_string(error));
        if (std::ranges::find(kBlockedStartErrors, error) != kBlockedStartErrors.end()) {
            return Fail(onStatus, SetupPhase::Blocked, ExitCode::Blocked, version,
                        "Windows or your administrator did not allow it to run. Allow it, "
                        "then try again.");
        }
        return Fail(onStatus, SetupPhase::Failed, ExitCode::InstallFailed, version,
                    "The installer could not be started.");
    }
    if (outcome.TimedOut()) {
        return Fail(onStatus, SetupPhase::Failed, ExitCode::InstallFailed, version,
                    "The installer took too long and was stopped.");
    }
    if (outcome.ExitCode() == 0) {
        std::string installed =
            config_.InstalledExecutablePath(options_.LocalAppData.value_or(std::string()));
        if (IsFile(installed)) {
            SetupStatus done(SetupPhase::Done, version, 0, 0, 100, ExitCode::Success, "");
            onStatus(done);
            return SetupOutcome(ExitCode::Success, std::move(done), std::move(installed));
        }
        WriteLog("installer exited 0 but the app is missing");
        return Fail(
            onStatus, SetupPhase::Failed, ExitCode::InstallFailed, version,
            "The installer finished, but " + config_.ProductName + " was not found afterwards.");
    }
    // A substitute runner may set none of the three; that reads as exit code 0 in the
    // sentence and as nothing in the log.
    const std::string number = outcome.ExitCode() ? std::to_string(*outcome.ExitCode()) : "";
    WriteLog("installer exit code " + number);
    return Fail(onStatus, SetupPhase::Failed, ExitCode::InstallFailed, version,
                "The installer stopped with an error (code " +
                    std::to_string(outcome.ExitCode().value_or(0)) + ").");
}

}  // namespace talvo
