/*
 * Runs the setup window from creation to clean-up and connects the page in its web view to the
 * installation flow. The web view starts in asynchronous steps: environment, controller, then
 * settings, handlers and the page. The page's "ready" or "retry" message starts a run on a worker
 * thread, which queues its statuses and outcome to the window's thread; there they update
 * LastStatus, Outcome and Running and are posted back to the page. Since those fields are touched
 * only on the window's thread, they need no lock. At the end the workers are joined before the web
 * view and the window are torn down.
 */
#include "setup_window.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "gui_loader.h"
#include "page_message.h"
#include "resources.h"
#include "talvo/errors.h"
#include "talvo/exit_code.h"
#include "talvo/setup_json.h"

namespace talvo::host {
namespace {

// Seeds LastStatus, so a window closed before the first status still has one from which Result can
// build its Cancelled outcome.
SetupStatus InitialStatus() {
    return {SetupPhase::Checking, "", 0, 0, 0, ExitCode::Success, ""};
}

// A size that is not compiled in is skipped. The views stay valid after the return because
// resource bytes live as long as the program.
std::vector<std::string_view> IconImages() {
    std::vector<std::string_view> images;
    for (const char* name : {"talvo-16.png", "talvo-24.png", "talvo-32.png", "talvo-48.png",
                             "talvo-64.png", "talvo-128.png", "talvo-256.png"}) {
        if (const auto image = FindResource(name)) {
            images.push_back(*image);
        }
    }
    return images;
}

// Rethrowing is the only way to look inside an exception_ptr. The catch-all covers thrown objects
// that do not derive from std::exception, so no exception leaves through the rethrow unnamed.
std::string Describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return std::string(TypeNameOf(caught)) + " " + caught.what();
    } catch (...) {
        return "Exception unknown error";
    }
}

}  // namespace

// The view's three event registrations; Dispose removes the handlers.
struct SetupWindow::ViewEvents {
    // Shared ownership keeps the view alive until its handlers have been removed.
    std::shared_ptr<WebView> View;
    EventToken NavigationStarting = 0;
    EventToken NewWindowRequested = 0;
    EventToken WebMessageReceived = 0;

    void Dispose() {
        View->RemoveNavigationStarting(NavigationStarting);
        View->RemoveNewWindowRequested(NewWindowRequested);
        View->RemoveWebMessageReceived(WebMessageReceived);
    }
};

std::optional<SetupOutcome> SetupWindow::Run(const InstallerConfig& config, WindowFlow& flow,
                                             LogCallback log, std::string page,
                                             std::stop_token interrupt) {
    return Run(GuiLoader::Load(), config, flow, std::move(log), std::move(page),
               std::move(interrupt));
}

std::optional<SetupOutcome> SetupWindow::Run(GuiModule& module, const InstallerConfig& config,
                                             WindowFlow& flow, LogCallback log, std::string page,
                                             std::stop_token interrupt) {
    const std::unique_ptr<WindowApplication> app = module.CreateApplication();
    SetupWindow window(module, *app, config, flow, std::move(log), std::move(page));
    // Multiplying before dividing keeps fractional scales: at 144 dpi the client area becomes 440
    // * 144 / 96 = 660 by 280 * 144 / 96 = 420.
    const WindowDpi dpi = window.native_->Dpi();
    window.native_->ResizeClient({.Width = kClientSizeAt96Dpi.Width * dpi.X / 96,
                                  .Height = kClientSizeAt96Dpi.Height * dpi.Y / 96});
    window.native_->CenterOnWorkArea();
    window.ApplyFrame();
    window.native_->ShowAndRaise();
    // May run on any thread, so it only queues the close; gone before the window is.
    NativeWindow* native = window.native_.get();
    // Optional so that it can be destroyed before the window: its destructor waits for a callback
    // running on another thread. If the stop was requested earlier, the callback runs right here
    // and the close is queued before the loop starts.
    std::optional<std::stop_callback<std::function<void()>>> interrupted;
    interrupted.emplace(std::move(interrupt),
                        [native] { native->Invoke([native] { native->Close(); }); });
    window.InitializeWebView();
    app->Run();
    interrupted.reset();
    // The flow is disposed as soon as this returns: a run cancelled by the close must
    // have observed its cancellation first.
    window.JoinWorkers();
    std::optional<SetupOutcome> result = window.Result();
    window.Dispose(true);
    module.Runtime().DeleteLeftovers();
    return result;
}

