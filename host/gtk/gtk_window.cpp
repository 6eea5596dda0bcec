#include "gtk/gtk_window.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

#include "gtk/x_destroyed_window.h"
#include "talvo/errors.h"

namespace talvo::host::gtk {
namespace {

// The first type name and message of an error, for the fatal-error dialog.
std::string Describe(const std::exception& error) {
    return std::string(TypeNameOf(error)) + ": " + error.what();
}

// An image that cannot be decoded is left out: no icon is better than no window.
void SetIcon(GtkWindow* window, const std::vector<std::string_view>& images) {
    GList* icons = nullptr;
    for (const std::string_view image : images) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        const bool wrote =
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.data()),
                                    image.size(), nullptr) != FALSE;
        // Closed even after a failed write, because a loader must be closed before its last
        // reference goes.
        const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
        GdkPixbuf* pixbuf = wrote && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pixbuf != nullptr) {
            // The loader owns the pixbuf, so the list takes its own reference before the loader is
            // released.
            icons = g_list_append(icons, g_object_ref(pixbuf));
        }
        g_object_unref(loader);
    }
    if (icons != nullptr) {
        gtk_window_set_icon_list(window, icons);
        // The window keeps its own references to the icons; these are the list's.
        g_list_free_full(icons, g_object_unref);
    }
}

}  // namespace

// May be called from any thread. Once the queue is shut, the action is dropped without being run
// or reported.
void TaskQueue::Push(std::function<void()> action) {
    std::lock_guard lock(lock_);
    if (shut_) {
        return;
    }
    items_.push_back(std::move(action));
    // One idle source serves the whole queue: three pushes before it runs schedule one Drain,
    // which takes all three.
    if (!scheduled_) {
        scheduled_ = true;
        // The source owns a heap copy of the shared pointer, so the queue outlives the window if
        // the source is still pending. GLib deletes the copy when the source is removed.
        g_idle_add_full(G_PRIORITY_DEFAULT, &TaskQueue::Drain,
                        new std::shared_ptr<TaskQueue>(shared_from_this()), [](gpointer data) {
                            delete static_cast<std::shared_ptr<TaskQueue>*>(data);
                        });
    }
}

void TaskQueue::Shut() {
    // Declared before the lock and so destroyed after it is released: destroying an action may run
    // code that calls Push, which would deadlock under the lock.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(lock_);
    shut_ = true;
    dropped.swap(items_);
}

gboolean TaskQueue::Drain(gpointer self) {
    TaskQueue& queue = **static_cast<std::shared_ptr<TaskQueue>*>(self);
    for (;;) {
        std::function<void()> action;
        {
            std::lock_guard lock(queue.lock_);
            if (queue.shut_ || queue.items_.empty()) {
                // Cleared under the same lock as the empty test. Otherwise a Push in between would
                // see a scheduled source that is about to end, and its action would wait for the
                // next one.
                queue.scheduled_ = false;
                return G_SOURCE_REMOVE;
            }
            action = std::move(queue.items_.front());
            queue.items_.pop_front();
        }
        try {
            // Runs without the lock, so the action may push more work, which this same loop then
            // takes, or shut the queue, which ends the loop on its next turn.
            action();
        } catch (...) {
            // A queued action keeps its own error: it ends that action and nothing else,
            // and the window's owner hears of it.
            queue.report_(std::current_exception());
        }
    }
}

GtkNativeWindow::GtkNativeWindow(const WindowOptions& options, WindowEvents& events,
                                 GtkApplicationLoop& app)
    : events_(events), app_(app) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), options.Title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_NORMAL);
    SetIcon(GTK_WINDOW(window_), options.IconImages);
    container_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), container_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkNativeWindow::OnDeleteEvent), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkNativeWindow::OnDestroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkNativeWindow::OnConfigure), this);
    // The web view keeps its presses from the window; an emission hook sees each one
    // before any handler does, WebKit's included.
    pressHook_ = g_signal_add_emission_hook(g_signal_lookup("button-press-event", GTK_TYPE_WIDGET),
                                            0, &GtkNativeWindow::OnButtonPress, this, nullptr);
    gtk_widget_realize(window_);
    SurviveForeignDestroy(window_);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    size_ = {.Width = width * Scale(), .Height = height * Scale()};
}

