/*
 * Walks a settings text once from start to end and swaps the values at secret paths for their
 * sealed form. For each line that starts a key, run() joins the key to the current table's path,
 * then seals the value, searches it as an inline table or steps over it. The helpers share the
 * read position i_, which moves only forward, while copied_ marks how much of the text has reached
 * out_. Unchanged stretches are copied only when a replacement or the end of the text is met,
 * which keeps them byte for byte.
 */
#include "core/settings/storage/kept_copy.hpp"

#include <algorithm>
#include <optional>

#include "core/settings/storage/secret.hpp"
#include "core/settings/toml/toml_value.hpp"
#include "core/settings/toml/toml_writer.hpp"

namespace ks_core::settings {

namespace {

// Stands for "no newline found" in the line helpers and for "string not closed" as the result of
// string_end().
constexpr std::size_t NONE = std::string_view::npos;

bool is_bare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Good for one run(): the result is moved out and the cursors stay at the end. It holds a view and
// a reference, so the text and the list of secrets must outlive it.
class SecretSealer {
  public:
    SecretSealer(std::string_view text, const std::vector<KeyPath>& secrets)
        : t_(text), secrets_(secrets) {}

    std::string run() {
        while (i_ < t_.size()) {
            skip_blank();
            if (at_line_end()) {
                next_line();
                continue;
            }
            if (t_[i_] == '[') {
                header();
                next_line();
                continue;
            }
            auto key = dotted_key();
            skip_blank();
            // Without a readable key and "=" there is no value to judge, so the line stays as it
            // is and reading resumes on the next one.
            if (!key || i_ >= t_.size() || t_[i_] != '=') {
                next_line();
                continue;
            }
            ++i_;
            skip_blank();
            // The full path is the table's path plus the key's own parts: under [a], the key b.c
            // gives {a, b, c}.
            KeyPath path = table_;
            path.insert(path.end(), key->begin(), key->end());
            if (is_secret(path)) {
                seal_value(false);
            } else if (i_ < t_.size() && t_[i_] == '{' && leads_to_secret(path)) {
                inline_table(path);
            } else {
                // Steps over the whole value, so that the inner lines of a multi-line string or
                // array are not taken for keys or headers.
                i_ = value_end(i_, false);
            }
            next_line();
        }
        // Whatever follows the last replacement; with no replacement this is the entire text.
        out_.append(t_.substr(copied_));
        return std::move(out_);
    }

  private:
    void skip_blank() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
    }
    bool at_line_end() const {
        return i_ >= t_.size() || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '#';
    }
    std::size_t line_end(std::size_t from) const {
        const std::size_t nl = t_.find('\n', from);
        return nl == NONE ? t_.size() : nl;
    }
    void next_line() {
        if (i_ >= t_.size()) return;
        const std::size_t nl = t_.find('\n', i_);
        i_ = nl == NONE ? t_.size() : nl + 1;
    }

    bool is_secret(const KeyPath& path) const {
        return std::find(secrets_.begin(), secrets_.end(), path) != secrets_.end();
    }
    // True only for a strictly shorter path that begins a secret's path: with the secret {a, b,
    // c}, {a} and {a, b} lead to it, {a, b, c} itself does not.
    bool leads_to_secret(const KeyPath& path) const {
        return std::any_of(secrets_.begin(), secrets_.end(), [&](const KeyPath& s) {
            return s.size() > path.size() && std::equal(path.begin(), path.end(), s.begin());
        });
    }

    // One part of a key: bare, "basic" or 'literal'.
    std::optional<std::string> key_part() {
        if (i_ >= t_.size()) return std::nullopt;
        std::string part;
        if (t_[i_] == '"' || t_[i_] == '\'') {
            const char quote = t_[i_++];
            while (i_ < t_.size() && t_[i_] != quote && t_[i_] != '\n') {
                // Only basic strings have escapes. The backslash is dropped and the next character
                // taken as it is, so an escaped quote doesn't end the key.
                if (quote == '"' && t_[i_] == '\\' && i_ + 1 < t_.size()) ++i_;
                part.push_back(t_[i_++]);
            }
            if (i_ >= t_.size() || t_[i_] != quote) return std::nullopt;
            ++i_;
            return part;
        }
        while (i_ < t_.size() && is_bare(t_[i_])) part.push_back(t_[i_++]);
        if (part.empty()) return std::nullopt;
        return part;
    }

