#pragma once
// A track's timed lyrics: lines with start and end times (seconds from the
// start of the track) and, where known, the times of single words. Read from
// the program's own JSON form and from LRC files; written as JSON and as
// plain LRC text.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ks_library::lyrics {

// One timed piece of a line; its text keeps its spaces, so that the words of
// a line joined give the line's text. Times are track times.
struct Word {
    double start = 0;
    double end = 0;
    std::string text;
    bool operator==(const Word&) const = default;
};

struct Line {
    double start = 0;
    double end = 0;
    std::string text;
    std::vector<Word> words;
    bool operator==(const Line&) const = default;
};

struct Lyrics {
    std::string language;  // empty when unknown
    std::string source;    // "lrc", "whisper", "edited"
    std::vector<Line> lines;
    bool operator==(const Lyrics&) const = default;
};

// The largest lyrics file read.
inline constexpr std::size_t MAX_LYRICS_FILE = 16u << 20;

// Reads a lyrics file: JSON when its extension is "json" in any letter case,
// LRC otherwise. The error is the system's text for a file that can't be
// read, "stream did not contain valid UTF-8", or the JSON reader's message
// with its place. LRC never fails once read.
std::expected<Lyrics, std::string> read_lyrics_file(const std::filesystem::path& path);

// The JSON form. Keys may come in any order, unknown keys are skipped, a key
// given twice is refused; "language", "source" and "words" may be missing.
// Each record may also be an array of its values in field order.
std::expected<Lyrics, std::string> parse_lyrics_json(std::string_view text);
// Pretty JSON, two spaces a level, no line break at the end. A line or word
// whose time is not a finite number is left out (the form has no value for
// it, and a null would make the file unreadable).
std::string lyrics_json(const Lyrics& lyrics);

// The LRC dialect: offset tag, several time tags on a line, <mm:ss.xx> word
// times, a line ending where the next begins (the last 5 s after its start).
Lyrics parse_lrc(std::string_view text);

// "mm:ss.xx" and its variants (minutes and seconds each a decimal number,
// further colons in the seconds read as the decimal point); none for
// anything else, and for a time that is not a finite number.
std::optional<double> parse_lrc_time(std::string_view text);

// One "[mm:ss.xx]text\n" row per line. The start (negative or not a finite
// number: 0) is rounded to whole hundredths first, so the seconds never read
// 60.00.
std::string lrc_text(std::span<const Line> lines);

}  // namespace ks_library::lyrics
