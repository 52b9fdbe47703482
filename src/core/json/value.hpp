#pragma once
// A JSON value as the strict reader found it: every number kept in the form
// it was written (a whole number exactly, also beyond 2^53), the members of an
// object in document order with repeated keys kept (the record readers decide
// what a repeated key means), and the place of every value in the text for
// error messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ks_core::json {

// A place in the text: line and column (a byte count within the line), both
// from 1.
struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 1;

    bool operator==(const Position&) const = default;
};

enum class Kind : std::uint8_t {
    Null,
    Boolean,
    Unsigned,  // a whole number without fraction or exponent, 0 to 2^64 - 1
    Negative,  // a whole number written with a minus sign, -2^63 to 0 ("-0")
    Float,     // any other number (a fraction, an exponent, a whole number too large)
    String,
    Array,
    Object,
};

struct Member;

struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_number = 0;  // Unsigned
    std::int64_t negative_number = 0;   // Negative
    double float_number = 0;            // Float
    std::string text;                   // String, valid UTF-8
    std::vector<Value> items;           // Array
    std::vector<Member> members;        // Object
    Position end;                       // the value's last byte

    bool is_null() const { return kind == Kind::Null; }
    bool is_string() const { return kind == Kind::String; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_object() const { return kind == Kind::Object; }
};

struct Member {
    std::string key;
    Position key_end;  // the key's closing quote
    Value value;
};

// The value of the first member named `key`; none when there is none (or
// `object` is no object).
inline const Value* member(const Value& object, std::string_view key) {
    for (const Member& m : object.members)
        if (m.key == key) return &m.value;
    return nullptr;
}

// The text of the first member named `key` when it is a string, else empty.
inline std::string string_member(const Value& object, std::string_view key) {
    const Value* v = member(object, key);
    return v != nullptr && v->is_string() ? v->text : std::string();
}

}  // namespace ks_core::json
