#include <cerrno>

#include "platform/windows_error.h"

namespace talvo::platform {

namespace {

struct Mapping {
    int errnoValue;
    int windowsError;
};

// Every errno that starting a process (clone, chdir, execve) or opening a file can give.
constexpr Mapping kTable[] = {
    {EPERM, 5},           // ERROR_ACCESS_DENIED
    {EACCES, 5},          // ERROR_ACCESS_DENIED
    {EISDIR, 5},          // ERROR_ACCESS_DENIED: Windows refuses to run a folder so
    {EROFS, 5},           // ERROR_ACCESS_DENIED
    {ENOENT, 2},          // ERROR_FILE_NOT_FOUND
    {ENOTDIR, 3},         // ERROR_PATH_NOT_FOUND
    {EMFILE, 4},          // ERROR_TOO_MANY_OPEN_FILES
    {ENFILE, 4},          // ERROR_TOO_MANY_OPEN_FILES
    {ENOMEM, 8},          // ERROR_NOT_ENOUGH_MEMORY
    {ETXTBSY, 32},        // ERROR_SHARING_VIOLATION: the file is open for writing
    {EINVAL, 87},         // ERROR_INVALID_PARAMETER
    {EFAULT, 87},         // ERROR_INVALID_PARAMETER
    {EAGAIN, 89},         // ERROR_NO_PROC_SLOTS: the process limit is reached
    {ENOSYS, 50},         // ERROR_NOT_SUPPORTED
    {ENOEXEC, 193},       // ERROR_BAD_EXE_FORMAT
    {ELIBBAD, 193},       // ERROR_BAD_EXE_FORMAT: a broken program interpreter
    {E2BIG, 206},         // ERROR_FILENAME_EXCED_RANGE: the command line is too long
    {ENAMETOOLONG, 206},  // ERROR_FILENAME_EXCED_RANGE
    {EIO, 1117},          // ERROR_IO_DEVICE
    {ELOOP, 1921},        // ERROR_CANT_RESOLVE_FILENAME
};

constexpr int kGeneralFailure = 31;  // ERROR_GEN_FAILURE

}  // namespace

int WindowsErrorFromErrno(int error) noexcept {
    for (const Mapping& m : kTable) {
        if (m.errnoValue == error) {
            return m.windowsError;
        }
    }
    return kGeneralFailure;
}

}  // namespace talvo::platform
