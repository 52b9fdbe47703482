/*
 * Reads JSON text in one forward pass by recursive descent: read_value looks at the next character
 * and hands over to the reader for that kind, and arrays and objects call read_value again for
 * their contents. The readers share one cursor, pos_, with line_ and line_start_ kept beside it
 * for error places. The first error ends the parse and travels up through the returned
 * std::expected values. value() must come before finish(), which checks that nothing but white
 * space follows; parse does both in that order.
 */
#include "core/json/parser.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/utf8.hpp"

namespace ks_core::json {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The place of the next unread character, with columns counted in bytes from 1: pos_ 7 on a line
// starting at 5 is column 3.
Position Parser::here() const {
    return {line_, static_cast<std::uint32_t>(pos_ - line_start_ + 1)};
}

// The place of the character just consumed, one column before here(). It is column 0 when nothing
// of the line has been consumed yet, as in an empty text.
Position Parser::last() const {
    return {line_, static_cast<std::uint32_t>(pos_ - line_start_)};
}

// Newlines are counted here and not in read_string, which refuses a raw one as a control
// character. line_start_ is set after the newline, so the next character is column 1.
void Parser::skip_white_space() {
    while (more()) {
        const char c = peek();
        if (c == '\n') {
            ++pos_;
            ++line_;
            line_start_ = pos_;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
        } else {
            break;
        }
    }
}

bool Parser::at_end() {
    skip_white_space();
    return !more();
}

std::expected<void, Error> Parser::finish() {
    if (at_end()) return {};
    return std::unexpected(Error::syntax("trailing characters", here()));
}

std::expected<Value, Error> Parser::value() {
    return read_value(0);
}

// depth is the number of arrays and objects around this value; the readers of those two get depth
// + 1 and compare it with MAX_DEPTH.
std::expected<Value, Error> Parser::read_value(int depth) {
    skip_white_space();
    if (!more()) return std::unexpected(Error::syntax("EOF while parsing a value", last()));
    Value v;
    std::expected<void, Error> read;
    switch (peek()) {
        case 'n':
            v.kind = Kind::Null;
            read = read_word("null");
            break;
        case 't':
            v.kind = Kind::Boolean;
            v.boolean = true;
            read = read_word("true");
            break;
        case 'f':
            v.kind = Kind::Boolean;
            read = read_word("false");
            break;
        case '"':
            v.kind = Kind::String;
            read = read_string(v.text);
            break;
        case '[':
            v.kind = Kind::Array;
            read = read_array(v, depth + 1);
            break;
        case '{':
            v.kind = Kind::Object;
            read = read_object(v, depth + 1);
            break;
        default:
            if (peek() == '-' || is_digit(peek())) {
                read = read_number(v);
                break;
            }
            return std::unexpected(Error::syntax("expected value", here()));
    }
    if (!read) return std::unexpected(std::move(read.error()));
    // Taken before any following white space is skipped, so end is the value's own last character,
    // such as the closing bracket of an array. The codecs place their type and range errors there.
    v.end = last();
    return v;
}

// Compares one character at a time to place the error: "nul" fails as end of text, "nulx" at the
// x. What follows the word is left to the caller, so "nullx" passes here and fails at the x
// afterwards.
std::expected<void, Error> Parser::read_word(std::string_view word) {
    for (char expected : word) {
        if (!more()) return std::unexpected(Error::syntax("EOF while parsing a value", last()));
        if (peek() != expected) return std::unexpected(Error::syntax("expected ident", here()));
        ++pos_;
    }
    return {};
}

// Checks the JSON grammar by hand first and converts afterwards, because std::from_chars alone
// would accept forms JSON forbids, such as "01" or "1.". The caller has made sure that a minus or
// a digit comes next.
std::expected<void, Error> Parser::read_number(Value& out) {
    const std::size_t start = pos_;
    auto eof = [&] { return std::unexpected(Error::syntax("EOF while parsing a value", last())); };
    auto invalid = [&] { return std::unexpected(Error::syntax("invalid number", here())); };

    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (!more()) return eof();
    const std::size_t int_start = pos_;
    if (peek() == '0') {
        ++pos_;
        if (more() && is_digit(peek())) return invalid();
    } else if (is_digit(peek())) {
        while (more() && is_digit(peek())) ++pos_;
    } else {
        return invalid();
    }
    const std::size_t int_end = pos_;

    bool whole = true;
    std::size_t frac_zeros = 0;  // zeros right after the point
    if (more() && peek() == '.') {
        whole = false;
        ++pos_;
        if (!more()) return eof();
        if (!is_digit(peek())) return invalid();
        bool leading = true;
        while (more() && is_digit(peek())) {
            if (leading && peek() == '0')
                ++frac_zeros;
            else
                leading = false;
            ++pos_;
        }
    }
    long long exponent = 0;
    if (more() && (peek() == 'e' || peek() == 'E')) {
        whole = false;
        ++pos_;
        if (!more()) return eof();
        bool exp_negative = false;
        if (peek() == '+' || peek() == '-') {
            exp_negative = peek() == '-';
            ++pos_;
            if (!more()) return eof();
        }
        if (!is_digit(peek())) return invalid();
        while (more() && is_digit(peek())) {
            // Digits stop counting once the value reaches 100000, so it stays below 1000000 and
            // cannot overflow however long the exponent is: 1e123456789 ends as 123456. The rest
            // is still consumed.
            if (exponent < 100000) exponent = exponent * 10 + (peek() - '0');
            ++pos_;
        }
        if (exp_negative) exponent = -exponent;
    }

    const std::string_view digits = text_.substr(int_start, int_end - int_start);
    if (whole) {
        std::uint64_t magnitude = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (ec == std::errc() && ptr == digits.data() + digits.size()) {
            if (!negative) {
                out.kind = Kind::Unsigned;
                out.unsigned_number = magnitude;
                return {};
            }
            // The limit is 2^63, one more than the largest int64_t. That magnitude has no positive
            // int64_t to negate, so the minimum is given directly; one further and the number
            // falls through to the floating-point path.
            constexpr std::uint64_t limit =
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
            if (magnitude <= limit) {
                out.kind = Kind::Negative;
                out.negative_number = magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                                         : -static_cast<std::int64_t>(magnitude);
                return {};
            }
        }
        // Too large for a 64-bit integer: read as a floating-point number.
    }

    const std::string_view all = text_.substr(start, pos_ - start);
    double d = 0;
    auto [ptr, ec] = std::from_chars(all.data(), all.data() + all.size(), d);
    if (ec == std::errc::result_out_of_range) {
        // The power of ten of the first significant digit decides between a
        // number too large and one that rounds to zero.
        const bool int_zero = digits == "0";
        // For 123.4 lead is 2, for 0.0012 it is -3. So 1e400 gives 0 + 400 and is refused, while
        // 1e-400 gives -400 and becomes zero with its sign kept.
        const long long lead = int_zero ? -static_cast<long long>(frac_zeros) - 1
                                        : static_cast<long long>(digits.size()) - 1;
        if (lead + exponent > 0)
            return std::unexpected(Error::syntax("number out of range", last()));
        d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != all.data() + all.size()) {
        return std::unexpected(Error::syntax("invalid number", last()));
    }
    out.kind = Kind::Float;
    out.float_number = d;
    return {};
}

// Takes exactly four hex digits of either letter case, most significant first: 00e9 runs 0, 0, 14,
// 233. A bad digit is not consumed, so here() points at it.
std::expected<std::uint32_t, Error> Parser::read_hex4() {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        if (!more()) return std::unexpected(Error::syntax("EOF while parsing a string", last()));
        const int h = hex_value(peek());
        if (h < 0) return std::unexpected(Error::syntax("invalid escape", here()));
        n = n * 16 + static_cast<std::uint32_t>(h);
        ++pos_;
    }
    return n;
}

