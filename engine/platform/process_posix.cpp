#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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

#include "platform/process.h"
#include "platform/process_tree.h"
#include "platform/unique_fd.h"
#include "platform/windows_error.h"
#include "platform/write_all.h"
#include "talvo/errors.h"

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
// the thread that forked, and runs execute on pool threads. The runner watches the
// supervisor the same way, through the start-report pipe whose writing end only the
// supervisor keeps, so no kernel feature beyond pipes is needed: process descriptors, where
// the kernel gives them, only let the runner end the tree alongside the supervisor.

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

// Reads one value, or none when the writer went without writing it whole.
template <typename T>
std::optional<T> ReadValue(int fd) {
    T value{};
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

constexpr char kEndTree = 1;

// What the supervisor reads from the runner's end of the control pipe.
enum class Control { Quiet, EndTree, RunnerGone };

Control ReadControl(int fd) noexcept {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) {
            return Control::EndTree;
        }
        if (n == 0) {
            return Control::RunnerGone;
        }
        if (errno != EINTR) {
            return Control::Quiet;  // EAGAIN: the runner lives and has not asked
        }
    }
}

// What the supervisor writes first, in one write of less than PIPE_BUF bytes, so that it
// arrives whole or not at all.
struct StartReport {
    int error = 0;        // 0: started
    pid_t installer = 0;  // also the id of the installer's process group
};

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

// Forks with every signal blocked in the forking thread: a child of this process would
// otherwise run the setup's handlers (which write to the setup's own descriptors) for a
// signal that reaches it before it has put back the defaults or started a program. The
// child runs child(), which never returns; the parent's mask is restored.
template <typename Child>
pid_t ForkWithSignalsBlocked(const Child& child) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        child();
        ::_exit(127);
    }
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return pid;
}

// A fork keeps the setup's handlers, which would run here (writing to the setup's own
// descriptors) and would keep a signal such as TERM from ending the supervisor as it ends
// a program just started. Ignored signals stay ignored, as across an exec.
void RestoreDefaultHandlers() noexcept {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int signo = 1; signo < NSIG; ++signo) {
        struct sigaction current = {};
        if (::sigaction(signo, nullptr, &current) == 0 &&
            ((current.sa_flags & SA_SIGINFO) != 0 ||
             (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))) {
            ::sigaction(signo, &dfl, nullptr);
        }
    }
    ::sigaction(SIGCHLD, &dfl, nullptr);  // an ignored SIGCHLD would hide the children
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    // A runner that died before it read the start report must not kill this process
    // through the write: then nobody would end the installer.
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

