#include "talvo/single_instance.h"

#include <optional>
#include <string>
#include <utility>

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
    std::optional<platform::UniqueFd> lock =
        platform::TryLockInstanceFile("TalvoSetup." + std::string(appId));
    if (!lock) {
        return nullptr;
    }
    return std::unique_ptr<SingleInstance>(
        new SingleInstance(std::make_unique<platform::UniqueFd>(*std::move(lock))));
}

SingleInstance::SingleInstance(std::unique_ptr<platform::UniqueFd> lock) noexcept
    : lock_(std::move(lock)) {}

SingleInstance::~SingleInstance() = default;

void SingleInstance::Dispose() noexcept {
    lock_.reset();
}

}  // namespace talvo
