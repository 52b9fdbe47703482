#pragma once
// The rules the single-player view and its waveform strip are laid out and
// operated by, as plain functions: the transport band's height, the places
// of the columns, the lanes and their scrolling, the overview's columns and
// seek, the tempo column's controls, the meter scale, the zoom and the
// ruler, the loop's length label.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::player_layout {

using ks_platform::gui::Rect;
using Levels = std::array<std::uint8_t, 3>;

inline constexpr float NOW_PLAYING_HEIGHT = 52.0f;
inline constexpr float GAP = 6.0f;
inline constexpr float OVERVIEW_HEIGHT = 40.0f;
inline constexpr float LANE_LABEL_WIDTH = 320.0f;
inline constexpr float STEM_LANE_HEIGHT = 34.0f;
inline constexpr float PART_LANE_HEIGHT = 26.0f;
inline constexpr float LANE_GAP = 2.0f;
inline constexpr float LANES_MAX = 240.0f;

// The transport band: 64 high when the row of blocks fits `width`, else
// 134 with the loops block (the loop strip takes a second row), else 64.
float transport_height(const ks_core::settings::Blocks& blocks, float width);

// Where everything of the view goes in the region.
struct ViewLayout {
    Rect transport;
    std::optional<Rect> lanes;  // with lanes only
    float upper_bottom = 0.0f;  // B
    Rect now_playing;
    // With the waveform block only.
    std::optional<Rect> waveform;
    std::optional<Rect> overview;
    std::optional<Rect> tempo_column;
    std::optional<Rect> meter_column;
};
ViewLayout view_layout(Rect region, const ks_core::settings::Blocks& blocks, float lanes_height);

// --- lanes -------------------------------------------------------------------

enum class LaneKind : std::uint8_t { Stem, Part };

// The lanes' content height: each lane's height and a 2-point gap, less
// the last gap; 0 without lanes.
float lanes_content_height(std::span<const LaneKind> lanes);
// The lanes area's height L: the content, at most 240.
float lanes_area_height(std::span<const LaneKind> lanes);
// The scroll offset after this frame's wheel: the wheel's delta (points,
// positive scrolls up) comes off the offset while the pointer is over the
// area and the content is taller; then clamped into 0..content − area.
float scroll_lanes(float offset, float wheel_delta, bool hovered, float content, float area);
// The scrollbar along the area's right edge (none when all content shows).
std::optional<Rect> lanes_scrollbar(Rect area, float content, float offset);
// Top of lane i's row.
float lane_top(std::span<const LaneKind> lanes, std::size_t index, float area_top, float offset);

// --- overview ------------------------------------------------------------------

// max(round(width), 1).
std::uint32_t overview_count(float width);
// The band maxima of `count` columns over a track of `length` seconds from
// waveform columns at `cols_per_sec`; a column with no data is 0, 0, 0.
std::vector<Levels> overview_columns(std::span<const Levels> waveform, double cols_per_sec,
                                     double length, std::uint32_t count);
// The band maxima of the waveform columns from floor(t0 × cols_per_sec) up
// to ceil(t1 × cols_per_sec) (at least one when the first is inside the
// data); none when the first is past the data.
std::optional<Levels> column_maxima(std::span<const Levels> waveform, double cols_per_sec,
                                    double t0, double t1);
// The target of a seek on the overview: the length times the pointer's
// place, clamped into 0..1.
double overview_seek_target(float pointer_x, float left, float width, double length);

// --- tempo column ----------------------------------------------------------------

// The range after a click: 8 → 16 → 50 → 8, anything else → 16.
float next_tempo_range(float range);
// The tempo that the fader's value v gives at `range`: in hundredths of a
// percent, 0 under 0.01, within ±range.
float tempo_from_fader(float v, float range);
// What the fader shows for a rate: clamp((rate − 1) × 100 / range, −1, 1).
float fader_from_rate(double rate, float range);
// "+1.5%": the rate's percent off 1 with a sign and one decimal.
std::string tempo_text(double rate);
// "±8%".
std::string range_text(float range);

// --- meter column ------------------------------------------------------------------

// The y of a level in dB: −48 at `bottom`, 0 at `top`.
float meter_y(float db, float top, float bottom);
// The same on whole points, where the meter draws it: a level that moves
// less than a step leaves the meter as it was, so it is not drawn again.
float meter_step_y(float db, float top, float bottom);
// The larger hold with a sign and one decimal, "−∞" at −48 dB or below.
std::string meter_readout(float left_hold, float right_hold);

// --- waveform strip ----------------------------------------------------------------

// The zoom after a wheel delta d (points): zoom × (1 − 0.002 d) within 2..64.
double zoom_after_wheel(double zoom, double delta);
// The ruler's labelled step: 5 s up to a 20 s zoom, else 10 s.
int ruler_step(double zoom);
// "0:59", "59:59", "1:00:00".
std::string ruler_label(std::int64_t seconds);
// The zoom label: "12 s".
std::string zoom_text(double zoom);

// What the loop label needs to know.
struct LoopLabelInput {
    double start = 0.0;
    double end = 0.0;
    bool millis_kind = false;  // loop_kind is Millis
    double loop_size = 0.0;
    // The loop's length in beats and the beat length at its start; none
    // without a grid.
    std::optional<double> beats;
    double beat_length = 0.0;
};
// "500 ms", "2.000 s", "1/2 beats · 0.250 s" (the beat text through the
// translation's plural).
std::string loop_label(const LoopLabelInput& in);

}  // namespace kestruneplayer::ui::player_layout
