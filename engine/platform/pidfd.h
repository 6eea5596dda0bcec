#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

namespace talvo::platform {

// Direct system calls: glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage,
// so C++ code cannot link against them.
// Either may fail with ENOSYS (before Linux 5.3) or EPERM (under a seccomp policy that
// predates them): an extra where they work, never something a run depends on.
inline int PidfdOpen(pid_t pid) noexcept {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

inline int PidfdSendSignal(int pidfd, int signo) noexcept {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signo, nullptr, 0));
}

}  // namespace talvo::platform
