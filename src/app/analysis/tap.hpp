#pragma once
// Tap tempo: the user taps along with the main player's track; when the
// taps stop, the tempo (and, while the track played, the beat phase) they
// give narrows a re-analysis of the track to 6 % around the tapped tempo.
// If that analysis finds no beat within 6 % of the taps, the tapped tempo
// stands instead.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/analysis/jobs.hpp"
#include "app/player/player_state.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::tap {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t MAX_TAPS = 32;
// A pause longer than this starts a new series.
inline constexpr std::chrono::milliseconds SERIES_BREAK{2000};
// A series closes this long after its last tap.
inline constexpr std::chrono::milliseconds CLOSE_AFTER{1200};
// How far the re-analysis may stray from the tapped tempo, as a fraction.
inline constexpr double TEMPO_TOLERANCE = 0.06;

struct Tap {
    Clock::time_point time;
    // The playhead when the engine holds the player's current track, else 0.
    double position = 0.0;
    // The engine was playing the current track: the position moves with the
    // beat, so the taps give a phase.
    bool playing = false;
};

struct TapFit {
    double bpm = 0.0;
    // The playhead position where beat number 0 of the taps falls.
    double offset = 0.0;
};

// What a closed series asks of the re-analysis of its track.
struct TapRequest {
    std::int64_t track_id = 0;
    double bpm = 0.0;
    // None when a tap was taken while the track was not playing: the
    // positions then say nothing about the beat, and only the tempo is used.
    std::optional<double> offset;
};

struct TapState {
    std::vector<Tap> taps;  // oldest first, at most MAX_TAPS
    bool series_done = false;
    std::optional<TapRequest> request;
};

// Records one tap (nothing without a current track).
void tap(TapState& state, const PlayerState& player, Clock::time_point now);

// The tempo and beat offset the taps give; none for too few or too
// irregular taps, or a tempo outside 30 to 300 BPM.
std::optional<TapFit> tempo_from_taps(std::span<const Tap> taps);

// The per-frame closing of a series 1.2 s after its last tap (once). When
// the series gives a tempo and the player has a current track, the request
// is kept in `state` and returned: the caller then analyses the track again
// over request_range.
std::optional<TapRequest> close_series(TapState& state, const PlayerState& player,
                                       Clock::time_point now);
analysis::BpmRange request_range(const TapRequest& request);

// The number of taps shown while tapping: none once the series is closed or
// its last tap is more than 2 s old.
std::optional<std::size_t> shown_taps(const TapState& state, Clock::time_point now);
// The readout's value: the fitted tempo with one decimal, else one "•" per
// tap; empty while no taps are shown.
std::string readout(const TapState& state, Clock::time_point now);

// The tap rule applied to the re-analysis result of the tapped track.
struct TapOutcome {
    ks_library::TrackAnalysis values;
    // The tapped tempo replaced the analysis: store the values by hand (with
    // no tempo map).
    bool rebuilt = false;
    std::string notice;
};
// `result`: the analysis' values (none for a failed analysis); `has_map`:
// the result came with a tempo map; `beats_per_bar`: the track's own time
// signature's, else the setting's; `earlier_grid`: the track's grid before
// the result, whose phase a series without one keeps when the result has
// no grid either.
TapOutcome apply_tap_rule(const TapRequest& request,
                          const std::optional<ks_library::TrackAnalysis>& result, bool has_map,
                          std::uint8_t beats_per_bar,
                          const std::optional<std::pair<double, double>>& earlier_grid);

}  // namespace kestruneplayer::tap
