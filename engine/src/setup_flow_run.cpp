/*
 * Carries one installation from the trust decision to the installer's exit: policy, manifest, disk
 * space, stub, package, run. Each step either hands its result to the next, returns a failed
 * outcome that ends the sequence, or throws; RunCoreAsync catches what is thrown and lets
 * HandleFailure turn it into an outcome. Both downloads sit in workFolder_ under fixed names,
 * which lets a later run resume them. Their read streams, opened before the digest check, stay
 * open until the installer has returned.
 */
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// Local names, independent of the release and of the names on the server, so the next run finds
// what this one left. RunAsync discards by the same names.
constexpr std::string_view kStubFile = "stub.exe";
constexpr std::string_view kPackageFile = "package.7z";

// The missing address is settled here because Decide needs an actual one; this test is what makes
// the dereference below it valid.
TrustVerdict DecideTrust(const InstallerConfig& config, const SetupOptions& options) {
    if (!options.BaseUrl) {
        return TrustVerdict::RefuseBaseUrl;
    }
    return TrustPolicy::Decide(config, *options.BaseUrl,
                               options.AllowUnsigned ? AllowUnsigned::Yes : AllowUnsigned::No);
}

// The default covers RefuseBaseUrl. RunSequence asks for a sentence only after ruling out the two
// verdicts that let the run go on.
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

// Valid belongs here too: a signature can check out and still come from a publisher that
// IsTrustedPublisher turned down.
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

// Turns an unresolvable name into an exception, so callers can pass the result straight to a
// transfer.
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
    // With a size of 500, a file of 200 counts as 200 and one of 500 counts in full, while one of
    // 600 counts as 0, in step with DownloadAsync, which deletes it.
    const std::int64_t existing = Transfer::ExistingLength(path);
    return existing <= size ? existing : 0;
}

// Whatever goes wrong is passed through ThrowAsDiskWrite, so it is reported as trouble with the
// disk rather than with the network.
void CreateWorkFolder(const std::string& path) {
    try {
        platform::CreatePrivateFolder(path);
    } catch (...) {
        ThrowAsDiskWrite(std::current_exception());
    }
}

// Compared as text, exactly: the manifest gives lower-case hexadecimal, as the digest does.
void RequireDigest(FileReadStream& stream, std::string_view algorithm, const std::string& expected,
                   std::string_view file, const std::stop_token& token) {
    if (Transfer::DigestAsync(stream, algorithm, token) != expected) {
        throw IntegrityException(std::string(file) + " digest differs from the manifest");
    }
}

