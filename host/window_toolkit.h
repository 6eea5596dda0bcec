#pragma once

// The window toolkit the setup window is built on: an application with its message
// loop, one native window, its events and its task queue. Implemented by the graphical
// module (GTK on Linux); SetupWindow sees only this interface.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::host {

// Sizes and rectangles are in device pixels, as a per-monitor DPI-aware window sees them.
struct PixelSize {
    int Width = 0;
    int Height = 0;
};

struct ClientRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

struct WindowDpi {
    int X = 96;
    int Y = 96;
};

enum class ResizeKind { Restored, Maximized };

enum class CloseDecision { Allow, Refuse };

// What the toolkit reports to the window's owner, always on the window's thread.
class WindowEvents {
  public:
    virtual ~WindowEvents() = default;
    // The closing event; every close passes through it.
    virtual CloseDecision OnClosing() = 0;
    // Every resize except minimising.
    virtual void OnResized(ResizeKind kind, PixelSize size) = 0;
    // The native window is gone; the message loop ends once this returns.
    virtual void OnDestroyed() = 0;
    // An error escaped a queued action or a handler of an event of the window's web view.
    // It ended that action or handler only; the window goes on.
    virtual void OnActionFailed(const std::exception_ptr& error) noexcept = 0;
};

struct WindowOptions {
    std::string Title;
    // The program's icon as encoded images (PNG) of several sizes; an image that cannot
    // be read is left out, and no images mean no icon.
    std::vector<std::string_view> IconImages;
};

// One borderless top-level window with a taskbar entry, hidden until ShowAndRaise.
// Every call but Invoke belongs on the window's thread.
class NativeWindow {
  public:
    virtual ~NativeWindow() = default;

    [[nodiscard]] virtual WindowDpi Dpi() const = 0;
    virtual void ResizeClient(PixelSize size) = 0;
    // Centres the window on the work area of its monitor, kept inside it.
    virtual void CenterOnWorkArea() = 0;
    virtual void ShowAndRaise() = 0;
    // Asks for a close through the closing event and returns at once.
    virtual void Close() = 0;
    [[nodiscard]] virtual ClientRect ClientRectangle() const = 0;

    // The frame: false when the platform has no rounded-corner preference to set.
    [[nodiscard]] virtual bool RequestRoundCorners() = 0;
    // Shapes the window to a rectangle with rounded corners of the given ellipse size.
    virtual void SetRoundRectRegion(ClientRect bounds, int ellipseWidth, int ellipseHeight) = 0;
    virtual void ExtendFrameIntoClientArea() = 0;

    // Moves the window with the pointer until the main button is released.
    virtual void BeginCaptionDrag() = 0;

    // The task queue, callable from any thread: on the window's thread the action runs
    // at once; elsewhere it is queued and the window's thread runs queued actions one at
    // a time, in order. The caller never waits. After the window is destroyed queued
    // actions are dropped. An error escaping a queued action ends that action only and
    // goes to WindowEvents::OnActionFailed.
    virtual void Invoke(std::function<void()> action) = 0;
};

// The toolkit's application: created on the thread that becomes the window's thread.
class WindowApplication {
  public:
    virtual ~WindowApplication() = default;

    // The native window exists when this returns. Errors escaping the events' handlers
    // go to the fatal-error dialog, after which the window is destroyed.
    [[nodiscard]] virtual std::unique_ptr<NativeWindow> CreateWindow(const WindowOptions& options,
                                                                     WindowEvents& events) = 0;
    // Runs the message loop until the window has been destroyed.
    virtual void Run() = 0;
};

}  // namespace talvo::host
