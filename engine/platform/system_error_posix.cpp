#include <string>
#include <system_error>

#include "platform/system_error.h"
#include "platform/windows_error.h"
#include "talvo/errors.h"

namespace talvo::platform {

void ThrowErrno(int error, const std::string& what) {
    throw SystemErrorException(WindowsErrorFromErrno(error),
                               what + ": " + std::generic_category().message(error));
}

}  // namespace talvo::platform