    std::optional<KeyPath> dotted_key() {
        KeyPath key;
        for (;;) {
            auto part = key_part();
            // A key that breaks off after a dot keeps the parts read so far: "a.b." gives {a, b}.
            // Only a key without a first part is refused.
            if (!part) return key.empty() ? std::nullopt : std::optional<KeyPath>(key);
            key.push_back(std::move(*part));
            skip_blank();
            if (i_ >= t_.size() || t_[i_] != '.') return key;
            ++i_;
            skip_blank();
        }
    }

    // "[a.b]" or "[[a.b]]": the table the keys below belong to. A header
    // cut short still names what it holds.
    void header() {
        ++i_;
        if (i_ < t_.size() && t_[i_] == '[') ++i_;
        skip_blank();
        // A header without a readable name resets the path to the root, so the keys below are not
        // counted to the previous table.
        table_ = dotted_key().value_or(KeyPath{});
    }

    // The end of the string value that starts at `at`, or NONE when it is
    // not closed where its kind must be.
    std::size_t string_end(std::size_t at) const {
        const std::string_view rest = t_.substr(at);
        if (rest.starts_with("\"\"\"") || rest.starts_with("'''")) {
            const char q = rest[0];
            for (std::size_t j = at + 3; j + 3 <= t_.size(); ++j) {
                if (q == '"' && t_[j] == '\\') {
                    ++j;
                    continue;
                }
                if (t_.compare(j, 3, std::string(3, q)) == 0) {
                    // A multi-line string may itself end in one or two quotes, which then stand
                    // before the closing three. In """a""""" the first match ends at offset 7 and
                    // the two extra quotes move the end to 9.
                    std::size_t end = j + 3;
                    for (int extra = 0; extra < 2 && end < t_.size() && t_[end] == q; ++extra)
                        ++end;
                    return end;
                }
            }
            return NONE;
        }
        const char q = t_[at];
        for (std::size_t j = at + 1; j < t_.size() && t_[j] != '\n'; ++j) {
            if (q == '"' && t_[j] == '\\') {
                ++j;
                continue;
            }
            if (t_[j] == q) return j + 1;
        }
        return NONE;
    }

    // Where the value that starts at `at` ends: after a string, an inline
    // table or an array (which may span lines); a bare value ends at the line
    // end, or inside an inline table at "," or "}".
    std::size_t value_end(std::size_t at, bool in_inline) const {
        if (at >= t_.size()) return at;
        const char c = t_[at];
        if (c == '"' || c == '\'') {
            const std::size_t end = string_end(at);
            return end == NONE ? line_end(at) : end;
        }
        if (c == '[' || c == '{') {
            int depth = 0;
            for (std::size_t j = at; j < t_.size(); ++j) {
                const char d = t_[j];
                if (d == '"' || d == '\'') {
                    const std::size_t end = string_end(j);
                    if (end == NONE) break;
                    // string_end() gives the position after the closing quote, and the loop's ++j
                    // adds the one taken off here. Brackets inside strings are thus not counted.
                    j = end - 1;
                } else if (d == '#') {
                    j = line_end(j);
                } else if (d == '[' || d == '{') {
                    ++depth;
                } else if ((d == ']' || d == '}') && --depth == 0) {
                    // Square and curly brackets share one depth: for [{a = 1}] it goes 1, 2, 1, 0,
                    // and the value ends after the last bracket.
                    return j + 1;
                } else if (d == '\n' && c == '{') {
                    break;  // inline tables stand on one line
                }
            }
            return line_end(at);  // not closed: the rest of the file is read as usual
        }
        std::size_t j = at;
        while (j < t_.size() && t_[j] != '\n' && !(in_inline && (t_[j] == ',' || t_[j] == '}')))
            ++j;
        return j;
    }

