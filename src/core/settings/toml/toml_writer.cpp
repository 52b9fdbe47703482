/*
 * Collects settings as a flat list of tables and joins them into TOML text in one pass at the end.
 * Opening a table returns its index in that list, and later calls use the index to add key lines
 * or open tables below it. Key lines land in the table's own body at once, so an earlier table can
 * still gain keys after later ones are opened. The text helpers turn raw keys, strings and floats
 * into TOML spelling; values must have been through them before they reach a table.
 */
#include "core/settings/toml/toml_writer.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ks_core::settings {

std::string WriteError::display() const { return std::string(text::translate(message)); }

// Puts the root at index 0, so ROOT is a valid parent from the start.
TomlDocument::TomlDocument() { tables_.push_back(Table{}); }

// The key is quoted here as needed, but value_text goes in as it stands and must already be valid
// TOML. An id outside the list makes at() throw std::out_of_range.
void TomlDocument::key_line(TableId table, std::string_view key, std::string_view value_text) {
    std::string& body = tables_.at(table).body;
    body += toml_text::key(key);
    body += " = ";
    body += value_text;
    body += '\n';
}

// Ids are indices, so they stay valid when the vector grows. A header carries the path without an
// element number, and TOML attaches [a.b] to the latest [[a]]; tables below an array entry must
// therefore be opened before the next entry of that array.
TomlDocument::TableId TomlDocument::open(TableId parent, std::string_view key, bool array_entry) {
    Table t;
    t.path = tables_.at(parent).path;
    t.path.emplace_back(key);
    t.array_entry = array_entry;
    tables_.at(parent).has_child = true;
    tables_.push_back(std::move(t));
    return tables_.size() - 1;
}

TomlDocument::TableId TomlDocument::open_table(TableId parent, std::string_view key) {
    return open(parent, key, false);
}

TomlDocument::TableId TomlDocument::open_array_entry(TableId parent, std::string_view key) {
    return open(parent, key, true);
}

std::string TomlDocument::print() const {
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i < tables_.size(); ++i) {
        const Table& t = tables_[i];
        if (i == ROOT) {
            // An empty root leaves nothing behind, not even the blank line before the first
            // header.
            if (t.body.empty()) continue;
        } else if (t.body.empty() && !t.array_entry && t.has_child) {
            continue;  // the headers below imply it
        }
        if (!first) out += '\n';
        first = false;
        if (i != ROOT) {
            std::string header;
            for (std::size_t k = 0; k < t.path.size(); ++k) {
                if (k) header += '.';
                header += toml_text::key(t.path[k]);
            }
            out += t.array_entry ? "[[" + header + "]]\n" : "[" + header + "]\n";
        }
        out += t.body;
    }
    return out;
}


namespace toml_text {

namespace {

bool bare_key(std::string_view k) {
    // TOML allows an empty key only in quotes.
    if (k.empty()) return false;
    for (char c : k) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace
}  // namespace toml_text


namespace toml_text {
namespace {

// Turns fmt's shortest text ("0.71", "1e-07", "1.5e+20", "20000") into plain
// decimal digits without an exponent.
std::string plain_digits(std::string s) {
    const auto e = s.find_first_of("eE");
    if (e == std::string::npos) return s;
    const int exp = std::stoi(s.substr(e + 1));
    std::string mant = s.substr(0, e);
    bool neg = false;
    if (!mant.empty() && mant[0] == '-') {
        neg = true;
        mant.erase(0, 1);
    }
    const auto dot = mant.find('.');
    std::string digits = mant;
    int point = static_cast<int>(mant.size());
    if (dot != std::string::npos) {
        digits = mant.substr(0, dot) + mant.substr(dot + 1);
        point = static_cast<int>(dot);
    }
    // point is where the decimal point falls within digits. "1.5e+20" gives digits "15" and point
    // 1 + 20 = 21, so 19 zeros follow; "1e-07" gives point 1 - 7 = -6, so six zeros stand between
    // "0." and the 1.
    point += exp;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
              digits.substr(static_cast<std::size_t>(point));
    }
    return neg ? "-" + out : out;
}

// TOML readers refuse floats of more than 128 digits; longer plain texts
// (only f64 values beyond about 1e100 or below 1e-100 get there) keep their
// exponent so that the file reads back.
constexpr std::size_t PLAIN_FLOAT_MAX = 100;

// Kept a template so that a float is formatted at its own width: 0.1f gives "0.1", while widened
// to double it would show the digits of its rounding error.
template <typename F>
std::string float_text(F v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    const std::string shortest = fmt::format("{}", v);
    std::string s = plain_digits(shortest);
    // 1e+99 takes exactly 100 digits and is written out; 1e+100 would take 101 and keeps its
    // exponent.
    if (s.size() > PLAIN_FLOAT_MAX) return shortest;
    // Without a fraction, TOML would read 20000 as an integer, so it becomes "20000.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::string key(std::string_view k) {
    if (bare_key(k)) return std::string(k);
    const std::string text = lossy_utf8(k);
    bool has_quote_or_backslash = false;
    bool literal_ok = true;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') has_quote_or_backslash = true;
        if (c == '\'' || is_control(c)) literal_ok = false;
    }
    // A literal string has no escapes, so a"b becomes 'a"b' but a key that also holds an
    // apostrophe or a control character needs the escaped form.
    if (has_quote_or_backslash && literal_ok) return "'" + text + "'";
    return string(text);
}

std::string string(std::string_view s) {
    const std::string text = lossy_utf8(s);
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (is_control(c))
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string f32(float v) { return float_text(v); }
std::string f64(double v) { return float_text(v); }

std::string array(std::span<const std::string> elements, bool multi_line) {
    if (elements.empty()) return "[]";
    // A single element stays on one line even when multi_line is set.
    if (elements.size() == 1) return "[" + elements[0] + "]";
    std::string out = "[";
    if (multi_line) {
        // The comma after the last element is allowed in TOML arrays.
        for (const auto& e : elements) out += "\n    " + e + ",";
        out += "\n]";
    } else {
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i) out += ", ";
            out += elements[i];
        }
        out += "]";
    }
    return out;
}

}  // namespace toml_text
}  // namespace ks_core::settings
