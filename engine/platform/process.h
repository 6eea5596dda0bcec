#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "talvo/log_callback.h"
#include "talvo/process_runner.h"

namespace talvo::platform {

// A start prepared by the portable runner: nothing here is interpreted any further.
struct ProcessStart {
    std::string file;                             // the program, as it is executed
    std::vector<std::string> argv;                // argv[0] first
    std::optional<std::string> workingDirectory;  // none: this process's own
    std::vector<std::string> environment;         // the complete environment, "NAME=VALUE"
};

// IProcessRunner::RunAsync after its checks: starts, waits for the end or the limit or
// the token, ends the whole tree when it has to and waits for it. log (may be empty) hears
// of each process of the tree that refused to end and of a stop by a signal.
[[nodiscard]] ProcessOutcome RunProcessTree(const ProcessStart& start,
                                            std::chrono::milliseconds timeout,
                                            const std::stop_token& token, const LogCallback& log);

// IProcessRunner::Open after its checks: starts the program in a session of its own,
// reparented away from this process so that it never lingers as a zombie here.
void StartDetached(const ProcessStart& start);

}  // namespace talvo::platform
