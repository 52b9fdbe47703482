#include "core/settings/toml/toml_recover.hpp"

#include "core/settings/toml/toml_depth.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ks_core::settings::toml {

namespace {

// Each try parses the whole text again. Past this many tries, or once the
// tries have parsed this many bytes, the tables left are read one by one.
constexpr int MAX_TRIES = 64;
constexpr std::size_t MAX_TRIED_BYTES = 64u << 20;

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// A table header: "[a.b]" or "[[a.b]]" with bare or quoted keys, and at most
// a comment after it.
struct Header {
    std::vector<std::string> path;
    bool array = false;
    std::string text;  // as written, without the comment
};

// The header a line holds, if it is one. A line of an array value ("[1, 2]")
// is not one.
std::optional<Header> header_of(std::string_view line) {
    line = trimmed(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    // The header ends where a comment starts outside quotes.
    char quote = 0;
    std::size_t end = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == '\\' && quote == '"' && i + 1 < line.size()) ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            end = i;
            break;
        }
    }
    if (quote) return std::nullopt;
    line = trimmed(line.substr(0, end));
    Header header;
    header.text = std::string(line);
    header.array = line.starts_with("[[") && line.ends_with("]]");
    if (!line.ends_with(']')) return std::nullopt;
    const std::size_t brackets = header.array ? 2 : 1;
    if (line.size() <= 2 * brackets) return std::nullopt;
    const std::string_view inner = line.substr(brackets, line.size() - 2 * brackets);
    // Keys joined by dots, white space around each.
    std::string key;
    bool quoted = false;
    bool have = false;  // a key is under way or done and no dot has followed
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == ' ' || c == '\t') continue;
        if (c == '.') {
            if (!have) return std::nullopt;
            header.path.push_back(std::move(key));
            key.clear();
            have = quoted = false;
        } else if (c == '"' || c == '\'') {
            if (have) return std::nullopt;
            std::size_t j = i + 1;
            for (; j < inner.size() && inner[j] != c; ++j) {
                if (c == '"' && inner[j] == '\\' && j + 1 < inner.size()) ++j;
                key += inner[j];
            }
            if (j >= inner.size()) return std::nullopt;
            i = j;
            have = quoted = true;
        } else if (bare_key_char(c)) {
            if (quoted || (have && i > 0 && (inner[i - 1] == ' ' || inner[i - 1] == '\t'))) return std::nullopt;
            key += c;
            have = true;
        } else {
            return std::nullopt;
        }
    }
    if (!have) return std::nullopt;
    header.path.push_back(std::move(key));
    return header;
}

bool extends(const std::vector<std::string>& path, const std::vector<std::string>& base) {
    return path.size() > base.size() && std::equal(base.begin(), base.end(), path.begin());
}

// Lines [first, end) of the text; the first is the table's header unless
// it is the part before the first header.
struct Part {
    std::size_t first = 0;
    std::size_t end = 0;
    std::optional<Header> header;
};

