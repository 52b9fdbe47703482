/*
 * Turns lyrics files into Lyrics, and Lyrics back into JSON or LRC text. read_lyrics_file checks
 * size and encoding and then picks the parser. The JSON side rests on three field tables that the
 * Codec specialisations read and write through. parse_lrc first gathers a line for each time tag,
 * then sorts them, derives the ends from the starts that follow, and only then shifts by the
 * offset and drops empty lines; the result depends on that order.
 */
#include "library/lyrics/lyrics.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "core/file_read.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace ks_core::json {

using ks_library::lyrics::Line;
using ks_library::lyrics::Lyrics;
using ks_library::lyrics::Word;

// The specialisations are declared ahead of the field tables, which use them, and defined after,
// since read and write need the tables.
template <>
struct Codec<Word> {
    static Status read(const Value& v, Word& out);
    static void write(Writer& w, const Word& in);
};

template <>
struct Codec<Line> {
    static Status read(const Value& v, Line& out);
    static void write(Writer& w, const Line& in);
};

template <>
struct Codec<Lyrics> {
    static Status read(const Value& v, Lyrics& out);
    static void write(Writer& w, const Lyrics& in);
};

namespace {

bool finite_times(double start, double end) {
    return std::isfinite(start) && std::isfinite(end);
}

// Lines and words whose times are not finite numbers are left out of the
// file (JSON has no form for them).
template <class T, auto Member>
void write_finite(Writer& w, const T& in) {
    w.begin_array();
    for (const auto& item : in.*Member)
        if (finite_times(item.start, item.end)) Codec<std::remove_cvref_t<decltype(item)>>::write(w, item);
    w.end_array();
}

constexpr Field<Word> WORD_FIELDS[] = {
    field<Word, &Word::start>("start", true),
    field<Word, &Word::end>("end", true),
    field<Word, &Word::text>("text", true),
};

constexpr Field<Line> LINE_FIELDS[] = {
    field<Line, &Line::start>("start", true),
    field<Line, &Line::end>("end", true),
    field<Line, &Line::text>("text", true),
    {"words", false, &read_member<Line, &Line::words>, &write_finite<Line, &Line::words>},
};

constexpr Field<Lyrics> LYRICS_FIELDS[] = {
    field<Lyrics, &Lyrics::language>("language", false),
    field<Lyrics, &Lyrics::source>("source", false),
    {"lines", true, &read_member<Lyrics, &Lyrics::lines>, &write_finite<Lyrics, &Lyrics::lines>},
};

}  // namespace

Status Codec<Word>::read(const Value& v, Word& out) {
    return read_record(v, RecordShape{"struct Word", true}, WORD_FIELDS, out);
}
void Codec<Word>::write(Writer& w, const Word& in) {
    write_record(w, WORD_FIELDS, in);
}

Status Codec<Line>::read(const Value& v, Line& out) {
    return read_record(v, RecordShape{"struct Line", true}, LINE_FIELDS, out);
}
void Codec<Line>::write(Writer& w, const Line& in) {
    write_record(w, LINE_FIELDS, in);
}

Status Codec<Lyrics>::read(const Value& v, Lyrics& out) {
    return read_record(v, RecordShape{"struct Lyrics", true}, LYRICS_FIELDS, out);
}
void Codec<Lyrics>::write(Writer& w, const Lyrics& in) {
    write_record(w, LYRICS_FIELDS, in);
}

}  // namespace ks_core::json

