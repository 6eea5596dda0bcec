/*
 * Builds JSON text by appending to a single string, and everything it emits is ASCII. Each member
 * call goes through Key, which writes the separator and the name, and then appends its value;
 * Finish adds the closing brace and moves the text out. AppendJsonString does the escaping for
 * names and values alike. Repeated names are not detected.
 */
#include "json_writer.h"

#include <array>
#include <utility>

#include "talvo/utf8.h"

namespace talvo::internal {
namespace {

constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kIndent = "  ";

void AppendCodeUnit(std::string& out, char32_t unit) {
    static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(unit >> static_cast<unsigned>(shift)) & 0xFU];
    }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view utf8) {
    out += '"';
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        // The loop has no other step, so it ends only because this call moves pos forward.
        const char32_t c = DecodeUtf8(utf8, pos);
        switch (c) {
            case U'\\':
                out += "\\\\";
                continue;
            case U'\b':
                out += "\\b";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\f':
                out += "\\f";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'"':
            case U'&':
            case U'\'':
            case U'+':
            case U'<':
            case U'>':
            case U'`':
                AppendCodeUnit(out, c);
                continue;
            default:
                break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c < 0x10000) {
            AppendCodeUnit(out, c);
        } else {
            // A surrogate pair: U+1F600 gives v = 0xF600, whose top ten bits make D83D and low ten
            // bits DE00.
            const char32_t v = c - 0x10000;
            AppendCodeUnit(out, 0xD800 + (v >> 10U));
            AppendCodeUnit(out, 0xDC00 + (v & 0x3FFU));
        }
    }
    out += '"';
}

JsonObjectWriter::JsonObjectWriter(Layout layout) : layout_(layout), out_("{") {}

void JsonObjectWriter::Key(std::string_view key) {
    if (!first_) {
        out_ += ',';
    }
    first_ = false;
    if (layout_ == Layout::Indented) {
        out_ += kLineBreak;
        out_ += kIndent;
    }
    AppendJsonString(out_, key);
    out_ += layout_ == Layout::Indented ? ": " : ":";
}

void JsonObjectWriter::String(std::string_view key, std::string_view value) {
    Key(key);
    AppendJsonString(out_, value);
}

void JsonObjectWriter::Number(std::string_view key, std::int64_t value) {
    Key(key);
    out_ += std::to_string(value);
}

void JsonObjectWriter::Boolean(std::string_view key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
}

std::string JsonObjectWriter::Finish() && {
    if (layout_ == Layout::Indented) {
        out_ += kLineBreak;
    }
    out_ += '}';
    return std::move(out_);
}

}  // namespace talvo::internal
