#pragma once
// The lanes under the single player: the lane list (the current track's
// stems, its MIDI parts under the stem they are named after, the rest
// after them), the lane strip every lane's wave area is drawn on, and the
// stem lanes with their mute, solo and volume.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}
namespace kestruneplayer::playback {
struct PlayerContext;
}

namespace kestruneplayer::ui::stem_deck {

// The time-to-x mapping every lane gets.
struct TimeView {
    double playhead_time = 0.0;
    double pixels_per_second = 1.0;
    float playhead_x = 0.0f;

    float x(double t) const {
        return static_cast<float>((t - playhead_time) * pixels_per_second) + playhead_x;
    }
    double t(float x) const { return (x - playhead_x) / pixels_per_second + playhead_time; }
};

struct LaneRef {
    enum class Kind : std::uint8_t { Stem, Part };
    Kind kind = Kind::Stem;
    bool under_stem = false;  // parts only
    std::size_t index = 0;    // the stem's slot, or the part's place in the part list
    bool operator==(const LaneRef&) const = default;
};

// Colour c with each of its four channels scaled by f.
ks_platform::gui::Colour scaled(ks_platform::gui::Colour c, float f);
// A colour's red, green and blue averaged with the background's, opaque.
ks_platform::gui::Colour played(ks_platform::gui::Colour c, ks_platform::gui::Colour bg);

inline constexpr float HEAD_WIDTH = 320.0f;
inline constexpr float WAVE_GAP = 6.0f;

// The lanes of stems with these labels (in stem order) and parts with
// these names: each stem (the first six), the parts that fit its label
// right under it, then the parts that fit none.
std::vector<LaneRef> lane_list(std::span<const std::string> stem_labels, std::span<const std::string> part_names);
// The current track's lanes.
std::vector<LaneRef> lane_labels(const App& app);
// The lanes area's height: 36 a stem, 28 a part, less the last 2, at most
// 240, and 6 more; 0 without lanes.
float lanes_height(std::span<const LaneRef> lanes);

// The playing track has a stem set (the stems switch shows above its lanes).
bool stems_available(const App& app);
// The whole lanes area: the switch's row when the track has stems, then
// the lanes; 0 for neither.
float lanes_area_height(const App& app);

// The mapping of the wave rectangles: the playhead at the centre of the
// wave area, the zoom's seconds across it.
TimeView time_view(double position, ks_platform::gui::Rect wave_area, double zoom_seconds);

// A lane's wave area: its background and the track's bar lines; a click
// seeks the player, a drag scratches it.
ks_platform::gui::Response lane_strip(App& app, playback::PlayerContext& player, ks_platform::gui::Ui& ui,
                                      ks_platform::gui::Rect rect, const TimeView& view, ks_platform::gui::Id id);

// One stem lane: the head with the stem's colour, label, M, S and volume,
// the wave area with the stem's waveform and the playhead.
void stem_lane(App& app, playback::PlayerContext& player, ks_platform::gui::Ui& ui, std::size_t slot,
               ks_platform::gui::Rect head, ks_platform::gui::Rect wave, const TimeView& view);

// The lanes area of the single-player view in `rect` (its height from
// lanes_height), scrolled by the wheel when the lanes are taller.
void show_lanes(App& app, playback::PlayerContext& player, ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                double zoom_seconds);

}  // namespace kestruneplayer::ui::stem_deck
