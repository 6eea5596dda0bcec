#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvo {

// A parsed "Content-Range" value: "bytes 0-99/100", "bytes */100", "bytes 0-99/*".
struct ContentRange {
    std::string Unit;  // as sent, case kept
    std::optional<std::int64_t> From;
    std::optional<std::int64_t> To;
    std::optional<std::int64_t> Length;

    // None when the text is not a content range.
    [[nodiscard]] static std::optional<ContentRange> TryParse(std::string_view text);

    friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

}  // namespace talvo