namespace ks_library::lyrics {

namespace {

namespace json = ks_core::json;
using ks_core::trim_white_space;

// A decimal number with an optional sign, fraction and exponent, taking the
// whole text; none for anything else and for values that are not finite.
std::optional<double> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // from_chars does not take a leading plus, so it is removed here; a second sign after it is
    // refused, as in "+-5".
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" is caught by the pointer; it
    // also reads "inf" and "nan", which the last test refuses.
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool white_space_only(std::string_view text) { return trim_white_space(text).empty(); }

// The text part of a tagged line: its text with the word tags removed, and
// the words that follow word tags.
void read_text_part(std::string_view rest, std::string& text, std::vector<Word>& words) {
    // "<00:01.00>Hi <00:02.00>you" gives the text "Hi you" and the words "Hi " at 1 s and "you" at
    // 2 s. A word keeps its spaces, and its end equals its start until parse_lrc sets it.
    std::size_t pos = 0;
    std::optional<double> word_time;
    bool after_tag = false;
    while (pos < rest.size()) {
        if (rest[pos] == '<') {
            const std::size_t close = rest.find('>', pos + 1);
            if (close != std::string_view::npos) {
                if (const std::optional<double> t = parse_lrc_time(rest.substr(pos + 1, close - pos - 1))) {
                    word_time = t;
                    after_tag = true;
                    pos = close + 1;
                    continue;
                }
            }
        }
        // Searching from pos + 1 steps over a "<" that opens no time tag, so it stays in the text
        // and the loop always moves forward.
        const std::size_t next = rest.find('<', pos + 1);
        const std::string_view piece = rest.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        if (after_tag && !white_space_only(piece)) words.push_back(Word{*word_time, *word_time, std::string(piece)});
        // Only the piece right behind a tag is a word: in "<00:01>a<b" the word is "a", and "<b"
        // goes into the text alone.
        after_tag = false;
        text += piece;
        pos += piece.size();
    }
    text = std::string(trim_white_space(text));
}

}  // namespace

std::optional<double> parse_lrc_time(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::optional<double> minutes = decimal(trim_white_space(text.substr(0, colon)));
    std::string seconds_text(trim_white_space(text.substr(colon + 1)));
    // Accepts a second colon before the fraction: "01:23:45" has the seconds "23.45" and gives
    // 83.45, the same as "01:23.45".
    std::replace(seconds_text.begin(), seconds_text.end(), ':', '.');
    const std::optional<double> seconds = decimal(seconds_text);
    if (!minutes || !seconds) return std::nullopt;
    const double t = *minutes * 60.0 + *seconds;
    if (!std::isfinite(t)) return std::nullopt;
    return t;
}

Lyrics parse_lrc(std::string_view text) {
    static constexpr std::string_view BOM = "\xEF\xBB\xBF";
    while (text.starts_with(BOM)) text.remove_prefix(BOM.size());

    std::vector<Line> lines;
    double offset_ms = 0;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(begin, end - begin);
        if (end < text.size() && raw.ends_with('\r')) raw.remove_suffix(1);
        begin = end + 1;

        std::string_view rest = trim_white_space(raw);
        std::vector<double> times;
        // A line may carry several tags: "[00:10][00:50]Chorus" yields two lines. Tags that are
        // neither an offset nor a time, such as "[ar:Name]", are removed without effect.
        while (rest.starts_with('[')) {
            const std::size_t close = rest.find(']', 1);
            if (close == std::string_view::npos) break;
            const std::string_view content = rest.substr(1, close - 1);
            if (content.starts_with("offset:")) {
                // The last offset tag in the text wins and applies to all lines, including earlier
                // ones; an unreadable number counts as 0.
                offset_ms = decimal(trim_white_space(content.substr(7))).value_or(0.0);
            } else if (const std::optional<double> t = parse_lrc_time(content)) {
                times.push_back(*t);
            }
            rest.remove_prefix(close + 1);
        }
        if (times.empty()) continue;
        std::string line_text;
        std::vector<Word> words;
        read_text_part(rest, line_text, words);
        for (double t : times) lines.push_back(Line{t, 0, line_text, words});
    }

    // Stable, so lines with the same time keep their order in the file.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.start < b.start; });
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Line& line = lines[i];
        // The last line has no successor and gets 5 seconds, so lines at 10 and 12 s end at 12 and
        // 17.
        line.end = i + 1 < lines.size() ? lines[i + 1].start : line.start + 5.0;
        for (std::size_t j = 0; j < line.words.size(); ++j)
            line.words[j].end = j + 1 < line.words.size() ? line.words[j + 1].start : line.end;
    }
    // Offsets are in milliseconds and a positive one makes lines earlier: with 500, a start of 10
    // s becomes 9.5. Times are held at 0 or above, and no end falls before its start.
    const double o = offset_ms / 1000.0;
    for (Line& line : lines) {
        line.start = std::max(line.start - o, 0.0);
        line.end = std::max(line.end - o, line.start);
        for (Word& word : line.words) {
            word.start = std::max(word.start - o, 0.0);
            word.end = std::max(word.end - o, word.start);
        }
    }
    // Dropped only now because a tag without text still ends the line before it: after "[00:10]a"
    // and "[00:12]", a ends at 12 and not at 15.
    std::erase_if(lines, [](const Line& line) { return line.text.empty(); });
    return Lyrics{"", "lrc", std::move(lines)};
}

std::expected<Lyrics, std::string> parse_lyrics_json(std::string_view text) {
    auto doc = json::read_document<Lyrics>(text);
    if (!doc) return std::unexpected(doc.error().display());
    return std::move(*doc);
}

std::string lyrics_json(const Lyrics& lyrics) {
    json::Writer w;
    json::Codec<Lyrics>::write(w, lyrics);
    return w.take();
}

std::string lrc_text(std::span<const Line> lines) {
    // Hundredths of a second; far beyond any track, and within i64.
    constexpr double MAX_HUNDREDTHS = 1e15;
    std::string out;
    // Only starts and text are written; line ends and word times are not kept in this form.
    for (const Line& line : lines) {
        const double t = std::isfinite(line.start) && line.start > 0 ? line.start : 0.0;
        // Capped before the cast, which is undefined for a double beyond int64. 83.456 s rounds to
        // 8346 and prints as [01:23.46]; rounding before the split makes 59.999 come out as
        // [01:00.00].
        const auto hundredths = static_cast<std::int64_t>(std::min(std::round(t * 100.0), MAX_HUNDREDTHS));
        out += fmt::format("[{:02}:{:02}.{:02}]", hundredths / 6000, hundredths % 6000 / 100, hundredths % 100);
        out += line.text;
        out += '\n';
    }
    return out;
}

std::expected<Lyrics, std::string> read_lyrics_file(const std::filesystem::path& path) {
    auto bytes = ks_core::file_io::read_regular_file(path, MAX_LYRICS_FILE);
    if (!bytes) return std::unexpected(ks_core::file_io::refusal_text(bytes.error(), MAX_LYRICS_FILE));
    if (!ks_core::valid_utf8(*bytes))
        return std::unexpected(std::string(ks_core::text::translate("stream did not contain valid UTF-8")));
    const std::string ext = path.extension().string();
    // The extension alone decides, without regard to ASCII case; anything but .json is read as
    // LRC.
    if (ks_core::equal_ascii_case(ext, ".json")) return parse_lyrics_json(*bytes);
    return parse_lrc(*bytes);
}

}  // namespace ks_library::lyrics
