#pragma once

#include <cstdint>
#include <string>

namespace talvo {

// The one failure classification of the program; the value is the process exit code, so
// the numbers are fixed (there is no 1 and nothing between 14 and 69).
enum class ExitCode : std::int32_t {
    Success = 0,
    Usage = 2,
    Offline = 3,
    ReleaseInvalid = 4,
    Integrity = 5,
    SignatureRejected = 6,
    UnsignedBypassRefused = 7,
    Blocked = 8,
    InstallFailed = 9,
    Cancelled = 10,
    AlreadyRunning = 11,
    NoTrustedPublisher = 12,
    DiskSpace = 13,
    Internal = 70,
};

// The phase a run shows; its lower-case name is also the page's phase name.
enum class SetupPhase : std::int32_t {
    Checking = 0,
    Downloading = 1,
    Verifying = 2,
    Installing = 3,
    Done = 4,
    Offline = 5,
    Blocked = 6,
    Failed = 7,
};

// The member name as declared ("UnsignedBypassRefused"); a value without a member
// gives its decimal number ("1").
[[nodiscard]] std::string ExitCodeName(ExitCode code);

// The member name as declared ("Checking"), or the decimal number.
[[nodiscard]] std::string SetupPhaseName(SetupPhase phase);

// The member name in lower case ("checking"), or the decimal number: the JSON form.
[[nodiscard]] std::string SetupPhaseJsonName(SetupPhase phase);

}  // namespace talvo
