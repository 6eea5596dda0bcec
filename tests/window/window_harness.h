#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "recording_module.h"
#include "talvo/log_callback.h"
#include "talvo/setup_outcome.h"
#include "talvo/setup_status.h"
#include "window_flow.h"

namespace talvo::test {

using StatusCallback = std::function<void(const SetupStatus&)>;

// A run scripted by the test: each run takes the next script (the last one repeats).
class ScriptedFlow final : public host::WindowFlow {
  public:
    using Script = std::function<SetupOutcome(const StatusCallback&, std::stop_token)>;

    explicit ScriptedFlow(std::vector<Script> runs) : runs_(std::move(runs)) {}

    SetupOutcome RunAsync(const StatusCallback& onStatus, std::stop_token token) override;
    bool OpenInstalled(const std::string& executable) override;

    std::atomic<int> Started{0};
    std::atomic<int> Ended{0};
    std::atomic<bool> OpenSucceeds{true};
    std::atomic<int> Opens{0};

  private:
    std::vector<Script> runs_;
};

// Lets a scripted run wait for the test, or for its token, whichever comes first.
class Gate {
  public:
    void Open();
    // True when opened, false when the token was cancelled (or the limit passed).
    bool Wait(std::stop_token token, std::chrono::seconds limit = std::chrono::seconds(30));

  private:
    std::mutex lock_;
    std::condition_variable_any changed_;
    bool open_ = false;
};

SetupStatus Status(SetupPhase phase, std::string version = "1.2.3", std::int64_t done = 0,
                   std::int64_t total = 0, int percent = 0, ExitCode code = ExitCode::Success,
                   std::string message = "");
SetupOutcome Succeeded(std::string version = "1.2.3",
                       std::string executable = "/home/user/.local/share/Programs/Talvo/x");

// A small page that speaks the page protocol and reports what it sees: it sends "ready"
// once, answers every status with {"type":"echo","phase":...,"href":...}, sends "close"
// on Escape and "drag" on a press in a grip strip (the top 40 pixels); below the strip are
// a link (to half height), a link with a target (bottom left) and a window.open button
// (bottom right).
std::string StandInPage();

// Runs the window on this thread with the recording module while user acts on another
// thread; returns what SetupWindow::Run returned.
std::optional<SetupOutcome> RunWindow(RecordingModule& module, host::WindowFlow& flow,
                                      const std::function<void()>& user,
                                      std::string page = StandInPage(), LogCallback log = {},
                                      std::stop_token interrupt = {});

// The process's real graphical module (loaded once, from the build tree).
host::GuiModule& RealModule();

// Counts of posts and page messages by a fragment of their JSON.
int CountContaining(const std::vector<std::string>& texts, const std::string& fragment);

}  // namespace talvo::test