GtkNativeWindow::~GtkNativeWindow() {
    queue_->Shut();
    g_signal_remove_emission_hook(g_signal_lookup("button-press-event", GTK_TYPE_WIDGET),
                                  pressHook_);
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        if (container_ != nullptr) {
            gtk_widget_destroy(window_);
        }
        g_object_unref(window_);
    }
}

int GtkNativeWindow::Scale() const {
    // Never below 1, because callers divide by it.
    return std::max(1, gtk_widget_get_scale_factor(window_));
}

ActionErrorReport GtkNativeWindow::ActionErrors() const {
    // Captures the events object and not this window, so the report itself does not need the
    // window.
    return [events = &events_](const std::exception_ptr& error) { events->OnActionFailed(error); };
}

double GtkNativeWindow::TextScale() const {
    // GTK sets the resolution from Xft.dpi times GDK_DPI_SCALE; none set reads as -1.
    const double resolution = gdk_screen_get_resolution(gtk_widget_get_screen(window_));
    return resolution > 0 ? resolution / kStandardDpi : 1.0;
}

WindowDpi GtkNativeWindow::Dpi() const {
    GdkWindow* native = gtk_widget_get_window(window_);
    GdkMonitor* monitor = native != nullptr ? gdk_display_get_monitor_at_window(
                                                  gdk_window_get_display(native), native)
                                            : nullptr;
    // The monitor under the window decides; without a native window or a monitor the widget's own
    // factor stands in.
    const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : Scale();
    // Rounded, not truncated: a resolution such as 119.99 from a fractional text scale
    // means 120 dpi, not 119.
    const int dpi = static_cast<int>(std::lround(kStandardDpi * std::max(1, scale) * TextScale()));
    // Display scale and text scale multiply: 2 and 1.25 give two and a half times the standard
    // value, the same on both axes.
    return {.X = dpi, .Y = dpi};
}

void GtkNativeWindow::ResizeClient(PixelSize size) {
    const int scale = Scale();
    // Stored at once because the window system answers later. reported_ stays as it was, so the
    // configure event still raises OnResized.
    size_ = size;
    // Division drops a remainder, so 801 at scale 2 asks for 400. GTK does not accept a size of
    // zero, hence the minimum of 1.
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, size.Width / scale),
                      std::max(1, size.Height / scale));
}

// Needs the native window that the constructor creates. With no monitor to be found, the window
// stays where it is.
void GtkNativeWindow::CenterOnWorkArea() {
    GdkWindow* native = gtk_widget_get_window(window_);
    GdkDisplay* display = gdk_window_get_display(native);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, native);
    if (monitor == nullptr) {
        monitor = gdk_display_get_primary_monitor(display);
    }
    if (monitor == nullptr) {
        return;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    // Logical pixels, the same unit as the work area, so no scaling is needed here.
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    // A window 800 wide in an area 1920 wide starts 560 from its left edge. One wider than the
    // area would get a negative offset, and is held at the edge so its start stays visible.
    const int x = std::max(area.x, area.x + (area.width - width) / 2);
    const int y = std::max(area.y, area.y + (area.height - height) / 2);
    gtk_window_move(GTK_WINDOW(window_), x, y);
}

