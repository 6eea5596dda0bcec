#pragma once

#include <string>

namespace talvo::platform {

// Throws SystemErrorException for an errno value: the Windows number of the same meaning,
// and what failed followed by the system's message, "cannot create a pipe: Too many open
// files".
[[noreturn]] void ThrowErrno(int error, const std::string& what);

}  // namespace talvo::platform
