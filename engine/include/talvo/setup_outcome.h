#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "talvo/exit_code.h"
#include "talvo/setup_status.h"

namespace talvo {

// The message of every Internal outcome, from the run or from the program around it. Such a
// failure is a fault of the program, not of the computer or the server, so all the user
// can do is try again and tell support.
inline constexpr std::string_view kCrashMessage =
    "Something unexpected went wrong. Try again, and contact support if it keeps happening.";

// The result of one run. Immutable; safe to copy to and read on any thread.
class SetupOutcome {
  public:
    // Stores the arguments unchanged: producers give InstalledExecutable only on Success.
    SetupOutcome(ExitCode code, SetupStatus final,
                 std::optional<std::string> installedExecutable = std::nullopt);

    // The result of the run and the process exit code.
    [[nodiscard]] ExitCode Code() const noexcept { return code_; }
    // The run's last status.
    [[nodiscard]] const SetupStatus& Final() const noexcept { return final_; }
    // Full path of the installed executable; present only on Success.
    [[nodiscard]] const std::optional<std::string>& InstalledExecutable() const noexcept {
        return installedExecutable_;
    }

    // For diagnostics only; Final appears in its own text form.
    [[nodiscard]] std::string ToString() const;
    [[nodiscard]] std::size_t Hash() const noexcept;

    friend bool operator==(const SetupOutcome&, const SetupOutcome&) = default;
    // The text form, so that test failures and diagnostics print the fields.
    friend std::ostream& operator<<(std::ostream& out, const SetupOutcome& value);

  private:
    ExitCode code_;
    SetupStatus final_;
    std::optional<std::string> installedExecutable_;
};

}  // namespace talvo

template <>
struct std::hash<talvo::SetupOutcome> {
    std::size_t operator()(const talvo::SetupOutcome& outcome) const noexcept {
        return outcome.Hash();
    }
};
