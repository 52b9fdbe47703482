#pragma once
// Colours panels derive from the palette: softened text, hover and sunken
// fills, list wells, translucent lines, deck tints, and one colour per
// musical key, intensity level and meter level. Each helper without a
// palette argument reads ACTIVE_PALETTE once (one atomic load, no copy);
// the overloads taking a palette compute from that one.

#include <array>
#include <cstdint>
#include <shared_mutex>
#include <span>
#include <vector>

#include "app/ui/theme/palette.hpp"
#include "core/settings/records/ui_settings.hpp"

namespace kestruneplayer::ui::theme {

struct Tint {
    Colour fill;
    Colour stroke;
    Colour hover;
};

Colour accent();
Colour text_dim();

Colour muted_text(const Palette& p);
Colour hover_fill(const Palette& p);
Colour sunken_fill(const Palette& p);
Colour well_colour(const Palette& p);
Colour text_faint(const Palette& p);
Colour text_ghost(const Palette& p);
Colour dim_accent(const Palette& p);
Tint tinted_fill(const Palette& p, Colour c);
Colour deck_colour(const Palette& p, std::size_t index);
Colour key_colour(const Palette& p, std::uint8_t key);
Colour default_intensity_colour(const Palette& p, std::uint8_t level);
Colour intensity_colour(const Palette& p, std::uint8_t level);
Colour level_colour(const Palette& p, float db);
// The wave colours (low, mid, high) of the part already played: each
// averaged with the background.
std::array<Colour, 3> played_wave_colours(const Palette& p);

Colour muted_text();
Colour hover_fill();
Colour sunken_fill();
Colour well_colour();
Colour text_faint();
Colour text_ghost();
Colour dim_accent();
Tint tinted_fill(Colour c);
Colour deck_colour(std::size_t index);
Colour key_colour(std::uint8_t key);
Colour default_intensity_colour(std::uint8_t level);
Colour intensity_colour(std::uint8_t level);
Colour level_colour(float db);

// White on a dark fill, #111111 on a light one (weighted luma 141000 on
// 8-bit channels).
Colour contrast_text(Colour fill);

// The HSV colour (hue in degrees) as key and intensity colours make it:
// red, green and blue taken as linear light and encoded to sRGB.
Colour hsv_to_srgb(float hue_degrees, float saturation, float value);

// The configured colours of intensity levels: (level, red, green, blue)
// entries behind a reader-writer lock, replaced whole from the settings.
class IntensityColours {
  public:
    using Entry = std::array<std::uint8_t, 4>;
    // The first entry of the level, if any.
    std::optional<Colour> find(std::uint8_t level) const;
    void replace(std::vector<Entry> entries);

  private:
    mutable std::shared_mutex mutex_;
    std::vector<Entry> entries_;
};

// Empty at start.
extern IntensityColours INTENSITY_COLOURS;

// The configured levels' own colours replace those of INTENSITY_COLOURS.
void set_intensity_colours(std::span<const ks_core::settings::IntensityLevel> levels);

}  // namespace kestruneplayer::ui::theme
