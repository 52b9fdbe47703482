#include "core/settings/toml/toml_depth.hpp"

namespace ks_core::settings::toml {

bool bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

namespace {

class DepthScan {
  public:
    DepthScan(std::string_view text, std::size_t max_depth) : t_(text), max_(max_depth) {}

    std::optional<std::size_t> run() {
        while (!deep_ && i_ < t_.size()) {
            if (!expression()) skip_line();
        }
        return deep_;
    }

  private:
    bool at_end() const { return i_ >= t_.size(); }
    char peek(std::size_t ahead = 0) const {
        return i_ + ahead < t_.size() ? t_[i_ + ahead] : '\0';
    }
    bool starts(std::string_view s) const { return t_.substr(i_).starts_with(s); }

    void skip_blank() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) ++i_;
    }
    void skip_line() {
        while (!at_end() && peek() != '\n') ++i_;
        if (!at_end()) ++i_;
    }
    // Blanks, line ends and comments, as inside arrays.
    void skip_space() {
        for (;;) {
            skip_blank();
            if (peek() == '\r' || peek() == '\n') {
                ++i_;
            } else if (peek() == '#') {
                while (!at_end() && peek() != '\n') ++i_;
            } else {
                return;
            }
        }
    }

    // Marks the place when `depth` goes past the limit.
    bool within(std::size_t depth, std::size_t at) {
        if (depth > max_ && !deep_) deep_ = at;
        return !deep_;
    }

    // A one-line string after its opening quote, up to its closing one.
    bool line_string(char quote) {
        while (!at_end()) {
            const char c = peek();
            if (c == '\n') return false;
            ++i_;
            if (c == quote) return true;
            if (quote == '"' && c == '\\' && !at_end() && peek() != '\n') ++i_;
        }
        return false;
    }
    // A multi-line string after its three opening quotes, past its closing
    // three (and the up to two quotes of its own that may stand before them).
    bool long_string(char quote) {
        const char close[] = {quote, quote, quote, '\0'};
        while (!at_end()) {
            if (quote == '"' && peek() == '\\') {
                i_ += 2;
                continue;
            }
            if (starts(close)) {
                i_ += 3;
                for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++i_;
                return true;
            }
            ++i_;
        }
        return false;
    }

    // A dotted key's parts; none when no key stands here.
    std::optional<std::size_t> key() {
        std::size_t parts = 0;
        for (;;) {
            skip_blank();
            const char c = peek();
            if (c == '"' || c == '\'') {
                ++i_;
                if (!line_string(c)) return std::nullopt;
            } else if (bare_key_char(c)) {
                while (bare_key_char(peek())) ++i_;
            } else {
                return std::nullopt;
            }
            ++parts;
            skip_blank();
            if (peek() != '.') return parts;
            ++i_;
        }
    }

    // A value standing at `depth`.
    bool value(std::size_t depth) {
        if (!within(depth, i_)) return false;
        const char c = peek();
        if (c == '"' || c == '\'') {
            const char long_open[] = {c, c, c, '\0'};
            if (starts(long_open)) {
                i_ += 3;
                return long_string(c);
            }
            ++i_;
            return line_string(c);
        }
        if (c == '[') {
            ++i_;
            for (;;) {
                skip_space();
                if (peek() == ']') {
                    ++i_;
                    return true;
                }
                if (at_end() || !value(depth + 1)) return false;
                skip_space();
                if (peek() == ',') {
                    ++i_;
                } else if (peek() == ']') {
                    ++i_;
                    return true;
                } else {
                    return false;
                }
            }
        }
        if (c == '{') {
            ++i_;
            for (;;) {
                skip_space();
                if (peek() == '}') {
                    ++i_;
                    return true;
                }
                const std::size_t at = i_;
                const auto parts = key();
                if (!parts || !within(depth + *parts, at)) return false;
                skip_blank();
                if (peek() != '=') return false;
                ++i_;
                skip_blank();
                if (!value(depth + *parts)) return false;
                skip_space();
                if (peek() == ',') {
                    ++i_;
                } else if (peek() == '}') {
                    ++i_;
                    return true;
                } else {
                    return false;
                }
            }
        }
        // A number, a boolean or a date and time (which may hold a blank).
        const std::size_t start = i_;
        while (!at_end()) {
            const char d = peek();
            if (d == ',' || d == ']' || d == '}' || d == '\n' || d == '\r' || d == '#') break;
            ++i_;
        }
        return i_ > start;
    }

    // One line's expression: a table header or a key and its value.
    bool expression() {
        skip_blank();
        if (at_end()) return true;
        const char c = peek();
        if (c == '\r' || c == '\n' || c == '#') {
            skip_line();
            return true;
        }
        const std::size_t at = i_;
        if (c == '[') {
            const bool array = peek(1) == '[';
            i_ += array ? 2 : 1;
            const auto parts = key();
            if (!parts) return false;
            // An array of tables holds its table one level further down.
            table_depth_ = *parts + (array ? 1 : 0);
            if (!within(table_depth_, at)) return false;
            skip_line();
            return true;
        }
        const auto parts = key();
        if (!parts || !within(table_depth_ + *parts, at)) return false;
        skip_blank();
        if (peek() != '=') return false;
        ++i_;
        skip_blank();
        if (!value(table_depth_ + *parts)) return false;
        skip_line();
        return true;
    }

    std::string_view t_;
    std::size_t max_;
    std::size_t i_ = 0;
    std::size_t table_depth_ = 0;
    std::optional<std::size_t> deep_;
};

}  // namespace

std::optional<std::size_t> first_too_deep(std::string_view text, std::size_t max_depth) {
    return DepthScan(text, max_depth).run();
}

}  // namespace ks_core::settings::toml
