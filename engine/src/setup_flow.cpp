#include "talvo/setup_flow.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/random_bytes.h"
#include "talvo/errors.h"

namespace talvo {
namespace {

// A random (version 4) GUID as 32 lower-case hexadecimal digits, without hyphens.
std::string RandomGuidHex() {
    std::array<std::uint8_t, 16> bytes{};
    platform::FillRandom(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string WorkFolderIn(const std::optional<std::string>& tempRoot) {
    if (!tempRoot) {
        throw ArgumentException("SetupOptions.TempRoot is not set");
    }
    return (std::filesystem::path(*tempRoot) / ("TalvoSetup-" + RandomGuidHex())).string();
}

// The type name the log prints for a failed file-system call: an access denial or an
// input/output error.
std::string_view FileErrorName(const std::error_code& error) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system) {
        return "UnauthorizedAccessException";
    }
    return "IOException";
}

// A path under a missing folder or under a file names nothing to delete.
bool NamesNothing(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace

SetupFlow::SetupFlow(InstallerConfig config, SetupOptions options, const HttpClient& client,
                     ISignatureVerifier& verifier, IProcessRunner& runner, LogCallback log)
    : config_(std::move(config)),
      options_(std::move(options)),
      client_(client),
      verifier_(verifier),
      runner_(runner),
      log_(std::move(log)),
      workFolder_(WorkFolderIn(options_.TempRoot)) {}

SetupFlow::~SetupFlow() {
    try {
        Dispose();
    } catch (...) {
        // Only a failing log callback gets here; a destructor has nobody left to tell, and
        // the folder stays behind in the temporary folder at worst.
    }
}

void SetupFlow::WriteLog(std::string_view line) const {
    if (log_) {
        log_(line);
    }
}

void SetupFlow::Dispose() {
    std::error_code error;
    // Never through a link: only the folder this flow created is deleted.
    const std::filesystem::file_status status = std::filesystem::symlink_status(workFolder_, error);
    if (!error && std::filesystem::is_directory(status)) {
        std::filesystem::remove_all(workFolder_, error);
    }
    if (error && !NamesNothing(error)) {
        WriteLog("work folder not removed: " + std::string(FileErrorName(error)));
    }
}

void SetupFlow::Discard(std::string_view name) {
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(workFolder_) / name, error);
    if (error && !NamesNothing(error)) {
        WriteLog("could not discard " + std::string(name) + ": " +
                 std::string(FileErrorName(error)));
    }
}

bool SetupFlow::OpenInstalled(const std::string& path) {
    std::string_view failure;
    try {
        runner_.Open(path);
        return true;
    } catch (const SystemErrorException& error) {
        failure = error.TypeName();
    } catch (const InvalidOperationException& error) {
        failure = error.TypeName();
    } catch (const FileNotFoundException& error) {
        failure = error.TypeName();
    }
    WriteLog("open failed: " + std::string(failure));
    return false;
}

}  // namespace talvo
