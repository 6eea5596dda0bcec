#pragma once

#include <optional>
#include <stop_token>

#include "talvo/installer_config.h"
#include "talvo/log_callback.h"
#include "talvo/setup_flow.h"
#include "talvo/setup_outcome.h"

namespace talvo::host {

// The program's window path: when a web view runtime answers, loads the page, runs the
// window, and deletes the web view's user data. None when the path was not taken or the
// window ended without an outcome (the caller then runs headless). A stop on token
// closes the window as the user would.
namespace WindowPath {

[[nodiscard]] std::optional<SetupOutcome> Run(const InstallerConfig& config, SetupFlow& flow,
                                              const LogCallback& log, std::stop_token token);

}  // namespace WindowPath
}  // namespace talvo::host
