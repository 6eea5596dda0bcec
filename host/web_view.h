#pragma once

// The web view the setup window hosts its page in, reduced to the operations the window
// uses. Implemented by the graphical module (WebKitGTK on Linux). Every call and every
// completion and event happens on the window's thread. Failures are thrown (or handed to
// a completion) as errors of talvo/errors.h. An error that escapes an event handler ends
// that handler and goes to WindowEvents::OnActionFailed of the view's window.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "window_toolkit.h"

namespace talvo::host {

struct Rgba {
    std::uint8_t A = 255;
    std::uint8_t R = 0;
    std::uint8_t G = 0;
    std::uint8_t B = 0;
};

// The switches the window turns off, grouped by the settings interface that offers them.
enum class WebViewSetting {
    AreDevToolsEnabled,
    AreDefaultContextMenusEnabled,
    IsStatusBarEnabled,
    IsZoomControlEnabled,
    AreBrowserAcceleratorKeysEnabled,  // SettingsInterface::Settings3
    IsGeneralAutofillEnabled,          // SettingsInterface::Settings4
    IsPasswordAutosaveEnabled,         // SettingsInterface::Settings4
    IsBuiltInErrorPageEnabled,
    AreHostObjectsAllowed,
};

enum class SettingsInterface { Settings, Settings3, Settings4 };

class WebViewSettings {
  public:
    virtual ~WebViewSettings() = default;
    [[nodiscard]] virtual bool Offers(SettingsInterface level) const = 0;
    virtual void SwitchOff(WebViewSetting setting) = 0;
};

struct NavigationStartingArgs {
    std::string Uri;
    bool Cancel = false;
};

struct NewWindowRequestedArgs {
    std::string Uri;
    bool Handled = false;
};

struct WebMessageReceivedArgs {
    // The page's message as JSON text; none when it could not be serialised.
    std::optional<std::string> WebMessageAsJson;
};

using EventToken = std::uint64_t;

// The core view.
class WebView {
  public:
    virtual ~WebView() = default;

    // None when the view offers no settings.
    [[nodiscard]] virtual WebViewSettings* Settings() = 0;

    virtual EventToken AddNavigationStarting(std::function<void(NavigationStartingArgs&)> h) = 0;
    virtual void RemoveNavigationStarting(EventToken token) = 0;
    virtual EventToken AddNewWindowRequested(std::function<void(NewWindowRequestedArgs&)> h) = 0;
    virtual void RemoveNewWindowRequested(EventToken token) = 0;
    virtual EventToken AddWebMessageReceived(std::function<void(WebMessageReceivedArgs&)> h) = 0;
    virtual void RemoveWebMessageReceived(EventToken token) = 0;

    virtual void NavigateToString(const std::string& html) = 0;
    // The page's message listeners receive the parsed JSON as an event's data.
    virtual void PostWebMessageAsJson(const std::string& json) = 0;
};

class WebViewController {
  public:
    virtual ~WebViewController() = default;

    virtual void SetBounds(ClientRect bounds) = 0;
    [[nodiscard]] virtual bool OffersDefaultBackgroundColor() const = 0;
    virtual void SetDefaultBackgroundColor(Rgba color) = 0;
    // None when the controller has no view.
    [[nodiscard]] virtual std::shared_ptr<WebView> CoreWebView() = 0;
    virtual void Close() = 0;
};

// Each completion receives either an error or the object (which may still be none).
template <typename T>
using Completion = std::function<void(std::exception_ptr error, std::unique_ptr<T> result)>;

class WebViewEnvironment {
  public:
    virtual ~WebViewEnvironment() = default;
    // The completion runs later, on the window's thread, from its message loop.
    virtual void CreateController(NativeWindow& window, Completion<WebViewController> done) = 0;
};

class WebViewRuntime {
  public:
    virtual ~WebViewRuntime() = default;
    // The installed runtime's version, or none when no runtime can be used.
    [[nodiscard]] virtual std::optional<std::string> BrowserVersion() = 0;
    // The environment keeps its data and caches in userDataFolder. The completion runs
    // later, on the calling thread, from its message loop.
    virtual void CreateEnvironment(const std::filesystem::path& userDataFolder,
                                   Completion<WebViewEnvironment> done) = 0;
    // Removes what the runtime's helper processes of this process left outside the
    // user-data folder; called once the window is gone. Never fails.
    virtual void DeleteLeftovers() = 0;
};

}  // namespace talvo::host