    // Replaces the secret value at i_ by its sealed form and moves past it.
    void seal_value(bool in_inline) {
        const std::size_t at = i_;
        if (at >= t_.size()) return;
        std::size_t end = NONE;
        std::string plain;
        if (t_[at] == '"' || t_[at] == '\'') end = string_end(at);
        if (end != NONE) {
            // Parsing the string as a tiny document of its own resolves its escapes, so what gets
            // sealed is the value and not its spelling.
            std::string doc = "v = ";
            doc.append(t_.substr(at, end - at));
            auto parsed = toml::parse(doc);
            const std::string* s = nullptr;
            if (parsed && parsed->table())
                if (auto v = parsed->table()->find("v"); v != parsed->table()->end())
                    s = v->second.string();
            if (s) {
                plain = *s;
            } else {
                // The parser refused the string, for example for an unknown escape, so the raw
                // text between the quotes is taken: "a\qb" gives the four characters a\qb.
                const std::size_t quotes = t_.compare(at, 3, std::string(3, t_[at])) == 0 ? 3 : 1;
                plain = std::string(t_.substr(at + quotes, end - at - 2 * quotes));
            }
        } else {
            // Not a closed string: whatever stands there, up to the line end.
            end = value_end(at, in_inline);
            // Trailing blanks and the \r of a CRLF line end stay outside the replaced range and so
            // remain in the copy.
            while (end > at && (t_[end - 1] == ' ' || t_[end - 1] == '\t' || t_[end - 1] == '\r'))
                --end;
            plain = std::string(t_.substr(at, end - at));
            // Drops the opening quotes of a string that was never closed, so that the test and the
            // sealing below see the text alone. If nothing but quotes stands there, the result is
            // empty.
            if (!plain.empty() && (plain.front() == '"' || plain.front() == '\''))
                plain.erase(0, plain.find_first_not_of(plain.front()));
        }
        // Set before the early return, so the reader moves past the value even when it is left
        // unchanged.
        i_ = end;
        // An empty value has nothing to hide, and one already sealed must not be sealed a second
        // time.
        if (plain.empty() || secret::looks_sealed(plain)) return;
        auto sealed = secret::seal(plain);
        out_.append(t_.substr(copied_, at - copied_));
        // When sealing fails an empty string is written: the secret is lost from the copy rather
        // than kept in clear.
        out_.append(toml_text::string(sealed ? *sealed : std::string()));
        copied_ = end;
    }

    // An inline table at i_ on the way to a secret.
    void inline_table(const KeyPath& prefix) {
        ++i_;
        for (;;) {
            skip_blank();
            // The line end is left unread, because run() calls next_line() afterwards and would
            // otherwise skip the line that follows.
            if (i_ >= t_.size() || t_[i_] == '\n') return;
            if (t_[i_] == '}') {
                ++i_;
                return;
            }
            auto key = dotted_key();
            skip_blank();
            if (!key || i_ >= t_.size() || t_[i_] != '=') return;
            ++i_;
            skip_blank();
            KeyPath path = prefix;
            path.insert(path.end(), key->begin(), key->end());
            if (is_secret(path))
                seal_value(true);
            else if (i_ < t_.size() && t_[i_] == '{' && leads_to_secret(path))
                inline_table(path);
            else
                i_ = value_end(i_, true);
            skip_blank();
            if (i_ < t_.size() && t_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < t_.size() && t_[i_] == '}') ++i_;
            return;
        }
    }

    std::string_view t_;
    const std::vector<KeyPath>& secrets_;
    std::size_t i_ = 0;
    std::size_t copied_ = 0;  // bytes of the text already in out_
    std::string out_;
    KeyPath table_;
};

}  // namespace

std::string seal_secrets_in(std::string_view bytes, const std::vector<KeyPath>& secret_paths) {
    return SecretSealer(bytes, secret_paths).run();
}

}  // namespace ks_core::settings
