#pragma once
// The lyrics panel's rules without a window: the sung line and the line in
// focus, the song time with its offset, which lines show and whether the
// view scrolls, the zoom steps, and the edits of a line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/settings/records/ui_settings.hpp"
#include "library/lyrics/lyrics.hpp"

namespace ks_library {
struct Track;
}
namespace ks_library::lyrics {
struct LyricsState;
}

namespace kestruneplayer {
struct PlayerState;
}

namespace kestruneplayer::lyrics {

inline constexpr float BASE_TEXT_SIZE = 14.0f;
inline constexpr float ZOOM_MIN = 0.6f;
inline constexpr float ZOOM_MAX = 3.0f;
inline constexpr float ZOOM_BUTTON_STEP = 0.1f;
// A line stays lit this long after its end unless the next one starts.
inline constexpr double LINE_HOLD = 2.0;

// The sung line and the line in focus (the sung one, else the next to come).
struct SungLine {
    std::optional<std::size_t> sung;
    std::optional<std::size_t> focus;
    bool operator==(const SungLine&) const = default;
};
SungLine sung_line(std::span<const ks_library::lyrics::Line> lines, double time);

// The song time the lines are compared with: a positive offset makes the
// lyrics come later.
double song_time(double position, std::int32_t offset_ms);
// Where a seek to a line's start goes, the offset added back (never before 0).
double seek_target(double line_start, std::int32_t offset_ms);
// The main player's position: the engine's report when it is for the
// player's current track, else 0.
double player_position(const PlayerState& player);

// Whether the view scrolls this frame.
bool wants_scroll(const ks_core::settings::LyricsLook& look, std::optional<std::size_t> focus,
                  std::optional<std::size_t> followed, bool editing);
// The lines shown, end exclusive: the focus line with `context` lines on
// each side, or every line.
std::pair<std::size_t, std::size_t> shown_range(std::size_t count, std::uint8_t context,
                                                std::optional<std::size_t> focus);

// A new zoom after Ctrl+wheel's factor, in steps of 0.05 within the bounds;
// none when it does not change.
std::optional<float> wheel_zoom(float zoom, float factor);
// A new zoom after a zoom button's step; none when it does not change.
std::optional<float> stepped_zoom(float zoom, float step);
// The zoom back at 1; none when it is 1 already.
std::optional<float> reset_zoom(float zoom);
// Carries out an edit's commit: ends the edit and, when the line's trimmed
// text differs, changes it (its word times dropped) and marks the document
// edited. True when the document changed (it is then to be saved).
bool apply_commit(ks_library::lyrics::LyricsState& state, std::optional<std::size_t> index,
                  const std::string& text);
// Removes a line. True when the document changed.
bool apply_remove(ks_library::lyrics::LyricsState& state, std::size_t index);

// "Artist – Title", or the display title alone.
std::string title_line(const ks_library::Track& track);

}  // namespace kestruneplayer::lyrics
