/*
 * Parses a Content-Range header value by consuming the text from the left: unit, range or "*",
 * slash, length or "*". The helpers shorten the caller's view as they go, and any deviation gives
 * an empty result.
 */
#include <charconv>

#include "talvo/transfer_http.h"

namespace talvo {
namespace {

void SkipSpaces(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
}

// On failure the view is left as it was. Overflow and empty text show up as errors from
// from_chars, and that test comes first so that front() is not called on empty text.
std::optional<std::int64_t> TakeNumber(std::string_view& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<ContentRange> ContentRange::TryParse(std::string_view text) {
    ContentRange range;
    SkipSpaces(text);
    std::size_t unitEnd = 0;
    while (unitEnd < text.size() && IsTokenChar(text[unitEnd])) {
        ++unitEnd;
    }
    // A unit must be followed by a space, so "bytes" alone and "bytes=0-1" both fail.
    if (unitEnd == 0 || unitEnd == text.size() || text[unitEnd] != ' ') {
        return std::nullopt;
    }
    range.Unit = std::string(text.substr(0, unitEnd));
    text.remove_prefix(unitEnd);
    SkipSpaces(text);

    if (!text.empty() && text.front() == '*') {
        text.remove_prefix(1);
    } else {
        range.From = TakeNumber(text);
        SkipSpaces(text);
        if (!range.From || text.empty() || text.front() != '-') {
            return std::nullopt;
        }
        text.remove_prefix(1);
        SkipSpaces(text);
        range.To = TakeNumber(text);
        // Both ends are inclusive: 0-0 is one byte, and 5-4 is refused.
        if (!range.To || *range.To < *range.From) {
            return std::nullopt;
        }
    }
    SkipSpaces(text);
    if (text.empty() || text.front() != '/') {
        return std::nullopt;
    }
    text.remove_prefix(1);
    SkipSpaces(text);
    if (!text.empty() && text.front() == '*') {
        text.remove_prefix(1);
    } else {
        range.Length = TakeNumber(text);
        if (!range.Length) {
            return std::nullopt;
        }
    }
    SkipSpaces(text);
    // "*/*" says nothing; a range must lie inside the length it names.
    if (!text.empty() || (!range.From && !range.Length) ||
        (range.To && range.Length && *range.To >= *range.Length)) {
        return std::nullopt;
    }
    return range;
}

}  // namespace talvo
