#pragma once

#include <cstdint>
#include <string>

// Free space and volume identity, for the setup flow's disk check. Both look at the path
// itself or, when it does not exist yet, at its nearest existing ancestor; a relative
// path counts from the current folder.
namespace talvo::platform {

// Bytes available to the calling user (quotas and reserved blocks honoured). Throws
// ArgumentException for an empty path or one holding a NUL, UnauthorizedAccessException,
// NotSupportedException when the file system reports no space, IOException otherwise.
[[nodiscard]] std::int64_t AvailableBytes(const std::string& path);

// An identity of the file system that holds the path: equal values mean one volume.
// Errors as above.
[[nodiscard]] std::uint64_t VolumeOf(const std::string& path);

}  // namespace talvo::platform