void GtkNativeWindow::ShowAndRaise() {
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

void GtkNativeWindow::Close() {
    if (container_ != nullptr) {
        // Sends the delete event from an idle callback: the closing rule runs later.
        gtk_window_close(GTK_WINDOW(window_));
    }
}

ClientRect GtkNativeWindow::ClientRectangle() const {
    return {.Left = 0, .Top = 0, .Right = size_.Width, .Bottom = size_.Height};
}

bool GtkNativeWindow::RequestRoundCorners() {
    // X11 has no corner preference; the caller shapes the window instead.
    return false;
}

void GtkNativeWindow::SetRoundRectRegion(ClientRect bounds, int ellipseWidth, int ellipseHeight) {
    // The region is given in device pixels, GTK takes logical ones. Each corner is a
    // quarter of an ellipse of the given size, rasterised one row at a time.
    const int scale = Scale();
    // The ellipse size is a full diameter, so half of it is the corner radius.
    const double rx = ellipseWidth / 2.0 / scale;
    const double ry = ellipseHeight / 2.0 / scale;
    const int width = (bounds.Right - bounds.Left) / scale;
    const int height = (bounds.Bottom - bounds.Top) / scale;
    cairo_region_t* region = cairo_region_create();
    for (int y = 0; y < height; ++y) {
        // Measured from the middle of the row to the nearer of the top and bottom edges, which
        // makes both pairs of corners mirror each other.
        const double fromEdge = std::min(y + 0.5, height - y - 0.5);
        int inset = 0;
        if (ry > 0 && fromEdge < ry) {
            const double dy = (ry - fromEdge) / ry;
            // With both radii 8, the first row lies 0.5 from the edge: dy is 0.9375 and the inset
            // 8 * (1 - 0.348), rounded to 5. By the eighth row it is 0.
            inset = static_cast<int>(std::lround(rx * (1.0 - std::sqrt(1.0 - dy * dy))));
        }
        const cairo_rectangle_int_t row{
            .x = bounds.Left / scale + inset, .y = y, .width = width - 2 * inset, .height = 1};
        // Where the insets meet or cross, the row has no width and adds nothing to the shape.
        if (row.width > 0) {
            cairo_region_union_rectangle(region, &row);
        }
    }
    gtk_widget_shape_combine_region(window_, region);
    // GTK does not take over the region, so it is released here.
    cairo_region_destroy(region);
}

void GtkNativeWindow::ExtendFrameIntoClientArea() {
    // A borderless X11 window has no system frame to extend.
}

void GtkNativeWindow::BeginCaptionDrag() {
    GdkWindow* native = gtk_widget_get_window(window_);
    if (native == nullptr || !press_) {
        return;
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(native));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
        return;
    }
    // The page asks on the press, but its message arrives only after the web process has
    // handled it, and a quick click is over by then. A window manager handed a move for a
    // button already up waits for a release that has happened: the window would follow
    // the pointer with no button held.
    GdkModifierType state{};
    gdk_window_get_device_position(native, pointer, nullptr, nullptr, &state);
    if ((state & GDK_BUTTON1_MASK) == 0) {
        return;
    }
    gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY,
                               static_cast<int>(std::lround(press_->RootX)),
                               static_cast<int>(std::lround(press_->RootY)), press_->Time);
}

// On the window's thread the action runs before this returns, and its exception reaches the
// caller. From another thread it is queued, and an exception goes to the queue's report instead. A
// direct call can therefore overtake actions queued earlier.
void GtkNativeWindow::Invoke(std::function<void()> action) {
    if (std::this_thread::get_id() == thread_) {
        action();
        return;
    }
    queue_->Push(std::move(action));
}

GtkFixed* GtkNativeWindow::ViewContainer() const {
    return container_ != nullptr ? GTK_FIXED(container_) : nullptr;
}

// For handlers called by GTK: an exception must not unwind through C frames. It is shown to the
// user, and then the window is destroyed, which ends the loop.
void GtkNativeWindow::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowFatalError(error);
        // Tested after the dialog, since the handler, or events handled while the dialog was open,
        // may already have destroyed the window.
        if (container_ != nullptr) {
            gtk_widget_destroy(window_);
        }
    } catch (...) {
        ShowFatalError(std::runtime_error("unknown error"));
        if (container_ != nullptr) {
            gtk_widget_destroy(window_);
        }
    }
}

