#pragma once

#include <gtk/gtk.h>

namespace talvo::host::gtk {

// Lets another X client destroy the realized toplevel (XDestroyWindow, not a close asked
// of the window manager) without taking the process with it. Requests that the toolkit
// sent for the window before it read the DestroyNotify fail with BadWindow or
// BadDrawable, which GDK's X error handler would end the process for: those are passed
// over, every other error still goes to GDK. The DestroyNotify itself destroys the
// widget, so the window ends through its "destroy" handler as when it is closed. Does
// nothing off X11. Call on the window's thread; the latest toplevel is the one watched.
void SurviveForeignDestroy(GtkWidget* toplevel);

}  // namespace talvo::host::gtk
