// The beat grid of a deck's track: handed to the engine, moved by a few
// milliseconds, its bar started at the playhead, and its tempo dragged.

#include <cmath>

#include "app/dj/actions.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"

namespace kestruneplayer::dj {

namespace {

using ks_dj::DjCommand;
using ks_dj::GridValue;

// Null for a deck number past DECKS or an empty deck, so one null test in the callers covers both.
const ks_library::Track* track_of(const DjContext& c, std::size_t deck) {
    if (deck >= DECKS || !c.decks[deck].track) return nullptr;
    return c.tracks.get(*c.decks[deck].track);
}

// Beats in a bar: the track's own time signature, else the default; 0 is 1.
double beats_per_bar(const DjContext& c, const ks_library::Track& track) {
    const auto beats = track.time_sig ? track.time_sig->beats : c.settings.playback.time_sig.beats;
    // A count of 0 would make the bar length 0, and fmod by 0 gives NaN in wrap.
    return beats == 0 ? 1.0 : static_cast<double>(beats);
}

// x modulo m, in 0 up to m.
double wrap(double x, double m) {
    // fmod keeps the sign of x, so wrap(-0.2, 2.0) first gets -0.2 and then 1.8.
    double r = std::fmod(x, m);
    if (r < 0.0) r += m;
    return r;
}

// The track must have an analysis, which is dereferenced unchecked; both callers make sure of it.
// The whole analysis is copied, so its other values survive, and bpm is derived from the period so
// that the two agree.
void store_grid(DjContext& c, const ks_library::Track& track, double anchor, double period) {
    if (!(period > 0.0) || !std::isfinite(period) || !std::isfinite(anchor)) return;
    ks_library::TrackAnalysis values = *track.analysis;
    values.bpm = 60.0 / period;
    values.grid = std::pair(anchor, period);
    c.services.store_track_analysis(track.id, values);
}

// The steady grid at `bpm` that keeps the beat nearest the playhead in
// place and its place in the bar; none when the track has neither a grid
// nor a deck tempo map, or the tempo is outside 30 to 400 BPM.
std::optional<std::pair<double, double>> grid_at_tempo(DjContext& c, std::size_t deck, double bpm) {
    const ks_library::Track* track = track_of(c, deck);
    // The range is tested in the positive and then negated, so a NaN tempo fails too.
    if (!(bpm >= 30.0 && bpm <= 400.0) || !track || !track->analysis) return std::nullopt;
    const double pos = c.engine.deck_status(deck).position;
    double n = 0.0;
    double t = 0.0;
    if (const auto& grid = track->analysis->grid; grid && grid->second > 0.0) {
        const auto [a, p] = *grid;
        // With anchor 0.5, period 0.5 and the playhead at 10.2, n is round(19.4) = 19 and that
        // beat lies at t = 10.0.
        n = std::round((pos - a) / p);
        t = a + n * p;
    } else if (const auto& map = c.decks[deck].tempo_map) {
        n = std::round(map->beat_at(pos));
        t = map->time_at(n);
    } else {
        return std::nullopt;
    }
    const double period = 60.0 / bpm;
    const double b = beats_per_bar(c, *track);
    const double r = wrap(n, b);
    // Steps back from the kept beat to the start of its bar, then wraps into the first bar. Going
    // on with beat 19 at 10.0 in 4/4 and a new tempo of 125: r is 3, the period 0.48, and 10.0 -
    // 1.44 = 8.56 wraps at 1.92 to 0.88. Beat 19 of the new grid is again at 10.0, still fourth in
    // its bar.
    const double anchor = wrap(t - r * period, b * period);
    if (!std::isnormal(period) || period < 0.0 || !std::isfinite(anchor)) return std::nullopt;
    return std::pair(anchor, period);
}

}  // namespace

// Picks the tempo source in a fixed order: the stored grid, then the deck's tempo map, then the
// plain BPM. With none of them a default SetGrid is still pushed.
void apply_track_tempo(DjContext& c, std::size_t deck) {
    if (deck >= DECKS) return;
    const ks_library::Track* track = track_of(c, deck);
    const ks_library::TrackAnalysis* analysis =
        track && track->analysis ? &*track->analysis : nullptr;
    const SharedTempoMap& map = c.decks[deck].tempo_map;
    if (map && !(analysis && analysis->grid)) {
        c.engine.set_tempo_map(deck, map);
        return;
    }
    DjCommand::SetGrid grid;
    if (analysis && analysis->grid) {
        grid.grid = GridValue{analysis->grid->second, analysis->grid->first, true};
    } else if (analysis && analysis->bpm && *analysis->bpm > 0.0 && std::isfinite(*analysis->bpm)) {
        // A BPM alone gives just a period: 120 becomes 0.5 s, with 0.0 for the anchor and false
        // where a stored grid sends true.
        grid.grid = GridValue{60.0 / *analysis->bpm, 0.0, false};
    }
    c.engine.push(DjCommand::for_deck(deck, grid));
}

// dx is in seconds, like the anchor and the beats. The result goes to the services and not to the
// engine from here.
void shift_grid(DjContext& c, std::size_t deck, double dx) {
    const ks_library::Track* track = track_of(c, deck);
    if (!track || !track->analysis) return;
    if (const auto& grid = track->analysis->grid) {
        const auto [a, p] = *grid;
        // Wrapping by a bar and not by a beat keeps the downbeat: anchor 0.01 moved by -0.02 at
        // period 0.5 in 4/4 becomes 1.99, the same downbeat one bar on.
        store_grid(c, *track, wrap(a + dx, beats_per_bar(c, *track) * p), p);
    } else if (const auto& map = c.decks[deck].tempo_map) {
        std::vector<double> beats = map->beats();
        for (double& b : beats) b += dx;
        // Nothing is stored when create turns the moved beats down.
        if (auto moved = ks_core::analysis::TempoMap::create(std::move(beats), map->first()))
            c.services.set_track_tempo_map(track->id,
                                           std::make_shared<const ks_core::analysis::TempoMap>(
                                               std::move(*moved)));
    }
}

// With a tempo map the beats stay and the count moves to the one nearest the playhead. With a grid
// or a plain BPM the playhead itself becomes the anchor, so the beat lines move as well.
void set_downbeat(DjContext& c, std::size_t deck) {
    const ks_library::Track* track = track_of(c, deck);
    if (!track) return;
    const double t = c.engine.deck_status(deck).position;
    const auto& analysis = track->analysis;
    const SharedTempoMap& map = c.decks[deck].tempo_map;
    if (analysis && !analysis->grid && map) {
        const double k = std::round(map->beat_at(t));
        // Casting a value that is not finite to an integer is undefined, so it is dropped here.
        if (std::isfinite(k))
            c.services.set_track_tempo_map(
                track->id, std::make_shared<const ks_core::analysis::TempoMap>(
                               map->shifted(static_cast<std::int64_t>(k))));
        return;
    }
    std::optional<double> period;
    if (analysis && analysis->grid)
        period = analysis->grid->second;
    else if (analysis && analysis->bpm && *analysis->bpm != 0.0)
        period = 60.0 / *analysis->bpm;
    if (!period) {
        c.services.notice(ks_core::text::tr(
            "The grid needs the track's tempo: it is still being analyzed or has no steady beat."));
        return;
    }
    store_grid(c, *track, wrap(t, beats_per_bar(c, *track) * *period), *period);
}

// Heard at once but not stored: the grid goes to the engine on each deck that holds the track, and
// commit or cancel settles it. Each call starts from the stored grid, not from the last dragged
// one. A refused tempo leaves the previous drag step in force.
void TempoDrag::drag(DjContext& c, std::size_t deck, double bpm) {
    const auto grid = grid_at_tempo(c, deck, bpm);
    if (!grid) return;
    track_ = c.decks[deck].track;
    bpm_ = bpm;
    grid_ = *grid;
    for (std::size_t d = 0; d < DECKS; ++d)
        if (c.decks[d].track == track_)
            c.engine.push(DjCommand::for_deck(
                d, DjCommand::SetGrid{GridValue{grid->second, grid->first, true}}));
}

bool TempoDrag::commit(DjContext& c) {
    if (!track_) return false;
    // Emptying track_ ends the drag, so a second commit, or a cancel after it, does nothing.
    const std::int64_t id = *std::exchange(track_, std::nullopt);
    const ks_library::Track* track = c.tracks.get(id);
    if (!track || !track->analysis) return false;
    ks_library::TrackAnalysis values = *track->analysis;
    values.bpm = 60.0 / grid_.second;
    values.grid = grid_;
    c.services.store_track_analysis(id, values);
    return true;
}

void TempoDrag::cancel(DjContext& c) {
    if (!track_) return;
    const std::int64_t id = *std::exchange(track_, std::nullopt);
    // The stored analysis was not touched by the drag, so sending it again puts the old tempo
    // back.
    for (std::size_t d = 0; d < DECKS; ++d)
        if (c.decks[d].track == id) apply_track_tempo(c, d);
}

}  // namespace kestruneplayer::dj