// Expects pos_ at the opening quote and leaves it just past the closing one. Both string values
// and object keys are read here, and out receives the text with its escapes resolved.
std::expected<void, Error> Parser::read_string(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
        // A run of plain characters at once.
        const std::size_t run = pos_;
        while (more()) {
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        out.append(text_.substr(run, pos_ - run));
        if (!more()) return std::unexpected(Error::syntax("EOF while parsing a string", last()));
        const auto c = static_cast<unsigned char>(peek());
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c < 0x20)
            return std::unexpected(Error::syntax(
                "control character (\\u0000-\\u001F) found while parsing a string", here()));
        if (c >= 0x80) {
            const Utf8Char ch = decode_utf8(text_, pos_);
            if (ch.length == 0)
                return std::unexpected(Error::syntax("invalid unicode code point", here()));
            out.append(text_.substr(pos_, ch.length));
            pos_ += ch.length;
            continue;
        }
        // An escape.
        ++pos_;
        if (!more()) return std::unexpected(Error::syntax("EOF while parsing a string", last()));
        const char e = peek();
        // The letter is consumed before the switch, which is why the default case reports last()
        // and not here().
        ++pos_;
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto first = read_hex4();
                if (!first) return std::unexpected(std::move(first.error()));
                char32_t cp = *first;
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return std::unexpected(
                        Error::syntax("lone leading surrogate in hex escape", last()));
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // substr may give fewer than two characters at the end of the text; the test
                    // below uses that to tell a cut-off text from a wrong one.
                    const std::string_view next = text_.substr(pos_, 2);
                    if (next != "\\u") {
                        // The text ends inside what could still be "\u".
                        if (next.size() < 2 && (next.empty() || next[0] == '\\'))
                            return std::unexpected(
                                Error::syntax("EOF while parsing a string", last()));
                        return std::unexpected(
                            Error::syntax("unexpected end of hex escape", here()));
                    }
                    pos_ += 2;
                    auto second = read_hex4();
                    if (!second) return std::unexpected(std::move(second.error()));
                    if (*second < 0xDC00 || *second > 0xDFFF)
                        return std::unexpected(
                            Error::syntax("lone leading surrogate in hex escape", last()));
                    // Each half carries ten bits: D83D then DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return std::unexpected(Error::syntax("invalid escape", last()));
        }
    }
}

