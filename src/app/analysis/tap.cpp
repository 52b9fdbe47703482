/*
 * Turns a series of taps into a tempo, and later reconciles that tempo with what the analysis
 * finds. tap collects the series, close_series ends it after a pause and leaves a request in the
 * state, and apply_tap_rule compares the request with the analysis result. The fit works on clock
 * times for the tempo and on player positions for the phase, so a tempo can be tapped even while
 * nothing plays.
 */
#include "app/analysis/tap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/text.hpp"

namespace kestruneplayer::tap {

namespace {

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A tap that passed the fit's filter: its beat number counted from the first tap, its seconds
// since that tap, and the player's position in the track.
struct Accepted {
    double beat;
    double time;
    double position;
};

}  // namespace

void tap(TapState& state, const PlayerState& player, Clock::time_point now) {
    if (!player.current_track) return;
    const bool holds_current = player.engine_track == player.current_track;
    // If the engine holds another track, its position says nothing about the current one. The tap
    // then counts as not playing, which keeps the 0.0 out of any phase.
    const Tap made{now, holds_current ? player.position : 0.0, holds_current && player.playing};
    if (state.series_done) {
        state.taps.clear();
        state.series_done = false;
    } else if (!state.taps.empty() && now - state.taps.back().time > SERIES_BREAK) {
        state.taps.clear();
    }
    state.taps.push_back(made);
    // Beyond the limit the oldest tap goes, so the tempo follows the latest ones.
    if (state.taps.size() > MAX_TAPS) state.taps.erase(state.taps.begin());
}

std::optional<TapFit> tempo_from_taps(std::span<const Tap> taps) {
    if (taps.size() < 4) return std::nullopt;
    std::vector<double> t;
    t.reserve(taps.size());
    for (const Tap& x : taps) t.push_back(seconds_between(taps.front().time, x.time));
    std::vector<double> intervals;
    // Gaps of 0.15 s or less are taken as double hits and left out of the typical interval.
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i + 1] - t[i] > 0.15) intervals.push_back(t[i + 1] - t[i]);
    if (intervals.size() < 3) return std::nullopt;
    std::sort(intervals.begin(), intervals.end());
    // The median, so one missed or late tap barely moves it. With an even count it is the upper of
    // the two middle values.
    const double h = intervals[intervals.size() / 2];

    std::vector<Accepted> accepted;
    // Each tap is numbered by its nearest beat, and dropped if that beat is taken or lies 0.3 of
    // an interval or more away. Taps at 0, 0.5, 1.0, 1.7 and 2.0 s give h = 0.5; the fourth rounds
    // to beat 3 at 1.5 s, misses it by 0.2 against a limit of 0.15, and is dropped. Beats 0, 1, 2
    // and 4 remain.
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double u = std::round(t[i] / h);
        if (!accepted.empty() && u <= accepted.back().beat) continue;
        if (std::abs(t[i] - u * h) >= 0.3 * h) continue;
        accepted.push_back({u, t[i], taps[i].position});
    }
    if (accepted.size() < 4) return std::nullopt;

    const double n = static_cast<double>(accepted.size());
    double mean_u = 0.0, mean_t = 0.0;
    for (const auto& a : accepted) {
        mean_u += a.beat / n;
        mean_t += a.time / n;
    }
    double sxx = 0.0, sxy = 0.0;
    for (const auto& a : accepted) {
        sxx += (a.beat - mean_u) * (a.beat - mean_u);
        sxy += (a.beat - mean_u) * (a.time - mean_t);
    }
    if (sxx <= 0.0) return std::nullopt;
    // The least-squares slope of time over beat number is the beat length in seconds. Gaps in the
    // numbering do no harm: beats 0, 1, 2 and 4 at 0, 0.5, 1.0 and 2.0 s still give 0.5, or 120
    // BPM.
    const double k = sxy / sxx;
    // Allows 300 down to 30 BPM; written as a negation so that a NaN is refused too.
    if (!(k >= 0.2 && k <= 2.0)) return std::nullopt;
    double offset = 0.0;
    // Each tap gives an estimate of where beat 0 lies in the track, and the offset is their mean.
    // Beat 4 tapped at position 12.0 with k = 0.5 points to 10.0.
    for (const auto& a : accepted) offset += (a.position - a.beat * k) / n;
    return TapFit{60.0 / k, offset};
}

