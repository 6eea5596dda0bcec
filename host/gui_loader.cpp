/*
 * Opens the graphical module on first demand and keeps the outcome, module or error, in one
 * mutex-guarded state that later calls read.
 */
#include "gui_loader.h"

#include <exception>
#include <mutex>
#include <optional>

#include "module_library.h"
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

}  // namespace

GuiModule& GuiLoader::Load() {
    auto& state = State();
    std::lock_guard lock(state.Lock);
    if (!state.Done) {
        state.Done = true;
        try {
            state.Module = &module_library::Open(state.Path.value_or(
                module_library::ExecutableFolder() / GuiLoader::kModuleFileName));
        } catch (const Error&) {
            state.Error = std::current_exception();
        }
    }
    // A stored error is thrown again on each call, so a second Load after a missing file fails
    // like the first without another look at the disk.
    if (state.Error) {
        std::rethrow_exception(state.Error);
    }
    return *state.Module;
}

GuiModule* GuiLoader::TryLoadWithDisplay() noexcept {
    try {
        GuiModule& module = Load();
        // A module can load and still lack a display; callers get null for both cases.
        return module.HasDisplay() ? &module : nullptr;
    } catch (...) {
        // No module means no graphics: the callers fall back to text.
        return nullptr;
    }
}

void GuiLoader::UseModulePath(const std::filesystem::path& path) {
    auto& state = State();
    std::lock_guard lock(state.Lock);
    // Only the first Load reads this; once Done is set, a new path has no effect.
    state.Path = path;
}

}  // namespace talvo::host
