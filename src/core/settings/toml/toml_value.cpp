#include "core/settings/toml/toml_value.hpp"
#include "core/settings/toml/toml_depth.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace ks_core::settings::toml {

namespace {

Position position_of(const ::toml::source_region& r) {
    return Position{r.begin.line, r.begin.column, r.end.line, r.end.column};
}

template <typename T>
std::string stream_text(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

Value convert(const ::toml::node& node, int depth);

Value convert_table(const ::toml::table& t, int depth) {
    Table out;
    for (auto&& [k, v] : t) out.emplace(std::string(k.str()), convert(v, depth + 1));
    return Value(std::move(out));
}

Value convert(const ::toml::node& node, int depth) {
    Value out;
    switch (node.type()) {
        case ::toml::node_type::table:
            out = convert_table(*node.as_table(), depth);
            break;
        case ::toml::node_type::array: {
            Array a;
            const auto& arr = *node.as_array();
            a.reserve(arr.size());
            for (const auto& e : arr) a.push_back(convert(e, depth + 1));
            out = Value(std::move(a));
            break;
        }
        case ::toml::node_type::string:
            out = Value(std::string(node.as_string()->get()));
            break;
        case ::toml::node_type::integer:
            out = Value(static_cast<std::int64_t>(node.as_integer()->get()));
            break;
        case ::toml::node_type::floating_point:
            out = Value(node.as_floating_point()->get());
            break;
        case ::toml::node_type::boolean:
            out = Value(node.as_boolean()->get());
            break;
        case ::toml::node_type::date:
            out = Value(DateTime{stream_text(node.as_date()->get())});
            break;
        case ::toml::node_type::time:
            out = Value(DateTime{stream_text(node.as_time()->get())});
            break;
        case ::toml::node_type::date_time:
            out = Value(DateTime{stream_text(node.as_date_time()->get())});
            break;
        default:
            out = Value(Table{});
            break;
    }
    out.set_position(position_of(node.source()));
    return out;
}

// toml++ reports integer literals that do not fit 64 bits in its own words;
// the settings readers name them as the settings file always has.
std::string parse_message(std::string_view description) {
    if (description.find("integer") != std::string_view::npos &&
        (description.find("out of range") != std::string_view::npos ||
         description.find("overflow") != std::string_view::npos ||
         description.find("not representable") != std::string_view::npos))
        return "integer number overflowed";
    return std::string(description);
}


// Line and column (1-based, columns in characters) of a byte offset of a
// text whose bytes before it are UTF-8.
Position position_at(std::string_view text, std::size_t offset) {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return Position{line, column, line, column};
}

// The longest line an error shows whole, and how much of a longer one
// stands before the place, in characters.
constexpr std::size_t LONGEST_SHOWN_LINE = 120;
constexpr std::size_t SHOWN_BEFORE = 40;

// Where each character of UTF-8 `text` starts.
std::vector<std::size_t> character_starts(std::string_view text) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) out.push_back(i);
    return out;
}

std::string too_deep_message() {
    return fmt::format("nested more than {} levels deep", MAX_DEPTH);
}

bool before(const Position& a, const Position& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// The place of the first value (in the text's order) nested deeper than
// MAX_DEPTH, found without recursion. The look at the text before parsing
// keeps such trees from being built; this keeps the conversion below, which
// recurses, to trees it can follow whatever that look missed.
std::optional<Position> too_deep(const ::toml::table& root) {
    std::vector<std::pair<const ::toml::node*, std::size_t>> stack{{&root, 0}};
    std::optional<Position> first;
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth > MAX_DEPTH) {
            const Position at = position_of(node->source());
            if (!first || before(at, *first)) first = at;
            continue;
        }
        if (const auto* t = node->as_table())
            for (auto&& [k, v] : *t) stack.emplace_back(&v, depth + 1);
        else if (const auto* a = node->as_array())
            for (const auto& v : *a) stack.emplace_back(&v, depth + 1);
    }
    return first;
}

}  // namespace

std::string_view kind_name(Kind k) {
    switch (k) {
        case Kind::Table: return "table";
        case Kind::Array: return "array";
        case Kind::String: return "string";
        case Kind::Integer: return "integer";
        case Kind::Float: return "float";
        case Kind::Boolean: return "boolean";
        case Kind::DateTime: return "datetime";
    }
    return "value";
}

std::expected<Value, ParseError> parse(std::string_view text) {
    // toml++ is only ever handed UTF-8.
    if (const auto bad = ks_core::first_invalid_utf8(text))
        return std::unexpected(
            ParseError{"Encountered invalid utf-8 sequence", position_at(text, *bad)});
    // toml++ follows its tree down by recursion (and takes it apart so),
    // so a document too deep for it is refused before it is parsed.
    if (const auto deep = first_too_deep(text, MAX_DEPTH))
        return std::unexpected(ParseError{too_deep_message(), position_at(text, *deep)});
    try {
        ::toml::table root = ::toml::parse(text);
        if (const auto deep = too_deep(root))
            return std::unexpected(ParseError{too_deep_message(), *deep});
        Value v = convert_table(root, 0);
        v.set_position(Position{1, 1, 1, 1});
        return v;
    } catch (const ::toml::parse_error& e) {
        return std::unexpected(
            ParseError{parse_message(e.description()), position_of(e.source())});
    } catch (const std::exception& e) {
        return std::unexpected(ParseError{e.what(), Position{}});
    }
}

std::string ParseError::display(std::string_view text) const {
    std::string out = fmt::format("TOML parse error at line {}, column {}\n", where.line, where.column);
    if (where.line > 0) {
        std::string_view rest = text;
        for (std::uint32_t i = 1; i < where.line && !rest.empty(); ++i) {
            const auto nl = rest.find('\n');
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        }
        std::string_view line = rest.substr(0, rest.find('\n'));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string number = std::to_string(where.line);
        std::size_t column = where.column > 0 ? where.column - 1 : 0;  // in characters
        std::size_t width = 1;
        if (where.end_line == where.line && where.end_column > where.column)
            width = where.end_column - where.column;
        // A long line is shown around the place, between "…" marks: a key
        // of thousands of parts would otherwise fill the message.
        const std::vector<std::size_t> starts = character_starts(line);
        const auto start_of = [&](std::size_t k) { return k < starts.size() ? starts[k] : line.size(); };
        std::string shown;
        if (starts.size() > LONGEST_SHOWN_LINE) {
            const std::size_t place = column;
            const std::size_t from = std::min(place > SHOWN_BEFORE ? place - SHOWN_BEFORE : 0, starts.size());
            const std::size_t to = std::min(starts.size(), from + LONGEST_SHOWN_LINE);
            if (from > 0) shown += "\u2026";
            shown += line.substr(start_of(from), start_of(to) - start_of(from));
            if (to < starts.size()) shown += "\u2026";
            column = place - from + (from > 0 ? 1 : 0);
            width = std::max<std::size_t>(1, std::min(width, to > place ? to - place : 1));
        } else {
            shown = line;
        }
        out += fmt::format("{} | {}\n", number, shown);
        out += std::string(number.size(), ' ') + " | " + std::string(column, ' ') + std::string(width, '^') +
               "\n";
    }
    out += message;
    return out;
}

}  // namespace ks_core::settings::toml
