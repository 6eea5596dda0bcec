#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "talvo/log_callback.h"

namespace talvo {

// How one installer run ended. Exactly one of the three is set: the process's own exit
// code, the start error, or the time-out.
class ProcessOutcome final {
  public:
    [[nodiscard]] static ProcessOutcome Exited(std::int32_t exitCode) {
        return {exitCode, std::nullopt, false};
    }
    // startError is a Windows error number (2 file not found, 5 access denied, 193 not an
    // executable, ...), so the setup flow's rules read the same on every platform.
    [[nodiscard]] static ProcessOutcome Refused(std::int32_t startError) {
        return {std::nullopt, startError, false};
    }
    [[nodiscard]] static ProcessOutcome TimeLimitPassed() {
        return {std::nullopt, std::nullopt, true};
    }

    // A signal's end is 128 + the signal number, the shell's convention.
    [[nodiscard]] const std::optional<std::int32_t>& ExitCode() const noexcept { return exitCode_; }
    [[nodiscard]] const std::optional<std::int32_t>& StartError() const noexcept {
        return startError_;
    }
    [[nodiscard]] bool TimedOut() const noexcept { return timedOut_; }

    // "ProcessOutcome { ExitCode = 0, StartError = , TimedOut = False }"
    [[nodiscard]] std::string ToString() const;

    friend bool operator==(const ProcessOutcome&, const ProcessOutcome&) = default;

  private:
    ProcessOutcome(std::optional<std::int32_t> exitCode, std::optional<std::int32_t> startError,
                   bool timedOut)
        : exitCode_(exitCode), startError_(startError), timedOut_(timedOut) {}

    std::optional<std::int32_t> exitCode_;
    std::optional<std::int32_t> startError_;
    bool timedOut_;
};

// Starts the installer and the installed application. An interface so that the setup flow
// can be driven without real processes.
class IProcessRunner {
  public:
    // The time limit that never passes.
    static constexpr std::chrono::milliseconds kInfinite{-1};
    // The longest finite time limit.
    static constexpr std::chrono::milliseconds kMaxTimeout{4'294'967'294};

    virtual ~IProcessRunner() = default;

    // Runs fileName (a full path) with each element of arguments as exactly one argument,
    // in the program's folder, and blocks until it has ended. The limit (kInfinite, or 0
    // to kMaxTimeout) counts from the moment the process exists. When it passes, or when
    // token is cancelled (also before the call), the process and every process it started
    // are ended and waited for; then a cancelled token throws OperationCanceledException,
    // else the outcome is TimeLimitPassed(). A process of the tree that may not be ended
    // (it runs as another user) is left running, not waited for. When the installer is
    // stopped from outside (a signal sent to stop it), its tree is ended and the call
    // throws StopRequestedException, or OperationCanceledException when token is
    // cancelled. A refused start is Refused(), not an error.
    // Throws InvalidOperationException for an empty file name and ArgumentException for a
    // limit out of range, both before anything is started. May be called from any thread.
    [[nodiscard]] virtual ProcessOutcome RunAsync(const std::string& fileName,
                                                  const std::vector<std::string>& arguments,
                                                  std::chrono::milliseconds timeout,
                                                  std::stop_token token) = 0;

    // Starts fileName (a full path) without arguments, in the program's folder, detached:
    // returns once the process exists and keeps nothing of it. A refused start throws
    // SystemErrorException with the Windows error number (2 for a missing file); an empty
    // file name throws InvalidOperationException.
    virtual void Open(const std::string& fileName) = 0;

  protected:
    IProcessRunner() = default;
    IProcessRunner(const IProcessRunner&) = default;
    IProcessRunner& operator=(const IProcessRunner&) = default;
};

// IProcessRunner on operating-system processes. Stateless beyond its fixed map, so one
// runner may serve several threads.
class SystemProcessRunner final : public IProcessRunner {
  public:
    using EnvironmentMap = std::map<std::string, std::string>;

    // Every entry of environment is set in each started process's environment, replacing
    // an inherited variable of the same name compared without regard to case. None: the
    // environment is inherited unchanged. log, when given, hears of what ending a tree
    // could not end and of an installer stopped from outside; it is called from the
    // thread of the RunAsync call.
    explicit SystemProcessRunner(std::optional<EnvironmentMap> environment = std::nullopt,
                                 LogCallback log = {});

    [[nodiscard]] const std::optional<EnvironmentMap>& Environment() const noexcept {
        return environment_;
    }

    [[nodiscard]] ProcessOutcome RunAsync(const std::string& fileName,
                                          const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds timeout,
                                          std::stop_token token) override;
    void Open(const std::string& fileName) override;

  private:
    std::optional<EnvironmentMap> environment_;
    LogCallback log_;
};

}  // namespace talvo
