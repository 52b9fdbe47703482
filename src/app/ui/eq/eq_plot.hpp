#pragma once
// The equalizer plot's arithmetic: frequency on a logarithmic axis from
// 20 Hz to 20 kHz, gain within ±18 dB around the centre line, the band
// points with their hit test and colours, the readout text, and what a drag,
// a wheel step and a double-click do to a band. No drawing here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/records/audio_settings.hpp"
#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::eq {

namespace gui = ks_platform::gui;
using ks_core::settings::BandKind;
using ks_core::settings::EqBand;
using ks_core::settings::EqSettings;

// The plot's size in points.
inline constexpr gui::Vec2 PLOT_SIZE{890.0f, 250.0f};
// The gain at the top and bottom of the plot (10 points inside the edges).
inline constexpr float GAIN_RANGE_DB = 18.0f;
// How far from a point the pointer still takes it.
inline constexpr float HIT_RADIUS = 14.0f;
// Curves are clamped to this level before they are drawn.
inline constexpr float CURVE_LIMIT_DB = 24.0f;
// The rate the plot assumes while the engine has no output open.
inline constexpr float FALLBACK_RATE = 48000.0f;

float x_to_freq(const gui::Rect& plot, float x);
float freq_to_x(const gui::Rect& plot, float freq);
float gain_to_y(const gui::Rect& plot, float db);
float y_to_gain(const gui::Rect& plot, float y);
// The y of the 0 dB line.
float zero_y(const gui::Rect& plot);

// Low shelf, bell and high shelf: their point sits at their gain.
bool has_gain_handle(BandKind kind);

// Band i's colour (i from 0 to 7).
gui::Colour band_colour(std::size_t index);

// Where a band's point is drawn.
gui::Pos2 band_point(const gui::Rect& plot, float zero_line_y, const EqBand& band);

// The band whose point lies nearest `pos` within HIT_RADIUS, on or off; the
// lower index on equal distances.
std::optional<std::size_t> band_at(const gui::Rect& plot, float zero_line_y, const EqSettings& eq,
                                   gui::Pos2 pos);

// A frequency as the grid labels and the readout show it: whole hertz below
// 1000 Hz ("250"), else kilohertz with one decimal and k ("2.5k").
std::string freq_text(float freq);
// "+6", "-12", "+0".
std::string gain_grid_text(float db);
// The hover readout: kind · frequency Hz · gain dB (bands with a gain
// handle) · Q.
std::string readout_text(const EqBand& band);

// A drag of band `index` to `pointer`: the band and the equalizer go on, the
// frequency follows x (20 to 20000 Hz) and, for bands with a gain handle,
// the gain follows y (±18 dB, to 0.1 dB).
void drag_band(EqSettings& eq, std::size_t index, const gui::Rect& plot, gui::Pos2 pointer);
// Q after `steps` wheel steps (upward positive): times 1.1 a step, within
// 0.1 to 18.
float wheel_q(float q, std::int32_t steps);
// A double-click: gain 0 dB and the band's default Q.
void reset_band(EqSettings& eq, std::size_t index);

// The frequencies the curves are drawn through: one every 2 points of the
// plot's width, its left edge first.
std::vector<float> curve_frequencies(const gui::Rect& plot);
// The curve through those frequencies for the levels `db` (clamped to ±24).
std::vector<gui::Pos2> curve_points(const gui::Rect& plot, const std::vector<float>& freqs,
                                    const std::vector<float>& db);

}  // namespace kestruneplayer::ui::eq
