// The module's entry point and its message boxes.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "gtk/gtk_window.h"
#include "gtk/webkit_view.h"
#include "gui_module.h"

namespace talvo::host::gtk {
namespace {

// Ties GTK's start-up, the web runtime and the message boxes to one object, which lives as long as
// the module.
class GtkGuiModule final : public GuiModule {
  public:
    // gtk_init_check reports a missing display instead of ending the process as gtk_init would, so
    // the object can exist without one.
    GtkGuiModule() : display_(gtk_init_check(nullptr, nullptr) != FALSE), runtime_(display_) {}

    [[nodiscard]] bool HasDisplay() const override { return display_; }

    int ShowMessageBox(std::string_view text, std::string_view caption, unsigned style) override {
        const GtkMessageType type =
            (style & kMessageBoxIconError) != 0 ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
        // GTK wants NUL-terminated text, which a string_view does not promise.
        const std::string body(text);
        // The text goes in as an argument to "%s", so a percent sign in it is shown as it is.
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK,
                                                   "%s", body.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
        // GTK 3 message dialogs show no icon of their own any more; put it back beside the
        // text, and on the window.
        const char* icon = type == GTK_MESSAGE_ERROR ? "dialog-error" : "dialog-information";
        gtk_window_set_icon_name(GTK_WINDOW(dialog), icon);
        GtkWidget* texts = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        // The icon can be added only if the text area's parent is a box; with another layout the
        // dialog still appears, just without the image.
        if (GtkWidget* row = gtk_widget_get_parent(texts); GTK_IS_BOX(row)) {
            GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
            gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
            gtk_box_reorder_child(GTK_BOX(row), image, 0);
            // Running the dialog shows the dialog itself but not children added later, so the
            // image is shown here.
            gtk_widget_show(image);
        }
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        (void)gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        // Let the display take the box away before the caller goes on.
        while (gtk_events_pending() != FALSE) {
            gtk_main_iteration();
        }
        // The answer is the same however the box was closed, by its button or by the window
        // manager.
        return kMessageBoxOk;
    }

    [[nodiscard]] std::unique_ptr<WindowApplication> CreateApplication() override {
        return std::make_unique<GtkApplicationLoop>();
    }

    [[nodiscard]] WebViewRuntime& Runtime() override { return runtime_; }

  private:
    // Must stay declared before runtime_: members are initialised in this order, and runtime_ is
    // built from this value.
    bool display_;
    WebKitRuntime runtime_;
};

}  // namespace
}  // namespace talvo::host::gtk

// The caller gets a borrowed pointer and must not delete it.
extern "C" __attribute__((visibility("default"))) talvo::host::GuiModule* TalvoGuiModuleOpen(
    int abiVersion) {
    // Tested before the module object exists, so a mismatched host gets null and GTK is not
    // initialised.
    if (abiVersion != talvo::host::kGuiModuleAbiVersion) {
        return nullptr;
    }
    // Built on the first matching call and shared by later ones, so GTK is initialised once.
    static talvo::host::gtk::GtkGuiModule module;
    return &module;
}
