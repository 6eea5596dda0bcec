/*
 * Gives typed access to a JSON value: the As methods go through Expect, which returns a reference
 * into the value or throws when it holds another type, while Find answers with a pointer that is
 * null on failure.
 */
#include <string>

#include "talvo/errors.h"
#include "talvo/json.h"

namespace talvo::json {
namespace {

template <typename T, typename Variant>
const T& Expect(const Variant& data, const char* wanted) {
    if (const T* held = std::get_if<T>(&data)) {
        return *held;
    }
    throw InvalidOperationException(std::string("JSON value is not ") + wanted);
}

}  // namespace

bool Value::AsBool() const {
    return Expect<bool>(data_, "a boolean");
}

const std::string& Value::AsNumberText() const {
    return Expect<NumberText>(data_, "a number").text;
}

const std::string& Value::AsString() const {
    return Expect<std::string>(data_, "a string");
}

const Value::Array& Value::AsArray() const {
    return Expect<Array>(data_, "an array");
}

const Value::Object& Value::AsObject() const {
    return Expect<Object>(data_, "an object");
}

const Value* Value::Find(std::string_view name) const noexcept {
    // A value that is not an object gives null, just like a missing name, so lookups need no type
    // check first.
    const auto* members = std::get_if<Object>(&data_);
    if (members == nullptr) {
        return nullptr;
    }
    for (const Member& member : *members) {
        if (member.Name == name) {
            return &member.Value;
        }
    }
    return nullptr;
}

}  // namespace talvo::json