// Only these two exception types mean "not available"; others reach the caller. A module that
// loads but reports no browser version also gives false.
bool SetupWindow::IsRuntimeAvailable(const LogCallback& log) {
    try {
        GuiModule& module = GuiLoader::Load();
        const std::optional<std::string> version = module.Runtime().BrowserVersion();
        log("WebView2 runtime " + version.value_or("not found"));
        return version.has_value();
    } catch (const IOException& error) {
        log("WebView2 unavailable: " + std::string(TypeNameOf(error)));
    } catch (const InvalidOperationException& error) {
        log("WebView2 unavailable: " + std::string(TypeNameOf(error)));
    }
    return false;
}

SetupWindow::SetupWindow(GuiModule& module, WindowApplication& app, const InstallerConfig& config,
                         WindowFlow& flow, LogCallback log, std::string page)
    : module_(module),
      Config(config),
      Flow(flow),
      Log(std::move(log)),
      Page(std::move(page)),
      LastStatus(InitialStatus()) {
    // Created in the body, once the other members are initialised, because the native window
    // receives *this as its event handler.
    native_ = app.CreateWindow({.Title = config.ProductName + " Setup", .IconImages = IconImages()},
                               *this);
}

// After a normal Run both calls find nothing left to do. They matter when an exception leaves Run
// early, as destroying the members under a running worker would leave it with a dangling window.
SetupWindow::~SetupWindow() {
    JoinWorkers();
    Dispose(true);
}

// Both conditions are needed: LastStatus keeps its phase after a run ends, and a run that is still
// in another phase, such as Checking, may be cancelled by a close.
bool SetupWindow::IsBusy() const {
    const SetupPhase phase = LastStatus.Phase();
    return Running && (phase == SetupPhase::Verifying || phase == SetupPhase::Installing);
}

void SetupWindow::ApplyFrame() {
    // The region is the fallback for systems that do not round the corners themselves. It has a
    // fixed size, so it is computed from the client area after the resize in Run.
    if (!native_->RequestRoundCorners()) {
        const ClientRect client = native_->ClientRectangle();
        const int width = std::abs(client.Right - client.Left);
        const int height = std::abs(client.Bottom - client.Top);
        // Division first: 144 dpi keeps 24, only whole multiples of 96 grow the corners.
        const int ellipse = (native_->Dpi().X / 96) * 24;
        native_->SetRoundRectRegion({.Left = 0, .Top = 0, .Right = width + 1, .Bottom = height + 1},
                                    ellipse, ellipse);
    }
    native_->ExtendFrameIntoClientArea();
}

// A refused close leaves the run untouched. An allowed one cancels it, and for good: Cancellation
// is not replaced, so a later run would start with its token already stopped.
CloseDecision SetupWindow::OnClosing() {
    if (IsBusy()) {
        return CloseDecision::Refuse;
    }
    Cancellation.request_stop();
    return CloseDecision::Allow;
}

void SetupWindow::OnResized(ResizeKind /*kind*/, PixelSize /*size*/) {
    // There is no controller until OnControllerCreated, which sets the first bounds itself.
    if (Controller) {
        Controller->SetBounds(native_->ClientRectangle());
    }
}

void SetupWindow::OnDestroyed() {
    Dispose(true);
}

void SetupWindow::OnActionFailed(const std::exception_ptr& error) noexcept {
    Log("window action failed: " + Describe(error));
}

