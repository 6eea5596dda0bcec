#pragma once

namespace talvo {

// The operating system's handle of an open file: a file descriptor here.
using NativeFileHandle = int;

}  // namespace talvo
