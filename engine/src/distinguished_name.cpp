/*
 * Reads a distinguished name such as CN=Foo, O="Bar, Baz" into a map of attributes, and tells
 * whether one name covers another. Parse converts the text to UTF-16, trims it and runs a Reader
 * over it. The Reader gathers characters in a buffer, moves them to the key at the first "=", and
 * stores the pair at a separator or at the end. Matches parses both names and compares the maps.
 */
#include "talvo/distinguished_name.h"

#include <cstddef>
#include <utility>

#include "unicode_white_space.h"
#include "utf16.h"

namespace talvo::DistinguishedName {
namespace {

// The rules read UTF-16 code units; every character that matters to them is ASCII, so a
// surrogate is always an ordinary character.
using Units = std::u16string_view;

bool IsSkippable(char16_t c) noexcept {
    return internal::IsWhiteSpace(c) || c == u'\uFEFF';
}

int HexValue(char16_t c) noexcept {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// Reads optional white space, a sign and a 0x prefix, then hex digits up to the first other
// character, so "1g" gives 1. Without a digit, as in "0x", there is no result.
std::optional<std::int64_t> TryParseHexUnits(Units text) {
    std::size_t i = 0;
    while (i < text.size() && IsSkippable(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (text.size() - i >= 2 && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        i += 2;
    }
    std::uint64_t value = 0;
    bool anyDigit = false;
    for (; i < text.size() && HexValue(text[i]) >= 0; ++i) {
        // Digits beyond sixteen push the highest bits out, leaving the low 64 bits.
        value = (value << 4U) | static_cast<std::uint64_t>(HexValue(text[i]));
        anyDigit = true;
    }
    if (!anyDigit) {
        return std::nullopt;
    }
    // The negation is done unsigned, where wrapping is defined: "-1" becomes all one bits and
    // converts to -1.
    return static_cast<std::int64_t>(negative ? 0 - value : value);
}

Units Trim(Units text) {
    while (!text.empty() && internal::IsWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && internal::IsWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

class Reader {
  public:
    // Only a view is kept, so the caller's text must outlive the Reader.
    explicit Reader(Units text) : text_(text) {}

    AttributeMap Read() {
        for (pos_ = 0; pos_ < text_.size(); ++pos_) {
            const char16_t c = text_[pos_];
            // Inside quotes, separators, backslashes and spaces are plain text; only the next
            // quote ends this state.
            if (inQuotes_) {
                if (c == u'"') {
                    inQuotes_ = false;
                } else {
                    buffer_.push_back(c);
                }
                continue;
            }
            switch (c) {
                case u'"':
                    inQuotes_ = true;
                    break;
                case u'\\':
                    Escape();
                    break;
                case u'=':
                    // Only the first "=" ends the key, so "CN=a=b" stores "a=b" under CN.
                    if (key_) {
                        buffer_.push_back(c);
                    } else {
                        key_ = std::exchange(buffer_, {});
                    }
                    break;
                case u',':
                case u';':
                case u'+':
                    Store();
                    break;
                case u' ':
                    Space();
                    break;
                default:
                    buffer_.push_back(c);
                    break;
            }
        }
        // A text that ends inside quotes or an escape still stores its last attribute.
        Store();
        return std::move(map_);
    }

  private:
    void Store() {
        // Text without a key is dropped, and a repeated key replaces the earlier value.
        if (key_) {
            map_.insert_or_assign(internal::ToUtf8(*key_), internal::ToUtf8(buffer_));
        }
        key_.reset();
        buffer_.clear();
    }

    // Looks at up to two characters after the backslash: "\2C" gives a comma by its hex code, and
    // "\," gives the comma itself. The position stops on the last character used, because the loop
    // in Read steps past it.
    void Escape() {
        const Units next = text_.substr(pos_ + 1, 2);
        if (const auto number = TryParseHexUnits(next)) {
            buffer_.push_back(static_cast<char16_t>(static_cast<std::uint64_t>(*number) & 0xFFFFU));
            pos_ += next.size();
        } else if (!next.empty()) {
            buffer_.push_back(next.front());
            pos_ += 1;
        }
    }

    // Drops spaces around keys, values and separators but keeps inner ones: "CN = Foo  Bar , O=x"
    // gives CN the value "Foo  Bar" with both spaces.
    void Space() {
        if (buffer_.empty()) {
            return;
        }
        std::size_t end = pos_;
        while (end < text_.size() && text_[end] == u' ') {
            ++end;
        }
        const bool atEnd = end == text_.size();
        const char16_t after = atEnd ? u'\0' : text_[end];
        const bool dropped = atEnd || after == u',' || after == u';' || (key_ && after == u'+') ||
                             (!key_ && after == u'=');
        if (!dropped) {
            buffer_.append(end - pos_, u' ');
        }
        pos_ = end - 1;
    }

    Units text_;
    std::size_t pos_ = 0;
    std::u16string buffer_;
    std::optional<std::u16string> key_;
    bool inQuotes_ = false;
    AttributeMap map_;
};

}  // namespace

AttributeMap Parse(std::string_view text) {
    const std::u16string units = internal::ToUtf16(text);
    return Reader(Trim(units)).Read();
}

bool Matches(std::string_view expected, std::string_view actual) {
    const AttributeMap entry = Parse(expected);
    const AttributeMap subject = Parse(actual);
    // An expected text without attributes is compared whole, as given and untrimmed, with the
    // subject's CN.
    if (entry.empty()) {
        const auto cn = subject.find("CN");
        return cn != subject.end() && cn->second == expected;
    }
    // Further attributes of the subject are ignored: "CN=A" matches "CN=A, O=B", but not the other
    // way round.
    for (const auto& [key, value] : entry) {
        const auto found = subject.find(key);
        if (found == subject.end() || found->second != value) {
            return false;
        }
    }
    return true;
}

std::optional<std::int64_t> TryParseHex(std::string_view text) {
    return TryParseHexUnits(internal::ToUtf16(text));
}

}  // namespace talvo::DistinguishedName
