#pragma once

#include <sys/wait.h>

#include <cstdint>

#include "platform/spawn_plan.h"

namespace talvo::platform {

// How the installer's tree is found again when it has to be ended: each run forks a small
// supervisor that marks itself child subreaper (PR_SET_CHILD_SUBREAPER) and starts the
// installer. A descendant that leaves its process group or session, or whose parent dies,
// is then reparented to the supervisor instead of init, so "every descendant of the
// supervisor" is the whole tree. The flag is per process; setting it on the setup instead
// would make every orphan of every program it ever started (the opened application's
// among them) a child that nobody reaps, and would mix the trees of runs. A cgroup would
// need a delegated hierarchy, which a desktop session does not promise.
//
// The supervisor watches the runner through a control pipe whose writing end only the
// runner's process holds, so when that process dies, however abruptly, the pipe ends and
// the supervisor ends the tree itself. A parent-death signal would not do: it follows the
// thread that forked, and runs execute on pool threads. The runner watches the supervisor
// through the report pipe, whose writing end only the supervisor keeps.

// What the supervisor tells the runner on the report pipe, in the order it happens, each
// in one write of less than PIPE_BUF bytes so that it arrives whole or not at all. The pipe
// ends when the supervisor leaves.
struct SupervisorReport {
    enum class Kind : std::int32_t {
        Started,          // value: the installer's id, also the id of its process group
        StartRefused,     // value: the errno of the refused start; the supervisor leaves
        InstallerReaped,  // sent just before the installer is reaped: from then on its group
                          // id may be reused, and nothing may signal it any more
        Refused,          // value: a process that refused the kill; user: its owner
        Stopped,          // value: the signal on which the supervisor ended the tree; it
                          // then leaves
    };
    Kind kind;
    std::int32_t value;
    std::int32_t user;
};

// Asks the supervisor, written on the control pipe, to end the tree and leave.
inline constexpr char kEndTree = 1;

// The installer's exit code from its wait status: a normal exit gives its status; an end
// by a signal gives 128 + the signal number, the shell's convention, since Linux has no
// exit code for it.
[[nodiscard]] inline int ExitCodeOf(int status) noexcept {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 0;
}

// The supervisor, in the forked child, forked with every signal blocked: starts the
// program of plan, reports on reportFd and keeps it open until it leaves. It reaps
// whatever is reparented to it and leaves with the installer's exit code as soon as the
// installer has gone, leaving the rest of the tree to init. It ends the whole tree, and
// leaves once every process of it that may be ended has gone, when the runner asks (one
// kEndTree byte on controlFd), when the runner dies (controlFd ends), and on any signal
// sent to stop it (then reporting Stopped). It always leaves through _exit: an end by a
// signal (only SIGKILL can do that) is its own death, never the installer's.
[[noreturn]] void Supervise(SpawnPlan& plan, int reportFd, int controlFd) noexcept;

}  // namespace talvo::platform