// The column (1-based, in characters) of byte `at` of a line.
std::uint32_t column_of(std::string_view line, std::size_t at) {
    std::uint32_t column = 1;
    for (std::size_t i = 0; i < at && i < line.size(); ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
    return column;
}

// Where a value that runs over more than one line starts.
struct Opening {
    std::size_t line = 0;  // 0-based
    std::size_t byte = 0;  // in the line
};

// Follows the lines of a TOML text far enough to tell, for a line, whether
// it starts inside a value begun on a line above (an array or inline table
// not yet closed, a multi-line string) and where that value starts. Exact
// for valid TOML, which is all it needs to be: the parser read every line
// above the one it stopped on.
class OpenValues {
  public:
    // The value open at the start of line `line` of `lines` (the lines left
    // out being empty), if any.
    static std::optional<Opening> at(const std::vector<std::string_view>& lines, const std::vector<bool>& out,
                                     std::size_t line) {
        OpenValues scan;
        for (std::size_t i = 0; i < line && i < lines.size(); ++i)
            if (!out[i]) scan.line(lines[i], i);
        if (scan.mode_ == Mode::Plain && scan.depth_ == 0) return std::nullopt;
        return scan.outer_;
    }

  private:
    enum class Mode { Plain, Basic, Literal };  // outside strings, in """…""", in '''…'''

    void open(std::size_t line, std::size_t byte) {
        if (mode_ == Mode::Plain && depth_ == 0) outer_ = Opening{line, byte};
    }

    void line(std::string_view s, std::size_t index) {
        if (mode_ == Mode::Plain && depth_ == 0 && header_of(s)) return;
        for (std::size_t i = 0; i < s.size();) {
            const char c = s[i];
            if (mode_ != Mode::Plain) {
                const char quote = mode_ == Mode::Basic ? '"' : '\'';
                if (mode_ == Mode::Basic && c == '\\') {
                    i += 2;
                } else if (s.substr(i).starts_with(std::string(3, quote))) {
                    // Up to two quotes more belong to the text before the
                    // closing three.
                    while (i < s.size() && s[i] == quote) ++i;
                    mode_ = Mode::Plain;
                } else {
                    ++i;
                }
                continue;
            }
            if (c == '#') return;
            if (c == '"' || c == '\'') {
                if (s.substr(i).starts_with(std::string(3, c))) {
                    open(index, i);
                    mode_ = c == '"' ? Mode::Basic : Mode::Literal;
                    i += 3;
                    continue;
                }
                // A one-line string: to its closing quote or the line's end.
                for (++i; i < s.size() && s[i] != c; ++i)
                    if (c == '"' && s[i] == '\\') ++i;
                ++i;
                continue;
            }
            if (c == '[' || c == '{') {
                open(index, i);
                ++depth_;
            } else if ((c == ']' || c == '}') && depth_ > 0) {
                --depth_;
            }
            ++i;
        }
    }

    Mode mode_ = Mode::Plain;
    std::size_t depth_ = 0;
    std::optional<Opening> outer_;
};

// Whether a value holds a setting: anything but tables, arrays of tables
// and the empty tables in them.
bool holds_setting(const Value& v) {
    if (const Table* t = v.table())
        return std::any_of(t->begin(), t->end(), [](const auto& e) { return holds_setting(e.second); });
    if (const Array* a = v.array()) {
        const bool of_tables =
            !a->empty() && std::all_of(a->begin(), a->end(), [](const Value& e) { return e.table() != nullptr; });
        return !of_tables || std::any_of(a->begin(), a->end(), [](const Value& e) { return holds_setting(e); });
    }
    return true;
}

// Moves every position in `v` down by `lines` lines.
void shift_lines(Value& v, std::uint32_t lines) {
    if (auto p = v.position()) {
        p->line += lines;
        p->end_line += lines;
        v.set_position(*p);
    }
    if (Table* t = v.table())
        for (auto& [key, entry] : *t) shift_lines(entry, lines);
    if (Array* a = v.array())
        for (Value& e : *a) shift_lines(e, lines);
}

// Putting tables parsed apart together as the parser would have read them
// in one text: tables merge key by key, an array of tables takes the
// elements of a later "[[name]]" at its end, and a later "[name.sub]" goes
// into its last element. A key given twice does not fit.
bool fits(const Table& into, const Table& from) {
    for (const auto& [key, value] : from) {
        const auto it = into.find(key);
        if (it == into.end()) continue;
        const Value& there = it->second;
        if (const Table* t = value.table()) {
            if (const Table* inner = there.table()) {
                if (!fits(*inner, *t)) return false;
            } else if (const Array* a = there.array(); a && !a->empty() && a->back().table()) {
                if (!fits(*a->back().table(), *t)) return false;
            } else {
                return false;
            }
        } else if (value.array() && there.array() && !value.array()->empty() &&
                   std::all_of(value.array()->begin(), value.array()->end(),
                               [](const Value& e) { return e.table() != nullptr; }) &&
                   (there.array()->empty() || there.array()->back().table())) {
            continue;  // elements of an array of tables, added at its end
        } else {
            return false;
        }
    }
    return true;
}

void merge(Table& into, Table&& from) {
    for (auto& [key, value] : from) {
        const auto it = into.find(key);
        if (it == into.end()) {
            into.emplace(key, std::move(value));
            continue;
        }
        Value& there = it->second;
        if (Table* t = value.table()) {
            if (Table* inner = there.table())
                merge(*inner, std::move(*t));
            else
                merge(*there.array()->back().table(), std::move(*t));
        } else {
            for (Value& e : *value.array()) there.array()->push_back(std::move(e));
        }
    }
}

class Recovery {
  public:
    explicit Recovery(std::string_view text) {
        for (std::size_t at = 0;;) {
            const std::size_t nl = text.find('\n', at);
            if (nl == std::string_view::npos) {
                lines_.push_back(text.substr(at));
                break;
            }
            lines_.push_back(text.substr(at, nl - at));
            at = nl + 1;
        }
        parts_.push_back(Part{});
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (auto header = header_of(lines_[i])) {
                parts_.back().end = i;
                parts_.push_back(Part{i, i, std::move(header)});
            }
        }
        parts_.back().end = lines_.size();
        out_.assign(lines_.size(), false);
        size_ = text.size();
    }

    std::optional<Recovered> run() {
        std::size_t tried = 0;
        for (int tries = 0; tries < MAX_TRIES && tried < MAX_TRIED_BYTES; ++tries) {
            auto parsed = parse(kept(0, lines_.size()));
            tried += size_;
            if (parsed) {
                if (tries == 0) return std::nullopt;  // nothing to recover from
                return finish(std::move(*parsed));
            }
            if (!cut_at(parsed.error(), tries == 0)) return finish(std::nullopt);
        }
        return finish(put_together());
    }

  private:
    // The kept lines [first, end), those left out as empty lines so that the
    // parser's line numbers stay those of the file.
    std::string kept(std::size_t first, std::size_t end) const {
        std::string text;
        for (std::size_t i = first; i < end; ++i) {
            if (i > first) text += '\n';
            if (!out_[i]) text += lines_[i];
        }
        return text;
    }

    std::size_t part_of(std::size_t line) const {
        const auto it = std::upper_bound(parts_.begin(), parts_.end(), line,
                                         [](std::size_t l, const Part& p) { return l < p.first; });
        return static_cast<std::size_t>(it - parts_.begin()) - 1;
    }

    // The element of an array of tables that part `p` belongs to: the part
    // of the nearest "[[name]]" above it (or its own) whose name every part
    // from there down to `p` extends.
    std::optional<std::size_t> element_of(std::size_t p) const {
        if (!parts_[p].header) return std::nullopt;
        for (std::size_t q = p;; --q) {
            const auto& at = parts_[q].header;
            if (!at) return std::nullopt;
            if (at->array && (q == p || extends(parts_[p].header->path, at->path))) {
                for (std::size_t r = q + 1; r <= p; ++r)
                    if (!extends(parts_[r].header->path, at->path)) return std::nullopt;
                return q;
            }
            if (q == 0) return std::nullopt;
        }
    }

    // The part after the last of element `e`: its own part and the parts
    // below it whose names extend its name.
    std::size_t element_end(std::size_t e) const {
        std::size_t r = e + 1;
        while (r < parts_.size() && parts_[r].header && extends(parts_[r].header->path, parts_[e].header->path))
            ++r;
        return r;
    }

    bool holds(std::size_t first, std::size_t end) const {
        for (std::size_t i = first; i < end; ++i)
            if (!out_[i]) return true;
        return false;
    }

    void leave_out(std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) out_[i] = true;
    }

    void note_left_out(std::size_t p) {
        LeftOut lost;
        if (const auto& header = parts_[p].header) {
            lost.header = header->text;
            lost.element = header->array;
            lost.path = header->path;
        }
        lost.line = static_cast<std::uint32_t>(parts_[p].first + 1);
        if (std::find(left_out_.begin(), left_out_.end(), lost) == left_out_.end()) left_out_.push_back(lost);
    }

    // Whether nothing but white space and comments follows line `line`
    // (1-based) from column `column` on: the parser ran into the text's end.
    bool at_end(std::uint32_t line, std::uint32_t column) const {
        if (line == 0 || line > lines_.size()) return true;
        const std::string_view at = out_[line - 1] ? std::string_view{} : lines_[line - 1];
        std::size_t byte = 0;
        for (std::uint32_t c = 1; byte < at.size() && c < column; ++c) {
            ++byte;
            while (byte < at.size() && (static_cast<unsigned char>(at[byte]) & 0xC0) == 0x80) ++byte;
        }
        const std::string_view rest = trimmed(at.substr(std::min(byte, at.size())));
        if (!rest.empty() && rest.front() != '#') return false;
        for (std::size_t i = line; i < lines_.size(); ++i) {
            if (out_[i]) continue;
            const std::string_view s = trimmed(lines_[i]);
            if (!s.empty() && s.front() != '#') return false;
        }
        return true;
    }

    // Leaves out the table where the parse failed. False when nothing is
    // left to leave out.
    bool cut_at(const ParseError& error, bool first) {
        const std::uint32_t line = error.where.line;
        if (first) first_ = Fault{error.message, error.where};
        if (line == 0) return false;
        const std::size_t stop = std::min<std::size_t>(line - 1, lines_.size() - 1);
        std::size_t p = part_of(stop);
        Fault fault{error.message, error.where};
        // A value that starts above the line the parser stopped on and runs
        // over a header or to the end of the text was never closed: the
        // fault is the line where it starts, and so is the table to cut.
        if (const auto open = OpenValues::at(lines_, out_, stop)) {
            const std::size_t q = part_of(open->line);
            if (q != p || at_end(line, error.where.column)) {
                p = q;
                const auto col = column_of(lines_[open->line], open->byte);
                fault = Fault{{}, Position{static_cast<std::uint32_t>(open->line + 1), col,
                                           static_cast<std::uint32_t>(open->line + 1), col}};
            }
        }
        if (first) first_ = fault;
        // That table, or the last one before it that still holds something.
        while (!holds(parts_[p].first, parts_[p].end)) {
            if (p == 0) return false;
            --p;
        }
        // In an element of an array of tables, the element goes as a whole
        // (its tables too) and stays as an empty one, so that the elements
        // after it keep their places. Elsewhere the table's keys go.
        std::size_t from = p;
        std::size_t end = parts_[p].end;
        if (const auto e = element_of(p)) {
            from = *e;
            end = parts_[element_end(*e) - 1].end;
        }
        const std::size_t first_line = parts_[from].first;
        const std::size_t body = first_line + (parts_[from].header ? 1 : 0);
        if (holds(body, end)) {
            leave_out(body, end);
            note_left_out(from);
        } else {
            out_[first_line] = true;
        }
        return true;
    }

    // Past the bound on whole tries: each table (an element of an array of
    // tables with its own tables) parsed by itself, those that parse and fit
    // with the ones above them put together; one that doesn't parse keeps
    // only its header, as a cut table does.
    Value put_together() {
        Table root;
        // A table's header may stand once ("[name]" again does not fit);
        // "[[name]]" adds an element each time.
        std::set<std::vector<std::string>> defined;
        for (std::size_t p = 0; p < parts_.size();) {
            std::size_t end = p + 1;
            if (parts_[p].header && parts_[p].header->array) end = element_end(p);
            const std::size_t first_line = parts_[p].first;
            const std::size_t last_line = parts_[end - 1].end;
            bool placed = false;
            if (holds(first_line, last_line)) {
                const auto& header = parts_[p].header;
                const bool again = header && !header->array && !out_[first_line] && defined.contains(header->path);
                auto alone = parse(kept(first_line, last_line));
                if (alone && alone->table() && !again) {
                    shift_lines(*alone, static_cast<std::uint32_t>(first_line));
                    if (fits(root, *alone->table())) {
                        if (header && !header->array && !out_[first_line]) defined.insert(header->path);
                        merge(root, std::move(*alone->table()));
                        placed = true;
                    }
                }
            }
            if (!placed) {
                const std::size_t body = first_line + (parts_[p].header ? 1 : 0);
                if (holds(body, last_line)) note_left_out(p);
                leave_out(body, last_line);
                const auto& header = parts_[p].header;
                if (header && !out_[first_line] && (header->array || !defined.contains(header->path))) {
                    if (!header->array) defined.insert(header->path);
                    auto bare = parse(lines_[first_line]);
                    if (bare && bare->table()) {
                        shift_lines(*bare, static_cast<std::uint32_t>(first_line));
                        if (fits(root, *bare->table())) merge(root, std::move(*bare->table()));
                    }
                }
            }
            p = end;
        }
        Value out(std::move(root));
        out.set_position(Position{1, 1, 1, 1});
        return out;
    }

    Recovered finish(std::optional<Value> root) {
        if (root && !holds_setting(*root)) root.reset();
        std::sort(left_out_.begin(), left_out_.end(),
                  [](const LeftOut& a, const LeftOut& b) { return a.line < b.line; });
        return Recovered{std::move(root), std::move(first_), std::move(left_out_)};
    }

    std::vector<std::string_view> lines_;
    std::vector<Part> parts_;
    std::vector<bool> out_;
    std::size_t size_ = 0;
    Fault first_;
    std::vector<LeftOut> left_out_;
};

}  // namespace

std::optional<Recovered> parse_around_errors(std::string_view text) { return Recovery(text).run(); }

}  // namespace ks_core::settings::toml
