#pragma once

namespace talvo::host {

// Puts the null device on every standard stream that was closed at start (as some service
// managers and cron set-ups start programs), so that the descriptors this process opens
// later never take those numbers and reach a started program as its input or output.
// Call first, before anything opens a descriptor.
void OpenMissingStandardStreams() noexcept;

}  // namespace talvo::host
