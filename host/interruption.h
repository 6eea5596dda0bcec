#pragma once

#include <memory>
#include <stop_token>

namespace talvo::host {

// Turns Ctrl+C, SIGTERM and a hangup (unless ignored at start, as nohup does) into a
// cancellation, so that an interrupted run still finishes, writes its result and removes
// its work folder. The first signal requests a stop on the given source (from a watcher
// thread); a second signal ends the process at once with the signal's default action. Handlers are
// restored on destruction. One instance at a time.
class Interruption {
  public:
    explicit Interruption(const std::stop_source& source);
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace talvo::host
