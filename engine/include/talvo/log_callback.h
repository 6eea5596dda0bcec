#pragma once

#include <functional>
#include <string_view>

namespace talvo {

// Receives one log line of text (no time stamp, no line break). The engine may call it
// from any thread, one call at a time per run.
using LogCallback = std::function<void(std::string_view line)>;

}  // namespace talvo
