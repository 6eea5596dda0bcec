#pragma once

#include <exception>
#include <memory>
#include <stop_token>

namespace talvo::host {

// Turns Ctrl+C, SIGTERM and a hangup into a stop request on Token(), so that an interrupted
// run still finishes, writes its result and removes its work folder. A Ctrl+C or a hangup
// that the starter ignores (a shell's background job, nohup) stays ignored; a signal it
// handles is unblocked, whatever mask the starter left. A second Ctrl+C or SIGTERM ends the
// process at once with the signal's default action; hangups, however many follow (a closing
// terminal sends several), count as one. Made first thing in main: the handlers stay in
// place until the process exits, so that a signal after the run's outcome is decided changes
// nothing. One instance per process.
class Interruption {
  public:
    // Also puts SIGCHLD back to its default action, which the starter may have left
    // ignored: the kernel would then reap the program's children before it could wait for
    // them. A failure to listen (no descriptor, no thread) is kept for Failure(), with
    // nothing left open and no handler installed.
    Interruption();
    // Stops listening; a signal from then on is taken and dropped.
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    [[nodiscard]] std::stop_token Token() const noexcept;

    // Why it could not listen, or null: then Token() is never stopped.
    [[nodiscard]] std::exception_ptr Failure() const noexcept;

  private:
    struct State;
    std::stop_source source_;
    std::exception_ptr failure_;
    std::unique_ptr<State> state_;
};

}  // namespace talvo::host