// The verifier reads through the handle and may leave the position anywhere. The stub is
// a work file, so a failure to rewind it is the disk's, not the network's.
void Rewind(FileReadStream& stub) {
    try {
        stub.Seek(0);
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

// The discard waits until RunCoreAsync has returned, because the streams on both files are locals
// of RunSequence and are closed by then.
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

// RunSequence fills version through the reference as soon as it knows the release. A failure
// before the manifest therefore reports an empty version, and a later one names the release.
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

// The order of the steps matters. Nothing is requested or written before the trust decision, the
// manifest supplies the sizes that the space check and the progress need, and no file is run
// before its checks have passed.
SetupOutcome SetupFlow::RunSequence(const StatusCallback& onStatus, std::stop_token token,
                                    std::string& version) {
    const TrustVerdict verdict = DecideTrust(config_, options_);
    // Written as a list of the verdicts that may continue, so a verdict added to the enumeration
    // later is refused until it is named here.
    if (verdict != TrustVerdict::VerifySignature && verdict != TrustVerdict::SkipSignature) {
        WriteLog("refused by trust policy: " + TrustVerdictName(verdict));
        return Fail(onStatus, SetupPhase::Failed, TrustPolicy::ExitCodeFor(verdict), version,
                    RefusalSentence(verdict));
    }
    onStatus(SetupStatus(SetupPhase::Checking, "", 0, 0, 0, ExitCode::Success, ""));
    const AbsoluteUri updateUri = UpdateUri();

    const ReleaseManifest manifest = FetchManifest(updateUri, token);
    version = manifest.Version;
    WriteLog("release " + version + " on channel " + manifest.Channel);
    const std::int64_t total = manifest.Stub.Size + manifest.Package.Size;

    CreateWorkFolder(workFolder_);
    // For a stub of 2 MiB and a package of 80 MiB the total is 82 MiB. If both folders share a
    // volume, HasRoom asks for 82 + 3 * 80 + 64 = 386 MiB.
    if (!HasRoom(options_.FreeSpace, workFolder_, options_.LocalAppData.value_or(std::string()),
                 total, manifest.Package.Size, log_)) {
        return Fail(onStatus, SetupPhase::Failed, ExitCode::DiskSpace, version,
                    "There is not enough free disk space to install " + config_.ProductName + ".");
    }
    const std::string stubPath = (std::filesystem::path(workFolder_) / kStubFile).string();
    const std::string packagePath = (std::filesystem::path(workFolder_) / kPackageFile).string();
    // The lengths are taken before either download starts, so the first snapshot already counts
    // bytes kept from an earlier run.
    ProgressReporter progress(onStatus, version, total,
                              ResumableLength(stubPath, manifest.Stub.Size),
                              ResumableLength(packagePath, manifest.Package.Size));
    onStatus(progress.Snapshot());

    // The stub goes first so that a rejected signature ends the run before the package is
    // requested.
    FileReadStream stub = DownloadStub(updateUri, manifest.Stub, stubPath, progress, token);
    // An empty result means go on; a value is a finished outcome whose status has already been
    // sent.
    if (std::optional<SetupOutcome> rejected =
            CheckSignature(verdict, onStatus, version, stubPath, stub)) {
        return *std::move(rejected);
    }
    // Declared after the stub's stream, so it closes first on every way out.
    FileReadStream package =
        DownloadPackage(updateUri, manifest.Package, packagePath, progress, token);
    // Both streams are still in scope during this call. Closing either one earlier would give up
    // the hold on a file between its check and its use.
    const ProcessOutcome installer = RunInstaller(progress, stub, stubPath, packagePath, token);
    return InterpretOutcome(onStatus, version, installer);
}

// The manifest is held in memory, limited to kMaxBytes, and never becomes a work file. Parse also
// receives the configured channel along with the body.
ReleaseManifest SetupFlow::FetchManifest(const AbsoluteUri& updateUri,
                                         std::stop_token token) const {
    const std::vector<std::byte> body =
        Transfer::GetSmallAsync(client_, ResolveAgainst(updateUri, "manifest.json"),
                                ReleaseManifest::kMaxBytes, std::move(token), options_.ReadTimeout);
    return ReleaseManifest::Parse(body, config_.Channel);
}

// The digest is computed on the very stream that is returned, so the caller goes on with the open
// file that was checked and does not open the path again. Capturing progress by reference is fine
// because the callback is used only during the download.
FileReadStream SetupFlow::DownloadStub(const AbsoluteUri& updateUri, const ManifestFile& stub,
                                       const std::string& path, ProgressReporter& progress,
                                       const std::stop_token& token) const {
    FileReadStream stream = DownloadAndOpen(
        updateUri, stub, path, [&progress](std::int64_t done) { progress.OnStubProgress(done); },
        token);
    RequireDigest(stream, "SHA256", stub.Digest, "stub", token);
    return stream;
}

// Runs after the digest check. An empty result stands for both a trusted signature and a check
// that the verdict allows to be skipped, and the log line tells the two apart.
std::optional<SetupOutcome> SetupFlow::CheckSignature(TrustVerdict verdict,
                                                      const StatusCallback& onStatus,
                                                      const std::string& version,
                                                      const std::string& stubPath,
                                                      FileReadStream& stub) const {
    if (verdict != TrustVerdict::VerifySignature) {
        WriteLog(config_.UnsignedPilot
                     ? "signature check skipped: pilot build, compiled origin"
                     : "signature check skipped: local build against loopback (--allow-unsigned)");
        return std::nullopt;
    }
    // The handle comes from the stream whose digest was just checked, which ties the signature to
    // the same open file.
    const SignatureResult signature = verifier_.Verify(stubPath, stub.NativeHandle());
    Rewind(stub);
    std::string line =
        "stub signature: " + SignatureStatusName(signature.Status()) + " " + signature.Detail();
    if (const std::optional<std::string> signer = signature.SignerName()) {
        line += " signer=" + *signer;
    }
    WriteLog(line);
    // Trust is decided from the configuration and the whole result. The status alone does not
    // decide it here; it only picks the sentence for the user.
    if (TrustPolicy::IsTrustedPublisher(config_, signature)) {
        return std::nullopt;
    }
    // This exit code is also what makes RunAsync discard both work files.
    return Fail(onStatus, SetupPhase::Failed, ExitCode::SignatureRejected, version,
                RejectionSentence(signature.Status()));
}

// Works like DownloadStub, but with SHA512 and a phase change in between.
FileReadStream SetupFlow::DownloadPackage(const AbsoluteUri& updateUri, const ManifestFile& package,
                                          const std::string& path, ProgressReporter& progress,
                                          const std::stop_token& token) const {
    FileReadStream stream = DownloadAndOpen(
        updateUri, package, path,
        [&progress](std::int64_t done) { progress.OnPackageProgress(done); }, token);
    // Reported before hashing, since the digest of a large package takes time and sends no
    // progress of its own.
    progress.ReportComplete(SetupPhase::Verifying);
    RequireDigest(stream, "SHA512", package.Digest, "package", token);
    return stream;
}

// Borrows the stub's stream from RunSequence, which keeps it open for the whole run. The owner's
// execute permission must be set before the runner starts the file.
ProcessOutcome SetupFlow::RunInstaller(const ProgressReporter& progress, const FileReadStream& stub,
                                       const std::string& stubPath, const std::string& packagePath,
                                       std::stop_token token) const {
    progress.ReportComplete(SetupPhase::Installing);
    MakeRunnable(stub.NativeHandle());
    // Option and path form a single element, so a path containing spaces is not split here.
    const std::vector<std::string> arguments = {"/S", "--package-file=" + packagePath};
    return runner_.RunAsync(stubPath, arguments, options_.InstallerTimeout, std::move(token));
}

// DownloadAsync closes its writing stream before it returns, so the file can then be opened for
// reading. A file that already has the full size, say 500 of 500 bytes, is not requested again;
// the caller's digest check is what catches wrong content in it.
FileReadStream SetupFlow::DownloadAndOpen(const AbsoluteUri& updateUri, const ManifestFile& file,
                                          const std::string& path,
                                          const Transfer::ProgressCallback& progress,
                                          const std::stop_token& token) const {
    Transfer::DownloadAsync(client_, ResolveAgainst(updateUri, file.Name), path, file.Size,
                            progress, token, options_.ReadTimeout);
    return Transfer::OpenRead(path, options_.OpenRetryDelay);
}

// The detail goes to the log only, while the user gets a fixed sentence. The Integrity code leads
// RunAsync to discard both files, so trying again starts from nothing.
SetupOutcome SetupFlow::IntegrityFailed(const StatusCallback& onStatus, const std::string& version,
                                        std::string_view detail) {
    WriteLog("integrity: " + std::string(detail));
    return Fail(onStatus, SetupPhase::Failed, ExitCode::Integrity, version,
                "A downloaded file did not match the release, so it was not used. Try again.");
}

// Sends the final status and returns the same status inside the outcome, so the callback and the
// caller see one code and one message. Byte counts and percent are zero, and no installed
// executable is named.
SetupOutcome SetupFlow::Fail(const StatusCallback& onStatus, SetupPhase phase, ExitCode code,
                             const std::string& version, std::string message) {
    SetupStatus status(phase, version, 0, 0, 0, code, std::move(message));
    // Must come before the return below, which moves the status away.
    onStatus(status);
    return SetupOutcome(code, std::move(status), std::nullopt);
}

}  // namespace talvo
