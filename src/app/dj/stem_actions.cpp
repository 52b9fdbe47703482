// A deck's stem mix, the way between a track and its stems, flux mode and
// the DJ mode switch, and whether the DJ side still wants frames.

#include <algorithm>
#include <cmath>

#include "core/audio_wake.hpp"
#include "app/dj/actions.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"

namespace kestruneplayer::dj {

namespace {

using ks_dj::DjCommand;

// Loads the deck's track again, as a whole or as `stems`, at the status's
// place, playing and looping as it was; false after the error notice.
bool reload(DjContext& c, std::size_t deck, const ks_library::Track& track,
            std::span<const std::filesystem::path> stems) {
    // Taken before the load, since the place, play state and loop of the old load are needed to
    // set up the new one.
    const ks_dj::DjStatus status = c.engine.deck_status(deck);
    if (auto loaded = c.engine.load(deck, track.path, stems, status.position,
                                    deck_gain_db(c.settings, track));
        !loaded) {
        c.services.error_notice(ks_core::text::tr(
            "Could not load {file}: {error}",
            {{"file", track.path.string()}, {"error", loaded.error()}}));
        return false;
    }
    // Reached just after a successful load; the tempo goes in before playback starts again.
    apply_track_tempo(c, deck);
    if (status.playing) c.engine.play(deck);
    if (status.loop_range) c.engine.set_loop(deck, status.loop_range->first, status.loop_range->second);
    return true;
}

}  // namespace

// Writes a gain for each of the STEM_CHANNELS channels; those without a stem, or all of them when
// the deck has no stem set, get 0. Any solo overrides the mutes: a stem both soloed and muted is
// heard.
void apply_stem_mix(DjContext& c, std::size_t deck) {
    if (deck >= DECKS) return;
    const DeckState& state = c.decks[deck];
    const std::size_t k = state.stem_set ? state.stem_set->stems.size() : 0;
    const std::size_t counted = std::min(k, STEM_CHANNELS);
    // Looks at the channels that have a stem and no further, as a solo on an empty channel would
    // silence all the stems.
    const bool soloed = std::any_of(state.stem_mix.begin(), state.stem_mix.begin() + counted,
                                    [](const StemChannel& s) { return s.solo; });
    auto& gains = c.engine.shared().decks[deck].stem_gain;
    for (std::size_t i = 0; i < STEM_CHANNELS; ++i) {
        float gain = 0.0f;
        if (i < k) {
            const StemChannel& s = state.stem_mix[i];
            const bool audible = soloed ? s.solo : !s.mute;
            // The volume is squared to give the gain: a fader at 0.5 gives 0.25, about -12 dB.
            gain = audible ? s.volume * s.volume : 0.0f;
        }
        // A gain that is not finite is skipped, and the channel keeps its last one.
        if (std::isfinite(gain)) gains[i].store(gain);
    }
}

// The deck's stem_set tells which form is loaded, so it changes after reload has succeeded; a
// failed load leaves the set and the mix as they were.
void toggle_stems(DjContext& c, std::size_t deck, bool to_stems) {
    if (deck >= DECKS || !c.decks[deck].track) return;
    DeckState& state = c.decks[deck];
    if (to_stems == state.stem_set.has_value()) return;
    const ks_library::Track* track = c.tracks.get(*state.track);
    if (to_stems) {
        std::optional<ks_library::stems::StemSet> set = c.services.stem_set_of(*state.track);
        if (!track || !set || set->stems.empty()) {
            c.services.error_notice(
                ks_core::text::tr("The stems of this track are missing; separate it again."));
            return;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& stem : set->stems) {
            // Loads no more files than there are mix channels; the set itself keeps its full list,
            // which is why apply_stem_mix caps its count too.
            if (files.size() == STEM_CHANNELS) break;
            files.push_back(stem.path);
        }
        if (!reload(c, deck, *track, files)) return;
        state.stem_set = std::move(set);
    } else {
        if (!track) return;
        if (!reload(c, deck, *track, {})) return;
        state.stem_set.reset();
    }
    // Both directions start from a default mix, and the shared gains must then be written anew to
    // match it.
    state.stem_mix = {};
    apply_stem_mix(c, deck);
}

void toggle_flux(DjContext& c, std::size_t deck) {
    auto& flux = c.settings.dj.flux;
    // The list may be shorter than the deck number: with one entry and deck 2 it grows to three,
    // the new ones false, before the flip.
    if (flux.size() <= deck) flux.resize(deck + 1, false);
    flux[deck] = !flux[deck];
    c.services.settings_changed();
    if (deck < DECKS) c.engine.shared().decks[deck].flux.store(flux[deck] ? 1.0f : 0.0f);
}

// Fractions are cut off: 3725.9 gives 1:02:05 and 65 gives 1:05. Negative, infinite or NaN input
// gives 0:00.
std::string place_text(double seconds) {
    const long total = std::isfinite(seconds) && seconds > 0.0 ? static_cast<long>(seconds) : 0;
    const long h = total / 3600, m = total / 60 % 60, s = total % 60;
    const auto two = [](long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    if (h > 0) return std::to_string(h) + ":" + two(m) + ":" + two(s);
    return std::to_string(m) + ":" + two(s);
}

// The setting flips first and the rest follows its new value: off pauses the decks and ends a
// running learn, on pauses the main player if it was playing.
void toggle_dj_mode(DjContext& c) {
    c.settings.dj.on = !c.settings.dj.on;
    c.services.settings_changed();
    if (!c.settings.dj.on) {
        for (std::size_t d = 0; d < DECKS; ++d)
            c.engine.push(DjCommand::for_deck(d, DjCommand::Pause{}));
        c.units.learn.reset();
    } else {
        if (c.services.player_playing()) {
            c.services.pause_player();
            // The sound stops: the person is told why, and where the track waits.
            if (auto track = c.services.player_track())
                c.services.notice(ks_core::text::tr(
                    "The DJ mixer is on: {title} is paused in the player at {time}.",
                    {{"title", track->first}, {"time", place_text(track->second)}}));
        }
        // exchange returns the old value, so the wake comes just when the switch really changes.
        if (c.engine.shared().dj_on.exchange(1.0f) != 1.0f) ks_core::audio_wake::wake();
    }
}

// A deck that neither plays nor is scratched still counts while its audible cell is on.
bool deck_audible(const DjContext& c, std::size_t deck) {
    if (deck >= DECKS) return false;
    const ks_dj::DjStatus status = c.engine.deck_status(deck);
    return status.playing || status.scratching ||
           ks_dj::switch_on(c.engine.shared().cells[deck].audible.load());
}

// Besides moving decks, unfinished work on the effect units counts: a learn, an effect waiting to
// be installed, or retired entries not yet cleared.
bool any_deck_active(const DjContext& c) {
    if (!c.settings.dj.on) return false;
    for (std::size_t d = 0; d < DECKS; ++d) {
        const ks_dj::DjStatus status = c.engine.deck_status(d);
        if (status.playing || status.scratching) return true;
    }
    if (c.units.learn) return true;
    for (const auto& slot : c.units.slots)
        if (slot.effect && slot.needs_install) return true;
    return !c.units.retired.empty();
}

}  // namespace kestruneplayer::dj
