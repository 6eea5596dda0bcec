#pragma once

// This platform's part of the public headers, chosen by the build: each platform has its
// own include folder beside the portable one.

namespace talvo {

// The operating system's handle of an open file: a file descriptor here.
using NativeFileHandle = int;

}  // namespace talvo
