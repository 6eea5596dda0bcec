/*
 * Lets a test drive the setup window with scripted runs in place of a real installation. RunWindow
 * keeps the window on the calling thread and plays the user on a second one, while a ScriptedFlow
 * answers the window's calls. Scripts and the test meet through atomic counters and Gate, which
 * are made to be used from several threads.
 */
#include "window_harness.h"

#include <thread>

#include "gui_loader.h"
#include "setup_window.h"
#include "talvo/installer_config.h"

namespace talvo::test {

// The old value of Started is the index of this run: with two scripts, runs 0, 1 and 2 take
// scripts 0, 1 and 1. An empty list makes at() throw.
SetupOutcome ScriptedFlow::RunAsync(const StatusCallback& onStatus, std::stop_token token) {
    const int index = Started++;
    // Counting in a destructor covers a script that throws as well as one that returns.
    struct Ending {
        std::atomic<int>& Ended;
        ~Ending() { ++Ended; }
    } ending{Ended};
    const Script& script = runs_.at(std::min<std::size_t>(index, runs_.size() - 1));
    return script(onStatus, std::move(token));
}

bool ScriptedFlow::OpenInstalled(const std::string& /*executable*/) {
    ++Opens;
    return OpenSucceeds.load();
}

// Nothing closes a gate again, so later waits return at once. The lock is released before
// notifying so that a woken waiter need not block on it.
void Gate::Open() {
    {
        std::lock_guard lock(lock_);
        open_ = true;
    }
    changed_.notify_all();
}

// The result is the state of open_ itself, so a gate that is already open gives true even when the
// token is cancelled.
bool Gate::Wait(std::stop_token token, std::chrono::seconds limit) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, token, limit, [&] { return open_; });
}

SetupStatus Status(SetupPhase phase, std::string version, std::int64_t done, std::int64_t total,
                   int percent, ExitCode code, std::string message) {
    return {phase, std::move(version), done, total, percent, code, std::move(message)};
}

SetupOutcome Succeeded(std::string version, std::string executable) {
    return {ExitCode::Success, Status(SetupPhase::Done, std::move(version), 10, 10, 100),
            std::move(executable)};
}

// The script posts "ready" last, when its listeners are in place, so a status sent in reply is not
// missed. The echo of the button carries "opened" instead of "phase", which lets a test tell the
// two apart.
std::string StandInPage() {
    return R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; overflow: hidden; background: #181818; }
#grip { position: absolute; left: 0; top: 0; width: 100%; height: 40px; background: #303030; }
#link { position: absolute; left: 0; top: 40px; width: 100%; height: 100px; background: #204060; }
#target { position: absolute; left: 0; top: 50%; width: 50%; height: 50%; background: #206040; }
#open { position: absolute; left: 50%; top: 50%; width: 50%; height: 50%; background: #604020;
        border: 0; }
</style></head><body>
<div id="grip"></div>
<a id="link" href="http://127.0.0.1:65000/elsewhere"></a>
<a id="target" href="http://127.0.0.1:65000/popup" target="_blank"></a>
<button id="open"></button>
<script>
const host = window.chrome.webview;
document.getElementById("open").addEventListener("click", () => {
  const opened = window.open("http://127.0.0.1:65000/opened");
  host.postMessage({ type: "echo", opened: opened !== null });
});
host.addEventListener("message", (event) =>
  host.postMessage({ type: "echo", phase: event.data.phase, href: location.href }));
document.getElementById("grip").addEventListener("mousedown", (event) => {
  if (event.button === 0) host.postMessage({ type: "drag" });
});
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") host.postMessage({ type: "close" });
});
host.postMessage({ type: "ready" });
</script></body></html>)html";
}

std::optional<SetupOutcome> RunWindow(RecordingModule& module, host::WindowFlow& flow,
                                      const std::function<void()>& user, std::string page,
                                      LogCallback log, std::stop_token interrupt) {
    if (!log) {
        log = [](std::string_view) {};
    }
    // The user starts before the window exists, so it has to wait for the window itself.
    std::thread acting(user);
    std::optional<SetupOutcome> result;
    try {
        result = host::SetupWindow::Run(module, InstallerConfig::Default(), flow, std::move(log),
                                        std::move(page), std::move(interrupt));
    } catch (...) {
        // Destroying a thread that is still joinable would terminate the process, so it is joined
        // before the exception travels on. This blocks until user returns.
        acting.join();
        throw;
    }
    acting.join();
    return result;
}

host::GuiModule& RealModule() {
    // The static runs the lambda once, even with several callers; the path has to be set before
    // Load.
    static host::GuiModule& module = [&]() -> host::GuiModule& {
        host::GuiLoader::UseModulePath(TALVO_GUI_MODULE_PATH);
        return host::GuiLoader::Load();
    }();
    return module;
}

// Counts texts, not occurrences: a text holding the fragment twice adds one.
int CountContaining(const std::vector<std::string>& texts, const std::string& fragment) {
    int count = 0;
    for (const auto& text : texts) {
        count += text.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

}  // namespace talvo::test
