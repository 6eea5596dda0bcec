#include "program.h"

#include "talvo/installer_config.h"

namespace talvo::host {

int Program::Main(const std::vector<std::string>& arguments) {
    (void)InstallerConfig::Default();
    (void)arguments;
    return 0;
}

}  // namespace talvo::host
