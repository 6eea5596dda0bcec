#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "talvo/errors.h"
#include "talvo/json.h"

namespace talvo::json {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Builds our document from nlohmann's SAX events. nlohmann's lexer already refuses
// comments (ignore_comments = false), trailing commas, trailing data (strict = true),
// invalid UTF-8 and unpaired surrogate escapes; this adds the depth bound and the
// duplicate-name rule, which its own DOM parser does not have.
class DocumentBuilder {
  public:
    explicit DocumentBuilder(int maxDepth) : maxDepth_(maxDepth) {}

    bool null() { return Put(Value()); }
    bool boolean(bool flag) { return Put(Value(flag)); }

    // nlohmann hands integers over as values only. The JSON grammar admits no leading
    // zeros or plus sign, so the decimal form of the value is the text as written; the
    // one exception is "-0", the only negative token whose value is not negative.
    bool number_integer(nlohmann::json::number_integer_t number) {
        return Put(Value(Value::NumberText{number == 0 ? "-0" : std::to_string(number)}));
    }
    bool number_unsigned(nlohmann::json::number_unsigned_t number) {
        return Put(Value(Value::NumberText{std::to_string(number)}));
    }
    bool number_float(nlohmann::json::number_float_t /*value*/, const std::string& text) {
        return Put(Value(Value::NumberText{text}));
    }
    bool string(std::string& text) { return Put(Value(std::move(text))); }
    bool binary(nlohmann::json::binary_t& /*bytes*/) { return Fail("binary values are not JSON"); }

    bool start_object(std::size_t /*size*/) { return Open(Type::Object); }
    bool key(std::string& name) {
        Frame& frame = stack_.back();
        if (!frame.names.insert(name).second) {
            return Fail("duplicate member name in one object");
        }
        frame.pendingName = std::move(name);
        return true;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t /*size*/) { return Open(Type::Array); }
    bool end_array() { return Close(); }

    bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                     const nlohmann::json::exception& error) {
        // what() starts with "[json.exception.parse_error.101] "; the rest is the
        // description a reader of our log needs.
        std::string_view text = error.what();
        if (const auto end = text.find("] "); text.starts_with('[') && end != text.npos) {
            text.remove_prefix(end + 2);
        }
        return Fail(std::string(text));
    }

    [[nodiscard]] const std::string& Error() const noexcept { return error_; }
    [[nodiscard]] Value TakeRoot() { return std::move(*root_); }

  private:
    struct Frame {
        Type type = Type::Array;
        Value::Array items;
        Value::Object members;
        std::unordered_set<std::string> names;
        std::string pendingName;
    };

    bool Open(Type type) {
        if (std::ssize(stack_) >= maxDepth_) {
            return Fail("nesting deeper than " + std::to_string(maxDepth_) + " levels");
        }
        stack_.emplace_back().type = type;
        return true;
    }

    bool Close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        return Put(frame.type == Type::Array ? Value(std::move(frame.items))
                                             : Value(std::move(frame.members)));
    }

    bool Put(Value value) {
        if (stack_.empty()) {
            root_ = std::move(value);
        } else if (Frame& frame = stack_.back(); frame.type == Type::Array) {
            frame.items.push_back(std::move(value));
        } else {
            frame.members.push_back(Member{std::move(frame.pendingName), std::move(value)});
        }
        return true;
    }

    bool Fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    int maxDepth_;
    std::vector<Frame> stack_;
    std::optional<Value> root_;
    std::string error_;
};

}  // namespace

Value Parse(std::string_view text, int maxDepth) {
    if (maxDepth < 1) {
        throw ArgumentException("maxDepth must be at least 1");
    }
    // nlohmann skips a leading byte-order mark; a document that starts with one is not
    // JSON text (RFC 8259 section 8.1), so it is refused before the lexer sees it.
    if (text.starts_with(kByteOrderMark)) {
        throw JsonException("a byte-order mark is not allowed before the value");
    }
    // nlohmann's lexer takes a NUL byte for the end of the input and would accept
    // whatever follows it. No JSON text holds one (inside a string it must be escaped).
    if (const auto nul = text.find('\0'); nul != text.npos) {
        throw JsonException("NUL byte at offset " + std::to_string(nul));
    }
    DocumentBuilder builder(maxDepth);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false)) {
        throw JsonException(builder.Error());
    }
    return builder.TakeRoot();
}

}  // namespace talvo::json
