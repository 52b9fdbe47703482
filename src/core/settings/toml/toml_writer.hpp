#pragma once
// The settings writer: lays records out as TOML text in a fixed order.
//
// The document is a list of tables in the order they were opened; each keeps
// its own body of key lines, so a record's keys always come before the tables
// below it. Arrays of two or more plain values stand one element a line.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"

namespace ks_core::settings {

struct WriteError {
    std::string message;  // "an error occurred when writing a value"
    std::string display() const;
};
using WriteResult = std::expected<void, WriteError>;

class TomlDocument {
public:
    using TableId = std::size_t;
    static constexpr TableId ROOT = 0;

    TomlDocument();

    // Appends "key = value" and a line feed to the table's body.
    void key_line(TableId table, std::string_view key, std::string_view value_text);
    // Opens a plain table under `parent` ([a.b]).
    TableId open_table(TableId parent, std::string_view key);
    // Opens one entry of an array of tables under `parent` ([[a.b]]).
    TableId open_array_entry(TableId parent, std::string_view key);

    // Whether arrays of two or more elements are laid out one element a line.
    bool multi_line_arrays = true;

    // The whole text: tables in opening order, a blank line between two.
    std::string print() const;

private:
    struct Table {
        std::vector<std::string> path;
        bool array_entry = false;
        bool has_child = false;
        std::string body;
    };
    TableId open(TableId parent, std::string_view key, bool array_entry);
    std::vector<Table> tables_;
};

namespace toml_text {

// A key: bare when it is made only of ASCII letters, digits, "-" and "_";
// a literal string when it holds '"' or '\' and no "'" or control character;
// a basic string otherwise.
std::string key(std::string_view k);
// A TOML basic string with the escapes TOML requires. Bytes that are not
// UTF-8 are replaced by U+FFFD.
std::string string(std::string_view s);
// Floats: shortest digits that read back as the same value at that width,
// never an exponent, ".0" after whole values; nan, inf, -inf.
std::string f32(float v);
std::string f64(double v);
// An array value laid out by the document's rule.
std::string array(std::span<const std::string> elements, bool multi_line);

}  // namespace toml_text

// True when `s` is valid UTF-8.
inline bool is_utf8(std::string_view s) { return ks_core::valid_utf8(s); }
// `s` with every sequence that is not UTF-8 replaced by U+FFFD.
using ks_core::lossy_utf8;

}  // namespace ks_core::settings
