#pragma once

#include <memory>
#include <span>

#include "talvo/native_handle.h"

namespace talvo {

// A work file open for writing only, the writer that a download fills. Closing it (or
// destroying it) hands every byte written to the operating system; writes are not
// buffered in the process.
class FileWriteStream {
  public:
    // Takes ownership of handle.
    explicit FileWriteStream(NativeFileHandle handle);
    ~FileWriteStream();
    FileWriteStream(FileWriteStream&& other) noexcept;
    FileWriteStream& operator=(FileWriteStream&& other) noexcept;

    // Writes all of data; IOException on failure (a full disk, a file-size limit).
    void Write(std::span<const std::byte> data);
    // IOException when the system reports a failure on closing.
    void Close();

    [[nodiscard]] NativeFileHandle NativeHandle() const noexcept;

  private:
    struct Handle;  // the platform's owner of the handle
    std::unique_ptr<Handle> handle_;
};

}  // namespace talvo
