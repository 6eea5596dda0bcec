/*
 * Parses a page message and extracts its string "type", with none as the answer for malformed or
 * unsuitable input.
 */
#include "page_message.h"

#include "talvo/errors.h"
#include "talvo/json.h"

namespace talvo::host {

std::optional<std::string> PageMessageType(const std::optional<std::string>& text) {
    json::Value document;
    try {
        document = json::Parse(text.value_or("{}"));
    } catch (const JsonException&) {
        return std::nullopt;  // malformed messages are ignored without a word
    }
    // For {"type":"x"} the result is x; {"type":1} is found but fails the string test.
    const json::Value* type = document.Find("type");
    if (type == nullptr || !type->IsString()) {
        return std::nullopt;
    }
    return type->AsString();
}

}  // namespace talvo::host
