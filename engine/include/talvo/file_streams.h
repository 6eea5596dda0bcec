#pragma once

// Owning handles of the downloaded files: the writer that a download fills and the
// reader that the setup flow keeps open until the installer has finished.

#include <cstddef>
#include <cstdint>
#include <span>

#include "talvo/native_handle.h"

namespace talvo {

// A work file open for writing only. Closing it (or destroying it) hands every byte
// written to the operating system; writes are not buffered in the process.
class FileWriteStream {
  public:
    explicit FileWriteStream(NativeFileHandle handle) noexcept : handle_(handle) {}
    ~FileWriteStream();
    FileWriteStream(FileWriteStream&& other) noexcept;
    FileWriteStream& operator=(FileWriteStream&& other) noexcept;

    // Writes all of data; IOException on failure (a full disk, a file-size limit).
    void Write(std::span<const std::byte> data);
    // IOException when the system reports a failure on closing.
    void Close();

    [[nodiscard]] NativeFileHandle NativeHandle() const noexcept { return handle_; }

  private:
    NativeFileHandle handle_;
};

// A downloaded file open for reading only, seekable.
class FileReadStream {
  public:
    explicit FileReadStream(NativeFileHandle handle) noexcept : handle_(handle) {}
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

    [[nodiscard]] bool IsOpen() const noexcept { return handle_ >= 0; }
    // For the signature check, which reads the same open file.
    [[nodiscard]] NativeFileHandle NativeHandle() const noexcept { return handle_; }

  private:
    NativeFileHandle handle_;
};

}  // namespace talvo
