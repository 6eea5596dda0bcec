#pragma once

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace talvo::platform {

// Forks with every signal blocked in the forking thread: a child of this process would
// otherwise run the setup's handlers (which write to the setup's own descriptors) for a
// signal that reaches it before it has put back the defaults or started a program. The
// child runs child(), which must only make async-signal-safe calls and never returns; the
// parent's mask is restored. Returns the child's id, or -1 with errno set.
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

// In a forked child: drops every inherited descriptor but the standard streams and the
// two given, so the program inherits only what it would inherit from an exec here.
inline void CloseAllExcept(int a, int b) noexcept {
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

}  // namespace talvo::platform
