#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "talvo/native_handle.h"

namespace talvo {

// A downloaded file open for reading only, seekable: the reader that the setup flow keeps
// open until the installer has finished.
class FileReadStream {
  public:
    // Takes ownership of handle.
    explicit FileReadStream(NativeFileHandle handle);
    ~FileReadStream();
    FileReadStream(FileReadStream&& other) noexcept;
    FileReadStream& operator=(FileReadStream&& other) noexcept;

    // Up to buffer.size() bytes, 0 at the end. IOException on failure,
    // InvalidOperationException on a closed stream.
    [[nodiscard]] std::size_t Read(std::span<std::byte> buffer);
    [[nodiscard]] std::int64_t Position() const;
    void Seek(std::int64_t position);
    [[nodiscard]] std::int64_t Length() const;
    void Close() noexcept;

    [[nodiscard]] bool IsOpen() const noexcept;
    // For the signature check, which reads the same open file.
    [[nodiscard]] NativeFileHandle NativeHandle() const noexcept;

  private:
    struct Handle;  // the platform's owner of the handle
    std::unique_ptr<Handle> handle_;
};

}  // namespace talvo
