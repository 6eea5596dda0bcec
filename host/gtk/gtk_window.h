#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "window_toolkit.h"

namespace talvo::host::gtk {

// Where an error goes that escaped a queued action or a web view's event handler.
using ActionErrorReport = std::function<void(const std::exception_ptr& error)>;

// Actions handed to the window's thread from other threads, run from GLib idle
// callbacks one at a time in the order queued. Shared with the idle callbacks so that
// it outlives a window destroyed while actions are still queued.
class TaskQueue : public std::enable_shared_from_this<TaskQueue> {
  public:
    explicit TaskQueue(ActionErrorReport report) : report_(std::move(report)) {}

    void Push(std::function<void()> action);
    void Shut();

  private:
    static gboolean Drain(gpointer self);

    ActionErrorReport report_;
    std::mutex lock_;
    std::deque<std::function<void()>> items_;
    bool scheduled_ = false;
    bool shut_ = false;
};

class GtkApplicationLoop;

// The resolution at which one logical pixel is one pixel of a page's layout.
constexpr double kStandardDpi = 96.0;

class GtkNativeWindow final : public NativeWindow {
  public:
    GtkNativeWindow(const WindowOptions& options, WindowEvents& events, GtkApplicationLoop& app);
    ~GtkNativeWindow() override;
    GtkNativeWindow(const GtkNativeWindow&) = delete;
    GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

    [[nodiscard]] WindowDpi Dpi() const override;
    void ResizeClient(PixelSize size) override;
    void CenterOnWorkArea() override;
    void ShowAndRaise() override;
    void Close() override;
    [[nodiscard]] ClientRect ClientRectangle() const override;
    [[nodiscard]] bool RequestRoundCorners() override;
    void SetRoundRectRegion(ClientRect bounds, int ellipseWidth, int ellipseHeight) override;
    void ExtendFrameIntoClientArea() override;
    void BeginCaptionDrag() override;
    void Invoke(std::function<void()> action) override;

    // The container that a web view is placed in; none once the window is destroyed.
    [[nodiscard]] GtkFixed* ViewContainer() const;
    [[nodiscard]] int Scale() const;
    // Hands an error to the window's events; valid for as long as they live.
    [[nodiscard]] ActionErrorReport ActionErrors() const;
    // The screen's text resolution (Xft.dpi, GDK_DPI_SCALE) over 96 dpi: how much larger
    // than at 96 dpi the user asked text, and with it the window, to be drawn.
    [[nodiscard]] double TextScale() const;

  private:
    static gboolean OnDeleteEvent(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void OnDestroy(GtkWidget* widget, gpointer self);
    static gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static gboolean OnButtonPress(GSignalInvocationHint* hint, guint count, const GValue* values,
                                  gpointer self);
    // Runs a handler of the window procedure: an error that escapes it goes to the
    // fatal-error dialog, and the window is destroyed.
    void Guarded(const std::function<void()>& handler);

    WindowEvents& events_;
    GtkApplicationLoop& app_;
    GtkWidget* window_ = nullptr;
    GtkWidget* container_ = nullptr;
    // The client size as last requested or configured, like the system's own record of
    // it: X reports a new size only after the server has applied it.
    PixelSize size_{};
    PixelSize reported_{};
    // The primary button's last press anywhere in the window (the web view's included):
    // where and when a move that the page asks for began.
    struct Press {
        double RootX = 0;
        double RootY = 0;
        guint32 Time = GDK_CURRENT_TIME;
    };
    std::optional<Press> press_;
    gulong pressHook_ = 0;
    std::shared_ptr<TaskQueue> queue_ = std::make_shared<TaskQueue>(ActionErrors());
    std::thread::id thread_ = std::this_thread::get_id();
};

class GtkApplicationLoop final : public WindowApplication {
  public:
    [[nodiscard]] std::unique_ptr<NativeWindow> CreateWindow(const WindowOptions& options,
                                                             WindowEvents& events) override;
    void Run() override;

    // Called by the window when it is destroyed: the loop ends.
    void WindowDestroyed();

  private:
    GMainLoop* loop_ = nullptr;
    bool windowGone_ = false;
};

// A modal error box for an error that escaped a window handler.
void ShowFatalError(const std::exception& error);

}  // namespace talvo::host::gtk
