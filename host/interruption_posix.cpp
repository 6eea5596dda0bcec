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

// SIGHUP: the terminal of a headless run was closed, which would otherwise leave the work
// folder behind.
constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP};

}  // namespace

struct Interruption::State {
    std::array<int, 2> signalPipe{-1, -1};
    std::array<int, 2> wakePipe{-1, -1};
    std::array<struct sigaction, kSignals.size()> previous{};
    std::jthread watcher;

    ~State() {
        for (int fd : {signalPipe[0], signalPipe[1], wakePipe[0], wakePipe[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};

Interruption::Interruption(const std::stop_source& source) : state_(std::make_unique<State>()) {
    if (pipe2(state_->signalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0 ||
        pipe2(state_->wakePipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create the interruption pipes");
    }
    gSignalPipe.store(state_->signalPipe[1]);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND: the handler runs once; the next signal takes the default action
        // and ends the process at once.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        sigaction(kSignals[i], nullptr, &state_->previous[i]);
        // A hangup that the starter chose to ignore (nohup) stays ignored: that run was
        // meant to outlive its terminal.
        if (kSignals[i] == SIGHUP && state_->previous[i].sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(kSignals[i], &action, nullptr);
    }
    const int signalFd = state_->signalPipe[0];
    const int wakeFd = state_->wakePipe[0];
    state_->watcher = std::jthread([signalFd, wakeFd, source](std::stop_token stop) {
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
                std::stop_source(source).request_stop();
            }
        }
    });
}

Interruption::~Interruption() {
    state_->watcher.request_stop();
    const unsigned char byte = 0;
    (void)!write(state_->wakePipe[1], &byte, 1);
    state_->watcher.join();
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        sigaction(kSignals[i], &state_->previous[i], nullptr);
    }
    gSignalPipe.store(-1);
}

}  // namespace talvo::host
