#include "core/settings/toml/toml_recover.hpp"

#include "core/settings/toml/toml_depth.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ks_core::settings::toml {

namespace {

// Each try parses the whole text again: a file of many broken tables gives
// up after this many and is read as nothing.
constexpr int MAX_TRIES = 64;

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

}  // namespace

std::optional<Value> parse_around_errors(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0;;) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    std::vector<Part> parts{Part{}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto header = header_of(lines[i])) {
            parts.back().end = i;
            parts.push_back(Part{i, i, std::move(header)});
        }
    }
    parts.back().end = lines.size();
    const auto part_of = [&parts](std::size_t line) {
        const auto it = std::upper_bound(parts.begin(), parts.end(), line,
                                         [](std::size_t l, const Part& p) { return l < p.first; });
        return static_cast<std::size_t>(it - parts.begin()) - 1;
    };
    // The element of an array of tables that part `p` belongs to: the part
    // of the nearest "[[name]]" above it (or its own) whose name every part
    // from there down to `p` extends.
    const auto element_of = [&parts](std::size_t p) -> std::optional<std::size_t> {
        if (!parts[p].header) return std::nullopt;
        for (std::size_t q = p;; --q) {
            const auto& at = parts[q].header;
            if (!at) return std::nullopt;
            if (at->array && (q == p || extends(parts[p].header->path, at->path))) {
                for (std::size_t r = q + 1; r <= p; ++r)
                    if (!extends(parts[r].header->path, at->path)) return std::nullopt;
                return q;
            }
            if (q == 0) return std::nullopt;
        }
    };
    // The last line of an element: its own part and the parts below it whose
    // names extend its name.
    const auto element_end = [&parts](std::size_t e) {
        std::size_t r = e + 1;
        while (r < parts.size() && parts[r].header && extends(parts[r].header->path, parts[e].header->path))
            ++r;
        return parts[r - 1].end;
    };

    // Left-out lines become empty ones, so that the parser's line numbers
    // stay those of the file.
    std::vector<bool> out(lines.size(), false);
    const auto holds = [&out](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i)
            if (!out[i]) return true;
        return false;
    };
    const auto leave_out = [&out](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) out[i] = true;
    };
    for (int tries = 0; tries < MAX_TRIES; ++tries) {
        std::string kept;
        kept.reserve(text.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) kept += '\n';
            if (!out[i]) kept += lines[i];
        }
        auto parsed = parse(kept);
        if (parsed) {
            const Table* root = parsed->table();
            if (!root || root->empty()) return std::nullopt;
            return std::move(*parsed);
        }
        const std::uint32_t line = parsed.error().where.line;
        if (line == 0) return std::nullopt;
        // The table the parser stopped in, or the last one before it that
        // still holds something (an unclosed value above it swallowed the
        // lines down to the stop).
        std::size_t p = part_of(std::min<std::size_t>(line - 1, lines.size() - 1));
        while (!holds(parts[p].first, parts[p].end)) {
            if (p == 0) return std::nullopt;
            --p;
        }
        // In an element of an array of tables, the element goes as a whole
        // (its tables too) and stays as an empty one, so that the elements
        // after it keep their places. Elsewhere the table's keys go.
        std::size_t first = parts[p].first;
        std::size_t end = parts[p].end;
        if (const auto e = element_of(p)) {
            first = parts[*e].first;
            end = element_end(*e);
        }
        const std::size_t body = first + (parts[p].header ? 1 : 0);
        if (holds(body, end))
            leave_out(body, end);
        else
            out[first] = true;
    }
    return std::nullopt;
}

}  // namespace ks_core::settings::toml
