#include "window_path.h"

#include "program.h"
#include "setup_window.h"
#include "window_flow.h"

namespace talvo::host::WindowPath {

std::optional<SetupOutcome> Run(const InstallerConfig& config, SetupFlow& flow,
                                const LogCallback& log, std::stop_token token) {
    if (!SetupWindow::IsRuntimeAvailable(log)) {
        return std::nullopt;
    }
    FlowBinding<SetupFlow> windowFlow(flow);
    // Run returns once the window is gone and a run cancelled by its close has ended, so
    // the caller may dispose the flow right after.
    std::optional<SetupOutcome> outcome =
        SetupWindow::Run(config, windowFlow, log, Program::LoadPage(config), std::move(token));
    SetupWindow::DeleteUserData(SetupWindow::UserDataFolder());
    return outcome;
}

}  // namespace talvo::host::WindowPath
