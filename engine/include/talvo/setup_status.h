#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "talvo/exit_code.h"

namespace talvo {

// One progress report of a run. Immutable; safe to copy to and read on any thread.
class SetupStatus {
  public:
    // Stores the arguments unchanged: producers keep Percent within 0..100.
    SetupStatus(SetupPhase phase, std::string version, std::int64_t doneBytes,
                std::int64_t totalBytes, std::int32_t percent, ExitCode code, std::string message);

    [[nodiscard]] SetupPhase Phase() const noexcept { return phase_; }
    // The release version; empty before the manifest has been read.
    [[nodiscard]] const std::string& Version() const noexcept { return version_; }
    [[nodiscard]] std::int64_t DoneBytes() const noexcept { return doneBytes_; }
    [[nodiscard]] std::int64_t TotalBytes() const noexcept { return totalBytes_; }
    [[nodiscard]] std::int32_t Percent() const noexcept { return percent_; }
    // Success while the run goes on and on success; the failure class otherwise.
    [[nodiscard]] ExitCode Code() const noexcept { return code_; }
    // The sentence shown to the user; empty while the run goes on and on success.
    [[nodiscard]] const std::string& Message() const noexcept { return message_; }

    // For diagnostics only: "SetupStatus { Phase = Checking, Version = , ... }".
    [[nodiscard]] std::string ToString() const;
    [[nodiscard]] std::size_t Hash() const noexcept;

    friend bool operator==(const SetupStatus&, const SetupStatus&) = default;
    // The text form, so that test failures and diagnostics print the fields.
    friend std::ostream& operator<<(std::ostream& out, const SetupStatus& value);

  private:
    SetupPhase phase_;
    std::string version_;
    std::int64_t doneBytes_;
    std::int64_t totalBytes_;
    std::int32_t percent_;
    ExitCode code_;
    std::string message_;
};

}  // namespace talvo

template <>
struct std::hash<talvo::SetupStatus> {
    std::size_t operator()(const talvo::SetupStatus& status) const noexcept {
        return status.Hash();
    }
};
