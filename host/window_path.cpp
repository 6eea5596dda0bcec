#include "window_path.h"

namespace talvo::host::WindowPath {

std::optional<SetupOutcome> Run(const InstallerConfig&, SetupFlow&, const LogCallback& log,
                                std::stop_token) {
    log("WebView2 runtime not found");
    return std::nullopt;
}

void RequestClose() noexcept {}

}  // namespace talvo::host::WindowPath
