#pragma once

// A strict JSON reader and the read-only document it yields. Strict means: no comments,
// no trailing commas, nothing but white space after the value, no byte-order mark, no
// two members of one object with the same (decoded) name, valid UTF-8 only, and a bound
// on nesting. Numbers keep the text they were written with, so callers decide what an
// integer is.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace talvo::json {

enum class Type { Null, Bool, Number, String, Array, Object };

struct Member;

class Value {
  public:
    // A number, held as the text of the document ("1", "-0", "1.0", "1e0").
    struct NumberText {
        std::string text;
        friend bool operator==(const NumberText&, const NumberText&) = default;
    };
    using Array = std::vector<Value>;
    // Members in document order; names are unique.
    using Object = std::vector<Member>;

    // Defined below, once Member is complete.
    Value();
    explicit Value(bool flag);
    explicit Value(NumberText number);
    explicit Value(std::string text);
    explicit Value(Array items);
    explicit Value(Object members);

    [[nodiscard]] Type GetType() const noexcept { return static_cast<Type>(data_.index()); }
    [[nodiscard]] bool IsNull() const noexcept { return GetType() == Type::Null; }
    [[nodiscard]] bool IsBool() const noexcept { return GetType() == Type::Bool; }
    [[nodiscard]] bool IsNumber() const noexcept { return GetType() == Type::Number; }
    [[nodiscard]] bool IsString() const noexcept { return GetType() == Type::String; }
    [[nodiscard]] bool IsArray() const noexcept { return GetType() == Type::Array; }
    [[nodiscard]] bool IsObject() const noexcept { return GetType() == Type::Object; }

    // Each throws InvalidOperationException when the value is of another type.
    [[nodiscard]] bool AsBool() const;
    [[nodiscard]] const std::string& AsNumberText() const;
    // Decoded, UTF-8.
    [[nodiscard]] const std::string& AsString() const;
    [[nodiscard]] const Array& AsArray() const;
    [[nodiscard]] const Object& AsObject() const;

    // The member of that exact name; null when absent or when this is not an object.
    [[nodiscard]] const Value* Find(std::string_view name) const noexcept;

    friend bool operator==(const Value&, const Value&);

  private:
    // Index order matches Type.
    std::variant<std::monostate, bool, NumberText, std::string, Array, Object> data_;
};

struct Member {
    std::string Name;
    json::Value Value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() = default;
inline Value::Value(bool flag) : data_(flag) {}
inline Value::Value(NumberText number) : data_(std::move(number)) {}
inline Value::Value(std::string text) : data_(std::move(text)) {}
inline Value::Value(Array items) : data_(std::move(items)) {}
inline Value::Value(Object members) : data_(std::move(members)) {}
inline bool operator==(const Value& a, const Value& b) {
    return a.data_ == b.data_;
}

inline constexpr int kDefaultMaxDepth = 64;

// Reads one JSON document. maxDepth counts nested arrays and objects, the outermost
// being level 1; opening level maxDepth + 1 is an error. Throws JsonException for any
// text the rules above refuse; the message says why (and, for syntax errors, where).
[[nodiscard]] Value Parse(std::string_view text, int maxDepth = kDefaultMaxDepth);

}  // namespace talvo::json
