#include "utc_timestamp.h"

#include <chrono>
#include <cstddef>

namespace talvo::internal {
namespace {

constexpr std::size_t kMaxFractionDigits = 7;

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The value of the two-or-four-digit field at [at, at + count), or -1 when any of its
// characters is not a digit.
int Field(std::string_view text, std::size_t at, std::size_t count) noexcept {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!IsDigit(text[i])) {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

bool IsUtcTimestamp(std::string_view text) noexcept {
    // "yyyy-MM-ddTHH:mm:ss" is 19 characters, then "Z" or "." + digits + "Z".
    constexpr std::size_t kSecondsEnd = 19;
    if (text.size() < kSecondsEnd + 1 || text.back() != 'Z') {
        return false;
    }
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return false;
    }
    const std::string_view tail = text.substr(kSecondsEnd, text.size() - kSecondsEnd - 1);
    if (!tail.empty()) {
        // A point and at most seven digits. The point alone is the optional fraction
        // with no digits written, which the fraction format admits.
        if (tail[0] != '.' || tail.size() - 1 > kMaxFractionDigits) {
            return false;
        }
        for (const char c : tail.substr(1)) {
            if (!IsDigit(c)) {
                return false;
            }
        }
    }
    const int year = Field(text, 0, 4);
    const int month = Field(text, 5, 2);
    const int day = Field(text, 8, 2);
    const int hour = Field(text, 11, 2);
    const int minute = Field(text, 14, 2);
    const int second = Field(text, 17, 2);
    if (year < 1 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return false;
    }
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    return date.ok();
}

}  // namespace talvo::internal
