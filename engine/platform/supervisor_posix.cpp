#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

#include "platform/forked_child.h"
#include "platform/process_tree.h"
#include "platform/supervisor.h"
#include "platform/write_all.h"

namespace talvo::platform {

namespace {

// Everything here runs in a child forked from a threaded process: async-signal-safe calls
// only, nothing allocated.

// The signals that a person or a program sends to stop a process (pkill, killall, a
// service manager stopping every process of the program): every catchable signal whose
// default action ends a process, but the faults that only the process itself raises (SEGV,
// BUS, ILL, FPE, TRAP, SYS, ABRT) and SIGPIPE, which stays ignored for the report's sake.
// Each makes the supervisor end the tree before it leaves. SIGKILL alone cannot be caught:
// a supervisor killed by it leaves the tree to the runner.
void AddStopSignals(sigset_t& set) noexcept {
    for (const int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                            SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGXCPU, SIGXFSZ}) {
        sigaddset(&set, signo);
    }
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) {
        sigaddset(&set, signo);
    }
}

// A fork keeps the setup's handlers, which would run here (writing to the setup's own
// descriptors). Ignored signals stay ignored, as across an exec: a hangup that the
// setup's starter chose to ignore (nohup) does not stop the tree either.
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
    // A runner that died before it read a report must not kill this process through the
    // write: then nobody would end the installer.
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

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

// Takes every pending signal from the descriptor; returns the last stop signal among them,
// or 0 when only children ended.
int TakeSignals(int events) noexcept {
    int stop = 0;
    signalfd_siginfo info{};
    while (::read(events, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGCHLD) {
            stop = static_cast<int>(info.ssi_signo);
        }
    }
    return stop;
}

class Supervisor final {
  public:
    explicit Supervisor(int reportFd) noexcept : reportFd_(reportFd) {}

    void Report(SupervisorReport::Kind kind, int value, int user = 0) const noexcept {
        const SupervisorReport report{kind, value, user};
        (void)WriteAll(reportFd_, &report, sizeof report);
    }

    // Returns 0 or the errno of the refused start.
    int Start(SpawnPlan& plan) noexcept { return plan.Spawn(&installer_); }
    [[nodiscard]] pid_t Installer() const noexcept { return installer_; }
    [[nodiscard]] bool InstallerGone() const noexcept { return installerGone_; }
    [[nodiscard]] int InstallerCode() const noexcept { return installerCode_; }

    // Reaps every child that has ended, after waiting for one to end when block is set;
    // false when no child is left. The installer is reported before it is reaped, so that
    // the runner never takes its group id for the installer's once it may be reused.
    bool ReapEnded(bool block) noexcept {
        int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, options) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;  // ECHILD: no child left
            }
            if (info.si_pid == 0) {
                return true;
            }
            const bool installer = info.si_pid == installer_;
            if (installer) {
                Report(SupervisorReport::Kind::InstallerReaped, installer_);
            }
            int status = 0;
            while (::waitpid(info.si_pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (installer) {
                installerGone_ = true;
                installerCode_ = ExitCodeOf(status);
            }
            options |= WNOHANG;
        }
    }

    // Kills every process of the tree that may be killed and waits for each of them; a
    // process that refuses is reported once and left to run. Returns early, leaving the
    // rest, only when the process list cannot be read.
    void EndTree() noexcept {
        // The installer's group, while it is not reaped, still names its own processes only.
        if (!installerGone_) {
            ::kill(-installer_, SIGKILL);
        }
        // Each child that goes hands its own children to this process, the subreaper,
        // before it can be reaped, so after every reap the next scan finds them.
        for (;;) {
            const ChildScan scan = KillOwnChildren(refused_);
            for (; reported_ < refused_.Size(); ++reported_) {
                Report(SupervisorReport::Kind::Refused, refused_[reported_].pid,
                       static_cast<int>(refused_[reported_].user));
            }
            if (!scan.listed || scan.ending == 0 || !ReapEnded(true)) {
                return;
            }
        }
    }

  private:
    int reportFd_;
    pid_t installer_ = 0;
    bool installerGone_ = false;
    int installerCode_ = 0;
    RefusalSet refused_;
    std::size_t reported_ = 0;
};

}  // namespace

void Supervise(SpawnPlan& plan, int reportFd, int controlFd) noexcept {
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
    // Blocked and read from a descriptor, so that one wait watches the children, the stop
    // signals and the runner. The installer starts with no signal blocked.
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    AddStopSignals(watched);
    ::sigprocmask(SIG_SETMASK, &watched, nullptr);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    CloseAllExcept(reportFd, controlFd);
    const int events = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);

    Supervisor supervisor(reportFd);
    const int error = events < 0 ? errno : supervisor.Start(plan);
    if (error != 0) {
        supervisor.Report(SupervisorReport::Kind::StartRefused, error);
        ::_exit(0);
    }
    supervisor.Report(SupervisorReport::Kind::Started, supervisor.Installer());
    for (;;) {
        if (const int stop = TakeSignals(events); stop != 0) {
            supervisor.EndTree();
            supervisor.Report(SupervisorReport::Kind::Stopped, stop);
            ::_exit(128 + stop);
        }
        if (!supervisor.ReapEnded(false)) {
            break;  // no children left
        }
        if (ReadControl(controlFd) != Control::Quiet) {
            // Asked to, or nobody is left to end the tree or to hear of the installer.
            supervisor.EndTree();
            break;
        }
        if (supervisor.InstallerGone()) {
            break;
        }
        // No time limit: the runner bounds the run, and its death ends this wait too.
        pollfd fds[] = {{events, POLLIN, 0}, {controlFd, POLLIN, 0}};
        (void)::poll(fds, 2, -1);
    }
    ::_exit(supervisor.InstallerCode());
}

}  // namespace talvo::platform
