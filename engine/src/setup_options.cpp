/*
 * Answers the default free-space query straight from the platform layer.
 */
#include "talvo/setup_options.h"

#include "platform/free_space.h"

namespace talvo {

std::int64_t SetupOptions::DefaultFreeSpace(const std::string& path) {
    return platform::AvailableBytes(path);
}

}  // namespace talvo
