/*
 * Turns exit codes and setup phases into text. Each enum has its own DeclaredName overload, and
 * NameOrNumber picks one by type and falls back to the decimal number. The JSON form is the phase
 * name in lower case, so changing a phase's text here changes both outputs.
 */
#include "talvo/exit_code.h"

#include <string_view>

#include "talvo/ascii.h"

namespace talvo {
namespace {

std::string_view DeclaredName(ExitCode code) {
    switch (code) {
        case ExitCode::Success:
            return "Success";
        case ExitCode::Usage:
            return "Usage";
        case ExitCode::Offline:
            return "Offline";
        case ExitCode::ReleaseInvalid:
            return "ReleaseInvalid";
        case ExitCode::Integrity:
            return "Integrity";
        case ExitCode::SignatureRejected:
            return "SignatureRejected";
        case ExitCode::UnsignedBypassRefused:
            return "UnsignedBypassRefused";
        case ExitCode::Blocked:
            return "Blocked";
        case ExitCode::InstallFailed:
            return "InstallFailed";
        case ExitCode::Cancelled:
            return "Cancelled";
        case ExitCode::AlreadyRunning:
            return "AlreadyRunning";
        case ExitCode::NoTrustedPublisher:
            return "NoTrustedPublisher";
        case ExitCode::DiskSpace:
            return "DiskSpace";
        case ExitCode::Internal:
            return "Internal";
    }
    // An enum variable can hold a number that no case lists. The empty result reports this to
    // NameOrNumber, so no declared name may be empty.
    return {};
}

std::string_view DeclaredName(SetupPhase phase) {
    switch (phase) {
        case SetupPhase::Checking:
            return "Checking";
        case SetupPhase::Downloading:
            return "Downloading";
        case SetupPhase::Verifying:
            return "Verifying";
        case SetupPhase::Installing:
            return "Installing";
        case SetupPhase::Done:
            return "Done";
        case SetupPhase::Offline:
            return "Offline";
        case SetupPhase::Blocked:
            return "Blocked";
        case SetupPhase::Failed:
            return "Failed";
    }
    return {};
}

template <typename Enum>
std::string NameOrNumber(Enum value) {
    const std::string_view name = DeclaredName(value);
    // If 99 had no case above, it would come out as "99" and not as an empty text.
    if (name.empty()) {
        return std::to_string(static_cast<std::int32_t>(value));
    }
    return std::string(name);
}

}  // namespace

std::string ExitCodeName(ExitCode code) {
    return NameOrNumber(code);
}

std::string SetupPhaseName(SetupPhase phase) {
    return NameOrNumber(phase);
}

std::string SetupPhaseJsonName(SetupPhase phase) {
    // Lower-casing comes after the fallback and leaves digits alone: Downloading becomes
    // "downloading", and a bare number stays as it is.
    return internal::AsciiLowercase(NameOrNumber(phase));
}

}  // namespace talvo
