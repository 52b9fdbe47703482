// Colours of the user's grey theme, read from the texts the settings hold.
#include "core/settings/records/ui_settings.hpp"

#include "core/white_space.hpp"

namespace ks_core::settings {

namespace {

// Turns colour texts into RGB values, parsing afresh on each call. The theme's colour methods hand
// their text to colour_or_default, which falls back to the text a newly made MonoTheme holds, and
// to black if that does not parse either. The parser relies on the -1 given here for a character
// that is no hexadecimal digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

RgbColour colour_or_default(const std::string& text, const std::string& built_in) {
    if (auto c = parse_colour_text(text)) return *c;
    return parse_colour_text(built_in).value_or(RgbColour{});
}

}  // namespace

std::optional<RgbColour> parse_colour_text(std::string_view text) {
    text = trim_white_space(text);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    std::uint8_t bytes[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const int hi = hex_digit(text[2 * i]);
        const int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "7F" gives 7 * 16 + 15 = 127. Two digits reach at most
        // 255, so the cast loses nothing.
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return RgbColour{bytes[0], bytes[1], bytes[2]};
}

RgbColour MonoTheme::tint_colour() const { return colour_or_default(tint, MonoTheme{}.tint); }
RgbColour MonoTheme::accent_colour() const { return colour_or_default(accent, MonoTheme{}.accent); }
RgbColour MonoTheme::playhead_colour() const {
    return colour_or_default(playhead, MonoTheme{}.playhead);
}
RgbColour MonoTheme::wave_colour() const { return colour_or_default(wave, MonoTheme{}.wave); }

}  // namespace ks_core::settings
