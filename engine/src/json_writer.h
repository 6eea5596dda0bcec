#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvo::internal {

// Appends a JSON object member by member, compact or indented with CRLF line breaks.
// Only what the setup documents need: string, integer and boolean members.
class JsonObjectWriter {
  public:
    enum class Layout { Compact, Indented };

    explicit JsonObjectWriter(Layout layout);

    void String(std::string_view key, std::string_view value);
    void Number(std::string_view key, std::int64_t value);
    void Boolean(std::string_view key, bool value);

    // Closes the object and hands over the text; the writer is spent afterwards.
    [[nodiscard]] std::string Finish() &&;

  private:
    void Key(std::string_view key);

    Layout layout_;
    std::string out_;
    bool first_ = true;
};

// A JSON string literal of the UTF-8 text, with the escaping described in setup_json.h.
void AppendJsonString(std::string& out, std::string_view utf8);

}  // namespace talvo::internal
