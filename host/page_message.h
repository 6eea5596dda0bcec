#pragma once

#include <optional>
#include <string>

namespace talvo::host {

// The "type" of one message from the page: the value of the root object's "type" member
// when that is a JSON string. None for text that is not one JSON document (nesting up to
// 64 deep), for any other root, and for a missing or non-string "type". A missing text
// counts as "{}".
[[nodiscard]] std::optional<std::string> PageMessageType(const std::optional<std::string>& text);

}  // namespace talvo::host
