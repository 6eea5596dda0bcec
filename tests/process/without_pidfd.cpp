// Runs a program as where the kernel gives no process descriptors: a kernel older than
// 5.3, or a container whose seccomp policy predates them. pidfd_open, pidfd_send_signal and
// pidfd_getfd fail with ENOSYS for the program and everything it starts. A preloaded
// library would not do: the engine makes these calls through syscall(2) directly.
//   without_pidfd PROGRAM [ARGUMENTS...]
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iterator>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif

constexpr sock_filter Load(std::size_t offset) {
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(offset));
}

// Goes on with the next instruction when the loaded value is value, else skips it.
constexpr sock_filter IfEqual(unsigned value) {
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1);
}

// The other way round: skips the next instruction when the loaded value is value.
constexpr sock_filter UnlessEqual(unsigned value) {
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0);
}

constexpr sock_filter Return(unsigned action) {
    return BPF_STMT(BPF_RET | BPF_K, action);
}

constexpr unsigned kNoSuchCall = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: without_pidfd PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    sock_filter filter[] = {
        // Another architecture's calls have other numbers: this filter does not know them.
        Load(offsetof(seccomp_data, arch)),
        UnlessEqual(kArch),
        Return(SECCOMP_RET_ALLOW),
        Load(offsetof(seccomp_data, nr)),
        IfEqual(SYS_pidfd_open),
        Return(kNoSuchCall),
        IfEqual(SYS_pidfd_send_signal),
        Return(kNoSuchCall),
        IfEqual(SYS_pidfd_getfd),
        Return(kNoSuchCall),
        Return(SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("without_pidfd: cannot install the filter");
        return 2;
    }
    if (::syscall(SYS_pidfd_open, ::getpid(), 0) != -1 || errno != ENOSYS) {
        std::fputs("without_pidfd: pidfd_open still works\n", stderr);
        return 2;
    }
    ::execvp(argv[1], argv + 1);
    std::perror("without_pidfd: cannot start the program");
    return 127;
}
