#pragma once
// The JSON writer of the application's data files. Pretty layout: two spaces
// a level, an opening brace or bracket ends its line, every element on a line
// of its own one level deeper, a comma after every element but the last, the
// closing brace or bracket on its own line at the opening line's level, a key
// followed by ": ", "[]" and "{}" for empty lists and objects, no line break
// after the last closing bracket. Compact layout: no white space at all.
//
// The caller brings the structure (the writer does not check it): each value
// of an object comes after its key().

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ks_core::json {

class Writer {
  public:
    enum class Layout : std::uint8_t { Pretty, Compact };

    explicit Writer(Layout layout = Layout::Pretty) : layout_(layout) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void string(std::string_view s);
    void unsigned_number(std::uint64_t n);
    void signed_number(std::int64_t n);
    void boolean(bool b);
    void null();
    // The shortest text that reads back as the same 32-bit float; a value that
    // is not a finite number is written as null, as JSON has no form for it.
    void f32(float v);
    // The same for a 64-bit float.
    void f64(double v);

    // The number of open objects and arrays.
    std::size_t level() const { return stack_.size(); }
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    void open(char bracket, bool object);
    void close(char bracket);
    void new_line();

    struct Frame {
        bool object = false;
        bool empty = true;
    };
    Layout layout_;
    std::string out_;
    std::vector<Frame> stack_;
    bool after_key_ = false;
};

// Appends `s` as a JSON string: quote, backslash and control characters
// escaped (\b \f \n \r \t, others as \u00XX), everything else as UTF-8;
// bytes that are not UTF-8 become U+FFFD.
void append_string(std::string& out, std::string_view s);

// Shortest round-trip texts of floating-point numbers, ".0" after whole
// values ("1.0", "0.1", "1e+20"); "NaN", "inf" and "-inf" for the others.
std::string f32_text(float v);
std::string f64_text(double v);

}  // namespace ks_core::json
