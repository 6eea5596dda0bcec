#pragma once

#include <cstdint>
#include <span>

namespace talvo::platform {

// Fills the buffer from the system's random source (blocking only until the source has
// been seeded at boot). Throws IOException when the source cannot be read.
void FillRandom(std::span<std::uint8_t> buffer);

}  // namespace talvo::platform