// Reached from OnDestroyed, Run and the destructor, whichever comes first. The flag is set before
// any work, so a nested call during the teardown returns at once.
void SetupWindow::Dispose(bool disposing) {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    if (disposing) {
        // Handlers go first, while the view still exists, because two of them capture this.
        // Controller is moved out before Close, so a resize arriving meanwhile finds it null.
        if (Events) {
            Events->Dispose();
            Events.reset();
        }
        Core.reset();
        if (std::unique_ptr<WebViewController> controller = std::move(Controller)) {
            controller->Close();
        }
        environment_.reset();
    }
    // Pending environment or controller completions hold only a weak pointer to this and do
    // nothing from here on.
    alive_.reset();
}

void SetupWindow::JoinWorkers() {
    // Nothing a run still does can reach a window that is gone; cancel it in case the
    // window went without a close (the fatal-error path).
    Cancellation.request_stop();
    if (closer_.joinable()) {
        // Wakes the delayed close, which could otherwise hold the join for up to eight seconds.
        closer_.request_stop();
        closer_.join();
    }
    if (run_.joinable()) {
        run_.join();
    }
}

// None needs a failed web view with no run and no outcome. Without an outcome, the last status is
// copied with only its exit code changed: closing at 40 percent reports that phase and 40 percent
// with Cancelled.
std::optional<SetupOutcome> SetupWindow::Result() const {
    if (WebViewFailed && !Running && !Outcome) {
        return std::nullopt;
    }
    if (Outcome) {
        return Outcome;
    }
    const SetupStatus& last = LastStatus;
    return SetupOutcome(
        ExitCode::Cancelled,
        SetupStatus(last.Phase(), last.Version(), last.DoneBytes(), last.TotalBytes(),
                    last.Percent(), ExitCode::Cancelled, last.Message()));
}

// --- The web view -----------------------------------------------------------------------

void SetupWindow::InitializeWebView() {
    // The completions capture this weak pointer instead of this, since they can arrive after the
    // window is gone.
    std::weak_ptr<SetupWindow*> alive = alive_;
    try {
        PrepareUserDataFolder();
        module_.Runtime().CreateEnvironment(
            UserDataFolder(), [alive](const std::exception_ptr& error,
                                      std::unique_ptr<WebViewEnvironment> environment) {
                if (auto window = alive.lock()) {
                    (*window)->OnEnvironmentCreated(error, std::move(environment));
                }
            });
    } catch (const std::exception&) {
        FailWebView(std::current_exception());
    }
}

void SetupWindow::OnEnvironmentCreated(const std::exception_ptr& error,
                                       std::unique_ptr<WebViewEnvironment> environment) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
        if (!environment) {
            throw InvalidOperationException("no WebView2 environment");
        }
        // Held until the controller's completion has run; OnControllerCreated releases it on
        // success and failure alike.
        environment_ = std::move(environment);
        std::weak_ptr<SetupWindow*> alive = alive_;
        environment_->CreateController(
            *native_, [alive](const std::exception_ptr& failed,
                              std::unique_ptr<WebViewController> controller) {
                if (auto window = alive.lock()) {
                    (*window)->OnControllerCreated(failed, std::move(controller));
                }
            });
    } catch (const std::exception&) {
        environment_.reset();
        FailWebView(std::current_exception());
    }
}

