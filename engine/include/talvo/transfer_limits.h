#pragma once

// The limits of the transfer layer, each defined here only: the requests, the downloads
// and the opening of a downloaded file use them, and the setup options take their
// defaults from them.

#include <chrono>
#include <cstddef>

namespace talvo::Transfer {

// Room for a moved folder behind a mirror; a longer chain is a loop or a misconfigured
// server, and every hop may wait kHeaderTimeout.
inline constexpr int kMaxRedirects = 3;
// Each hop gets its own time to answer; a chain of slow hops may take longer in all.
inline constexpr std::chrono::seconds kHeaderTimeout{20};
// As long as a hop may take to answer: a server that cannot be reached ends the run as
// offline within that time, not after the system's own minutes of retries.
inline constexpr std::chrono::seconds kConnectTimeout{20};
// The default time one body read may stay silent: a slow link still sends something
// within it, a dead connection ends the run as offline instead of hanging it.
inline constexpr std::chrono::seconds kDefaultReadLimit{30};
// The size of every body read and file buffer: large enough that a fast link needs few
// reads and system calls, small enough to allocate once per call.
inline constexpr std::size_t kReadSize = 81920;

// With kOpenRetryPause the attempts span under two seconds.
inline constexpr int kOpenAttempts = 10;
// Another process (a scanner) may still hold a fresh file for a moment.
inline constexpr std::chrono::milliseconds kOpenRetryPause{200};

}  // namespace talvo::Transfer
