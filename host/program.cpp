#include "program.h"

#include <memory>
#include <optional>
#include <utility>

#include "message_boxes.h"
#include "platform/user_folders.h"
#include "result_file.h"
#include "setup_log.h"
#include "talvo/errors.h"
#include "talvo/process_runner.h"
#include "talvo/setup_json.h"
#include "talvo/signature.h"
#include "talvo/single_instance.h"
#include "talvo/transfer.h"
#include "talvo/trust_policy.h"
#include "user_folders.h"
#include "window_path.h"

namespace talvo::host {
namespace {

void LogStatus(const LogCallback& log, const SetupStatus& status) {
    log("status " + SetupPhaseName(status.Phase()) + " " + std::to_string(status.Percent()) + "%");
}

std::string SetupCaption(const InstallerConfig& config) {
    return config.ProductName + " Setup";
}

}  // namespace

SetupOutcome Program::Fail(ExitCode code, std::string message) {
    return SetupOutcome(
        code, SetupStatus(SetupPhase::Failed, "", 0, 0, 0, code, std::move(message)), std::nullopt);
}

int Program::Finish(const CommandOptions& options, const SetupOutcome& outcome) {
    if (options.ResultFile()) {
        WriteResultFile(*options.ResultFile(), SetupJson::Outcome(outcome));
    }
    if (options.ShouldShowMessageBox(outcome)) {
        MessageBoxes::Show("Setup", outcome.Final().Message(), BoxIcon::Error);
    }
    return static_cast<int>(outcome.Code());
}

SetupOutcome Program::RunHeadless(const InstallerConfig& config, SetupFlow& flow,
                                  const CommandOptions& options, bool interactive,
                                  const LogCallback& log, std::stop_token token) {
    if (interactive) {
        MessageBoxes::Show(SetupCaption(config),
                           "Setup will now install " + config.ProductName +
                               " for your account. This can take a minute.",
                           BoxIcon::Information);
    }
    // Blocks this thread until the run ends; the engine bounds every wait. The token is
    // cancelled only by an interrupt (Ctrl+C, SIGTERM, a hangup).
    std::string version;
    SetupOutcome outcome = [&] {
        try {
            return flow.RunAsync(
                [&log, &version](const SetupStatus& status) {
                    version = status.Version();
                    LogStatus(log, status);
                },
                std::move(token));
        } catch (const std::exception& error) {
            // The engine turns every failure of a run into an outcome, so this is a fault
            // of the program itself; report it the way the window does, so that the exit
            // code, the result file and the boxes still say what happened.
            log("setup crashed: " + std::string(TypeNameOf(error)) + " " + error.what());
            return SetupOutcome(ExitCode::Internal,
                                SetupStatus(SetupPhase::Failed, version, 0, 0, 0,
                                            ExitCode::Internal, std::string(kCrashMessage)),
                                std::nullopt);
        }
    }();
    if (outcome.Code() == ExitCode::Success && options.AutoOpen() &&
        outcome.InstalledExecutable()) {
        (void)flow.OpenInstalled(*outcome.InstalledExecutable());
        return outcome;
    }
    if (interactive) {
        if (outcome.Code() == ExitCode::Success) {
            MessageBoxes::Show(
                SetupCaption(config),
                config.ProductName + " is installed. You can open it from the Start menu.",
                BoxIcon::Information);
        } else {
            MessageBoxes::Show(SetupCaption(config), outcome.Final().Message(), BoxIcon::Error);
        }
    }
    return outcome;
}

int Program::Main(const std::vector<std::string>& arguments, const std::stop_token& interrupt,
                  const std::exception_ptr& startFailure) {
    const InstallerConfig& config = InstallerConfig::Default();
    const LogCallback log = SetupLog::Create();
    if (const std::string note = platform::UserTempFolderNote(); !note.empty()) {
        log(note);
    }

    const CommandOptions options = CommandOptions::Parse(arguments);
    if (options.Error()) {
        log("usage: " + *options.Error());
        return Finish(options, Fail(ExitCode::Usage, "The command line is not valid."));
    }
    try {
        if (startFailure) {
            std::rethrow_exception(startFailure);
        }
        return Run(config, options, log, interrupt);
    } catch (const std::exception& error) {
        // Whatever Run built has been disposed on the way here. The run's own failures are
        // outcomes already, so this is a fault of the program or of its surroundings (no
        // folder for the lock, no descriptor or thread to listen for signals): it still
        // ends the way every run does.
        log("setup crashed: " + std::string(TypeNameOf(error)) + " " + error.what());
        const SetupOutcome outcome = Fail(ExitCode::Internal, std::string(kCrashMessage));
        const int exitCode = Finish(options, outcome);
        if (!options.Headless()) {
            MessageBoxes::Show("Setup", outcome.Final().Message(), BoxIcon::Error);
        }
        return exitCode;
    }
}

int Program::Run(const InstallerConfig& config, const CommandOptions& options,
                 const LogCallback& log, const std::stop_token& interrupt) {
    std::optional<AbsoluteUri> baseUrl = options.BaseUrl();
    if (!baseUrl) {
        baseUrl = TrustPolicy::TryParseServerUri(config.UpdateBaseUrl);
        if (!baseUrl) {
            log("the compiled base URL is not valid");
            return Finish(options, Fail(ExitCode::Usage,
                                        "The download address of this installer is not valid."));
        }
    }

    // The lock, the window's libraries and the installer then agree on one runtime folder.
    platform::SettleRuntimeFolder();
    std::unique_ptr<SingleInstance> guard = SingleInstance::TryAcquire(config.AppId);
    if (!guard) {
        log("another setup is already running");
        return Finish(options, Fail(ExitCode::AlreadyRunning,
                                    config.ProductName + " Setup is already running."));
    }

    SetupOptions setupOptions;
    setupOptions.BaseUrl = baseUrl;
    setupOptions.AllowUnsigned = options.AllowUnsigned();
    setupOptions.TempRoot = platform::UserTempFolder();
    setupOptions.LocalAppData = LocalAppDataFolder();

    // Disposal runs in reverse order of creation on every way out: flow, client, guard.
    HttpClient client = Transfer::CreateClient();
    WinTrustSignatureVerifier verifier;
    SystemProcessRunner runner(std::nullopt, log);
    SetupFlow flow(config, setupOptions, client, verifier, runner, log);

    std::optional<SetupOutcome> outcome;
    if (!options.Headless()) {
        outcome = WindowPath::Run(config, flow, log, interrupt);
    }
    if (!outcome) {
        outcome = RunHeadless(config, flow, options, !options.Headless(), log, interrupt);
    }
    const int exitCode = Finish(options, *outcome);
    flow.Dispose();
    return exitCode;
}

}  // namespace talvo::host