std::expected<void, Error> Parser::read_array(Value& out, int depth) {
    // Tested before the bracket is consumed, so the error points at it. The limit bounds the
    // recursion between read_value and this method: MAX_DEPTH nested levels pass, one more is
    // refused.
    if (depth > MAX_DEPTH)
        return std::unexpected(Error::syntax("recursion limit exceeded", here()));
    ++pos_;  // [
    skip_white_space();
    if (more() && peek() == ']') {
        ++pos_;
        return {};
    }
    for (;;) {
        auto item = read_value(depth);
        if (!item) return std::unexpected(std::move(item.error()));
        out.items.push_back(std::move(*item));
        skip_white_space();
        if (!more()) return std::unexpected(Error::syntax("EOF while parsing a list", last()));
        if (peek() == ']') {
            ++pos_;
            return {};
        }
        if (peek() != ',') return std::unexpected(Error::syntax("expected `,` or `]`", here()));
        ++pos_;
        skip_white_space();
        // Without this test [1,] would still fail, but in read_value and with the vaguer "expected
        // value".
        if (more() && peek() == ']')
            return std::unexpected(Error::syntax("trailing comma", here()));
    }
}

// Members are kept in text order and a repeated key is stored again, not refused; read_record
// finds repeats later through first_repeated_key.
std::expected<void, Error> Parser::read_object(Value& out, int depth) {
    if (depth > MAX_DEPTH)
        return std::unexpected(Error::syntax("recursion limit exceeded", here()));
    ++pos_;  // {
    skip_white_space();
    if (more() && peek() == '}') {
        ++pos_;
        return {};
    }
    for (;;) {
        skip_white_space();
        if (!more()) return std::unexpected(Error::syntax("EOF while parsing an object", last()));
        if (peek() != '"') return std::unexpected(Error::syntax("key must be a string", here()));
        Member m;
        auto key = read_string(m.key);
        if (!key) return std::unexpected(std::move(key.error()));
        // Taken right after the key, so it is the place of the closing quote; read_record reports
        // a repeated key there.
        m.key_end = last();
        skip_white_space();
        if (!more()) return std::unexpected(Error::syntax("EOF while parsing an object", last()));
        if (peek() != ':') return std::unexpected(Error::syntax("expected `:`", here()));
        ++pos_;
        auto value = read_value(depth);
        if (!value) return std::unexpected(std::move(value.error()));
        m.value = std::move(*value);
        out.members.push_back(std::move(m));
        skip_white_space();
        if (!more()) return std::unexpected(Error::syntax("EOF while parsing an object", last()));
        if (peek() == '}') {
            ++pos_;
            return {};
        }
        if (peek() != ',') return std::unexpected(Error::syntax("expected `,` or `}`", here()));
        ++pos_;
        skip_white_space();
        if (more() && peek() == '}')
            return std::unexpected(Error::syntax("trailing comma", here()));
    }
}

// The whole text must hold exactly one value: an empty text fails in value(), and "1 2" fails in
// finish() at the 2, in which case the value already read is dropped.
std::expected<Value, Error> parse(std::string_view text) {
    Parser p(text);
    auto v = p.value();
    if (!v) return v;
    if (auto end = p.finish(); !end) return std::unexpected(std::move(end.error()));
    return v;
}

}  // namespace ks_core::json
