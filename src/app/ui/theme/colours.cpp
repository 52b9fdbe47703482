/*
 * Derives the panels' colours from a palette, by mixing and fading its entries or, for keys and
 * intensity levels, by computing a hue that hsv_to_srgb encodes. The overloads without a palette,
 * at the end, hand the active one to those above. Configured intensity colours are the one shared
 * state: set_intensity_colours replaces them under a lock, and intensity_colour asks them first
 * and computes a default when the level has none.
 */
#include "app/ui/theme/colours.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kestruneplayer::ui::theme {

IntensityColours INTENSITY_COLOURS;

// Readers share the lock, and the colour is returned by value, so it stays valid after a later
// replace.
std::optional<Colour> IntensityColours::find(std::uint8_t level) const {
    std::shared_lock lock(mutex_);
    for (const Entry& e : entries_)
        if (e[0] == level) return Colour::rgb(e[1], e[2], e[3]);
    return std::nullopt;
}

void IntensityColours::replace(std::vector<Entry> entries) {
    std::unique_lock lock(mutex_);
    entries_ = std::move(entries);
}

// Levels without a colour are left out, so find returns nothing for them and the default applies.
// The list is built before the lock is taken.
void set_intensity_colours(std::span<const ks_core::settings::IntensityLevel> levels) {
    std::vector<IntensityColours::Entry> colours;
    for (const auto& level : levels)
        if (level.color)
            colours.push_back({static_cast<std::uint8_t>(level.code), (*level.color)[0],
                               (*level.color)[1], (*level.color)[2]});
    INTENSITY_COLOURS.replace(std::move(colours));
}

namespace {

int channel_sum(Colour c) {
    return c.r + c.g + c.b;
}

// Greyish colours are told by a small spread between channels: (120, 130, 140) has 20 and fails,
// (60, 120, 200) has 140 and passes.
bool colourful(Colour c) {
    const int hi = std::max({c.r, c.g, c.b});
    const int lo = std::min({c.r, c.g, c.b});
    return hi - lo > 40;
}

// Linear light in 0..1 to an sRGB byte.
std::uint8_t srgb_byte(float x) {
    // Written as a negation so that NaN also gives 0 and never reaches the cast.
    if (!(x > 0.0f)) return 0;
    if (x > 1.0f) return 255;
    const float encoded =
        x <= 0.0031308f ? 3294.6f * x : 269.025f * std::pow(x, 1.0f / 2.4f) - 14.025f;
    return static_cast<std::uint8_t>(std::clamp(std::floor(encoded + 0.5f), 0.0f, 255.0f));
}

}  // namespace

Colour hsv_to_srgb(float hue_degrees, float saturation, float value) {
    float h = hue_degrees / 360.0f;
    // Wraps hues outside one turn, so -30° becomes 330°.
    h = h - std::floor(h);
    const float s = std::clamp(saturation, 0.0f, 1.0f);
    const float v = value;
    const float sector = std::floor(h * 6.0f);
    const float f = h * 6.0f - sector;
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - f * s);
    const float t = v * (1.0f - (1.0f - f) * s);
    float r = v, g = t, b = p;
    // The remainder matters when a tiny negative hue rounds up to a full turn: sector 6 then
    // counts as 0. Hue 90 at full saturation and value falls in sector 1 with f 0.5, giving linear
    // (0.5, 1, 0) and the bytes (188, 255, 0).
    switch (static_cast<int>(sector) % 6) {
        case 0:
            r = v;
            g = t;
            b = p;
            break;
        case 1:
            r = q;
            g = v;
            b = p;
            break;
        case 2:
            r = p;
            g = v;
            b = t;
            break;
        case 3:
            r = p;
            g = q;
            b = v;
            break;
        case 4:
            r = t;
            g = p;
            b = v;
            break;
        default:
            r = v;
            g = p;
            b = q;
            break;
    }
    return Colour::rgb(srgb_byte(r), srgb_byte(g), srgb_byte(b));
}

Colour muted_text(const Palette& p) {
    return mix(p.text_dim, p.panel, 0.5f);
}
Colour hover_fill(const Palette& p) {
    return mix(p.panel_hi, p.text, 0.07f);
}
Colour sunken_fill(const Palette& p) {
    return mix(p.panel, p.bg, 0.6f);
}

// On a background whose channels sum to at most 384 of 765, the darker of sunken fill and
// background is mixed with black. A lighter background ignores that base and mixes panel and text
// instead.
Colour well_colour(const Palette& p) {
    const Colour sunken = sunken_fill(p);
    const int s_bg = channel_sum(p.bg);
    const Colour base = channel_sum(sunken) <= s_bg ? sunken : p.bg;
    if (s_bg <= 384) return mix(base, Colour::black(), 0.65f);
    return mix(p.panel, p.text, 0.10f);
}

Colour text_faint(const Palette& p) {
    return fade(p.text, 0.27f);
}
Colour text_ghost(const Palette& p) {
    return fade(p.text, 0.10f);
}
Colour dim_accent(const Palette& p) {
    return fade(p.accent, 0.18f);
}

