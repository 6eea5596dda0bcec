#pragma once

// Distinguished-name text as publishers are configured and as signer subjects are
// written: a lenient reader into key/value pairs, and the rule that matches a configured
// publisher entry against a subject. Text is UTF-8; the reading rules work on UTF-16 code
// units, so an escape may yield a lone surrogate, which comes out as U+FFFD.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace talvo::DistinguishedName {

// Key to value; keys compare exactly (case-sensitive), the last of a key wins.
using AttributeMap = std::map<std::string, std::string>;

// The attributes of text. Never fails: malformed text yields whatever pairs it holds,
// possibly none.
[[nodiscard]] AttributeMap Parse(std::string_view text);

// Whether a configured publisher entry (expected) matches a subject (actual). An entry
// with attributes needs each of them, key and value exactly, in the subject; an entry
// without any is a plain name, compared exactly as written with the subject's "CN".
[[nodiscard]] bool Matches(std::string_view expected, std::string_view actual);

// The lenient hexadecimal reader behind escapes: leading white space and U+FEFF skipped,
// an optional sign, a "0x" prefix when at least two characters remain, then as many
// hexadecimal digits as follow (the rest is ignored). None when no digit was read. Digits
// beyond 64 bits wrap around.
[[nodiscard]] std::optional<std::int64_t> TryParseHex(std::string_view text);

}  // namespace talvo::DistinguishedName
