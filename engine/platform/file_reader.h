#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "talvo/native_handle.h"

namespace talvo::platform {

// Positional reads from a file that the caller keeps open and owns; the file's own
// position is never moved. Failures are trust-provider result codes (0: success).
class FileReader final {
  public:
    explicit FileReader(NativeFileHandle file) noexcept : file_(file) {}

    [[nodiscard]] std::uint32_t Size(std::uint64_t& size) const noexcept;
    // Fills all of out from offset; a file that ends sooner is a read fault.
    [[nodiscard]] std::uint32_t ReadAt(std::uint64_t offset,
                                       std::span<std::byte> out) const noexcept;

  private:
    NativeFileHandle file_;
};

}  // namespace talvo::platform
