#pragma once

#include <filesystem>

#include "gui_module.h"

namespace talvo::host {

// Loads the graphical module "libtalvo_gui.so" from beside the executable, once per
// process, on the entry thread. The module is never unloaded: GTK cannot be.
class GuiLoader {
  public:
    inline static constexpr const char* kModuleFileName = "libtalvo_gui.so";

    // The module, or an error: FileNotFoundException when the file is missing,
    // IOException when it or one of its libraries cannot be loaded or it is not the
    // module this program expects. The outcome of the first call is kept.
    [[nodiscard]] static GuiModule& Load();

    // The module when it loaded and opened a display, else none; never fails.
    [[nodiscard]] static GuiModule* TryLoadWithDisplay() noexcept;

    // Loads from another path instead (tests); only before the first Load.
    static void UseModulePath(const std::filesystem::path& path);
};

}  // namespace talvo::host
