#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "interruption.h"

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
};

// SIGHUP: the terminal of a headless run was closed, which would otherwise leave the work
// folder behind. The shell and the kernel each send one when a terminal goes away, so a
// hangup never ends the process by itself.
constexpr std::array kHandled{Handled{SIGINT, true}, Handled{SIGTERM, true},
                              Handled{SIGHUP, false}};

}  // namespace

struct Interruption::State {
    std::stop_source source;
    std::array<int, 2> signalPipe{-1, -1};
    std::array<int, 2> wakePipe{-1, -1};
    std::jthread watcher;

    ~State() {
        // The signal pipe's writing end stays open: a handler running on another thread
        // may still hold its number, which must not name a descriptor opened later.
        for (int fd : {signalPipe[0], wakePipe[0], wakePipe[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};

Interruption::Interruption() : state_(std::make_unique<State>()) {
    if (pipe2(state_->signalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0 ||
        pipe2(state_->wakePipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create the interruption pipes");
    }
    gSignalPipe.store(state_->signalPipe[1]);
    for (const Handled& handled : kHandled) {
        struct sigaction previous {};
        sigaction(handled.signal, nullptr, &previous);
        // A hangup that the starter chose to ignore (nohup) stays ignored: that run was
        // meant to outlive its terminal.
        if (handled.signal == SIGHUP && previous.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | (handled.once ? SA_RESETHAND : 0);
        sigaction(handled.signal, &action, nullptr);
    }
    const int signalFd = state_->signalPipe[0];
    const int wakeFd = state_->wakePipe[0];
    state_->watcher =
        std::jthread([signalFd, wakeFd, source = state_->source](std::stop_token stop) mutable {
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
}

Interruption::~Interruption() {
    // The handlers stay: restoring the defaults here would let a late signal kill a
    // process whose outcome, result file and clean-up are already settled.
    gSignalPipe.store(-1);
    state_->watcher.request_stop();
    const unsigned char byte = 0;
    (void)!write(state_->wakePipe[1], &byte, 1);
    state_->watcher.join();
}

std::stop_token Interruption::Token() const noexcept {
    return state_->source.get_token();
}

}  // namespace talvo::host
