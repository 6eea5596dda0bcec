#pragma once

namespace talvo::platform {

// The Windows error number of the same meaning as an errno value, so that rules written
// against Windows numbers (the setup flow's "blocked" set, its "win32 " log line) keep
// their meaning. An errno without a counterpart gives 31 (ERROR_GEN_FAILURE), never a
// number those rules single out.
[[nodiscard]] int WindowsErrorFromErrno(int error) noexcept;

}  // namespace talvo::platform
