#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "talvo/setup_outcome.h"
#include "talvo/setup_status.h"

namespace talvo::host {

// What the setup window needs of the process's one setup flow. The program binds its
// SetupFlow with FlowBinding; window tests script a run with their own.
class WindowFlow {
  public:
    virtual ~WindowFlow() = default;

    // One run to its end, blocking; called off the window's thread. onStatus may be
    // called from any thread. Every failure inside the run becomes the outcome.
    virtual SetupOutcome RunAsync(const std::function<void(const SetupStatus&)>& onStatus,
                                  std::stop_token token) = 0;
    // Starts the installed application; false when it cannot be started.
    virtual bool OpenInstalled(const std::string& executable) = 0;
};

template <typename Flow>
class FlowBinding final : public WindowFlow {
  public:
    explicit FlowBinding(Flow& flow) : flow_(flow) {}

    SetupOutcome RunAsync(const std::function<void(const SetupStatus&)>& onStatus,
                          std::stop_token token) override {
        return flow_.RunAsync(onStatus, std::move(token));
    }
    bool OpenInstalled(const std::string& executable) override {
        return flow_.OpenInstalled(executable);
    }

  private:
    Flow& flow_;
};

}  // namespace talvo::host