// The supervisor, in the forked child, forked with every signal blocked. Reports the
// start on startFd and keeps it open until it leaves; reaps whatever is reparented to it,
// and leaves with the installer's exit code as soon as the installer has gone, leaving the
// rest of the tree to init. When the runner asks (one byte on controlFd) or dies
// (controlFd ends), it ends the whole tree, and leaves once it has gone. It always leaves
// through _exit: an end by a signal is its own death, never the installer's.
[[noreturn]] void Supervise(SpawnPlan& plan, int startFd, int controlFd) noexcept {
    RestoreDefaultHandlers();
    // A group of its own, out of the terminal's reach: Ctrl+C there goes to the setup alone,
    // which cancels the run and ends this tree itself. Otherwise an installer killed by the
    // same keystroke could end first and read as one that failed. What the terminal sent
    // to the setup's group before is dropped (ignoring a pending signal discards it).
    ::setpgid(0, 0);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (const int signo : {SIGINT, SIGQUIT, SIGTSTP, SIGHUP}) {
        struct sigaction kept = {};
        if (::sigaction(signo, &ignore, &kept) == 0) {
            ::sigaction(signo, &kept, nullptr);
        }
    }
    // Blocked and read from a descriptor, so that one wait watches both the children and
    // the runner. The installer starts with no signal blocked.
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    ::sigprocmask(SIG_SETMASK, &childEnded, nullptr);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    CloseAllExcept(startFd, controlFd);
    const int childEvents = ::signalfd(-1, &childEnded, SFD_CLOEXEC | SFD_NONBLOCK);

    Installer installer;
    StartReport report;
    report.error = childEvents < 0 ? errno : plan.Spawn(&installer.pid);
    report.installer = installer.pid;
    (void)WriteAll(startFd, &report, sizeof report);
    if (report.error != 0) {
        ::_exit(0);
    }
    for (;;) {
        if (!ReapEnded(installer)) {
            break;  // no children left
        }
        if (ReadControl(controlFd) != Control::Quiet) {
            // Asked to, or nobody is left to end the tree or to hear of the installer. The
            // installer's group, while it is not reaped, still names its own processes only.
            EndOwnDescendants(installer.gone ? 0 : installer.pid);
            break;
        }
        if (installer.gone) {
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

// Waits for the supervisor to leave (its end of supervisorGone closes), for the deadline
// or for the stop event.
WaitResult WaitForEnd(int supervisorGone, int stopFd,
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
        pollfd fds[] = {{supervisorGone, POLLIN, 0}, {stopFd, POLLIN, 0}};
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

// How long the runner waits for the supervisor between two scans of its own while the tree
// is being ended: the supervisor ends what it finds each time a child of its ends, and a
// tree that forks all the time may still slip past one scan.
constexpr std::chrono::milliseconds kEndingScan(50);

// After the supervisor was asked to end the tree: ends what this side finds too, where
// process descriptors make that safe, until the supervisor has left.
void AwaitEndedTree(pid_t supervisor, int supervisorGone) {
    bool descriptors = true;
    for (;;) {
        if (descriptors) {
            descriptors = KillDescendants(supervisor);
        }
        pollfd fd{supervisorGone, POLLIN, 0};
        const int n = ::poll(&fd, 1, static_cast<int>(kEndingScan.count()));
        if (n > 0) {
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

}  // namespace

ProcessOutcome RunProcessTree(const ProcessStart& start, std::chrono::milliseconds timeout,
                              const std::stop_token& token) {
    SpawnPlan plan(start, Standing::OwnGroup);
    Pipe started = MakePipe(0);
    // This process keeps the reading end too, so a byte written after the supervisor has
    // gone lands in the pipe instead of raising SIGPIPE.
    Pipe control = MakePipe(O_NONBLOCK);

    const pid_t pid =
        ForkWithSignalsBlocked([&] { Supervise(plan, started.write.Get(), control.read.Get()); });
    if (pid < 0) {
        return ProcessOutcome::Refused(WindowsErrorFromErrno(errno));
    }
    started.write.Reset();
    Supervision supervisor(pid, control.write);
    const std::optional<StartReport> report = ReadValue<StartReport>(started.read.Get());
    if (!report) {
        (void)supervisor.Reap();
        throw InvalidOperationException("the process did not start");
    }
    if (report->error != 0) {
        (void)supervisor.Reap();
        return ProcessOutcome::Refused(WindowsErrorFromErrno(report->error));
    }
    // The limit counts from here, the moment the process exists.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout != IProcessRunner::kInfinite) {
        deadline = std::chrono::steady_clock::now() + timeout;
    }

    WaitResult result = WaitResult::Interrupted;
    {
        StopEvent stop(token);
        result = WaitForEnd(started.read.Get(), stop.Fd(), deadline);
    }
    if (result == WaitResult::Interrupted) {
        (void)WriteAll(control.write.Get(), &kEndTree, 1);
        AwaitEndedTree(pid, started.read.Get());
    }
    const int status = supervisor.Reap();
    if (WIFSIGNALED(status)) {
        // Killed from outside (the supervisor itself always leaves through _exit): the
        // installer's tree has lost its subreaper and is ended from here, as far as it
        // can still be found.
        EndOrphanedGroup(report->installer);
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
