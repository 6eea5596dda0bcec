#pragma once

#include <exception>
#include <stop_token>
#include <string>
#include <vector>

#include "talvo/command_options.h"
#include "talvo/exit_code.h"
#include "talvo/installer_config.h"
#include "talvo/log_callback.h"
#include "talvo/setup_flow.h"
#include "talvo/setup_outcome.h"
#include "talvo/setup_status.h"

namespace talvo::host {

class Program {
  public:
    // The whole program: arguments without the program's own name, the token that an
    // interrupt (Ctrl+C, SIGTERM, a hangup) cancels, and what failed before Main began (the
    // interruption's setup) or null; returns the exit code. Such a failure is reported as a
    // crash once the log and the command line exist, so that it too ends in a result file.
    static int Main(const std::vector<std::string>& arguments, const std::stop_token& interrupt,
                    const std::exception_ptr& startFailure);

    // Runs the flow once to its end on the calling thread (the headless user interface:
    // boxes before and after when interactive). token ends the run early (an interrupt).
    static SetupOutcome RunHeadless(const InstallerConfig& config, SetupFlow& flow,
                                    const CommandOptions& options, bool interactive,
                                    const LogCallback& log, std::stop_token token);

    // Writes the result file and shows the final error box when the rule asks for one;
    // returns the exit code.
    static int Finish(const CommandOptions& options, const SetupOutcome& outcome);

    // An outcome of a run that never started; reports nothing.
    static SetupOutcome Fail(ExitCode code, std::string message);

    // The page with the product name and support address filled in. Throws
    // InvalidOperationException when the executable carries no page.
    static std::string LoadPage(const InstallerConfig& config);

  private:
    // Main after a valid command line: everything up to the exit code. Errors that leave
    // it are Main's to report.
    static int Run(const InstallerConfig& config, const CommandOptions& options,
                   const LogCallback& log, const std::stop_token& interrupt);
};

}  // namespace talvo::host
