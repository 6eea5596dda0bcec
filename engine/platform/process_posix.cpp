#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/pidfd.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "platform/unique_fd.h"
#include "platform/windows_error.h"
#include "platform/write_all.h"
#include "talvo/errors.h"

extern char** environ;

namespace talvo::platform {

// How the installer's tree is found again when it has to be ended: each run forks a small
// supervisor that marks itself child subreaper (PR_SET_CHILD_SUBREAPER) and starts the
// installer. A descendant that leaves its process group or session, or whose parent dies,
// is then reparented to the supervisor instead of init, so "every descendant of the
// supervisor" is the whole tree. The flag is per process; setting it on this process
// instead would make every orphan of every program it ever started (the opened
// application's among them) a child that nobody reaps, and would mix the trees of runs.
// A cgroup would need a delegated hierarchy, which a desktop session does not promise.
//
// The supervisor also watches the runner: it holds the reading end of a pipe whose writing
// end only this process holds, so when this process dies, however abruptly, the pipe ends
// and the supervisor ends the tree itself. A parent-death signal would not do: it follows
// the thread that forked, and runs execute on pool threads.

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw SystemErrorException(WindowsErrorFromErrno(error),
                               what + ": " + std::generic_category().message(error));
}

// Where the started program stands: leading a process group of its own, which the
// supervisor can end at once without ending itself, or a session of its own, out of this
// one's reach.
enum class Standing { OwnGroup, OwnSession };

// Everything posix_spawn needs, built before fork: a child forked from a threaded process
// may only make async-signal-safe calls, so nothing after fork allocates.
class SpawnPlan final {
  public:
    SpawnPlan(const ProcessStart& start, Standing standing) : file_(start.file) {
        if (int e = ::posix_spawn_file_actions_init(&actions_); e != 0) {
            ThrowErrno(e, "cannot prepare the start");
        }
        if (int e = ::posix_spawnattr_init(&attr_); e != 0) {
            ::posix_spawn_file_actions_destroy(&actions_);
            ThrowErrno(e, "cannot prepare the start");
        }
        try {
            Prepare(start, standing);
        } catch (...) {
            Destroy();
            throw;
        }
    }
    ~SpawnPlan() { Destroy(); }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    // Returns 0 or the errno of the refusal. Async-signal-safe in practice: glibc spawns
    // with clone(CLONE_VFORK) and allocates nothing for posix_spawn.
    int Spawn(pid_t* pid) noexcept {
        return ::posix_spawn(pid, file_.c_str(), &actions_, &attr_, argv_.data(), envp_.data());
    }

  private:
    void Prepare(const ProcessStart& start, Standing standing) {
        if (start.workingDirectory) {
            if (int e = ::posix_spawn_file_actions_addchdir_np(&actions_,
                                                               start.workingDirectory->c_str());
                e != 0) {
                ThrowErrno(e, "cannot prepare the start");
            }
        }
        // The program starts with no signal blocked or ignored, whatever this process set.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attr_, &none);
        ::posix_spawnattr_setsigdefault(&attr_, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (standing == Standing::OwnSession) {
            flags |= POSIX_SPAWN_SETSID;
        } else {
            flags |= POSIX_SPAWN_SETPGROUP;
            ::posix_spawnattr_setpgroup(&attr_, 0);
        }
        ::posix_spawnattr_setflags(&attr_, flags);
        if (standing == Standing::OwnSession) {
            // Left alone for as long as it runs, it must not hold this process's streams:
            // a pipe reading the setup's output would stay open until the program ends.
            AddOpen(STDIN_FILENO, O_RDONLY);
            AddOpen(STDOUT_FILENO, O_WRONLY);
            AddOpen(STDERR_FILENO, O_WRONLY);
        }

        argv_.reserve(start.argv.size() + 1);
        for (const std::string& a : start.argv) {
            argv_.push_back(const_cast<char*>(a.c_str()));
        }
        argv_.push_back(nullptr);
        envp_.reserve(start.environment.size() + 1);
        for (const std::string& e : start.environment) {
            envp_.push_back(const_cast<char*>(e.c_str()));
        }
        envp_.push_back(nullptr);
    }

    void AddOpen(int fd, int flags) {
        if (int e = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0);
            e != 0) {
            ThrowErrno(e, "cannot prepare the start");
        }
    }

