/*
 * Implements a scene that runs a real SetupFlow against a loopback server, with the installer and
 * the signature check replaced by scripts. The constructor generates a release, fills the
 * configuration and options, sets the default scripts and publishes, so a test can run the scene
 * at once. A test that changes Files afterwards has to publish again, because the server works
 * from the files written to disk. Changes to Config and Options must come before the first use of
 * the flow.
 */
#include "flow_scene.h"

#include <openssl/evp.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace talvo::test {
namespace {

std::string DigestHex(const std::string& data, const EVP_MD* algorithm) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, algorithm, nullptr) != 1) {
        throw std::runtime_error("digest failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    // Only the first length bytes were written: 32 for SHA-256 and 64 for SHA-512, which give 64
    // and 128 digits.
    for (unsigned int i = 0; i < length; ++i) {
        // The high half comes first: 0xA5 gives "a" and then "5".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    // Lets callers write below folders that do not exist yet, such as the installed path in a
    // fresh scene.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace

ProcessOutcome ScriptedRunner::RunAsync(const std::string& fileName,
                                        const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds timeout, std::stop_token token) {
    // Recorded before the script runs, so a call whose script throws is still counted. The script
    // receives a reference into Calls and must not add to or clear the list while using it.
    Calls.push_back({fileName, arguments, timeout});
    return OnRun(Calls.back(), std::move(token));
}

void ScriptedRunner::Open(const std::string& fileName) {
    OnOpen(fileName);
}

SignatureResult ScriptedVerifier::Verify(const std::string& path, NativeFileHandle file) {
    ++Calls;
    return OnVerify(path, file);
}

std::string Sha256Hex(const std::string& data) {
    return DigestHex(data, EVP_sha256());
}
std::string Sha512Hex(const std::string& data) {
    return DigestHex(data, EVP_sha512());
}

// The C++ standard fixes the output of mt19937, so the same size and seed give the same bytes on
// every platform.
std::string Noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// Values are inserted without escaping, so the version, names and channel must not contain quotes
// or backslashes. A digest set by the test replaces the computed one while the sizes stay true,
// which lets a test publish a file that fails only its digest check.
std::string Release::ManifestJson(const std::string& channel) const {
    return R"({"schemaVersion":1,"channel":")" + channel + R"(","version":")" + Version +
           R"(","minimumVersion":"1.0.0","releasedAt":"2026-12-01T10:00:00Z","notes":"",)" +
           R"("files":{"stub":{"name":")" + StubName + R"(","sha256":")" +
           StubDigest.value_or(Sha256Hex(Stub)) + R"(","size":)" + std::to_string(Stub.size()) +
           R"(},"package":{"name":")" + PackageName + R"(","sha512":")" +
           PackageDigest.value_or(Sha512Hex(Package)) + R"(","size":)" +
           std::to_string(Package.size()) + R"(},"bootstrapper":null}})";
}

FlowScene::FlowScene(Trust trust, std::size_t packageSize) {
    // Different seeds keep the two files distinct. With the default package size, Total() is 5000
    // + 40000 = 45000.
    Files.Stub = Noise(5000, 1);
    Files.Package = Noise(packageSize, 2);
    Config = InstallerConfig{
        .ProductName = "Talvo",
        .ExecutableName = "TalvoDesktop",
        .AppId = "com.lumetta.desktop",
        .Channel = "stable",
        .UpdateBaseUrl = "https://download.talvo.example",
        .SupportEmail = "support@talvo.example",
        .Publishers = std::make_shared<const std::vector<std::string>>(
            trust == Trust::VerifySignature ? std::vector<std::string>{kTrustedPublisher}
                                            : std::vector<std::string>{}),
        .UnsignedPilot = false,
    };
    // Sends the flow to the loopback server instead of the address in Config.
    Options.BaseUrl = AbsoluteUri::TryParse(Server.Origin());
    Options.TempRoot = (Temp / "tmp").string();
    Options.LocalAppData = (Temp / "appdata").string();
    // Has to agree with the Publishers list above: an empty list goes with unsigned files being
    // allowed, a filled one with the signature being checked.
    Options.AllowUnsigned = trust == Trust::SkipSignature;
    // 2^50 bytes, far more than any release here needs.
    Options.FreeSpace = [](const std::string&) { return std::int64_t{1} << 50; };
    Verifier.OnVerify = [](const std::string&, NativeFileHandle) {
        return SignatureResult(SignatureStatus::Valid,
                               std::string("CN=") + kTrustedPublisher + ", O=Talvo", "valid");
    };
    // Calling an empty std::function throws, so even a script that does nothing has to be set.
    Runner.OnOpen = [](const std::string&) {};
    InstallSucceeds();
    std::filesystem::create_directories(Temp / "tmp");
    // Comes after Files is filled, because the manifest holds the digests and sizes of both files.
    Publish();
}

// Publishing again overwrites files of the same name; those published under earlier names stay in
// the folder.
void FlowScene::Publish() {
    const std::filesystem::path folder = Temp / "release";
    WriteFile(folder / "manifest.json", Files.ManifestJson());
    WriteFile(folder / Files.StubName, Files.Stub);
    WriteFile(folder / Files.PackageName, Files.Package);
    Server.ServeFolder(folder, "/update/stable/");
}

void FlowScene::InstallSucceeds() {
    // The path is worked out when the installer runs, so later changes to Config or Options are
    // followed. The script holds a pointer to this scene, which therefore must stay where it is.
    Runner.OnRun = [this](const ScriptedRunner::Call&, std::stop_token) {
        WriteFile(InstalledPath(), "app");
        return ProcessOutcome::Exited(0);
    };
}

SetupFlow& FlowScene::Flow() {
    if (!flow_) {
        flow_ = std::make_unique<SetupFlow>(
            Config, Options, Client, Verifier, Runner,
            [this](std::string_view line) { Lines.emplace_back(line); });
    }
    return *flow_;
}

SetupOutcome FlowScene::Run(std::stop_token token) {
    return Flow().RunAsync(
        [this](const SetupStatus& status) {
            // Runs first, so a status whose callback throws is not recorded and the exception goes
            // on into the flow.
            if (BeforeStatus) {
                BeforeStatus(status);
            }
            Statuses.push_back(status);
        },
        std::move(token));
}

std::int64_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // -1 tells a missing file from an empty one, which gives 0.
    return error ? -1 : static_cast<std::int64_t>(size);
}

bool Exists(const std::string& path) {
    std::error_code error;
    // Looks at the link itself, so a link whose target is gone still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace talvo::test
