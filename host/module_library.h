#pragma once

#include <filesystem>

#include "gui_module.h"

// The operating system's side of loading the graphical module.
namespace talvo::host::module_library {

// The folder that holds the running executable; the current folder when it is unknown.
[[nodiscard]] std::filesystem::path ExecutableFolder();

// Loads the library at path and opens the module through its entry point. The library is
// never unloaded. FileNotFoundException when the file is missing, IOException when it or
// one of its libraries cannot be loaded or it is not the module this program expects.
[[nodiscard]] GuiModule& Open(const std::filesystem::path& path);

}  // namespace talvo::host::module_library
