#pragma once
// The parsed form of a settings document: a small value tree that the
// settings readers walk. Parsing is done by toml++, which stays inside
// toml_value.cpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ks_core::settings::toml {

// Where a value stands in the text it was parsed from (1-based).
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_column = 0;
};

struct DateTime {
    std::string text;  // as TOML writes it, e.g. 1979-05-27T07:32:00Z
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

enum class Kind { Table, Array, String, Integer, Float, Boolean, DateTime };

class Value;
// Tables keep their keys in ascending byte order.
using Table = std::map<std::string, Value, std::less<>>;
using Array = std::vector<Value>;

class Value {
public:
    using Data = std::variant<Table, Array, std::string, std::int64_t, double, bool, DateTime>;

    Value() : data_(Table{}) {}
    Value(Table t) : data_(std::move(t)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(std::int64_t i) : data_(i) {}
    Value(int i) : data_(static_cast<std::int64_t>(i)) {}
    Value(double d) : data_(d) {}
    Value(bool b) : data_(b) {}
    Value(DateTime d) : data_(std::move(d)) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is(Kind k) const { return kind() == k; }

    const Table* table() const { return std::get_if<Table>(&data_); }
    Table* table() { return std::get_if<Table>(&data_); }
    const Array* array() const { return std::get_if<Array>(&data_); }
    Array* array() { return std::get_if<Array>(&data_); }
    const std::string* string() const { return std::get_if<std::string>(&data_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&data_); }
    const double* floating() const { return std::get_if<double>(&data_); }
    const bool* boolean() const { return std::get_if<bool>(&data_); }
    const DateTime* datetime() const { return std::get_if<DateTime>(&data_); }

    // The place in the parsed text; none for values built in memory.
    const std::optional<Position>& position() const { return pos_; }
    void set_position(Position p) { pos_ = p; }

    // Compares contents only, not positions.
    friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

private:
    Data data_;
    std::optional<Position> pos_;
};

struct ParseError {
    std::string message;  // the parser's description
    Position where;
    // "TOML parse error at line L, column C", the line with a mark, the message.
    std::string display(std::string_view text) const;
};

// How deep values may nest below the root table: a key of many dotted
// parts, a table header's parts and nested arrays and inline tables all
// count a level each. The program's own documents stay within a few.
inline constexpr std::size_t MAX_DEPTH = 128;

// Parses a whole TOML document into its root table. Values carry their
// positions in `text`. A document nested deeper than MAX_DEPTH fails with
// "nested more than 128 levels deep" at the first value past it. Never
// throws.
std::expected<Value, ParseError> parse(std::string_view text);

// A kind's name in the reader's messages ("string", "integer", "float",
// "boolean", "datetime", "table", "array").
std::string_view kind_name(Kind k);

}  // namespace ks_core::settings::toml
