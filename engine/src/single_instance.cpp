#include "talvo/single_instance.h"

#include <string>

#include "platform/instance_lock.h"
#include "talvo/errors.h"

namespace talvo {

std::unique_ptr<SingleInstance> SingleInstance::TryAcquire(std::string_view appId) {
    // The identifier becomes part of a file name: a separator would reach into another
    // folder, a NUL would cut the name short.
    if (appId.empty() ||
        appId.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        throw ArgumentException("invalid application identifier: " + std::string(appId));
    }
    const auto handle = platform::TryLockInstanceFile("TalvoSetup." + std::string(appId));
    if (!handle) {
        return nullptr;
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(*handle));
}

void SingleInstance::Dispose() noexcept {
    if (handle_ >= 0) {
        platform::CloseInstanceFile(handle_);
        handle_ = -1;
    }
}

}  // namespace talvo
