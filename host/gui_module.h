#pragma once

// The graphical module: message boxes, the window toolkit and the web view, in a shared
// library that the program loads at run time (see gui_loader.h), so that the program
// still runs headless where the graphical libraries are not installed.

#include <memory>
#include <string_view>

#include "web_view.h"
#include "window_toolkit.h"

namespace talvo::host {

// Message box styles: one OK button and one of these icons.
inline constexpr unsigned kMessageBoxIconError = 0x10;
inline constexpr unsigned kMessageBoxIconInformation = 0x40;
inline constexpr int kMessageBoxOk = 1;

class GuiModule {
  public:
    virtual ~GuiModule() = default;

    // False when no display could be opened; then nothing below may be used.
    [[nodiscard]] virtual bool HasDisplay() const = 0;

    // A modal box with no owner; returns when the user dismissed it.
    virtual int ShowMessageBox(std::string_view text, std::string_view caption, unsigned style) = 0;

    [[nodiscard]] virtual std::unique_ptr<WindowApplication> CreateApplication() = 0;
    [[nodiscard]] virtual WebViewRuntime& Runtime() = 0;
};

// Bumped whenever an interface above changes, so that a stale module is refused.
inline constexpr int kGuiModuleAbiVersion = 2;

}  // namespace talvo::host

// The module's one export. Called once, on the thread that becomes the UI thread; opens
// the display. Returns none when abiVersion is not the module's own. The module lives
// until the process ends.
extern "C" talvo::host::GuiModule* TalvoGuiModuleOpen(int abiVersion);
inline constexpr const char* kGuiModuleEntryPoint = "TalvoGuiModuleOpen";
