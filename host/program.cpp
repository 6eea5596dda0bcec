#include "program.h"

#include <iostream>

#include "talvo/command_options.h"
#include "talvo/exit_code.h"
#include "talvo/installer_config.h"

namespace talvo::host {

int Program::Main(const std::vector<std::string>& arguments) {
    (void)InstallerConfig::Default();
    const CommandOptions options = CommandOptions::Parse(arguments);
    if (options.Error()) {
        std::cerr << "usage: " << *options.Error() << '\n';
        return static_cast<int>(ExitCode::Usage);
    }
    return static_cast<int>(ExitCode::Success);
}

}  // namespace talvo::host
