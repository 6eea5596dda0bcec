/*
 * Show turns its icon into a style and passes on to MessageBox, which picks the graphical module
 * or standard error anew for each box.
 */
#include "message_boxes.h"

#include <iostream>

#include "gui_loader.h"

namespace talvo::host {

int MessageBoxes::MessageBox(std::string_view text, std::string_view caption, unsigned style) {
    if (GuiModule* module = GuiLoader::TryLoadWithDisplay()) {
        return module->ShowMessageBox(text, caption, style);
    }
    std::cerr << caption << ": " << text << std::endl;
    return kMessageBoxOk;
}

// Caption comes first here but second in MessageBox, so the two arguments swap places.
void MessageBoxes::Show(std::string_view caption, std::string_view text, BoxIcon icon) {
    (void)MessageBox(text, caption,
                     icon == BoxIcon::Error ? kMessageBoxIconError : kMessageBoxIconInformation);
}

}  // namespace talvo::host
