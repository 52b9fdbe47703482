/*
 * Holds the panel's decisions as functions of their arguments, with no state between calls.
 * Playback flows from player_position through song_time into sung_line, whose focus then decides
 * wants_scroll and shown_range. The zoom functions return a value just when there is something to
 * change, and the two edits report whether the document changed.
 */
#include "app/lyrics/lyrics_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/player/player_state.hpp"
#include "core/white_space.hpp"
#include "library/db/track.hpp"
#include "library/lyrics/lyrics_store.hpp"

namespace kestruneplayer::lyrics {

using ks_core::settings::LyricsLook;
using ks_library::lyrics::Line;
using ks_library::lyrics::LyricsState;

// The lines must be sorted by start, as the search is binary. For a line from 10 to 12 s with the
// next at 13, the line is sung until 13; with the next at 20, until 14.
SungLine sung_line(std::span<const Line> lines, double time) {
    const auto after = std::upper_bound(lines.begin(), lines.end(), time,
                                        [](double t, const Line& line) { return t < line.start; });
    const auto n = static_cast<std::size_t>(after - lines.begin());
    if (n > 0) {
        const std::size_t i = n - 1;
        const Line& line = lines[i];
        const double held = line.end + LINE_HOLD;
        const double limit =
            i + 1 == lines.size() ? held : std::max(line.end, std::min(lines[i + 1].start, held));
        if (time < limit) return {i, i};
    }
    // Before the first line or in a long gap nothing is sung and the next line has the focus.
    // After the last line's hold both are empty.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].start > time) return {std::nullopt, i};
    return {};
}

double song_time(double position, std::int32_t offset_ms) {
    // With an offset of 500 ms, position 10.0 compares as 9.5, and seek_target turns 9.5 back into
    // 10.0.
    return position - offset_ms / 1000.0;
}

double seek_target(double line_start, std::int32_t offset_ms) {
    return std::max(0.0, line_start + offset_ms / 1000.0);
}

double player_position(const PlayerState& player) {
    // After a track change the engine's report can still be for the previous track, whose position
    // would light wrong lines.
    if (player.current_track && player.engine_track == player.current_track) return player.position;
    return 0.0;
}

bool wants_scroll(const LyricsLook& look, std::optional<std::size_t> focus,
                  std::optional<std::size_t> followed, bool editing) {
    if (!look.follow || editing) return false;
    // Focus 4 with 3 followed scrolls, 4 with 4 does not. With no focus the answer stays true as
    // long as a line is still followed.
    if (focus) return followed != focus;
    return followed.has_value();
}

std::pair<std::size_t, std::size_t> shown_range(std::size_t count, std::uint8_t context,
                                                std::optional<std::size_t> focus) {
    if (context == 0 || !focus) return {0, count};
    const std::size_t k = context;
    // The comparison keeps the unsigned subtraction from wrapping: focus 1 with context 3 in 10
    // lines gives 0 to 5.
    return {*focus > k ? *focus - k : 0, std::min(count, *focus + k + 1)};
}

namespace {

constexpr float EPSILON = std::numeric_limits<float>::epsilon();

// Rounds to twentieths, so 1.03 becomes 20.6, then 21, then 1.05.
float in_steps(float zoom) {
    return std::clamp(std::round(zoom * 20.0f) / 20.0f, ZOOM_MIN, ZOOM_MAX);
}

std::optional<float> if_changed(float old_zoom, float new_zoom) {
    if (std::abs(new_zoom - old_zoom) > EPSILON) return new_zoom;
    return std::nullopt;
}

}  // namespace

std::optional<float> wheel_zoom(float zoom, float factor) {
    // Written as a negation so that a NaN factor also changes nothing.
    if (!(std::abs(factor - 1.0f) > 0.001f)) return std::nullopt;
    return if_changed(zoom, in_steps(zoom * factor));
}

std::optional<float> stepped_zoom(float zoom, float step) {
    return if_changed(zoom, in_steps(zoom + step));
}

std::optional<float> reset_zoom(float zoom) {
    return if_changed(zoom, 1.0f);
}

bool apply_commit(LyricsState& state, std::optional<std::size_t> index, const std::string& text) {
    // The edit ends even when the commit is then refused or changes nothing.
    state.editing.reset();
    if (!index || !state.lyrics || *index >= state.lyrics->lines.size()) return false;
    const std::string trimmed(ks_core::trim_white_space(text));
    Line& line = state.lyrics->lines[*index];
    if (trimmed == line.text) return false;
    line.text = trimmed;
    // The word times belong to the old text and would no longer match.
    line.words.clear();
    state.lyrics->source = "edited";
    return true;
}

// Later lines move down one index, so an index held from before the call may name another line.
bool apply_remove(LyricsState& state, std::size_t index) {
    if (!state.lyrics || index >= state.lyrics->lines.size()) return false;
    state.lyrics->lines.erase(state.lyrics->lines.begin() + static_cast<std::ptrdiff_t>(index));
    state.lyrics->source = "edited";
    return true;
}

std::string title_line(const ks_library::Track& track) {
    const auto& artist = track.meta.artist;
    if (artist && !artist->empty()) return *artist + " \u2013 " + track.display_title();
    return track.display_title();
}

}  // namespace kestruneplayer::lyrics
