#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/forked_child.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "platform/read_value.h"
#include "platform/spawn_plan.h"
#include "platform/supervisor.h"
#include "platform/supervisor_reports.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"
#include "platform/windows_error.h"
#include "platform/write_all.h"
#include "talvo/errors.h"

namespace talvo::platform {

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe MakePipe(int flags) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | flags) < 0) {
        ThrowErrno(errno, "cannot create a pipe");
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            ThrowErrno(errno, "waiting for the process failed");
        }
    }
    return status;
}

// An eventfd that the caller's token makes readable, so a poll wakes the moment the token
// is cancelled (at once when it already is).
class StopEvent final {
  public:
    explicit StopEvent(std::stop_token token)
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          callback_(std::move(token), Wake{fd_.Get()}) {
        if (!fd_.Valid()) {
            ThrowErrno(errno, "cannot create an event");
        }
    }
    [[nodiscard]] int Fd() const noexcept { return fd_.Get(); }

  private:
    struct Wake {
        int fd;
        void operator()() const noexcept {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
        }
    };

    UniqueFd fd_;
    std::stop_callback<Wake> callback_;
};

enum class WaitResult { Ended, Interrupted };

// Waits for the supervisor to leave (taking its reports meanwhile), for the deadline or
// for the stop event.
WaitResult WaitForEnd(SupervisorReports& reports, int stopFd,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        int wait = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return WaitResult::Interrupted;
            }
            wait = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
        }
        pollfd fds[] = {{reports.Fd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, wait);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno(errno, "waiting for the process failed");
        }
        if (fds[0].revents != 0 && reports.Take()) {
            return WaitResult::Ended;
        }
        if (fds[1].revents != 0) {
            return WaitResult::Interrupted;
        }
    }
}

// How long the runner waits for the supervisor between two scans of its own while the tree
// is being ended: the supervisor ends what it finds each time a child of its ends, and a
// tree that forks all the time may still slip past one scan.
constexpr std::chrono::milliseconds kEndingScan(50);

// After the supervisor was asked to end the tree: ends what this side finds too, where
// process descriptors make that safe, until the supervisor has left.
void AwaitEndedTree(pid_t supervisor, SupervisorReports& reports) {
    bool descriptors = true;
    std::vector<Refusal> refused;
    for (;;) {
        if (descriptors) {
            descriptors = KillDescendants(supervisor, refused);
            reports.Name(refused);
        }
        pollfd fd{reports.Fd(), POLLIN, 0};
        const int n = ::poll(&fd, 1, static_cast<int>(kEndingScan.count()));
        if (n > 0 && reports.Take()) {
            return;
        }
        if (n < 0 && errno != EINTR) {
            ThrowErrno(errno, "waiting for the process failed");
        }
    }
}

// The started supervisor until it is reaped. Should the run leave early with an error, the
// supervisor is told that the runner has gone (it then ends the tree and leaves) and reaped,
// so that nothing of the run outlives it.
class Supervision final {
  public:
    Supervision(pid_t pid, UniqueFd& control) noexcept : pid_(pid), control_(control) {}
    ~Supervision() {
        if (pid_ > 0) {
            control_.Reset();
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Supervision(const Supervision&) = delete;
    Supervision& operator=(const Supervision&) = delete;

    int Reap() {
        const int status = talvo::platform::Reap(pid_);
        pid_ = 0;
        return status;
    }

  private:
    pid_t pid_;
    UniqueFd& control_;
};

std::string SignalName(int signo) {
    const char* abbreviation = ::sigabbrev_np(signo);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(signo);
}

}  // namespace

ProcessOutcome RunProcessTree(const ProcessStart& start, std::chrono::milliseconds timeout,
                              const std::stop_token& token, const LogCallback& log) {
    SpawnPlan plan(start, Standing::OwnGroup);
    Pipe reported = MakePipe(0);
    // This process keeps the reading end too, so a byte written after the supervisor has
    // gone lands in the pipe instead of raising SIGPIPE.
    Pipe control = MakePipe(O_NONBLOCK);

    const pid_t pid =
        ForkWithSignalsBlocked([&] { Supervise(plan, reported.write.Get(), control.read.Get()); });
    if (pid < 0) {
        return ProcessOutcome::Refused(WindowsErrorFromErrno(errno));
    }
    reported.write.Reset();
    Supervision supervisor(pid, control.write);
    SupervisorReports reports(reported.read.Get(), log);
    const std::optional<SupervisorReport> first = reports.First();
    if (!first || (first->kind != SupervisorReport::Kind::Started &&
                   first->kind != SupervisorReport::Kind::StartRefused)) {
        (void)supervisor.Reap();
        throw InvalidOperationException("the process did not start");
    }
    if (first->kind == SupervisorReport::Kind::StartRefused) {
        (void)supervisor.Reap();
        return ProcessOutcome::Refused(WindowsErrorFromErrno(first->value));
    }
    const pid_t installer = first->value;
    // The limit counts from here, the moment the process exists.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout != IProcessRunner::kInfinite) {
        deadline = std::chrono::steady_clock::now() + timeout;
    }

