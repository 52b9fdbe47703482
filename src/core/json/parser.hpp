#pragma once
// The strict JSON reader (RFC 8259): no comments, no byte-order mark, no
// trailing commas, no bare words; strings must be UTF-8 and are decoded;
// nesting is limited to 128 arrays and objects. Every fault is reported with
// the line and column where reading stopped.
//
// The reader works at a position in the text: value() reads the next value
// whole and leaves the position just after it, so a caller may read one value
// out of a longer text and then decide what may follow.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace ks_core::json {

inline constexpr int MAX_DEPTH = 128;

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Skips white space (space, tab, line feed, carriage return), then reads
    // one value.
    std::expected<Value, Error> value();
    // Skips white space; true when the text ends there.
    bool at_end();
    // Skips white space; fails with "trailing characters" unless the text
    // ends there.
    std::expected<void, Error> finish();

    std::size_t offset() const { return pos_; }

  private:
    std::expected<Value, Error> read_value(int depth);
    std::expected<void, Error> read_string(std::string& out);
    std::expected<void, Error> read_number(Value& out);
    std::expected<void, Error> read_word(std::string_view word);
    std::expected<void, Error> read_array(Value& out, int depth);
    std::expected<void, Error> read_object(Value& out, int depth);
    std::expected<std::uint32_t, Error> read_hex4();

    void skip_white_space();
    bool more() const { return pos_ < text_.size(); }
    char peek() const { return text_[pos_]; }
    // The place of the byte at the position, and of the byte before it.
    Position here() const;
    Position last() const;

    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint32_t line_ = 1;
    std::size_t line_start_ = 0;
};

// A whole document: one value with nothing but white space around it.
std::expected<Value, Error> parse(std::string_view text);

}  // namespace ks_core::json
