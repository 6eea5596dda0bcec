#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "gui_module.h"
#include "talvo/installer_config.h"
#include "talvo/log_callback.h"
#include "talvo/setup_outcome.h"
#include "talvo/setup_status.h"
#include "window_flow.h"

namespace talvo::host {

// The frameless window of an interactive run: its whole client area is a web view that
// shows the setup page, and the page drives the runs through its messages. Everything
// here runs on the window's thread (the entry thread) except RunFlow, OnFlowStatus and
// CloseAfterOpen, which hand their results over through the window's task queue.
class SetupWindow final : private WindowEvents {
  public:
    // The web view's default background, the colour of the page's frame.
    static constexpr Rgba kBackground{.A = 255, .R = 24, .G = 24, .B = 24};
    static constexpr PixelSize kClientSizeAt96Dpi{.Width = 440, .Height = 280};
    // The close after a successful "open" comes this much later.
    static constexpr std::chrono::milliseconds kCloseAfterOpenDelay{8000};

    // Shows the window and runs its message loop until the window is gone. None when the
    // web view failed before any run started (the caller then runs headless); else the
    // last run's outcome, or a Cancelled one when the window closed before an outcome.
    // A run cancelled by the close has ended when this returns, so the caller may
    // dispose the flow at once. A stop requested on interrupt (from any thread) closes the
    // window as the user would, through the closing rule.
    [[nodiscard]] static std::optional<SetupOutcome> Run(const InstallerConfig& config,
                                                         WindowFlow& flow, LogCallback log,
                                                         std::string page,
                                                         std::stop_token interrupt = {});
    [[nodiscard]] static std::optional<SetupOutcome> Run(GuiModule& module,
                                                         const InstallerConfig& config,
                                                         WindowFlow& flow, LogCallback log,
                                                         std::string page,
                                                         std::stop_token interrupt = {});

    // Whether the web view can be used here; logs which runtime answered. Never fails
    // for a missing module, library or display.
    [[nodiscard]] static bool IsRuntimeAvailable(const LogCallback& log);

    // "WebView2-<pid>" in SetupFolder() (user_folders.h): the web view's data and caches,
    // one per process. Empty when the user has no such folder; the web view then fails.
    [[nodiscard]] static const std::filesystem::path& UserDataFolder();

    // Removes the folder (a few attempts), then any sibling "WebView2-*" folder left by
    // an earlier process more than a day ago; nothing when the parent is not a private
    // folder of this user. Never fails.
    static void DeleteUserData(const std::filesystem::path& folder);

    SetupWindow(GuiModule& module, WindowApplication& app, const InstallerConfig& config,
                WindowFlow& flow, LogCallback log, std::string page);
    ~SetupWindow() override;
    SetupWindow(const SetupWindow&) = delete;
    SetupWindow& operator=(const SetupWindow&) = delete;

    [[nodiscard]] bool IsBusy() const;

  private:
    struct ViewEvents;

    void ApplyFrame();
    CloseDecision OnClosing() override;
    void OnResized(ResizeKind kind, PixelSize size) override;
    void OnDestroyed() override;
    void OnActionFailed(const std::exception_ptr& error) noexcept override;
    void Dispose(bool disposing);

    void InitializeWebView();
    // Creates the user-data folder privately; IOException when that is not possible.
    static void PrepareUserDataFolder();
    void OnEnvironmentCreated(const std::exception_ptr& error,
                              std::unique_ptr<WebViewEnvironment> env);
    void OnControllerCreated(const std::exception_ptr& error,
                             std::unique_ptr<WebViewController> made);
    void FailWebView(const std::exception_ptr& error);
    void OnNavigationStarting(NavigationStartingArgs& args);
    static void OnNewWindowRequested(NewWindowRequestedArgs& args);
    void OnWebMessageReceived(WebMessageReceivedArgs& args);

    void OnPageMessage(const std::optional<std::string>& text);
    void Start();
    void RunFlow(std::stop_token token);
    void OnFlowStatus(const SetupStatus& status);
    void ApplyStatus(const SetupStatus& status);
    void ApplyOutcome(const SetupOutcome& outcome);
    void PostStatus(const SetupStatus& status);
    void CloseAfterOpen(std::stop_token stop);
    [[nodiscard]] std::optional<SetupOutcome> Result() const;
    void JoinWorkers();

    GuiModule& module_;
    const InstallerConfig& Config;
    WindowFlow& Flow;
    LogCallback Log;
    std::string Page;
    std::stop_source Cancellation;
    std::unique_ptr<WebViewController> Controller;
    std::shared_ptr<WebView> Core;
    std::unique_ptr<ViewEvents> Events;
    std::optional<SetupOutcome> Outcome;
    SetupStatus LastStatus;
    bool Opening = false;
    bool Running = false;
    bool PageReady = false;
    bool Navigated = false;
    bool WebViewFailed = false;

    std::unique_ptr<NativeWindow> native_;
    std::unique_ptr<WebViewEnvironment> environment_;
    bool disposed_ = false;
    // Completions that arrive after the window is gone find this expired.
    std::shared_ptr<SetupWindow*> alive_ = std::make_shared<SetupWindow*>(this);
    std::jthread run_;
    std::jthread closer_;
};

}  // namespace talvo::host
