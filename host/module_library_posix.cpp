/*
 * Locates the executable's folder through /proc, and turns a library file into a GuiModule by
 * checking the file, the load, the entry point and the version in that order, throwing at the
 * first that fails.
 */
#include <dlfcn.h>

#include <system_error>

#include "module_library.h"
#include "talvo/errors.h"

namespace talvo::host::module_library {

std::filesystem::path ExecutableFolder() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::filesystem::current_path();
    }
    return self.parent_path();
}

GuiModule& Open(const std::filesystem::path& path) {
    std::error_code error;
    // With the error_code overload a path that cannot be examined counts as not found instead of
    // throwing filesystem_error; a directory is refused too.
    if (!std::filesystem::is_regular_file(path, error)) {
        throw FileNotFoundException("the graphical module was not found: " + path.string());
    }
    // RTLD_LOCAL keeps GTK's symbols out of the program's namespace; the handle is
    // deliberately never closed.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* reason = dlerror();
        throw IOException(reason != nullptr ? reason : "the graphical module cannot be loaded");
    }
    using Entry = GuiModule* (*)(int);
    auto* entry = reinterpret_cast<Entry>(dlsym(handle, kGuiModuleEntryPoint));
    if (entry == nullptr) {
        throw IOException("the graphical module has no entry point");
    }
    // The module compares this number with its own and answers null on a mismatch.
    GuiModule* module = entry(kGuiModuleAbiVersion);
    if (module == nullptr) {
        throw IOException("the graphical module is of another version");
    }
    return *module;
}

}  // namespace talvo::host::module_library