void SetupWindow::OnControllerCreated(const std::exception_ptr& error,
                                      std::unique_ptr<WebViewController> controller) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
        if (!controller) {
            throw InvalidOperationException("no WebView2 controller");
        }
        // Stored before the remaining checks, so that if one of them throws, Dispose still closes
        // the controller.
        Controller = std::move(controller);
        Controller->SetBounds(native_->ClientRectangle());
        if (Controller->OffersDefaultBackgroundColor()) {
            Controller->SetDefaultBackgroundColor(kBackground);
        }
        Core = Controller->CoreWebView();
        if (!Core) {
            throw InvalidOperationException("no WebView2 core");
        }
        WebViewSettings* settings = Core->Settings();
        if (settings == nullptr) {
            throw InvalidOperationException("no WebView2 settings");
        }
        struct Switch {
            WebViewSetting Setting;
            SettingsInterface Needs;
        };
        static constexpr Switch kSwitchedOff[] = {
            {WebViewSetting::AreDevToolsEnabled, SettingsInterface::Settings},
            {WebViewSetting::AreDefaultContextMenusEnabled, SettingsInterface::Settings},
            {WebViewSetting::IsStatusBarEnabled, SettingsInterface::Settings},
            {WebViewSetting::IsZoomControlEnabled, SettingsInterface::Settings},
            {WebViewSetting::AreBrowserAcceleratorKeysEnabled, SettingsInterface::Settings3},
            {WebViewSetting::IsGeneralAutofillEnabled, SettingsInterface::Settings4},
            {WebViewSetting::IsPasswordAutosaveEnabled, SettingsInterface::Settings4},
            {WebViewSetting::IsBuiltInErrorPageEnabled, SettingsInterface::Settings},
            {WebViewSetting::AreHostObjectsAllowed, SettingsInterface::Settings},
        };
        // A settings interface that the installed runtime does not offer is skipped, so an older
        // runtime keeps that one default instead of failing the start.
        for (const Switch& entry : kSwitchedOff) {
            if (settings->Offers(entry.Needs)) {
                settings->SwitchOff(entry.Setting);
            }
        }
        auto events = std::make_unique<ViewEvents>();
        events->View = Core;
        events->NavigationStarting = Core->AddNavigationStarting(
            [this](NavigationStartingArgs& args) { OnNavigationStarting(args); });
        events->NewWindowRequested =
            Core->AddNewWindowRequested(&SetupWindow::OnNewWindowRequested);
        events->WebMessageReceived = Core->AddWebMessageReceived(
            [this](WebMessageReceivedArgs& args) { OnWebMessageReceived(args); });
        Events = std::move(events);
        // Comes after the registrations, so the page's own navigation is the first one
        // OnNavigationStarting sees and its "ready" message finds a handler.
        Core->NavigateToString(Page);
    } catch (const std::exception&) {
        FailWebView(std::current_exception());
    }
    environment_.reset();
}

void SetupWindow::FailWebView(const std::exception_ptr& error) {
    Log("WebView2 failed to start: " + Describe(error));
    // Set before the close, so that Result returns none once the loop ends and the caller can run
    // without a window.
    WebViewFailed = true;
    native_->Close();
}

void SetupWindow::OnNavigationStarting(NavigationStartingArgs& args) {
    // The first navigation is the page passed to NavigateToString; each later one is cancelled,
    // which keeps the view on that page.
    if (Navigated) {
        args.Cancel = true;
    }
    Navigated = true;
}

void SetupWindow::OnNewWindowRequested(NewWindowRequestedArgs& args) {
    // Marked as handled with no window supplied, the request opens nothing.
    args.Handled = true;
}

void SetupWindow::OnWebMessageReceived(WebMessageReceivedArgs& args) {
    OnPageMessage(args.WebMessageAsJson);
}

// --- Page messages and runs -------------------------------------------------------------

