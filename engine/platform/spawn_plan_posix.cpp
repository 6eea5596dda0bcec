/*
 * Turns a ProcessStart into the attributes, file actions and pointer lists that posix_spawn takes,
 * so that Spawn is left with a single call. The constructor initialises the two C objects and then
 * runs Prepare; from there on Destroy releases both, after a failed Prepare as in the destructor.
 * The pointer lists and the file name refer to the strings of the ProcessStart, which must stay
 * unchanged until Spawn has returned.
 */
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/spawn_plan.h"
#include "platform/system_error.h"

namespace talvo::platform {

SpawnPlan::SpawnPlan(const ProcessStart& start, Standing standing) : file_(start.file) {
    if (int e = ::posix_spawn_file_actions_init(&actions_); e != 0) {
        ThrowErrno(e, "cannot prepare the start");
    }
    // If this fails, only the file actions exist yet, so they alone are released, not through
    // Destroy.
    if (int e = ::posix_spawnattr_init(&attr_); e != 0) {
        ::posix_spawn_file_actions_destroy(&actions_);
        ThrowErrno(e, "cannot prepare the start");
    }
    // No destructor runs for an object whose constructor throws, so both C objects are released
    // here.
    try {
        Prepare(start, standing);
    } catch (...) {
        Destroy();
        throw;
    }
}

SpawnPlan::~SpawnPlan() {
    Destroy();
}

int SpawnPlan::Spawn(pid_t* pid) noexcept {
    return ::posix_spawn(pid, file_.c_str(), &actions_, &attr_, argv_.data(), envp_.data());
}

void SpawnPlan::Prepare(const ProcessStart& start, Standing standing) {
    if (start.workingDirectory) {
        if (int e =
                ::posix_spawn_file_actions_addchdir_np(&actions_, start.workingDirectory->c_str());
            e != 0) {
            ThrowErrno(e, "cannot prepare the start");
        }
    }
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
        // Group 0 stands for the child's own id: a child with pid 4310 leads group 4310, and a
        // kill of -4310 reaches that group but not this process.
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
    // posix_spawn finds the end of each list by its null pointer, hence the extra slot reserved.
    argv_.push_back(nullptr);
    envp_.reserve(start.environment.size() + 1);
    for (const std::string& e : start.environment) {
        envp_.push_back(const_cast<char*>(e.c_str()));
    }
    envp_.push_back(nullptr);
}

void SpawnPlan::AddOpen(int fd, int flags) {
    if (int e = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0); e != 0) {
        ThrowErrno(e, "cannot prepare the start");
    }
}

void SpawnPlan::Destroy() noexcept {
    if (!destroyed_) {
        ::posix_spawnattr_destroy(&attr_);
        ::posix_spawn_file_actions_destroy(&actions_);
        destroyed_ = true;
    }
}

}  // namespace talvo::platform
