#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "interruption.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace talvo::host {
namespace {

// The handler may only touch async-signal-safe things: one write to this pipe.
std::atomic<int> gSignalPipe{-1};

void OnSignal(int signal) {
    const int saved = errno;
    const int fd = gSignalPipe.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        (void)!write(fd, &byte, 1);
    }
    errno = saved;
}

struct Handled {
    int signal;
    // Runs once, then the signal's default action ends the process: a user who presses
    // Ctrl+C again means it.
    bool once;
    // Left ignored when the starter ignores it: that run was meant not to hear it.
    bool keepIgnored;
};

// SIGINT: a shell starts a script's background jobs with it ignored, so that a Ctrl+C
// meant for the script does not reach them. SIGHUP: the terminal of a headless run was
// closed, which would otherwise leave the work folder behind; the shell and the kernel each
// send one when a terminal goes away, so a hangup never ends the process by itself, and
// nohup ignores it for a run meant to outlive its terminal.
constexpr std::array kHandled{Handled{SIGINT, true, true}, Handled{SIGTERM, true, false},
                              Handled{SIGHUP, false, true}};

std::array<platform::UniqueFd, 2> MakePipe() {
    std::array<int, 2> fds{-1, -1};
    if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        platform::ThrowErrno(errno, "cannot create the interruption pipes");
    }
    return {platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
}

void InstallHandlers() {
    sigset_t installed;
    sigemptyset(&installed);
    for (const Handled& handled : kHandled) {
        struct sigaction previous {};
        sigaction(handled.signal, nullptr, &previous);
        if (handled.keepIgnored && previous.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | (handled.once ? SA_RESETHAND : 0);
        sigaction(handled.signal, &action, nullptr);
        sigaddset(&installed, handled.signal);
    }
    // Only once their handlers are in place: one that the starter sent while it blocked it
    // then cancels the run rather than ending the process. Threads started later inherit
    // this mask.
    pthread_sigmask(SIG_UNBLOCK, &installed, nullptr);
}

}  // namespace

struct Interruption::State {
    std::array<platform::UniqueFd, 2> signalPipe;
    std::array<platform::UniqueFd, 2> wakePipe;
    std::jthread watcher;

    explicit State(const std::stop_source& source) : signalPipe(MakePipe()), wakePipe(MakePipe()) {
        const int signalFd = signalPipe[0].Get();
        const int wakeFd = wakePipe[0].Get();
        try {
            watcher = std::jthread([signalFd, wakeFd, source](std::stop_token stop) mutable {
                std::array<pollfd, 2> fds{pollfd{signalFd, POLLIN, 0}, pollfd{wakeFd, POLLIN, 0}};
                while (!stop.stop_requested()) {
                    // No time limit: the destructor wakes this wait through the wake pipe.
                    if (poll(fds.data(), fds.size(), -1) < 0) {
                        if (errno == EINTR) {
                            continue;
                        }
                        return;
                    }
                    if ((fds[1].revents & POLLIN) != 0) {
                        return;
                    }
                    unsigned char byte = 0;
                    if ((fds[0].revents & POLLIN) != 0 && read(signalFd, &byte, 1) == 1) {
                        source.request_stop();
                    }
                }
            });
        } catch (const std::system_error& error) {
            platform::ThrowErrno(error.code().value(), "cannot start the interruption's thread");
        }
    }

    ~State() {
        // Both ends of the signal pipe stay open for the life of the process: a handler
        // running on another thread may still hold the writing end's number, which must
        // neither name a descriptor opened later nor, with no reader left, raise SIGPIPE in a
        // process whose outcome is settled.
        (void)signalPipe[0].Release();
        (void)signalPipe[1].Release();
    }

    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Interruption::Interruption() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGCHLD, &standard, nullptr);
    try {
        state_ = std::make_unique<State>(source_);
    } catch (const std::exception&) {
        // What State had opened is closed again, so the descriptors are free for the log
        // and the result file that report this.
        failure_ = std::current_exception();
        return;
    }
    gSignalPipe.store(state_->signalPipe[1].Get());
    InstallHandlers();
}

Interruption::~Interruption() {
    if (!state_) {
        return;
    }
    // The handlers stay: restoring the defaults here would let a late signal kill a
    // process whose outcome, result file and clean-up are already settled.
    gSignalPipe.store(-1);
    state_->watcher.request_stop();
    const unsigned char byte = 0;
    (void)!write(state_->wakePipe[1].Get(), &byte, 1);
    state_->watcher.join();
}

std::stop_token Interruption::Token() const noexcept {
    return source_.get_token();
}

std::exception_ptr Interruption::Failure() const noexcept {
    return failure_;
}

}  // namespace talvo::host
