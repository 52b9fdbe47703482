#pragma once
// The palette every panel draws with: thirteen colours, a waveform style
// and a dark flag; the 22 built-in themes; the palette in force
// (ACTIVE_PALETTE); the grey "Mono Custom" theme made from the settings;
// and the colour primitives mix, fade and parse_hex_colour.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/geometry.hpp"

namespace ks_core::settings {
enum class WaveStyle : std::uint8_t;
struct MonoTheme;
}  // namespace ks_core::settings

namespace ks_platform::gui {
class Context;
}

namespace kestruneplayer::ui::theme {

using Colour = ks_platform::gui::Colour;
// bands, rgb, solid, outline, bars (the settings' own enumeration).
using WaveStyle = ks_core::settings::WaveStyle;
using MonoTheme = ks_core::settings::MonoTheme;

// Fields in the order of a theme file's keys.
struct Palette {
    bool dark = true;
    Colour bg;
    Colour panel;
    Colour panel_hi;
    Colour line;
    Colour text;
    Colour text_dim;
    Colour accent;
    Colour playhead;
    Colour danger;
    Colour ok;
    Colour wave_low;
    Colour wave_mid;
    Colour wave_high;
    WaveStyle wave_style{};

    bool operator==(const Palette&) const = default;
};

// One entry of the theme list.
struct Theme {
    std::string name;
    Palette palette;
    // One of the program's own (the 22 built-ins and "Mono Custom").
    bool built_in = false;
    // The file a theme of the themes folder was read from (deleting the
    // theme removes this file); empty for the program's own themes.
    std::filesystem::path source;
};

struct BuiltInTheme {
    std::string_view name;
    Palette palette;
};

// The 22 built-in themes, in list order; Midnight first.
extern const std::array<BuiltInTheme, 22> BUILT_IN_THEMES;
inline constexpr std::string_view MONO_CUSTOM = "Mono Custom";

const Palette& midnight();
// One of the 22 built-in names or "Mono Custom", compared byte for byte.
bool is_reserved_theme_name(std::string_view name);

// The palette in force. Each palette put in force is published whole, as
// one atomic pointer to an immutable copy that is never freed (palettes
// equal to one already published share it), so readers on any thread take
// it without a lock and a reference stays valid and unchanged for the life
// of the program; only the UI thread replaces it, and then calls
// apply_visuals with the same palette.
class ActivePalette {
  public:
    constexpr ActivePalette();  // Midnight
    const Palette& read() const { return *current_.load(std::memory_order_acquire); }
    void replace(const Palette& palette);

  private:
    std::atomic<const Palette*> current_;
};

// Midnight until a theme is applied.
extern ActivePalette ACTIVE_PALETTE;

// ACTIVE_PALETTE.read(): the palette in force when called (a theme put in
// force later does not change what the reference shows).
inline const Palette& active_palette() {
    return ACTIVE_PALETTE.read();
}

// Per channel round(a + (b − a) × t), opaque (the blend is on the stored
// 8-bit values).
Colour mix(Colour a, Colour b, float t);
// All four premultiplied channels scaled by `factor`: the colour at that
// opacity.
Colour fade(Colour colour, float factor);
// "#RRGGBB" (white space around it and any number of leading "#" ignored,
// digits in either case); none for anything else.
std::optional<Colour> parse_hex_colour(std::string_view text);
// "#RRGGBB" in upper-case digits.
std::string hex_colour_text(Colour colour);

// The palette of "Mono Custom" from the `mono` settings.
Palette palette_from_mono(const MonoTheme& mono);

// Gives ImGui's own widgets the palette's colours (dark or light base
// style, then the overrides), and keeps the colours ImGui has no slot for
// in the layer's visuals.
void apply_visuals(ks_platform::gui::Context& ctx, const Palette& palette);

// Replaces ACTIVE_PALETTE, then applies the visuals to `ctx`.
void install_palette(ks_platform::gui::Context& ctx, const Palette& palette);

}  // namespace kestruneplayer::ui::theme
