#pragma once

// One setup flow wired to a real loopback server that serves a small release, with a
// scripted installer runner, a scripted signature verifier and a free-space probe that
// always finds room. Each scene has its own temporary folder, server and flow.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "loopback_http_server.h"
#include "talvo/process_runner.h"
#include "talvo/setup_flow.h"
#include "talvo/signature.h"
#include "talvo/transfer.h"
#include "temp_dir.h"

namespace talvo {

// Readable failure messages for the flow's values.
inline void PrintTo(ExitCode code, std::ostream* out) {
    *out << ExitCodeName(code);
}
inline void PrintTo(SetupPhase phase, std::ostream* out) {
    *out << SetupPhaseName(phase);
}
inline void PrintTo(const SetupStatus& status, std::ostream* out) {
    *out << status.ToString();
}
inline void PrintTo(const SetupOutcome& outcome, std::ostream* out) {
    *out << outcome.ToString();
}

}  // namespace talvo

namespace talvo::test {

class ScriptedRunner final : public IProcessRunner {
  public:
    struct Call {
        std::string FileName;
        std::vector<std::string> Arguments;
        std::chrono::milliseconds Timeout;
    };

    std::function<ProcessOutcome(const Call&, std::stop_token)> OnRun;
    std::function<void(const std::string&)> OnOpen;
    std::vector<Call> Calls;

    ProcessOutcome RunAsync(const std::string& fileName, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds timeout, std::stop_token token) override;
    void Open(const std::string& fileName) override;
};

class ScriptedVerifier final : public ISignatureVerifier {
  public:
    std::function<SignatureResult(const std::string& path, NativeFileHandle file)> OnVerify;
    int Calls = 0;

    SignatureResult Verify(const std::string& path, NativeFileHandle file) override;
};

[[nodiscard]] std::string Sha256Hex(const std::string& data);
[[nodiscard]] std::string Sha512Hex(const std::string& data);
// Reproducible bytes that do not compress.
[[nodiscard]] std::string Noise(std::size_t size, std::uint32_t seed);

struct Release {
    std::string Version = "1.4.0";
    std::string StubName = "stub-1.4.0.exe";
    std::string PackageName = "package-1.4.0.7z";
    std::string Stub;
    std::string Package;
    std::optional<std::string> StubDigest;     // the real one when none
    std::optional<std::string> PackageDigest;  // the real one when none

    [[nodiscard]] std::string ManifestJson(const std::string& channel = "stable") const;
    [[nodiscard]] std::int64_t Total() const {
        return static_cast<std::int64_t>(Stub.size() + Package.size());
    }
};

// Names the signature checks accept in a scene built with Trust::VerifySignature.
inline constexpr const char* kTrustedPublisher = "Talvo Test Publisher";

class FlowScene {
  public:
    enum class Trust {
        // A local build that trusts no publisher, run with "--allow-unsigned" against the
        // loopback server.
        SkipSignature,
        // A build that trusts kTrustedPublisher; the verifier says it signed the stub.
        VerifySignature,
    };

    explicit FlowScene(Trust trust = Trust::SkipSignature, std::size_t packageSize = 40000);

    // Serves release under /update/stable/ and writes its files to the release folder.
    void Publish();
    // The flow, made on first use from Config and Options as they are then.
    SetupFlow& Flow();
    // One run; statuses and log lines are appended to Statuses and Lines.
    SetupOutcome Run(std::stop_token token = {});

    [[nodiscard]] std::string StubPath() { return Flow().WorkFolder() + "/stub.exe"; }
    [[nodiscard]] std::string PackagePath() { return Flow().WorkFolder() + "/package.7z"; }
    [[nodiscard]] std::string InstalledPath() const {
        return Config.InstalledExecutablePath(Options.LocalAppData.value_or(""));
    }
    [[nodiscard]] std::string UpdatePath(const std::string& name) const {
        return "/update/stable/" + name;
    }
    // The installer substitute that puts the application in place and exits 0.
    void InstallSucceeds();

    TempDir Temp;
    LoopbackHttpServer Server;
    HttpClient Client = Transfer::CreateClient();
    ScriptedRunner Runner;
    ScriptedVerifier Verifier;
    Release Files;
    InstallerConfig Config;
    SetupOptions Options;
    std::vector<SetupStatus> Statuses;
    std::vector<std::string> Lines;
    // Called before each status is recorded; may throw to play a failing page.
    std::function<void(const SetupStatus&)> BeforeStatus;

  private:
    std::unique_ptr<SetupFlow> flow_;
};

[[nodiscard]] std::int64_t FileSize(const std::string& path);
[[nodiscard]] bool Exists(const std::string& path);

}  // namespace talvo::test
