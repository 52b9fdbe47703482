// Display names of settings values.

#include "core/settings/records/value_labels.hpp"

#include <array>

#include "core/text.hpp"

namespace ks_core::settings {

// Maps enum values to display texts by using the enumerator's number as an index into a fixed
// table, then passes the text through translation at each call, so the tables themselves stay
// untranslated. Each table must therefore follow the order of its enum: PlaylistColumn::Bpm is 13
// and picks "BPM". The index is not range-checked, so a value outside the enum must not get here.
std::string_view label(PlaylistColumn column) {
    static constexpr std::array<std::string_view, 18> TEXTS{
        "Artist",    "Album artist", "Album", "Genre",    "Year",    "Track #",
        "Composer",  "Remixer",      "Label", "Grouping", "Comment", "Rating",
        "Intensity", "BPM",          "Key",   "Time",     "Bitrate", "Format",
    };
    return text::translate(TEXTS[static_cast<std::size_t>(column)]);
}

std::string_view label(BandKind kind) {
    static constexpr std::array<std::string_view, 6> TEXTS{
        "Low cut", "Low shelf", "Bell", "High shelf", "High cut", "Notch",
    };
    return text::translate(TEXTS[static_cast<std::size_t>(kind)]);
}

std::string_view label(FilterType kind) {
    static constexpr std::array<std::string_view, 5> TEXTS{
        "High-pass", "Low-pass", "Band-pass", "Notch", "DJ filter (low-pass ◂ ▸ high-pass)",
    };
    return text::translate(TEXTS[static_cast<std::size_t>(kind)]);
}

std::string label(BotApi api) {
    static constexpr std::array<std::string_view, 3> TEXTS{
        "OpenAI-compatible (chat completions)",
        "Anthropic (messages)",
        "Custom (any other service)",
    };
    return std::string(text::translate(TEXTS[static_cast<std::size_t>(api)]));
}

std::string label(LyricsColor color) {
    static constexpr std::array<std::string_view, 6> TEXTS{
        "The theme's colour", "White", "Yellow", "Green", "Cyan", "Pink",
    };
    // Index 0 is LyricsColor::Accent, which has no fixed colour name and so reads as the theme's
    // colour. The copy gives the caller a string of its own.
    return std::string(text::translate(TEXTS[static_cast<std::size_t>(color)]));
}

}  // namespace ks_core::settings