    void Destroy() noexcept {
        if (!destroyed_) {
            ::posix_spawnattr_destroy(&attr_);
            ::posix_spawn_file_actions_destroy(&actions_);
            destroyed_ = true;
        }
    }

    const std::string& file_;
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    std::vector<char*> argv_;
    std::vector<char*> envp_;
    bool destroyed_ = false;
};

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

// In a forked child: drops every inherited descriptor but the standard streams and the
// two given, so the program inherits only what it would inherit from an exec here.
void CloseAllExcept(int a, int b) noexcept {
    const unsigned lo = static_cast<unsigned>(std::min(a, b));
    const unsigned hi = static_cast<unsigned>(std::max(a, b));
    if (lo > 3) {
        ::close_range(3, lo - 1, 0);
    }
    if (hi > lo + 1) {
        ::close_range(lo + 1, hi - 1, 0);
    }
    ::close_range(hi + 1, ~0U, 0);
}

// Reads one int, or none when the writer went without writing one.
std::optional<int> ReadInt(int fd) {
    int value = 0;
    auto* p = reinterpret_cast<char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        const ssize_t n = ::read(fd, p + got, sizeof value - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return value;
}

// A normal exit gives its status; an end by a signal gives 128 + the signal number, the
// shell's convention, since Linux has no exit code for it.
int ExitCodeOf(int status) noexcept {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 0;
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

constexpr char kDrain = 1;

// What the supervisor reads from the runner's end of the control pipe.
enum class Control { Quiet, Drain, RunnerGone };

Control ReadControl(int fd) noexcept {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) {
            return Control::Drain;
        }
        if (n == 0) {
            return Control::RunnerGone;
        }
        if (errno != EINTR) {
            return Control::Quiet;  // EAGAIN: the runner lives and has not asked
        }
    }
}

struct Installer {
    pid_t pid = 0;
    bool gone = false;  // reaped
    int code = 0;
};

// Reaps every child that has ended; false when no child is left.
bool ReapEnded(Installer& installer) noexcept {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (pid == installer.pid) {
                installer.gone = true;
                installer.code = ExitCodeOf(status);
            }
            continue;
        }
        if (pid == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// The supervisor, in the forked child. Reports the start's errno (0: started) on
// startFd, reaps whatever is reparented to it, and leaves with the installer's exit code
// as soon as the installer has gone, leaving the rest of the tree to init; unless the
// runner has asked it (one byte on controlFd) to stay until the whole tree has gone.
// When the runner dies (controlFd ends), it ends the whole tree and leaves.
[[noreturn]] void Supervise(SpawnPlan& plan, int startFd, int controlFd) noexcept {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &dfl, nullptr);  // an ignored SIGCHLD would hide the children
    // Blocked and read from a descriptor, so that one wait watches both the children and
    // the runner. The installer starts with no signal blocked.
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childEnded, nullptr);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // A group of its own, out of the terminal's reach: Ctrl+C there goes to the setup alone,
    // which cancels the run and ends this tree itself. Otherwise an installer killed by the
    // same keystroke could end first and read as one that failed.
    ::setpgid(0, 0);
    CloseAllExcept(startFd, controlFd);
    const int childEvents = ::signalfd(-1, &childEnded, SFD_CLOEXEC | SFD_NONBLOCK);

    Installer installer;
    const int error = childEvents < 0 ? errno : plan.Spawn(&installer.pid);
    (void)WriteAll(startFd, &error, sizeof error);
    ::close(startFd);
    if (error != 0) {
        ::_exit(0);
    }
    bool drain = false;
    for (;;) {
        if (!ReapEnded(installer)) {
            break;  // no children left
        }
        const Control control = ReadControl(controlFd);
        if (control == Control::RunnerGone) {
            // Nobody is left to end the tree or to hear of the installer; the installer's
            // group, while it is not reaped, still names its own processes only.
            EndOwnDescendants(installer.gone ? 0 : installer.pid);
            break;
        }
        drain = drain || control == Control::Drain;
        if (installer.gone && !drain) {
            break;
        }
        // No time limit: the runner bounds the run, and its death ends this wait too.
        pollfd fds[] = {{childEvents, POLLIN, 0}, {controlFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) > 0 && fds[0].revents != 0) {
            signalfd_siginfo info{};
            while (::read(childEvents, &info, sizeof info) > 0) {
            }
        }
    }
    ::_exit(installer.code);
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

