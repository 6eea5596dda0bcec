#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "talvo/exit_code.h"
#include "talvo/installer_config.h"
#include "talvo/log_callback.h"
#include "talvo/process_runner.h"
#include "talvo/setup_options.h"
#include "talvo/setup_outcome.h"
#include "talvo/setup_status.h"
#include "talvo/signature.h"
#include "talvo/transfer.h"

namespace talvo {

struct ManifestFile;
struct ReleaseManifest;
enum class TrustVerdict : std::int32_t;

// The owner of a process's setup runs. One flow lives for the whole process and may run
// several times, one run after another, on the same work folder, so that a later run
// resumes the downloads an earlier one left behind. Its fields never change after
// construction; it holds no lock and may be read from any thread.
class SetupFlow final {
  public:
    // Receives one status report. Called on the thread that runs RunAsync, one call at a
    // time.
    using StatusCallback = std::function<void(const SetupStatus& status)>;

    // Stores the arguments and names the work folder: options.TempRoot joined with
    // "TalvoSetup-" and 32 random lower-case hexadecimal digits. Touches no disk. The
    // client, verifier and runner are borrowed and must outlive the flow. Throws
    // ArgumentException when options.TempRoot is not set.
    SetupFlow(InstallerConfig config, SetupOptions options, const HttpClient& client,
              ISignatureVerifier& verifier, IProcessRunner& runner, LogCallback log);
    // Disposes.
    ~SetupFlow();
    SetupFlow(const SetupFlow&) = delete;
    SetupFlow& operator=(const SetupFlow&) = delete;

    // One setup run: manifest, free space, both downloads, digests, the signature as the
    // trust policy demands, the installer, and the check that the application exists.
    // Blocks the calling thread until the run ends (call it off the UI thread); every
    // wait is bounded and ends early when token is cancelled. Reports statuses to
    // onStatus (required) and log lines to the flow's log callback, both on the calling
    // thread. Every failure, a cancellation included, comes back as the outcome; the
    // call throws only when a callback fails again while a failure is being reported.
    // Runs of one flow must not overlap.
    [[nodiscard]] SetupOutcome RunAsync(const StatusCallback& onStatus, std::stop_token token);

    // Starts the installed application at the full path without waiting for it. False
    // (and a log line) when it could not be started.
    [[nodiscard]] bool OpenInstalled(const std::string& path);

    // Deletes the file of that name in the work folder. A missing file is no error; a
    // file that cannot be deleted is logged and left.
    void Discard(std::string_view name);

    // Deletes the work folder with everything in it; what resists deletion is logged
    // and left. Harmless when the folder was never created or is already gone. Must not
    // overlap a run.
    void Dispose();

    // Whether the volumes of the work folder and the install root have room for the
    // download and the install, keeping 64 MiB free on each. Also true, with a log line,
    // when the room cannot be measured.
    [[nodiscard]] static bool HasRoom(const SetupOptions::FreeSpaceProbe& probe,
                                      const std::string& workFolder, const std::string& installRoot,
                                      std::int64_t downloadBytes, std::int64_t packageBytes,
                                      const LogCallback& log);
    // The same answer without the guard: errors of the probe and of the volume lookup
    // reach the caller.
    [[nodiscard]] static bool HasRoomCore(const SetupOptions::FreeSpaceProbe& probe,
                                          const std::string& workFolder,
                                          const std::string& installRoot,
                                          std::int64_t downloadBytes, std::int64_t packageBytes);

    [[nodiscard]] const InstallerConfig& Config() const noexcept { return config_; }
    [[nodiscard]] const SetupOptions& Options() const noexcept { return options_; }
    [[nodiscard]] const HttpClient& Client() const noexcept { return client_; }
    [[nodiscard]] ISignatureVerifier& Verifier() const noexcept { return verifier_; }
    [[nodiscard]] IProcessRunner& Runner() const noexcept { return runner_; }
    [[nodiscard]] const LogCallback& Log() const noexcept { return log_; }
    // Full path of the work folder; the same for every run of this flow.
    [[nodiscard]] const std::string& WorkFolder() const noexcept { return workFolder_; }

  private:
    class ProgressReporter;

    [[nodiscard]] SetupOutcome RunCoreAsync(const StatusCallback& onStatus, std::stop_token token);
    [[nodiscard]] SetupOutcome RunSequence(const StatusCallback& onStatus, std::stop_token token,
                                           std::string& version);
    // The steps of RunSequence, in order. A stream that a step returns is the file it
    // checked, held open until the installer's result has been read.
    [[nodiscard]] ReleaseManifest FetchManifest(const AbsoluteUri& updateUri,
                                                std::stop_token token) const;
    [[nodiscard]] FileReadStream DownloadStub(const AbsoluteUri& updateUri,
                                              const ManifestFile& stub, const std::string& path,
                                              ProgressReporter& progress,
                                              const std::stop_token& token) const;
    // The outcome of a stub whose signer is not trusted; none when the stub may run.
    [[nodiscard]] std::optional<SetupOutcome> CheckSignature(TrustVerdict verdict,
                                                             const StatusCallback& onStatus,
                                                             const std::string& version,
                                                             const std::string& stubPath,
                                                             FileReadStream& stub) const;
    [[nodiscard]] FileReadStream DownloadPackage(const AbsoluteUri& updateUri,
                                                 const ManifestFile& package,
                                                 const std::string& path,
                                                 ProgressReporter& progress,
                                                 const std::stop_token& token) const;
    [[nodiscard]] ProcessOutcome RunInstaller(const ProgressReporter& progress,
                                              const FileReadStream& stub,
                                              const std::string& stubPath,
                                              const std::string& packagePath,
                                              std::stop_token token) const;
    // What the two download steps share: the file, downloaded and opened for its checks.
    [[nodiscard]] FileReadStream DownloadAndOpen(const AbsoluteUri& updateUri,
                                                 const ManifestFile& file, const std::string& path,
                                                 const Transfer::ProgressCallback& progress,
                                                 const std::stop_token& token) const;
    [[nodiscard]] SetupOutcome HandleFailure(const std::exception_ptr& error,
                                             const StatusCallback& onStatus,
                                             const std::stop_token& token,
                                             const std::string& version);
    [[nodiscard]] AbsoluteUri UpdateUri() const;
    [[nodiscard]] SetupOutcome InterpretOutcome(const StatusCallback& onStatus,
                                                const std::string& version,
                                                const ProcessOutcome& outcome);
    [[nodiscard]] SetupOutcome IntegrityFailed(const StatusCallback& onStatus,
                                               const std::string& version, std::string_view detail);
    [[nodiscard]] static SetupOutcome Fail(const StatusCallback& onStatus, SetupPhase phase,
                                           ExitCode code, const std::string& version,
                                           std::string message);
    void WriteLog(std::string_view line) const;

    InstallerConfig config_;
    SetupOptions options_;
    const HttpClient& client_;
    ISignatureVerifier& verifier_;
    IProcessRunner& runner_;
    LogCallback log_;
    std::string workFolder_;
};

}  // namespace talvo
