#pragma once

// The engine's error vocabulary. Every failure the engine raises or passes on is one of
// these classes; the setup flow's failure ladder tells them apart by type, and log lines
// print TypeName(), the unqualified class name, so a class name is part of the log format.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvo {

// Base of every error the engine throws. Carries a message and, optionally, the error
// that caused it (what a log reader calls the inner error).
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message, std::exception_ptr inner = nullptr)
        : std::runtime_error(message), inner_(std::move(inner)) {}

    [[nodiscard]] virtual std::string_view TypeName() const noexcept = 0;
    [[nodiscard]] const std::exception_ptr& Inner() const noexcept { return inner_; }

  private:
    std::exception_ptr inner_;
};

// The unqualified class name of any error: ours by TypeName(), anything else by a fixed
// word, since the standard library's own types carry no usable name.
[[nodiscard]] inline std::string_view TypeNameOf(const std::exception& error) noexcept {
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        return own->TypeName();
    }
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return "OutOfMemoryException";
    }
    return "Exception";
}

#define TALVO_ERROR_NAME(Name)                                          \
    [[nodiscard]] std::string_view TypeName() const noexcept override { \
        return #Name;                                                   \
    }

// --- The engine's own four kinds -------------------------------------------------------

// The release manifest is not acceptable.
class ManifestException final : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(ManifestException)
};

// The server answered wrongly (status, size, redirects).
class ServerException final : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(ServerException)
};

// A downloaded file does not match the release manifest.
class IntegrityException final : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(IntegrityException)
};

// --- Platform kinds ---------------------------------------------------------------------

// An HTTP request failed below the protocol: name resolution, connect, TLS, a broken
// connection reported by the HTTP client.
class HttpRequestException final : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(HttpRequestException)
};

// An input/output error. Sub-kinds below refine it; code that catches IOException
// catches them too.
class IOException : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(IOException)
};

class FileNotFoundException final : public IOException {
  public:
    using IOException::IOException;
    TALVO_ERROR_NAME(FileNotFoundException)
};

class DirectoryNotFoundException final : public IOException {
  public:
    using IOException::IOException;
    TALVO_ERROR_NAME(DirectoryNotFoundException)
};

// Access denied. Deliberately not an IOException: the engine wraps it into a plain
// IOException where a work file is concerned.
class UnauthorizedAccessException final : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(UnauthorizedAccessException)
};

// A file-system failure on a work file. Its message is fixed; the cause is always an
// IOException, kept as the inner error and available typed through Cause().
class DiskWriteException final : public Error {
  public:
    explicit DiskWriteException(std::shared_ptr<const IOException> cause)
        : Error("disk write failed"), cause_(std::move(cause)) {}
    TALVO_ERROR_NAME(DiskWriteException)

    [[nodiscard]] const IOException& Cause() const noexcept { return *cause_; }

  private:
    std::shared_ptr<const IOException> cause_;
};

// A time limit of the engine's own elapsed while the caller's token was not cancelled.
class TimeoutException final : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(TimeoutException)
};

// The caller's std::stop_token was cancelled. Never used for an elapsed limit.
class OperationCanceledException final : public Error {
  public:
    OperationCanceledException() : Error("The operation was canceled.") {}
    using Error::Error;
    TALVO_ERROR_NAME(OperationCanceledException)
};

// A person or a program asked the installer to stop (a signal such as SIGTERM to the
// process that watches it, as pkill or a service manager sends): the run is cancelled
// even when its own token has not been cancelled, or not yet.
class StopRequestedException final : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(StopRequestedException)
};

// Text that the JSON reader refuses: malformed, too deeply nested, a duplicate member
// name, a byte-order mark, data after the value, invalid UTF-8. The message describes it.
class JsonException final : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(JsonException)
};

class InvalidOperationException final : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(InvalidOperationException)
};

class ArgumentException final : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(ArgumentException)
};

class NotSupportedException final : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(NotSupportedException)
};

// The operating system refused a request with an error number: the Windows error
// number of the same meaning, from the one table in engine/platform/windows_error_posix.cpp
// (31, a general failure, where Windows has no counterpart), so that rules keyed on
// those numbers keep their meaning here.
class SystemErrorException final : public Error {
  public:
    SystemErrorException(int code, const std::string& message) : Error(message), code_(code) {}
    TALVO_ERROR_NAME(SystemErrorException)

    [[nodiscard]] int Code() const noexcept { return code_; }

  private:
    int code_;
};

// A name that should denote a lock is taken by an object of another kind.
class WaitHandleCannotBeOpenedException final : public Error {
  public:
    using Error::Error;
    TALVO_ERROR_NAME(WaitHandleCannotBeOpenedException)
};

#undef TALVO_ERROR_NAME

// Wraps an error caught on a work file into the DiskWriteException the failure ladder
// expects: an IOException is the cause itself, an access denial becomes a plain
// IOException with the same message and the denial as its inner error. Call it from a
// catch block only; anything else is rethrown unchanged.
[[noreturn]] void ThrowAsDiskWrite(const std::exception_ptr& error);

}  // namespace talvo
