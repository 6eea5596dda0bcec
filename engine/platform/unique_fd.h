/*
 * Holds a descriptor number, with -1 for none, and passes ownership by move only, so that two
 * objects do not close the same descriptor.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace talvo::platform {

// Owns one file descriptor and closes it when it goes.
class UniqueFd final {
  public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int Get() const noexcept { return fd_; }
    [[nodiscard]] bool Valid() const noexcept { return fd_ >= 0; }
    // The caller must close what this returns; the destructor then finds -1 and closes nothing.
    [[nodiscard]] int Release() noexcept { return std::exchange(fd_, -1); }
    // Without an argument this closes the descriptor and leaves the object empty.
    void Reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace talvo::platform
