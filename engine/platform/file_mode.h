#pragma once

#include "talvo/native_handle.h"

namespace talvo::platform {

// Adds execute permission for the owner to the open file, leaving its other permission
// bits as they are. Throws UnauthorizedAccessException or IOException.
void MakeExecutableForOwner(NativeFileHandle file);

}  // namespace talvo::platform
