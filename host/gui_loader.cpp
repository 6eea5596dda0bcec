#include "gui_loader.h"

#include <dlfcn.h>

#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include "talvo/errors.h"

namespace talvo::host {
namespace {

struct LoadState {
    std::mutex Lock;
    std::optional<std::filesystem::path> Path;
    bool Done = false;
    GuiModule* Module = nullptr;
    std::exception_ptr Error;
};

LoadState& State() {
    static LoadState state;
    return state;
}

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
    if (!std::filesystem::is_regular_file(path, error)) {
        throw FileNotFoundException("the graphical module was not found: " + path.string());
    }
    // RTLD_LOCAL keeps GTK's symbols out of the program's namespace; the handle is
    // deliberately never closed.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw IOException(reason != nullptr ? reason : "the graphical module cannot be loaded");
    }
    using Entry = GuiModule* (*)(int);
    auto* entry = reinterpret_cast<Entry>(dlsym(handle, kGuiModuleEntryPoint));
    if (entry == nullptr) {
        throw IOException("the graphical module has no entry point");
    }
    GuiModule* module = entry(kGuiModuleAbiVersion);
    if (module == nullptr) {
        throw IOException("the graphical module is of another version");
    }
    return *module;
}

}  // namespace

GuiModule& GuiLoader::Load() {
    auto& state = State();
    std::lock_guard lock(state.Lock);
    if (!state.Done) {
        state.Done = true;
        try {
            state.Module =
                &Open(state.Path.value_or(ExecutableFolder() / GuiLoader::kModuleFileName));
        } catch (const Error&) {
            state.Error = std::current_exception();
        }
    }
    if (state.Error) {
        std::rethrow_exception(state.Error);
    }
    return *state.Module;
}

GuiModule* GuiLoader::TryLoadWithDisplay() noexcept {
    try {
        GuiModule& module = Load();
        return module.HasDisplay() ? &module : nullptr;
    } catch (...) {
        // No module means no graphics: the callers fall back to text.
        return nullptr;
    }
}

void GuiLoader::UseModulePath(const std::filesystem::path& path) {
    auto& state = State();
    std::lock_guard lock(state.Lock);
    state.Path = path;
}

}  // namespace talvo::host