    WaitResult result = WaitResult::Interrupted;
    {
        StopEvent stop(token);
        result = WaitForEnd(reports, stop.Fd(), deadline);
    }
    if (result == WaitResult::Interrupted) {
        (void)WriteAll(control.write.Get(), &kEndTree, 1);
        AwaitEndedTree(pid, reports);
    }
    const int status = supervisor.Reap();
    if (const int signo = reports.StoppedBy(); signo != 0) {
        // A person or a program stopped the installer by name, or every process of the
        // setup at once: a request to stop, whichever process the signal reached first.
        if (log) {
            log("installer stopped on " + SignalName(signo));
        }
        if (token.stop_requested()) {
            throw OperationCanceledException();
        }
        throw StopRequestedException("the installer's supervisor got " + SignalName(signo));
    }
    if (WIFSIGNALED(status)) {
        // Killed outright (SIGKILL: the out-of-memory killer, a mistaken kill): the
        // installer's tree has lost its subreaper and is ended from here, as far as it can
        // still be found, and as long as the installer's group id is still its own.
        if (!reports.InstallerReaped()) {
            reports.Name(EndOrphanedGroup(installer));
        }
        if (token.stop_requested()) {
            // Ended together with the setup, as by a service manager that stops them all.
            throw OperationCanceledException();
        }
        if (result == WaitResult::Ended) {
            throw InvalidOperationException("the installer's supervisor was ended by signal " +
                                            std::to_string(WTERMSIG(status)));
        }
    }
    if (result == WaitResult::Ended) {
        return ProcessOutcome::Exited(ExitCodeOf(status));
    }
    if (token.stop_requested()) {
        throw OperationCanceledException();
    }
    return ProcessOutcome::TimeLimitPassed();
}

void StartDetached(const ProcessStart& start) {
    SpawnPlan plan(start, Standing::OwnSession);
    Pipe report = MakePipe(0);
    // Started from a short-lived intermediate, so the program is reparented to init (or
    // the session's subreaper) and never becomes a zombie of this process.
    // It runs with every signal blocked; the program starts with none.
    const pid_t intermediate = ForkWithSignalsBlocked([&] {
        CloseAllExcept(report.write.Get(), report.write.Get());
        pid_t pid = 0;
        const int error = plan.Spawn(&pid);
        (void)WriteAll(report.write.Get(), &error, sizeof error);
        ::_exit(0);
    });
    if (intermediate < 0) {
        ThrowErrno(errno, "cannot start " + start.file);
    }
    report.write.Reset();
    const std::optional<int> error = ReadValue<int>(report.read.Get());
    Reap(intermediate);
    if (error && *error != 0) {
        ThrowErrno(*error, "cannot start " + start.file);
    }
}

}  // namespace talvo::platform