void SetupWindow::OnPageMessage(const std::optional<std::string>& text) {
    const std::optional<std::string> type = PageMessageType(text);
    if (!type) {
        return;
    }
    if (*type == "ready") {
        PageReady = true;
        // A "ready" during a run must not start a second one; the page only gets the latest status
        // to catch up.
        if (Running) {
            PostStatus(LastStatus);
        } else {
            Start();
        }
    } else if (*type == "retry") {
        // Start joins the previous thread, so calling it during a run would block the window's
        // thread until that run ended.
        if (!Running) {
            Start();
        }
    } else if (*type == "open") {
        // Opening stays set after a successful open, so repeated clicks neither launch the program
        // twice nor replace closer_.
        if (!Outcome || !Outcome->InstalledExecutable() || Opening) {
            return;
        }
        const std::string executable = *Outcome->InstalledExecutable();
        if (Flow.OpenInstalled(executable)) {
            Opening = true;
            closer_ =
                std::jthread([this](std::stop_token stop) { CloseAfterOpen(std::move(stop)); });
        } else {
            // Sent to the page only: LastStatus and Outcome keep the successful run, so "open" can
            // be tried again and Run still returns that outcome.
            const SetupStatus& last = LastStatus;
            PostStatus(SetupStatus(
                SetupPhase::Failed, last.Version(), last.DoneBytes(), last.TotalBytes(),
                last.Percent(), ExitCode::InstallFailed,
                Config.ProductName + " could not be started. Open it from the Start menu."));
        }
    } else if (*type == "close") {
        native_->Close();
    } else if (*type == "drag") {
        native_->BeginCaptionDrag();
    }
}

void SetupWindow::Start() {
    Running = true;
    // Dropped so that a close during a retry reports Cancelled, not the earlier run's outcome.
    Outcome.reset();
    // The previous run has queued its outcome and is at most returning.
    if (run_.joinable()) {
        run_.join();
    }
    // The lambda takes the window's token, not the thread's own, so Cancellation is what stops a
    // run.
    run_ = std::jthread([this, token = Cancellation.get_token()] { RunFlow(token); });
}

void SetupWindow::RunFlow(std::stop_token token) {
    try {
        // Statuses are queued while this call runs and the outcome after it returns, so the
        // outcome is applied last.
        SetupOutcome outcome = Flow.RunAsync(
            [this](const SetupStatus& status) { OnFlowStatus(status); }, std::move(token));
        native_->Invoke([this, outcome = std::move(outcome)] { ApplyOutcome(outcome); });
    } catch (...) {
        Log("setup crashed: " + Describe(std::current_exception()));
        // Built on the window's thread, behind the run's statuses in the queue: read here,
        // the last status could still be one the queue has not applied yet.
        native_->Invoke([this] {
            ApplyOutcome(SetupOutcome(ExitCode::Internal,
                                      SetupStatus(SetupPhase::Failed, LastStatus.Version(), 0, 0, 0,
                                                  ExitCode::Internal, std::string(kCrashMessage))));
        });
    }
}

void SetupWindow::OnFlowStatus(const SetupStatus& status) {
    // Copied into the task, because the reference may be gone by the time the window's thread runs
    // it.
    native_->Invoke([this, status] { ApplyStatus(status); });
}

void SetupWindow::ApplyStatus(const SetupStatus& status) {
    LastStatus = status;
    PostStatus(status);
}

void SetupWindow::ApplyOutcome(const SetupOutcome& outcome) {
    Outcome = outcome;
    // Cleared before the final status is posted, so a "retry" sent in answer is accepted.
    Running = false;
    LastStatus = outcome.Final();
    PostStatus(outcome.Final());
}

void SetupWindow::PostStatus(const SetupStatus& status) {
    // A status that cannot be posted is dropped here; ApplyStatus and ApplyOutcome have already
    // stored it in LastStatus.
    if (PageReady && Core) {
        Core->PostWebMessageAsJson(SetupJson::Status(status));
    }
}

void SetupWindow::CloseAfterOpen(std::stop_token stop) {
    // Only the window's own end stops this wait early; then there is nothing to close.
    std::mutex lock;
    // The _any variant can wait on a stop token. As the predicate is constantly false, a spurious
    // wake-up does not end the wait; only the delay or a stop does.
    std::condition_variable_any wake;
    std::unique_lock held(lock);
    (void)wake.wait_for(held, stop, kCloseAfterOpenDelay, [] { return false; });
    if (!stop.stop_requested()) {
        native_->Invoke([this] { native_->Close(); });
    }
}

}  // namespace talvo::host