std::optional<TapRequest> close_series(TapState& state, const PlayerState& player,
                                       Clock::time_point now) {
    if (state.taps.empty() || state.series_done || now - state.taps.back().time < CLOSE_AFTER)
        return std::nullopt;
    // Set before the fit, so that a series without a usable tempo is closed as well and not fitted
    // again on each call.
    state.series_done = true;
    const auto fit = tempo_from_taps(state.taps);
    if (!fit || !player.current_track) return std::nullopt;
    // One tap made without playback would pull the mean offset away from the beat, so the phase is
    // given only if all taps were made while playing.
    const bool phased =
        std::all_of(state.taps.begin(), state.taps.end(), [](const Tap& t) { return t.playing; });
    state.request = TapRequest{*player.current_track, fit->bpm,
                               phased ? std::optional(fit->offset) : std::nullopt};
    return state.request;
}

// The same tolerance by which apply_tap_rule accepts a tempo, so the search covers just the tempos
// it would agree to.
analysis::BpmRange request_range(const TapRequest& request) {
    return {request.bpm * (1.0 - TEMPO_TOLERANCE), request.bpm * (1.0 + TEMPO_TOLERANCE)};
}

std::optional<std::size_t> shown_taps(const TapState& state, Clock::time_point now) {
    if (state.series_done || state.taps.empty() || now - state.taps.back().time > SERIES_BREAK)
        return std::nullopt;
    return state.taps.size();
}

std::string readout(const TapState& state, Clock::time_point now) {
    const auto shown = shown_taps(state, now);
    if (!shown) return {};
    // Fewer than four taps, or taps too uneven to fit, show as one dot each.
    if (const auto fit = tempo_from_taps(state.taps)) return fmt::format("{:.1f}", fit->bpm);
    std::string dots;
    for (std::size_t i = 0; i < *shown; ++i) dots += "•";
    return dots;
}

TapOutcome apply_tap_rule(const TapRequest& request,
                          const std::optional<ks_library::TrackAnalysis>& result, bool has_map,
                          std::uint8_t beats_per_bar,
                          const std::optional<std::pair<double, double>>& earlier_grid) {
    // A tempo alone is not enough: the analysis must also have placed the beats, by a grid or a
    // map. The ratio makes the tolerance relative; 123 found against 120 tapped is off by 0.025.
    if (result && result->bpm && (result->grid || has_map) &&
        std::abs(*result->bpm / request.bpm - 1.0) <= TEMPO_TOLERANCE)
        return TapOutcome{*result, false,
                          ks_core::text::tr("BPM {bpm}: the beat found near your taps",
                                            {{"bpm", fmt::format("{:.2f}", *result->bpm)}})};

    TapOutcome out;
    out.rebuilt = true;
    // Key and loudness do not depend on the tempo, so they are kept from the analysis.
    if (result) {
        out.values.key = result->key;
        out.values.loudness = result->loudness;
        out.values.true_peak = result->true_peak;
    }
    out.values.bpm = request.bpm;
    const double period = 60.0 / request.bpm;
    // At least one beat, because a bar of length 0 would make the fmod below give NaN.
    const double bar = std::max<std::uint8_t>(beats_per_bar, 1) * period;
    // The phase: the taps', else the analysis grid's, else the track's
    // earlier grid's; without any, the tempo alone.
    std::optional<double> phase = request.offset;
    if (!phase && result && result->grid) phase = result->grid->first;
    if (!phase && earlier_grid) phase = earlier_grid->first;
    if (phase) {
        // Moves the phase into the first bar of the track. At 120 BPM with 4 beats a bar lasts 2.0
        // s, so a phase of 10.5 becomes 0.5. fmod keeps the sign, so -0.5 stays negative and is
        // raised by one bar to 1.5.
        double anchor = std::fmod(*phase, bar);
        if (anchor < 0.0) anchor += std::abs(bar);
        out.values.grid = std::pair{anchor, period};
    }
    out.notice = ks_core::text::tr("No steady beat near your taps: using the tapped {bpm} BPM",
                                   {{"bpm", fmt::format("{:.1f}", request.bpm)}});
    return out;
}

}  // namespace kestruneplayer::tap
