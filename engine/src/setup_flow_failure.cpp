#include <string>

#include "talvo/errors.h"
#include "talvo/setup_flow.h"

namespace talvo {
namespace {

std::string Described(const std::exception& error) {
    return std::string(TypeNameOf(error)) + " " + error.what();
}

}  // namespace

// The one place where an error that ended a run becomes a phase, a code and a sentence.
SetupOutcome SetupFlow::HandleFailure(const std::exception_ptr& error,
                                      const StatusCallback& onStatus, const std::stop_token& token,
                                      const std::string& version) {
    const auto offline = [&](const std::exception& failure) {
        WriteLog("network: " + Described(failure));
        return Fail(onStatus, SetupPhase::Offline, ExitCode::Offline, version,
                    "Can't reach the download server. Check your connection and try again.");
    };
    const auto cancelled = [&] {
        // The caller closed the window or gave up: nobody is waiting for a status.
        WriteLog("cancelled");
        return SetupOutcome(ExitCode::Cancelled,
                            SetupStatus(SetupPhase::Failed, version, 0, 0, 0, ExitCode::Cancelled,
                                        "Setup was cancelled."),
                            std::nullopt);
    };
    const auto unexpected = [&](const std::string& described) {
        WriteLog("unexpected: " + described);
        return Fail(onStatus, SetupPhase::Failed, ExitCode::Internal, version,
                    std::string(kCrashMessage));
    };

    try {
        std::rethrow_exception(error);
    } catch (const OperationCanceledException& failure) {
        // Only the run's own token makes a run cancelled; a limit of a request or a read
        // that elapsed is a network failure.
        return token.stop_requested() ? cancelled() : offline(failure);
    } catch (const StopRequestedException&) {
        return cancelled();
    } catch (const TimeoutException& failure) {
        return token.stop_requested() ? cancelled() : offline(failure);
    } catch (const ManifestException& failure) {
        WriteLog("manifest rejected: " + std::string(failure.what()));
        return Fail(onStatus, SetupPhase::Failed, ExitCode::ReleaseInvalid, version,
                    "The release information from the server is not valid.");
    } catch (const IntegrityException& failure) {
        return IntegrityFailed(onStatus, version, failure.what());
    } catch (const ServerException& failure) {
        WriteLog("server: " + std::string(failure.what()));
        return Fail(onStatus, SetupPhase::Failed, ExitCode::ReleaseInvalid, version,
                    "The download server did not return the release.");
    } catch (const DiskWriteException& failure) {
        WriteLog("disk: " + Described(failure.Cause()));
        return Fail(onStatus, SetupPhase::Failed, ExitCode::DiskSpace, version,
                    "Setup could not write its files. Check free disk space and permissions, "
                    "then try again.");
    } catch (const HttpRequestException& failure) {
        return offline(failure);
    } catch (const IOException& failure) {
        return offline(failure);
    } catch (const std::exception& failure) {
        return unexpected(Described(failure));
    } catch (...) {
        return unexpected("Exception ");
    }
}

}  // namespace talvo
