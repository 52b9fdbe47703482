// Fuzz target: lyrics texts read as LRC and as JSON. Reading never crashes;
// an LRC document is sorted, its times finite and in order and its lines
// not empty; a JSON document that reads is written and reads back the same.
// KS_FUZZ_LINK: ks_library

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/lyrics/lyrics.hpp"

namespace lyrics = ks_library::lyrics;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const lyrics::Lyrics lrc = lyrics::parse_lrc(text);
    double previous = 0;
    for (const lyrics::Line& line : lrc.lines) {
        if (!std::isfinite(line.start) || !std::isfinite(line.end) || line.start < previous || line.end < line.start ||
            line.text.empty())
            __builtin_trap();
        previous = line.start;
        for (const lyrics::Word& w : line.words)
            if (!std::isfinite(w.start) || !std::isfinite(w.end) || w.start < 0 || w.end < w.start) __builtin_trap();
    }
    (void)lyrics::lrc_text(lrc.lines);

    const auto doc = lyrics::parse_lyrics_json(text);
    if (doc) {
        const auto back = lyrics::parse_lyrics_json(lyrics::lyrics_json(*doc));
        if (!back || *back != *doc) __builtin_trap();
    }
    return 0;
}
