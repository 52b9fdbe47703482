#pragma once
// The look of the lyrics and how they follow the song: the colours of the
// highlight choices, the small rules of the look page's controls, and the
// page itself, drawn in the lyrics panel while the look is open.

#include <array>
#include <cstdint>
#include <string>

#include "app/ui/theme/palette.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/ui.hpp"

namespace ks_library::lyrics {
struct LyricsState;
}

namespace kestruneplayer::ui::lyrics {

using ks_core::settings::LyricsColor;
using ks_core::settings::LyricsLook;

inline constexpr std::array<LyricsColor, 6> HIGHLIGHTS{LyricsColor::Accent, LyricsColor::White,
                                                       LyricsColor::Yellow, LyricsColor::Green,
                                                       LyricsColor::Cyan,   LyricsColor::Pink};
// The "Lines shown" choices.
inline constexpr std::array<std::uint8_t, 5> CONTEXT_CHOICES{0, 1, 2, 3, 5};
inline constexpr std::int32_t OFFSET_LIMIT_MS = 10000;
inline constexpr std::int32_t OFFSET_STEP_MS = 100;

// A highlight choice's own colour (its swatch): the theme's accent, or a
// fixed colour.
ks_platform::gui::Colour highlight_colour(LyricsColor color, const theme::Palette& palette);
// The colour of the sung line and of sung words: the choice's colour, except
// that white on a light theme is the theme's text colour.
ks_platform::gui::Colour sung_colour(LyricsColor color, const theme::Palette& palette);

// "Every line" for 0, else "{n} around the sung one".
std::string context_label(std::uint8_t n);

// A factor shown as a whole percentage (1.3 → 130).
int percent_of(float factor);
// A slider's percentage held to its range and its steps of 5.
int snap_percent(int percent, int lo, int hi);
// The offset moved by `delta` milliseconds and held to ±10 s.
std::int32_t moved_offset(std::int32_t offset_ms, std::int32_t delta);
// The offset in seconds with one decimal: "0.0 s", "-1.5 s".
std::string offset_text(std::int32_t offset_ms);
// The width of the page's sliders in the room available.
float slider_width(float available);

// The page: edits `look` in place; on any change sets `settings_changed`
// and forgets the line the view last followed, so that the view scrolls to
// the sung line again. True when something changed.
bool show_look_page(ks_platform::gui::Ui& ui, LyricsLook& look, bool& settings_changed,
                    ks_library::lyrics::LyricsState& state, float right_margin = 0.0f);

}  // namespace kestruneplayer::ui::lyrics
