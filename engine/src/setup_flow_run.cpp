#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_mode.h"
#include "platform/private_folder.h"
#include "setup_flow_progress.h"
#include "talvo/errors.h"
#include "talvo/release_manifest.h"
#include "talvo/setup_flow.h"
#include "talvo/trust_policy.h"
#include "talvo/trusted_publisher.h"

namespace talvo {
namespace {

constexpr std::string_view kStubFile = "stub.exe";
constexpr std::string_view kPackageFile = "package.7z";

std::string RefusalSentence(TrustVerdict verdict) {
    switch (verdict) {
        case TrustVerdict::RefuseUnsignedBypass:
            return "Unsigned installs are only allowed for local builds against this computer.";
        case TrustVerdict::RefuseNoPublisher:
            return "This build of the installer trusts no publisher, so it cannot install.";
        default:
            return "The download address of this installer is not valid.";
    }
}

std::string RejectionSentence(SignatureStatus status) {
    switch (status) {
        case SignatureStatus::Valid:
            return "The installer from the server is signed by a publisher this setup does not "
                   "trust, so it was not run.";
        case SignatureStatus::NotSigned:
            return "The installer from the server is not signed, so it was not run.";
        default:
            return "The installer from the server has an invalid signature, so it was not run.";
    }
}

AbsoluteUri ResolveAgainst(const AbsoluteUri& folder, std::string_view name) {
    std::optional<AbsoluteUri> uri = folder.Resolve(name);
    if (!uri) {
        throw InvalidOperationException("cannot resolve " + std::string(name));
    }
    return *std::move(uri);
}

// Bytes of a file left by an earlier run, when they can count as progress: a file longer
// than the release's will be started over.
std::int64_t ResumableLength(const std::string& path, std::int64_t size) {
    const std::int64_t existing = Transfer::ExistingLength(path);
    return existing <= size ? existing : 0;
}

void CreateWorkFolder(const std::string& path) {
    try {
        platform::CreatePrivateFolder(path);
    } catch (...) {
        ThrowAsDiskWrite(std::current_exception());
    }
}

// A downloaded file carries no execute permission; the stub gets it on the file that was
// checked, which stays open until the installer has finished.
void MakeRunnable(NativeFileHandle stub) {
    try {
        platform::MakeExecutableForOwner(stub);
    } catch (...) {
        ThrowAsDiskWrite(std::current_exception());
    }
}

}  // namespace

SetupOutcome SetupFlow::RunAsync(const StatusCallback& onStatus, std::stop_token token) {
    SetupOutcome outcome = RunCoreAsync(onStatus, std::move(token));
    // A file that failed its check must not be reused by the next run; every other
    // failure keeps both files for it to resume.
    if (outcome.Code() == ExitCode::Integrity || outcome.Code() == ExitCode::SignatureRejected) {
        Discard(kStubFile);
        Discard(kPackageFile);
    }
    return outcome;
}

SetupOutcome SetupFlow::RunCoreAsync(const StatusCallback& onStatus, std::stop_token token) {
    std::string version;
    std::exception_ptr error;
    try {
        return RunSequence(onStatus, token, version);
    } catch (...) {
        error = std::current_exception();
    }
    // Outside the try: an error of a callback while a failure is reported ends the run.
    return HandleFailure(error, onStatus, token, version);
}

SetupOutcome SetupFlow::RunSequence(const StatusCallback& onStatus, std::stop_token token,
                                    std::string& version) {
    const TrustVerdict verdict =
        options_.BaseUrl
            ? TrustPolicy::Decide(config_, *options_.BaseUrl,
                                  options_.AllowUnsigned ? AllowUnsigned::Yes : AllowUnsigned::No)
            : TrustVerdict::RefuseBaseUrl;
    if (verdict != TrustVerdict::VerifySignature && verdict != TrustVerdict::SkipSignature) {
        WriteLog("refused by trust policy: " + TrustVerdictName(verdict));
        return Fail(onStatus, SetupPhase::Failed, TrustPolicy::ExitCodeFor(verdict), version,
                    RefusalSentence(verdict));
    }

    onStatus(SetupStatus(SetupPhase::Checking, "", 0, 0, 0, ExitCode::Success, ""));
    const AbsoluteUri updateUri = UpdateUri();
    const auto body =
        Transfer::GetSmallAsync(client_, ResolveAgainst(updateUri, "manifest.json"),
                                ReleaseManifest::kMaxBytes, token, options_.ReadTimeout);
    const ReleaseManifest manifest = ReleaseManifest::Parse(body, config_.Channel);
    version = manifest.Version;
    WriteLog("release " + version + " on channel " + manifest.Channel);
    const std::int64_t total = manifest.Stub.Size + manifest.Package.Size;

    CreateWorkFolder(workFolder_);
    if (!HasRoom(options_.FreeSpace, workFolder_, options_.LocalAppData.value_or(std::string()),
                 total, manifest.Package.Size, log_)) {
        return Fail(onStatus, SetupPhase::Failed, ExitCode::DiskSpace, version,
                    "There is not enough free disk space to install " + config_.ProductName + ".");
    }

    const std::string stubPath = (std::filesystem::path(workFolder_) / kStubFile).string();
    const std::string packagePath = (std::filesystem::path(workFolder_) / kPackageFile).string();
    ProgressReporter progress(onStatus, version, total,
                              ResumableLength(stubPath, manifest.Stub.Size),
                              ResumableLength(packagePath, manifest.Package.Size));
    onStatus(progress.Snapshot());

    Transfer::DownloadAsync(
        client_, ResolveAgainst(updateUri, manifest.Stub.Name), stubPath, manifest.Stub.Size,
        [&progress](std::int64_t done) { progress.OnStubProgress(done); }, token,
        options_.ReadTimeout);
    auto stub = Transfer::OpenRead(stubPath, options_.OpenRetryDelay);
    if (Transfer::DigestAsync(stub, "SHA256", token) != manifest.Stub.Digest) {
        throw IntegrityException("stub digest differs from the manifest");
    }
    if (verdict == TrustVerdict::VerifySignature) {
        const SignatureResult signature = verifier_.Verify(stubPath, stub.NativeHandle());
        stub.Seek(0);
        std::string line =
            "stub signature: " + SignatureStatusName(signature.Status()) + " " + signature.Detail();
        if (const std::optional<std::string> signer = signature.SignerName()) {
            line += " signer=" + *signer;
        }
        WriteLog(line);
        if (!TrustPolicy::IsTrustedPublisher(config_, signature)) {
            return Fail(onStatus, SetupPhase::Failed, ExitCode::SignatureRejected, version,
                        RejectionSentence(signature.Status()));
        }
    } else if (config_.UnsignedPilot) {
        WriteLog("signature check skipped: pilot build, compiled origin");
    } else {
        WriteLog("signature check skipped: local build against loopback (--allow-unsigned)");
    }

    Transfer::DownloadAsync(
        client_, ResolveAgainst(updateUri, manifest.Package.Name), packagePath,
        manifest.Package.Size, [&progress](std::int64_t done) { progress.OnPackageProgress(done); },
        token, options_.ReadTimeout);
    // Declared after the stub's stream, so it closes first on every way out.
    auto package = Transfer::OpenRead(packagePath, options_.OpenRetryDelay);
    onStatus(SetupStatus(SetupPhase::Verifying, version, total, total, 100, ExitCode::Success, ""));
    if (Transfer::DigestAsync(package, "SHA512", token) != manifest.Package.Digest) {
        throw IntegrityException("package digest differs from the manifest");
    }
    onStatus(
        SetupStatus(SetupPhase::Installing, version, total, total, 100, ExitCode::Success, ""));

    MakeRunnable(stub.NativeHandle());
    const std::vector<std::string> arguments = {"/S", "--package-file=" + packagePath};
    const ProcessOutcome installer =
        runner_.RunAsync(stubPath, arguments, options_.InstallerTimeout, token);
    return InterpretOutcome(onStatus, version, installer);
}

SetupOutcome SetupFlow::IntegrityFailed(const StatusCallback& onStatus, const std::string& version,
                                        std::string_view detail) {
    WriteLog("integrity: " + std::string(detail));
    return Fail(onStatus, SetupPhase::Failed, ExitCode::Integrity, version,
                "A downloaded file did not match the release, so it was not used. Try again.");
}

SetupOutcome SetupFlow::Fail(const StatusCallback& onStatus, SetupPhase phase, ExitCode code,
                             const std::string& version, std::string message) {
    SetupStatus status(phase, version, 0, 0, 0, code, std::move(message));
    onStatus(status);
    return SetupOutcome(code, std::move(status), std::nullopt);
}

}  // namespace talvo