gboolean GtkNativeWindow::OnDeleteEvent(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
    auto& window = *static_cast<GtkNativeWindow*>(self);
    // Keeps this value if OnClosing throws, so a failing rule cannot hold the window open.
    CloseDecision decision = CloseDecision::Allow;
    window.Guarded([&] { decision = window.events_.OnClosing(); });
    // TRUE stops GTK's default handling, which would destroy the window.
    return decision == CloseDecision::Refuse ? TRUE : FALSE;
}

void GtkNativeWindow::OnDestroy(GtkWidget* /*widget*/, gpointer self) {
    auto& window = *static_cast<GtkNativeWindow*>(self);
    // Set before the owner is told, so that calls it makes from OnDestroyed, such as Close or
    // ViewContainer, already see the window as gone.
    window.container_ = nullptr;
    window.queue_->Shut();
    try {
        window.events_.OnDestroyed();
    } catch (const std::exception& error) {
        ShowFatalError(error);
    } catch (...) {
        ShowFatalError(std::runtime_error("unknown error"));
    }
    // Reached even when OnDestroyed throws; without it Run would never return.
    window.app_.WindowDestroyed();
}

gboolean GtkNativeWindow::OnConfigure(GtkWidget* /*widget*/, GdkEventConfigure* event,
                                      gpointer self) {
    auto& window = *static_cast<GtkNativeWindow*>(self);
    const int scale = window.Scale();
    const PixelSize size{.Width = event->width * scale, .Height = event->height * scale};
    window.size_ = size;
    // Configure events also come for moves, so only a size that differs from the last reported one
    // is passed on.
    if (size.Width != window.reported_.Width || size.Height != window.reported_.Height) {
        // Recorded before the call, so a further event of the same size arriving during OnResized
        // is not reported again.
        window.reported_ = size;
        window.Guarded([&] { window.events_.OnResized(ResizeKind::Restored, size); });
    }
    return FALSE;
}

gboolean GtkNativeWindow::OnButtonPress(GSignalInvocationHint* /*hint*/, guint count,
                                        const GValue* values, gpointer self) {
    auto& window = *static_cast<GtkNativeWindow*>(self);
    auto* widget = count == 2 ? static_cast<GtkWidget*>(g_value_get_object(&values[0])) : nullptr;
    const auto* press = widget != nullptr
                            ? static_cast<const GdkEventButton*>(g_value_get_boxed(&values[1]))
                            : nullptr;
    if (press != nullptr && press->type == GDK_BUTTON_PRESS &&
        press->button == GDK_BUTTON_PRIMARY && gtk_widget_get_toplevel(widget) == window.window_) {
        window.press_ = Press{.RootX = press->x_root, .RootY = press->y_root, .Time = press->time};
    }
    return TRUE;  // stays for the window's life
}

std::unique_ptr<NativeWindow> GtkApplicationLoop::CreateWindow(const WindowOptions& options,
                                                               WindowEvents& events) {
    // Cleared for each new window; a flag left by an earlier one would make Run return at once.
    windowGone_ = false;
    return std::make_unique<GtkNativeWindow>(options, events, *this);
}

void GtkApplicationLoop::Run() {
    // A window destroyed before the loop exists had nothing to quit, so starting the loop now
    // would wait forever.
    if (windowGone_) {
        return;
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    // Reset so that a later WindowDestroyed does not touch the released loop.
    loop_ = nullptr;
    // Nothing else may run the display's loop for a while (the caller may wait for a
    // cancelled run): send the window's destruction to the server now, so it is gone.
    gdk_display_flush(gdk_display_get_default());
}

void GtkApplicationLoop::WindowDestroyed() {
    windowGone_ = true;
    if (loop_ != nullptr) {
        g_main_loop_quit(loop_);
    }
}

// Must be called on the GTK thread. It blocks in a nested loop until the box is closed, and other
// events and idle callbacks go on running meanwhile.
void ShowFatalError(const std::exception& error) {
    const std::string text = Describe(error);
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                               "%s", "Setup ran into an unexpected error and will quit.");
    // Passed as an argument, so percent signs in an error message are not read as a format.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Setup");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    (void)gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace talvo::host::gtk