// Waits for the supervisor to leave, for the deadline or for the stop event.
WaitResult WaitForEnd(int pidfd, int stopFd,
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
        pollfd fds[] = {{pidfd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, wait);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno(errno, "waiting for the process failed");
        }
        if (fds[0].revents != 0) {
            return WaitResult::Ended;
        }
        if (fds[1].revents != 0) {
            return WaitResult::Interrupted;
        }
    }
}

}  // namespace

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        entries.emplace_back(*e);
    }
    return entries;
}

ProcessOutcome RunProcessTree(const ProcessStart& start, std::chrono::milliseconds timeout,
                              const std::stop_token& token) {
    SpawnPlan plan(start, Standing::OwnGroup);
    Pipe started = MakePipe(0);
    // This process keeps the reading end too, so a byte written after the supervisor has
    // gone lands in the pipe instead of raising SIGPIPE.
    Pipe control = MakePipe(O_NONBLOCK);

    const pid_t supervisor = ::fork();
    if (supervisor < 0) {
        return ProcessOutcome::Refused(WindowsErrorFromErrno(errno));
    }
    if (supervisor == 0) {
        Supervise(plan, started.write.Get(), control.read.Get());
    }
    started.write.Reset();
    UniqueFd pidfd(PidfdOpen(supervisor));
    const int pidfdError = errno;
    const std::optional<int> startError = ReadInt(started.read.Get());
    if (!startError) {
        Reap(supervisor);
        throw InvalidOperationException("the process did not start");
    }
    if (*startError != 0) {
        Reap(supervisor);
        return ProcessOutcome::Refused(WindowsErrorFromErrno(*startError));
    }
    // The limit counts from here, the moment the process exists.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout != IProcessRunner::kInfinite) {
        deadline = std::chrono::steady_clock::now() + timeout;
    }

    WaitResult result = WaitResult::Interrupted;
    if (pidfd.Valid()) {
        StopEvent stop(token);
        result = WaitForEnd(pidfd.Get(), stop.Fd(), deadline);
    }
    if (result == WaitResult::Interrupted) {
        (void)WriteAll(control.write.Get(), &kDrain, 1);
        EndDescendants(supervisor);
    }
    const int status = Reap(supervisor);
    if (!pidfd.Valid()) {
        ThrowErrno(pidfdError, "cannot wait for the process");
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
    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        ThrowErrno(errno, "cannot start " + start.file);
    }
    if (intermediate == 0) {
        CloseAllExcept(report.write.Get(), report.write.Get());
        pid_t pid = 0;
        const int error = plan.Spawn(&pid);
        (void)WriteAll(report.write.Get(), &error, sizeof error);
        ::_exit(0);
    }
    report.write.Reset();
    const std::optional<int> error = ReadInt(report.read.Get());
    Reap(intermediate);
    if (error && *error != 0) {
        ThrowErrno(*error, "cannot start " + start.file);
    }
}

}  // namespace talvo::platform
