#pragma once

#include <string>
#include <string_view>

namespace talvo::internal {

// UTF-8 to UTF-16 code units; ill-formed bytes become U+FFFD (see DecodeUtf8).
[[nodiscard]] std::u16string ToUtf16(std::string_view utf8);

// UTF-16 code units to UTF-8; a surrogate without its partner becomes U+FFFD.
[[nodiscard]] std::string ToUtf8(std::u16string_view utf16);

}  // namespace talvo::internal
