#include "gtk/x_destroyed_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <mutex>

namespace talvo::host::gtk {
namespace {

// The toplevel's XID. It stays recorded after the window has gone: errors for requests
// sent before then are read whenever the display is next read, and Xlib gives a freed
// XID out again only once the client's whole range is used up.
std::atomic<XID> watched{None};
XErrorHandler fallback = nullptr;

int FilterError(Display* display, XErrorEvent* error) {
    // Both codes say that the XID names no window any more, which for our own toplevel
    // is true only once it has been destroyed.
    const bool gone = error->error_code == BadWindow || error->error_code == BadDrawable;
    const XID window = watched.load(std::memory_order_relaxed);
    if (gone && window != None && error->resourceid == window) {
        return 0;
    }
    return fallback != nullptr ? fallback(display, error) : 0;
}

// Runs before GDK translates the event. Left to GDK, an unexpected DestroyNotify tears
// the window down as foreign first (its frame clock with it) and GTK's later destruction
// of the widget then trips over the missing parts; destroying the widget here takes the
// ordinary path instead. Filters go with the GdkWindow, so this never sees the
// DestroyNotify of a destruction of our own.
GdkFilterReturn OnXEvent(GdkXEvent* native, GdkEvent* /*event*/, gpointer toplevel) {
    const XEvent& event = *static_cast<const XEvent*>(native);
    if (event.type != DestroyNotify || event.xdestroywindow.window != event.xdestroywindow.event) {
        return GDK_FILTER_CONTINUE;
    }
    gtk_widget_destroy(GTK_WIDGET(toplevel));
    return GDK_FILTER_REMOVE;
}

}  // namespace

void SurviveForeignDestroy(GtkWidget* toplevel) {
    GdkWindow* native = gtk_widget_get_window(toplevel);
    if (native == nullptr || !GDK_IS_X11_DISPLAY(gdk_window_get_display(native))) {
        return;
    }
    // GDK installed its handler when it opened the display; it stays the fallback.
    static std::once_flag installed;
    std::call_once(installed, [] { fallback = XSetErrorHandler(&FilterError); });
    watched.store(gdk_x11_window_get_xid(native), std::memory_order_relaxed);
    gdk_window_add_filter(native, &OnXEvent, toplevel);
}

}  // namespace talvo::host::gtk
