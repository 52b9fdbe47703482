// Loading a track into a deck, choosing a free deck, play/pause, CUE,
// snapping to the beat and jumping by beats.

#include <algorithm>
#include <cmath>

#include "app/dj/actions.hpp"
#include "app/playback/normalization.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "dj/dj_engine.hpp"

namespace kestruneplayer::dj {

double loop_size_beats(std::uint64_t index) {
    return LOOP_SIZE_BEATS[std::min<std::uint64_t>(index, LOOP_SIZE_BEATS.size() - 1)];
}

std::uint64_t halved_loop_size(std::uint64_t index) {
    const std::uint64_t i = std::min<std::uint64_t>(index, LOOP_SIZE_BEATS.size() - 1);
    return i == 0 ? 0 : i - 1;
}

// Capping at the last index but one before adding keeps the result inside the table and cannot
// wrap, however large the stored index: 3 gives 4, 7 gives 7.
std::uint64_t doubled_loop_size(std::uint64_t index) {
    return std::min<std::uint64_t>(index, LOOP_SIZE_BEATS.size() - 2) + 1;
}

// --- the engine's operations ---------------------------------------------------

std::expected<std::uint64_t, std::string> EngineDecks::load(
    std::size_t deck, const std::filesystem::path& path,
    std::span<const std::filesystem::path> stems, double start_s, float gain_db) {
    return engine_.load(deck, path, stems, start_s, gain_db);
}
void EngineDecks::play(std::size_t deck) { engine_.play(deck); }
void EngineDecks::seek(std::size_t deck, double seconds) { engine_.seek(deck, seconds); }
void EngineDecks::set_loop(std::size_t deck, double start_s, double end_s) {
    engine_.set_loop(deck, start_s, end_s);
}
void EngineDecks::set_tempo_map(std::size_t deck, SharedTempoMap map) {
    engine_.set_tempo_map(deck, std::move(map));
}
bool EngineDecks::push(ks_dj::DjCommand command) { return engine_.push(std::move(command)); }
ks_dj::DjStatus EngineDecks::deck_status(std::size_t deck) const { return engine_.deck_status(deck); }
ks_dj::DjShared& EngineDecks::shared() const { return *engine_.shared(); }

// --- beats ---------------------------------------------------------------------

double BeatModel::moved(double t, double k) const {
    // Time becomes a beat number counted from the anchor, is shifted and turned back, so the
    // fraction of a beat survives and the jump stays in phase. With anchor 0.2, period 0.5, t 1.3
    // and k 4, beat 2.2 becomes 6.2, which is 3.3 s.
    if (grid) {
        const auto [anchor, period] = *grid;
        return ((t - anchor) / period + k) * period + anchor;
    }
    // On a map the seconds that k beats take depend on where t lies, so the shift has to be made
    // in beats.
    if (map) return map->time_at(map->beat_at(t) + k);
    return t + 2.0 * k;
}

// The result may be negative: with anchor 0.3 and period 0.5, t 0 is beat -0.6, which rounds to -1
// and gives -0.2 s. The callers here raise it to 0. Without a grid or map, t comes back unchanged.
double BeatModel::nearest(double t) const {
    if (grid) {
        const auto [anchor, period] = *grid;
        return std::round((t - anchor) / period) * period + anchor;
    }
    if (map) return map->time_at(std::round(map->beat_at(t)));
    return t;
}

namespace {

// Null stands for a deck out of range, an empty deck and an id the library no longer finds, so
// callers need only the one check.
const ks_library::Track* track_of(const DjContext& c, std::size_t deck) {
    if (deck >= DECKS || !c.decks[deck].track) return nullptr;
    return c.tracks.get(*c.decks[deck].track);
}

}  // namespace

BeatModel beat_model(const DjContext& c, std::size_t deck) {
    BeatModel model;
    const ks_library::Track* track = track_of(c, deck);
    if (!track || !track->analysis) return model;
    // A period of 0 or less would break the divisions in the beat model, so such a grid is passed
    // over for the deck's tempo map. That map may itself be null, which leaves the model without
    // beats.
    if (const auto& grid = track->analysis->grid; grid && grid->second > 0.0)
        model.grid = grid;
    else
        model.map = c.decks[deck].tempo_map;
    return model;
}

// --- decks ---------------------------------------------------------------------

float deck_gain_db(const ks_core::settings::Settings& settings, const ks_library::Track& track) {
    return playback::normalization_gain(settings.playback, &track);
}

void load_track(DjContext& c, std::size_t deck, std::int64_t id) {
    if (deck >= DECKS) return;
    const ks_library::Track* track = c.tracks.get(id);
    if (!track) return;
    const std::filesystem::path path = track->path;
    const double cue_point = c.services.auto_cue_point(id);
    const float gain = deck_gain_db(c.settings, *track);
    // The engine loads first and the deck's record is replaced only after it succeeds, so a failed
    // load leaves the previous track's record untouched.
    if (auto loaded = c.engine.load(deck, path, {}, cue_point, gain); !loaded) {
        c.services.error_notice(ks_core::text::tr(
            "Could not load {file}: {error}", {{"file", path.string()}, {"error", loaded.error()}}));
        return;
    }
    DeckState next;
    // Without an analysis the waveform stays unset and the tempo map null. With one, the waveform
    // is always set, if only to an empty one, because unset means still waiting.
    if (!track->analysis) {
        c.services.prioritize_analysis(id, path);
    } else {
        SharedWaveform wave = c.services.waveform_of(id);
        next.waveform = wave ? wave : std::make_shared<const ks_core::analysis::Waveform>();
        next.tempo_map = c.services.tempo_map_of(id);
    }
    // The new record starts from defaults, which drops the old track's loop memory and stem mix.
    // What belongs to the deck's controls rather than to the track is copied over by hand; a new
    // field of that kind must be added here or it resets on each load.
    DeckState& state = c.decks[deck];
    next.track = id;
    next.cue = cue_point;
    next.loop_size = state.loop_size;
    next.tempo_fader = state.tempo_fader;
    next.repeat_held = state.repeat_held;
    next.repeat_latched = state.repeat_latched;
    next.repeat_midi = state.repeat_midi;
    state = std::move(next);
    // This gets just the deck number, so the new record has to be in place before the call.
    apply_track_tempo(c, deck);
    c.engine.shared().decks[deck].key_shift.store(0.0f);
}

// An empty stopped deck is preferred over a stopped one whose track would be replaced: with deck 0
// paused on a track and deck 1 empty, the answer is 1. When every deck plays the answer is 0,
// which callers cannot tell from a free deck 0.
std::size_t first_free_deck(DjContext& c) {
    const std::size_t n = std::min<std::size_t>(c.settings.dj.decks, DECKS);
    for (std::size_t d = 0; d < n; ++d)
        if (!c.engine.deck_status(d).playing && !c.decks[d].track) return d;
    for (std::size_t d = 0; d < n; ++d)
        if (!c.engine.deck_status(d).playing) return d;
    return 0;
}

void play_pause(DjContext& c, std::size_t deck) {
    if (deck >= DECKS || !c.decks[deck].track) return;
    if (c.engine.deck_status(deck).playing)
        c.engine.push(ks_dj::DjCommand::for_deck(deck, ks_dj::DjCommand::Pause{}));
    else
        c.engine.play(deck);
}

// While playing, CUE stops and returns to the stored point. While stopped, it stores the current
// position, snapped if quantize is on, as the new point and seeks there. The status is read once,
// before the pause is pushed, so the choice rests on the state at the press.
void cue(DjContext& c, std::size_t deck) {
    if (deck >= DECKS || !c.decks[deck].track) return;
    const ks_dj::DjStatus status = c.engine.deck_status(deck);
    double point = 0.0;
    if (status.playing) {
        c.engine.push(ks_dj::DjCommand::for_deck(deck, ks_dj::DjCommand::Pause{}));
        point = c.decks[deck].cue;
    } else {
        point = snap_to_beat(c, deck, status.position);
        c.decks[deck].cue = point;
    }
    c.engine.seek(deck, point);
}

double snap_to_beat(DjContext& c, std::size_t deck, double t) {
    const BeatModel model = beat_model(c, deck);
    const double snapped = model.present() && c.settings.dj.quantize ? model.nearest(t) : t;
    return std::max(snapped, 0.0);
}

void beat_jump(DjContext& c, std::size_t deck, double beats) {
    if (deck >= DECKS) return;
    const ks_dj::DjStatus status = c.engine.deck_status(deck);
    const BeatModel model = beat_model(c, deck);
    // An active loop travels with the playhead. Both ends move by the same seconds, measured at
    // the loop's start, so its length in seconds is kept. A loop whose start would fall before 0
    // is left where it is.
    if (status.loop_range) {
        const auto [s, e] = *status.loop_range;
        const double d = model.moved(s, beats) - s;
        if (s + d >= 0.0) {
            c.engine.set_loop(deck, s + d, e + d);
            c.decks[deck].last_loop = std::pair(s + d, e + d);
        }
    }
    c.engine.seek(deck, std::max(model.moved(status.position, beats), 0.0));
}

// --- loops ---------------------------------------------------------------------

void loop_in(DjContext& c, std::size_t deck) {
    if (deck >= DECKS) return;
    // This only arms the point; the engine hears of the loop when loop_out supplies the other end.
    c.decks[deck].loop_in = snap_to_beat(c, deck, c.engine.deck_status(deck).position);
}

void loop_out(DjContext& c, std::size_t deck) {
    if (deck >= DECKS || !c.decks[deck].loop_in) return;
    const double in = *c.decks[deck].loop_in;
    const double out = snap_to_beat(c, deck, c.engine.deck_status(deck).position);
    // An end before the IN point or within 10 ms after it is ignored, as when quantize snaps both
    // to the same beat. The IN point stays armed, so OUT can be pressed again later.
    if (out - in <= 0.01) return;
    c.engine.set_loop(deck, in, out);
    c.decks[deck].last_loop = std::pair(in, out);
    c.decks[deck].loop_in.reset();
}

void beat_loop(DjContext& c, std::size_t deck, double beats) {
    if (deck >= DECKS) return;
    if (!c.decks[deck].track) {
        c.services.notice(ks_core::text::tr("No track loaded"));
        return;
    }
    const BeatModel model = beat_model(c, deck);
    if (!model.present()) {
        c.services.notice(ks_core::text::tr(
            "Beat loops need the beat grid: the track is still being analyzed or has no steady "
            "beat."));
        return;
    }
    const ks_dj::DjStatus status = c.engine.deck_status(deck);
    double start = 0.0;
    if (status.loop_range) {
        const auto [s, e] = *status.loop_range;
        const double length = model.moved(s, beats) - s;
        // Asking for the length already looping switches the loop off; another length keeps the
        // start and moves the end. With 0.5 s beats and a loop from 10 to 12 s, 4 beats clears it
        // and 8 beats makes it 10 to 14 s. The 1 ms tolerance absorbs rounding in the computed
        // times.
        if (std::abs((e - s) - length) < 0.001) {
            c.engine.push(ks_dj::DjCommand::for_deck(deck, ks_dj::DjCommand::ClearLoop{}));
            return;
        }
        start = s;
    } else {
        start = status.position;
        if (c.settings.dj.quantize) start = std::max(model.nearest(start), 0.0);
    }
    const double end = model.moved(start, beats);
    c.engine.set_loop(deck, start, end);
    c.decks[deck].last_loop = std::pair(start, end);
}

void resize_loop(DjContext& c, std::size_t deck, double factor) {
    if (deck >= DECKS) return;
    const ks_dj::DjStatus status = c.engine.deck_status(deck);
    if (!status.loop_range) return;
    const auto [s, e] = *status.loop_range;
    double end = s + (e - s) * factor;
    const ks_library::Track* track = track_of(c, deck);
    const SharedTempoMap& map = c.decks[deck].tempo_map;
    // On a steady grid, scaling seconds also scales beats. On a tempo map beats differ in length,
    // so a loop that spans whole quarter beats is scaled in beats to keep its end on the beat: 4
    // beats give q 16, and factor 0.5 puts the end 2 beats after the start. A loop of 3.1 beats
    // gives q 12.4 and is scaled in seconds.
    if (track && track->analysis && !track->analysis->grid && map) {
        const double b = map->beat_at(e) - map->beat_at(s);
        const double q = 4.0 * b;
        if (b >= 0.24 && std::abs(std::round(q) - q) < 0.01)
            end = map->time_at(map->beat_at(s) + factor * std::round(q) / 4.0);
    }
    if (end - s <= 0.01) return;
    c.engine.set_loop(deck, s, end);
    c.decks[deck].last_loop = std::pair(s, end);
}

// Clearing leaves last_loop alone, which is what lets the next press bring the same loop back.
// With no loop active and none remembered, nothing happens.
void reloop(DjContext& c, std::size_t deck) {
    if (deck >= DECKS) return;
    if (c.engine.deck_status(deck).loop_range) {
        c.engine.push(ks_dj::DjCommand::for_deck(deck, ks_dj::DjCommand::ClearLoop{}));
    } else if (const auto& last = c.decks[deck].last_loop) {
        c.engine.set_loop(deck, last->first, last->second);
    }
}

// Reloop is reached only while a loop is active, so here it only clears. Otherwise a fresh loop of
// the chosen size starts at the playhead; the remembered one is not recalled.
void loop_button(DjContext& c, std::size_t deck) {
    if (deck >= DECKS) return;
    if (c.engine.deck_status(deck).loop_range)
        reloop(c, deck);
    else
        beat_loop(c, deck, loop_size_beats(c.decks[deck].loop_size));
}

// The chosen size and the active loop change separately. The index stops at the smallest size,
// while an active loop goes on halving until resize_loop refuses a length of 10 ms or less.
void halve_loop(DjContext& c, std::size_t deck) {
    if (deck >= DECKS) return;
    c.decks[deck].loop_size = halved_loop_size(c.decks[deck].loop_size);
    resize_loop(c, deck, 0.5);
}

void double_loop(DjContext& c, std::size_t deck) {
    if (deck >= DECKS) return;
    c.decks[deck].loop_size = doubled_loop_size(c.decks[deck].loop_size);
    resize_loop(c, deck, 2.0);
}

}  // namespace kestruneplayer::dj
