#pragma once
// The single-player view: the central view while the DJ mixer is off. It
// lays its region out (now playing, the scrolling waveform, the overview,
// the tempo and meter columns, the player's lanes, the transport band) and
// draws the parts it owns; each sub-panel gets an explicit rectangle.

#include <optional>
#include <string_view>

#include "app/player/player_context.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui {

// Draws the view into the area `ui` has left (the frame's player panel).
void show_player_view(App& app, ks_platform::gui::Ui& ui);
// The same with the player's operations given (tests record the commands).
void show_player_view(App& app, playback::PlayerContext& player, ks_platform::gui::Ui& ui);

// The scrolling waveform in `rect`: the track moves under a fixed centre
// playhead; zoom by the wheel, seek by a click, scratch by a drag, drag the
// loop's edges.
void show_player_waveform(App& app, playback::PlayerContext& player, ks_platform::gui::Ui& ui,
                          ks_platform::gui::Rect rect);

// The overview of the whole track in `rect`, which seeks on a click or drag.
void show_overview(App& app, playback::PlayerContext& player, ks_platform::gui::Ui& ui,
                   ks_platform::gui::Rect rect);

// The narrow tempo column from y0 to B between `left` and `right`.
void show_tempo_column(App& app, playback::PlayerContext& player, ks_platform::gui::Ui& ui,
                       ks_platform::gui::Rect rect);

// The output meter column.
void show_meter_column(App& app, ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect);

// The loop strip with its top-left corner at (x, y): two rows of beat and
// time loops and the loop's edit buttons.
void loop_strip(App& app, ks_platform::gui::Ui& ui, float x, float y);
void loop_strip(App& app, playback::PlayerContext& player, ks_platform::gui::Ui& ui, float x,
                float y);

// Why the loop strip's beat loops cannot be made now ("Play a track
// first" and the like, in English), or none when the track's beats are
// known.
std::optional<std::string_view> beats_unavailable(const playback::PlayerContext& player);

// The player's position as the view shows it: the overview's pending seek,
// else the engine's position of the current track, else 0.
double shown_position(const App& app);
// The current track's length: the engine's when it plays the current
// track, else the track's own; none when neither is above 0.
std::optional<double> track_length(const App& app);

}  // namespace kestruneplayer::ui
