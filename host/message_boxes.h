#pragma once

#include <string_view>

namespace talvo::host {

enum class BoxIcon { Information, Error };

// The program's message boxes: modal, no owner, one OK button, one icon. Where the
// graphical module or a display is unavailable a box writes its caption and text to
// standard error and returns at once, so an unattended run never waits for a user.
class MessageBoxes {
  public:
    // style: kMessageBoxIconError or kMessageBoxIconInformation (gui_module.h).
    static int MessageBox(std::string_view text, std::string_view caption, unsigned style);
    static void Show(std::string_view caption, std::string_view text, BoxIcon icon);
};

}  // namespace talvo::host
