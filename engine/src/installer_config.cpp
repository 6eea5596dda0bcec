#include "talvo/installer_config.h"

namespace talvo {

std::string InstallerConfig::InstalledExecutablePath(const std::string& root) const {
    std::string path = root;
    for (const std::string& part :
         {std::string("Programs"), ProductName, ExecutableName + ".exe"}) {
        if (!path.empty() && path.back() != '/') {
            path += '/';
        }
        path += part;
    }
    return path;
}

}  // namespace talvo
