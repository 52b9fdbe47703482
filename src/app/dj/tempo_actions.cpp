// Sync, the tempo fader, the master clock's tempo and modes, key shift and
// key match, and the tempo and key a deck is heard at.

#include <algorithm>
#include <cmath>

#include "app/dj/actions.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"

namespace kestruneplayer::dj {

namespace {

using ks_dj::switch_on;

const ks_library::Track* track_of(const DjContext& c, std::size_t deck) {
    if (deck >= DECKS || !c.decks[deck].track) return nullptr;
    return c.tracks.get(*c.decks[deck].track);
}

// The whole deck number a float field names; none when negative or not a number.
std::optional<std::size_t> deck_index(float value) {
    // Written as a negation so that NaN is refused along with negatives.
    if (!(value >= 0.0f)) return std::nullopt;
    // Capped before the cast, because converting infinity or a huge float to an integer is
    // undefined. The result can still lie past DECKS, so callers that index with it check the
    // range.
    return static_cast<std::size_t>(std::min(value, 1e6f));
}

}  // namespace

// A stored BPM or grid is enough; a tempo map held by the deck alone does not count.
bool has_tempo(const DjContext& c, std::size_t deck) {
    const ks_library::Track* track = track_of(c, deck);
    return track && track->analysis && (track->analysis->bpm || track->analysis->grid);
}

// Turning sync off first copies the rate the deck was steered to into its own rate, so it keeps
// its speed and doesn't fall back to an older fader value. Turning it on needs a tempo, else a
// notice is given.
void sync(DjContext& c, std::size_t deck) {
    if (deck >= DECKS) return;
    auto& controls = c.engine.shared().decks[deck];
    if (switch_on(controls.sync.load())) {
        const float target = c.engine.shared().cells[deck].rate_target.load();
        if (std::isfinite(target)) controls.rate.store(target);
        controls.sync.store(0.0f);
    } else if (has_tempo(c, deck)) {
        controls.sync.store(1.0f);
    } else {
        c.services.notice(ks_core::text::tr(
            "Sync needs the track's tempo: it is still being analyzed or has no steady beat."));
    }
}

// A synced deck that isn't the clock's master has no free rate, so its fader moves the clock
// instead. The clamped fader place is kept in the deck state either way.
void set_tempo_fader(DjContext& c, std::size_t deck, float value) {
    if (deck >= DECKS) return;
    if (!std::isfinite(value)) return;
    const float v = std::clamp(value, -1.0f, 1.0f);
    c.decks[deck].tempo_fader = v;
    const float x = v * c.settings.dj.tempo_range;
    auto& sh = c.engine.shared();
    const float clock_bpm = sh.clock_bpm.load();
    const float target = sh.cells[deck].rate_target.load();
    const auto master = deck_index(sh.clock_master.load());
    if (switch_on(sh.decks[deck].sync.load()) && master != deck && clock_bpm > 0.0f &&
        has_tempo(c, deck) && target > 0.0f) {
        // Scales the clock so that this deck's target becomes 1 + x. Clock 120, target 1.0, range
        // 0.08 and fader 0.5 give x = 0.04 and a clock of 124.8.
        set_clock_bpm(c, clock_bpm * (1.0f + x) / target);
        return;
    }
    const float rate = 1.0f + x;
    if (std::isfinite(rate)) sh.decks[deck].rate.store(rate);
}

// What changes depends on the clock mode: in mode 1 the main tempo and its setting, in mode 3
// nothing, otherwise the rate of the master deck, from which the clock follows.
void set_clock_bpm(DjContext& c, float bpm) {
    if (!std::isfinite(bpm)) return;
    const float b = std::clamp(bpm, 40.0f, 250.0f);
    auto& sh = c.engine.shared();
    const float mode = std::round(sh.clock_mode.load());
    if (mode == 1.0f) {
        sh.main_bpm.store(b);
        c.settings.dj.clock_bpm = b;
        c.services.settings_changed();
        return;
    }
    if (mode == 3.0f) return;  // the external clock leads
    const float clock_bpm = sh.clock_bpm.load();
    const auto master = deck_index(sh.clock_master.load());
    if (!master || *master >= DECKS || !(clock_bpm > 0.0f)) return;
    auto& rate = sh.decks[*master].rate;
    // Scales by the ratio of wanted to present tempo: rate 1.0 at clock 120 with 126 wanted gives
    // 1.05.
    const float next = std::clamp(rate.load() * b / clock_bpm, 0.25f, 2.5f);
    if (std::isfinite(next)) rate.store(next);
}

// Takes over the tempo the clock has now, before the mode switches, so the change of mode does not
// jump to an older main tempo. With no running clock, main_bpm stays as it is.
void clock_main(DjContext& c) {
    auto& sh = c.engine.shared();
    const float clock_bpm = sh.clock_bpm.load();
    if (clock_bpm > 0.0f) {
        const float b = std::clamp(clock_bpm, 40.0f, 250.0f);
        sh.main_bpm.store(b);
        c.settings.dj.clock_bpm = b;
    }
    sh.clock_mode.store(1.0f);
    c.settings.dj.clock_main = true;
    c.settings.dj.clock_ext = false;
    c.services.settings_changed();
}

void clock_follow_deck(DjContext& c, std::size_t deck) {
    auto& sh = c.engine.shared();
    // The deck is written before the mode, so mode 2 does not start out on a previously chosen
    // deck. The settings record the mode by both flags being false, not the deck number.
    sh.clock_deck.store(static_cast<float>(deck));
    sh.clock_mode.store(2.0f);
    c.settings.dj.clock_main = false;
    c.settings.dj.clock_ext = false;
    c.services.settings_changed();
}

void shift_key(DjContext& c, std::size_t deck, float step) {
    if (deck >= DECKS) return;
    auto& shift = c.engine.shared().decks[deck].key_shift;
    // The sum is rounded, so a fractional shift lands on a whole semitone: 0.4 plus 1 gives 1.
    const float next = std::clamp(std::round(shift.load() + step), -12.0f, 12.0f);
    if (std::isfinite(next)) shift.store(next);
}

// Keys 0 to 11 are major and 12 to 23 minor, as key_match also reads them. The pitch moves within
// its twelve and the mode is kept: key 23 raised by 1 gives 12, not 0.
std::optional<std::uint8_t> playing_key(const DjContext& c, std::size_t deck) {
    const ks_library::Track* track = track_of(c, deck);
    if (!track || !track->analysis || !track->analysis->key) return std::nullopt;
    const int k = *track->analysis->key;
    auto& sh = c.engine.shared();
    double s = sh.decks[deck].key_shift.load();
    if (!switch_on(sh.decks[deck].keylock.load()))
        s += 12.0 * std::log2(c.engine.deck_status(deck).speed);
    const double rounded = std::round(s);
    const long long r = std::isfinite(rounded) ? static_cast<long long>(rounded) : 0;
    const long long pitch = (((k % 12) + r) % 12 + 12) % 12;
    return static_cast<std::uint8_t>(pitch + (k >= 12 ? 12 : 0));
}

// The reference deck is sought in falling order of use: the clock's master with a tempo, another
// playing deck with a tempo, another with a tempo, another with any track. Within a step the
// lowest deck number wins.
void key_match(DjContext& c, std::size_t deck) {
    if (deck >= DECKS) return;
    const std::size_t n = std::min<std::size_t>(c.settings.dj.decks, DECKS);
    auto& sh = c.engine.shared();
    std::optional<std::size_t> reference;
    const auto master = deck_index(sh.clock_master.load());
    if (master && *master != deck && *master < n && c.decks[*master].track && has_tempo(c, *master))
        reference = master;
    const auto first_other = [&](auto&& fits) -> std::optional<std::size_t> {
        for (std::size_t d = 0; d < n; ++d)
            if (d != deck && fits(d)) return d;
        return std::nullopt;
    };
    if (!reference)
        reference = first_other(
            [&](std::size_t d) { return has_tempo(c, d) && c.engine.deck_status(d).playing; });
    if (!reference) reference = first_other([&](std::size_t d) { return has_tempo(c, d); });
    if (!reference)
        reference = first_other([&](std::size_t d) { return c.decks[d].track.has_value(); });
    const ks_library::Track* own = track_of(c, deck);
    const std::optional<std::uint8_t> theirs =
        reference ? playing_key(c, *reference) : std::nullopt;
    if (!own || !own->analysis || !own->analysis->key || !theirs) {
        c.services.notice(ks_core::text::tr("Key matching needs the keys of both tracks."));
        return;
    }
    // Brings minor keys to their relative major so that the two modes can be compared: 21 becomes
    // (9 + 3) % 12 = 0.
    const auto relative_major = [](int k) { return k < 12 ? k : ((k - 12) + 3) % 12; };
    // Their key is taken as heard, with shift and speed, but this deck's as stored: key lock is
    // turned on below and the shift is replaced, not added to.
    const int d = ((relative_major(*theirs) - relative_major(*own->analysis->key)) % 12 + 12) % 12;
    sh.decks[deck].keylock.store(1.0f);
    // Takes the shorter way round, from -6 to 5: a distance of 7 up becomes 5 down.
    sh.decks[deck].key_shift.store(static_cast<float>(d < 6 ? d : d - 12));
}

// The engine's own figure comes first. The fallbacks (grid, tempo map at the playhead, stored BPM)
// give the track's tempo without the deck's rate, and the last may be empty.
std::optional<double> deck_bpm(const DjContext& c, std::size_t deck) {
    if (deck >= DECKS) return std::nullopt;
    const ks_dj::DjStatus status = c.engine.deck_status(deck);
    if (status.bpm > 0.0) return status.bpm;
    const ks_library::Track* track = track_of(c, deck);
    if (!track || !track->analysis) return std::nullopt;
    if (const auto& grid = track->analysis->grid; grid && grid->second > 0.0)
        return 60.0 / grid->second;
    if (const auto& map = c.decks[deck].tempo_map) {
        const double length = map->beat_length_at(status.position);
        if (length > 0.0) return 60.0 / length;
    }
    return track->analysis->bpm;
}

}  // namespace kestruneplayer::dj
