#pragma once

#include <memory>
#include <string_view>

namespace talvo {

namespace platform {
class UniqueFd;
}  // namespace platform

// The lock that lets one setup of an application run at a time for the signed-in user:
// an exclusive lock on the file "TalvoSetup." + the application identifier in the user's
// runtime folder. The operating system releases it when the holder ends, also abruptly.
// Used on one thread.
class SingleInstance final {
  public:
    // A guard when this call took the lock; none when another holder has it. Throws
    // ArgumentException for an identifier that is empty or holds a path separator,
    // WaitHandleCannotBeOpenedException (naming the path) when the name is taken by
    // something that is not a lock file, UnauthorizedAccessException when access is
    // denied and IOException for any other failure; a failure leaves nothing open.
    [[nodiscard]] static std::unique_ptr<SingleInstance> TryAcquire(std::string_view appId);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Releases the lock; a second call does nothing.
    void Dispose() noexcept;

  private:
    explicit SingleInstance(std::unique_ptr<platform::UniqueFd> lock) noexcept;

    // The open, locked file; none once disposed.
    std::unique_ptr<platform::UniqueFd> lock_;
};

}  // namespace talvo
