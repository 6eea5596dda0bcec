/*
 * Throws one exception that carries the translated error number for code and the errno's own
 * message for people.
 */
#include <string>

#include "platform/file_system_error.h"
#include "platform/system_error.h"
#include "platform/windows_error.h"
#include "talvo/errors.h"

namespace talvo::platform {

void ThrowErrno(int error, const std::string& what) {
    throw SystemErrorException(WindowsErrorFromErrno(error), what + ": " + SystemMessage(error));
}

}  // namespace talvo::platform