Tint tinted_fill(const Palette& p, Colour c) {
    return {mix(p.panel_hi, c, 0.14f), mix(p.line, c, 0.55f), mix(hover_fill(p), c, 0.24f)};
}

// Deck 1 skips deck 0's colour, and higher indexes skip both and share one result. When no
// candidate is colourful and different, the accent is used, even if another deck has it already.
Colour deck_colour(const Palette& p, std::size_t index) {
    const Colour c0 = colourful(p.ok) ? p.ok : colourful(p.wave_mid) ? p.wave_mid : p.accent;
    if (index == 0) return c0;
    Colour c1 = p.accent;
    for (Colour c : {p.accent, p.playhead, p.danger})
        if (colourful(c) && c != c0) {
            c1 = c;
            break;
        }
    if (index == 1) return c1;
    for (Colour c : {p.playhead, p.wave_high, p.wave_low})
        if (colourful(c) && c != c0 && c != c1) return c;
    return p.accent;
}

// Keys from 12 up are minor and move up three semitones to their relative major, so key 21 shares
// the hue of key 0, 10°. Multiplying by 7 orders pitches by fifths: key 7, a fifth above key 0,
// lies 30° further at 40°.
Colour key_colour(const Palette& p, std::uint8_t key) {
    const bool major = key < 12;
    const int pitch = major ? key : ((key % 12) + 3) % 12;
    const int q = (7 * pitch) % 12;
    const float hue = static_cast<float>((((q + 7) % 12) * 30 + 160) % 360);
    float s = 0.0f;
    float v = 0.0f;
    if (major) {
        s = p.dark ? 0.35f : 0.55f;
        v = p.dark ? 1.0f : 0.7f;
    } else {
        s = p.dark ? 0.55f : 0.75f;
        v = p.dark ? 0.95f : 0.62f;
    }
    return hsv_to_srgb(hue, s, v);
}

Colour default_intensity_colour(const Palette& p, std::uint8_t level) {
    float hue = 0.0f;
    float s = 0.5f;
    float v = 0.72f;
    if (level == 0) {
        hue = 0.0f, s = 0.0f, v = 0.66f;
    } else if (level == 1) {
        hue = 30.0f, s = 0.25f, v = 0.72f;
    } else if (level <= 11) {
        // Levels 2 to 11 run evenly from 220° down to 0°. Levels above 12 keep the starting values
        // set at the top.
        hue = 220.0f - static_cast<float>(level - 2) * 220.0f / 9.0f;
        s = 0.7f;
        v = 1.0f;
    } else if (level == 12) {
        hue = 300.0f, s = 0.6f, v = 1.0f;
    }
    if (!p.dark) {
        s = std::min(s * 1.15f, 1.0f);
        v = v * 0.62f;
    }
    return hsv_to_srgb(hue, s, v);
}

Colour intensity_colour(const Palette& p, std::uint8_t level) {
    if (auto c = INTENSITY_COLOURS.find(level)) return *c;
    return default_intensity_colour(p, level);
}

// The limits belong to the lower band: exactly -6 gives the accent and exactly -18 gives ok.
Colour level_colour(const Palette& p, float db) {
    if (db > -6.0f) return p.danger;
    if (db > -18.0f) return p.accent;
    return p.ok;
}

std::array<Colour, 3> played_wave_colours(const Palette& p) {
    return {mix(p.wave_low, p.bg, 0.5f), mix(p.wave_mid, p.bg, 0.5f), mix(p.wave_high, p.bg, 0.5f)};
}

Colour contrast_text(Colour fill) {
    // The weights add up to 1000, so luma runs from 0 to 255000. Pure red gives 76245 and white
    // text, pure green 149685 and dark text.
    const long luma = 299L * fill.r + 587L * fill.g + 114L * fill.b;
    return luma < 141000 ? Colour::white() : Colour::hex(0x111111);
}

Colour accent() {
    return active_palette().accent;
}
Colour text_dim() {
    return active_palette().text_dim;
}
Colour muted_text() {
    return muted_text(active_palette());
}
Colour hover_fill() {
    return hover_fill(active_palette());
}
Colour sunken_fill() {
    return sunken_fill(active_palette());
}
Colour well_colour() {
    return well_colour(active_palette());
}
Colour text_faint() {
    return text_faint(active_palette());
}
Colour text_ghost() {
    return text_ghost(active_palette());
}
Colour dim_accent() {
    return dim_accent(active_palette());
}
// The active palette is fetched once, so all three colours of the tint come from the same one.
Tint tinted_fill(Colour c) {
    return tinted_fill(active_palette(), c);
}
Colour deck_colour(std::size_t index) {
    return deck_colour(active_palette(), index);
}
Colour key_colour(std::uint8_t key) {
    return key_colour(active_palette(), key);
}
Colour default_intensity_colour(std::uint8_t level) {
    return default_intensity_colour(active_palette(), level);
}
Colour intensity_colour(std::uint8_t level) {
    return intensity_colour(active_palette(), level);
}
Colour level_colour(float db) {
    return level_colour(active_palette(), db);
}

}  // namespace kestruneplayer::ui::theme
