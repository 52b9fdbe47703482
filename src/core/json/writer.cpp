/*
 * Builds JSON text by appending to one string. Each value call first goes through before_value(),
 * which writes the comma and line break an element needs, or nothing when a key has just been
 * written. A stack holds one frame for each open object or array; its depth sets the indentation
 * and its top frame tells whether a comma is due. Calls must nest properly: key() and the end
 * calls read the top frame, so one must be open.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "core/utf8.hpp"

namespace ks_core::json {

namespace {

// Formats in the caller's own width: 0.1f gives "0.1", but widened to double first it would give
// "0.10000000149011612".
template <class F>
std::string float_text(F v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? end : buf);
    // to_chars writes 1.0 as "1", which becomes "1.0"; "1e+20" stays as it is. Infinities and NaN
    // have returned above, or they would gain ".0" too.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::string f32_text(float v) {
    return float_text(v);
}
std::string f64_text(double v) {
    return float_text(v);
}

void append_string(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Where char is signed, bytes from 0x80 up would be negative, miss the UTF-8 branch and
        // index HEX out of range.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const Utf8Char ch = decode_utf8(s, i);
            if (ch.length == 0) {
                out += "\xEF\xBF\xBD";
                // Skips a single byte, so valid text right after a bad byte is kept.
                ++i;
            } else {
                out.append(s.substr(i, ch.length));
                i += ch.length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += HEX[c >> 4];
                    out += HEX[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void Writer::new_line() {
    if (layout_ == Layout::Compact) return;
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    if (!f.empty) out_ += ',';
    f.empty = false;
    new_line();
}

void Writer::key(std::string_view name) {
    Frame& f = stack_.back();
    if (!f.empty) out_ += ',';
    f.empty = false;
    new_line();
    append_string(out_, name);
    out_ += layout_ == Layout::Pretty ? ": " : ":";
    after_key_ = true;
}

void Writer::open(char bracket, bool object) {
    before_value();
    out_ += bracket;
    // Pushed after before_value(), so the comma is counted in the parent's frame, not the new one.
    stack_.push_back({object, true});
}

void Writer::close(char bracket) {
    const bool empty = stack_.back().empty;
    // Popped before new_line(), so the closing bracket gets the parent's indentation.
    stack_.pop_back();
    if (!empty) new_line();
    out_ += bracket;
}

void Writer::begin_object() {
    open('{', true);
}
void Writer::end_object() {
    close('}');
}
void Writer::begin_array() {
    open('[', false);
}
void Writer::end_array() {
    close(']');
}

void Writer::string(std::string_view s) {
    before_value();
    append_string(out_, s);
}

void Writer::unsigned_number(std::uint64_t n) {
    before_value();
    // The longest value, 2^64 - 1, has 20 digits, so the conversion cannot run out of room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, end);
}

void Writer::signed_number(std::int64_t n) {
    before_value();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, end);
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::f32(float v) {
    // Tested before before_value(), because null() calls it itself; a second call would add a
    // stray comma inside an array or object.
    if (!std::isfinite(v)) {
        null();
        return;
    }
    before_value();
    out_ += f32_text(v);
}

void Writer::f64(double v) {
    if (!std::isfinite(v)) {
        null();
        return;
    }
    before_value();
    out_ += f64_text(v);
}

}  // namespace ks_core::json
