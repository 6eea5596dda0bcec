#pragma once

#include <sys/types.h>

namespace talvo::platform {

// Gives what the descriptor names exactly these permission bits, whatever the umask let
// through when it was made; a descriptor opened with O_PATH works too. False, with errno
// set, when that fails.
[[nodiscard]] bool SetExactMode(int fd, mode_t mode) noexcept;

}  // namespace talvo::platform
