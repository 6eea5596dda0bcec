#pragma once

#include <string_view>

namespace talvo::internal {

// True for "yyyy-MM-ddTHH:mm:ssZ" and "yyyy-MM-ddTHH:mm:ss.fffffffZ" (up to seven
// fraction digits) naming a real instant: years 0001 to 9999, a day the month has,
// hours 00 to 23, minutes and seconds 00 to 59. Upper-case "T" and "Z" only; no blanks,
// no offset, nothing after the "Z".
[[nodiscard]] bool IsUtcTimestamp(std::string_view text) noexcept;

}  // namespace talvo::internal
