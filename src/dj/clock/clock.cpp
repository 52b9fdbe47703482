/*
 * Keeps a running beat count and tempo for the mixer and steers the synced decks to it. Each
 * update picks the tempo source (a deck, the main tempo or the external clock), corrects the beat
 * towards it, then gives every deck that follows a rate and, if needed, a seek. Advance then moves
 * the beat on by the frames played and leaves the step size that the next update uses to limit its
 * corrections. The align functions use the same beat and per-deck phase offsets to place seeks and
 * starts without changing clock state.
 */
#include "dj/clock/clock.hpp"

#include <algorithm>
#include <cmath>

namespace ks_dj::clock {

namespace {

// Relaxed order is enough for reading one control by itself; it promises nothing about the order
// in which different controls are seen.
float load(const std::atomic<float>& v) {
    return v.load(std::memory_order_relaxed);
}

}  // namespace

// Rounds to the nearest mode, halves away from zero, so 0.5 gives Main and 2.5 gives Ext. NaN,
// infinities and values outside the table give Auto.
Mode mode_of(float value) {
    if (!std::isfinite(value)) return Mode::Auto;
    const double r = std::round(static_cast<double>(value));
    if (r == 1.0) return Mode::Main;
    if (r == 2.0) return Mode::Deck;
    if (r == 3.0) return Mode::Ext;
    return Mode::Auto;
}

// Picks 0.5, 1 or 2 so that q times the result is nearest to s as a ratio, hence the logarithms. A
// clock at 174 against a deck at 87 gives 0.5; 70 against 140 gives 2. Empty when either tempo is
// zero, negative or NaN.
std::optional<double> multiplier(double q, double s) {
    if (!(q > 0.0) || !(s > 0.0)) return std::nullopt;
    const double half = std::fabs(std::log(0.5 * q / s));
    const double single = std::fabs(std::log(q / s));
    double w = 0.5;
    double best = half;
    if (single < half) {
        w = 1.0;
        best = single;
    }
    if (std::fabs(std::log(2.0 * q / s)) < best) w = 2.0;
    return w;
}

// A null argument selects the shared instance. Only the pointer is kept, so an object passed in
// must outlive the clock.
MasterClock::MasterClock(const ks_core::clock_in::ClockIn* external)
    : external_(external != nullptr ? external : &ks_core::clock_in::ClockIn::instance()) {}

double MasterClock::deck_tempo(const deck::Deck& deck) noexcept {
    const auto& grid = deck.tempo().grid;
    if (!grid || !(grid->period > 0.0)) return 0.0;
    return 60.0 / grid->period;
}

void MasterClock::update(DjShared& shared, deck::Decks& decks) noexcept {
    // Taken before any deck is seeked or given a new rate, so all decisions below rest on one
    // snapshot.
    std::array<deck::BlockReport, DECKS> reports{};
    for (std::size_t d = 0; d < DECKS; ++d) reports[d] = decks[d]->beat_report();

    const Mode mode = mode_of(load(shared.clock_mode));
    double chosen_f = static_cast<double>(load(shared.clock_deck));
    if (!std::isfinite(chosen_f)) chosen_f = 0.0;
    const std::size_t chosen =
        static_cast<std::size_t>(std::min(std::trunc(std::max(chosen_f, 0.0)), 3.0));

    auto eligible = [&](std::size_t d) {
        return decks[d]->loaded() && decks[d]->has_tempo() && decks[d]->playing();
    };
    const std::optional<std::size_t> previous = master_;
    std::optional<std::size_t> next;
    switch (mode) {
        case Mode::Auto:
            // A playing master keeps its role even if another deck is chosen; the choice counts
            // only once the master can't go on.
            if (previous && eligible(*previous)) {
                next = previous;
            } else if (eligible(chosen)) {
                next = chosen;
            } else {
                for (std::size_t d = 0; d < DECKS && !next; ++d)
                    if (eligible(d)) next = d;
                // With no deck playing, the stopped master is kept, so the tempo still has a
                // source.
                if (!next && previous && decks[*previous]->loaded() &&
                    decks[*previous]->has_tempo()) {
                    next = previous;
                }
            }
            // Writes the automatic pick back to the control, so the chosen deck agrees with the
            // real master.
            if (next && next != previous) {
                shared.clock_deck.store(static_cast<float>(*next), std::memory_order_relaxed);
            }
            break;
        case Mode::Deck:
            // An explicitly chosen deck may be master while stopped.
            if (decks[chosen]->loaded() && decks[chosen]->has_tempo()) next = chosen;
            break;
        case Mode::Main:
        case Mode::Ext:
            break;
    }
    master_ = next;

    // A deck that followed the clock keeps its speed when it comes to set it.
    if (next && next != previous && sync_was_on_[*next] && target_rate_[*next] > 0.0) {
        // The rate found for it as a follower in an earlier update becomes its own rate control
        // before sync is dropped; otherwise the speed would jump on taking over.
        const float rate = static_cast<float>(target_rate_[*next]);
        if (std::isfinite(rate)) shared.decks[*next].rate.store(rate, std::memory_order_relaxed);
        decks[*next]->set_sync(false, 1.0, 1.0);
    }

    time_sig_ =
        decode_time_sig(next ? load(shared.decks[*next].time_sig) : load(shared.default_time_sig));

    // While the master is being scratched, tempo and beat aren't taken from it, so followers don't
    // chase the hand.
    if (next && !decks[*next]->scratching()) {
        const deck::Deck& m = *decks[*next];
        if (reports[*next].tempo > 0.0) bpm_ = reports[*next].tempo;
        if (m.playing() && reports[*next].has_beats) {
            const double diff = reports[*next].beat - beat_;
            // Only the fractional difference is followed: with the clock at 10.9 and the deck at
            // 35.0 the step is 0.1, not 24.1. The clamp to half the last advance spreads a larger
            // jump over several updates and keeps the beat from running backwards overall.
            double d = diff - std::round(diff);
            if (last_beats_ > 0.0) d = std::clamp(d, -0.5 * last_beats_, 0.5 * last_beats_);
            beat_ += d;
        }
    } else if (mode == Mode::Main) {
        double q = static_cast<double>(load(shared.main_bpm));
        if (!std::isfinite(q)) q = 120.0;
        bpm_ = std::clamp(q, 40.0, 250.0);
    } else if (mode == Mode::Ext) {
        const ks_core::clock_in::ClockReading reading = external_->read();
        if (reading.valid && reading.bpm > 0.0) {
            bpm_ = std::clamp(reading.bpm, 40.0, 250.0);
            if (reading.placed) {
                // The offset holds the beats gained or lost by bending, so the external clock
                // doesn't pull a bend back.
                const double target = reading.beat + bend_offset_;
                if (std::fabs(target - beat_) > 0.25 || !external_lock_) {
                    beat_ = target;
                    external_lock_ = true;
                } else {
                    // Closes the gap with a time constant of about 50 ms: after a 10 ms block, a
                    // fifth of it. Larger gaps and the first lock jump instead.
                    beat_ += (target - beat_) * std::min(last_seconds_ / 0.05, 1.0);
                }
            }
        }
    }
    if (mode != Mode::Ext) {
        external_lock_ = false;
        bend_offset_ = 0.0;
    }

    const double bend = static_cast<double>(load(shared.bend));
    // Bending moves the beat but not the tempo, so followers feel it through their phase error.
    bend_factor_ = (mode == Mode::Main || mode == Mode::Ext) && std::isfinite(bend)
                       ? std::clamp(bend, 0.5, 1.5)
                       : 1.0;

    const float published = static_cast<float>(bpm_);
    if (std::isfinite(published)) shared.clock_bpm.store(published, std::memory_order_relaxed);
    shared.clock_master.store(next ? static_cast<float>(*next) : -1.0f, std::memory_order_relaxed);

    for (std::size_t j = 0; j < DECKS; ++j) {
        deck::Deck& deck = *decks[j];
        const deck::BlockReport& report = reports[j];
        const auto w = multiplier(bpm_, deck_tempo(deck));

        // Phase display.
        double display = 9.0;
        // 9.0 lies outside the -0.5 to 0.5 range of a real phase and marks that there is none.
        if (deck.playing() && deck.phase_valid()) {
            if (next && *next == j) {
                display = 0.0;
            } else if (w) {
                const double p = report.beat - *w * beat_;
                display = p - std::round(p);
            }
        }
        const float shown = static_cast<float>(display);
        if (std::isfinite(shown))
            shared.cells[j].phase_offset.store(shown, std::memory_order_relaxed);

        const bool on = switch_on(load(shared.decks[j].sync));
        const bool just_on = on && !sync_was_on_[j];
        sync_was_on_[j] = on;
        const Identity id{deck.load_id(), deck.tempo_serial()};
        // A held offset is meaningful only for one sync session on one track and tempo, so any
        // change clears it.
        if (!on || just_on || id != identity_[j]) {
            phase_offset_[j] = 0.0;
            identity_[j] = id;
        }
        if (!on) {
            deck.set_sync(false, 1.0, 1.0);
            continue;
        }
        const auto target = sync_target(j, deck, report);
        if (!target) {
            deck.set_sync(false, 1.0, 1.0);
            continue;
        }
        const double y = target->target_rate;
        const double x = target->phase_error;
        target_rate_[j] = y;
        double rate = y;
        if (deck.scratching()) {
            if (!deck.flux_running()) {
                // The error already has the offset subtracted; adding it back gives the raw phase,
                // which becomes the new resting point. Sync then doesn't undo the scratch.
                const double o = x + phase_offset_[j];
                phase_offset_[j] = o - std::round(o);
            }
        } else {
            const double z = static_cast<double>(load(shared.decks[j].nudge));
            if (std::isfinite(z) && std::fabs(z - 1.0) > 0.000001 && deck.playing() &&
                deck.phase_valid()) {
                // As with scratching, the phase reached by nudging is kept when the nudge ends.
                const double o = x + phase_offset_[j];
                phase_offset_[j] = o - std::round(o);
                rate = z * y;
            } else if (!deck.playing()) {
                rate = y;
            } else {
                const auto frames_a_beat = deck.beat_frames_at(deck.position());
                // Only the update that turns sync on may seek; later errors are steered out
                // through the rate.
                if (std::fabs(x) > 0.01 && just_on && frames_a_beat) {
                    const double f = *frames_a_beat;
                    double to = deck.position() - x * f;
                    // One beat later has the same phase. At position 4000 with 22050 frames a beat
                    // and an error of 0.25, the target -1512.5 becomes 20537.5.
                    if (to < 0.0) to = deck.position() + f - x * f;
                    DjCommand::Action seek = DjCommand::Seek{to};
                    deck.apply(seek);
                } else {
                    // A positive error means the deck is ahead, so it slows: 0.1 beat gives 0.95
                    // of the target rate, and from 0.12 on the 6% limit holds.
                    rate = (1.0 - std::clamp(x / 2.0, -0.06, 0.06)) * y;
                }
            }
        }
        deck.set_sync(true, std::clamp(rate, 0.25, 2.5), y);
    }
}

std::optional<SyncTarget> MasterClock::sync_target(std::size_t j, const deck::Deck& deck,
                                                   const deck::BlockReport& report) const noexcept {
    if (master_ && *master_ == j) return std::nullopt;
    if (!deck.loaded() || !deck.has_tempo()) return std::nullopt;
    // The grid tempo chooses the multiplier, while the map's local tempo sets the rate, so small
    // tempo changes within a track can't flip between half and double.
    const double s = deck_tempo(deck);
    const auto w = multiplier(bpm_, s);
    if (!w) return std::nullopt;
    double s_here = s;
    if (deck.tempo().map && deck.source_rate() != 0) {
        const double t = deck.position() / static_cast<double>(deck.source_rate());
        s_here = 60.0 / deck.tempo().map->beat_length_at(t);
    }
    double x = 0.0;
    if (deck.phase_valid()) {
        const double p = report.beat - *w * beat_ - phase_offset_[j];
        x = p - std::round(p);
    }
    return SyncTarget{x, bpm_ * *w / s_here};
}

// Returns the frame near t that is in phase with the clock, or t itself when the deck isn't a
// playing follower or is already within 0.01 beat.
double MasterClock::align_seek(std::size_t j, const DjShared& shared, const deck::Deck& deck,
                               double t) const noexcept {
    if (!switch_on(shared.decks[j].sync.load(std::memory_order_relaxed)) || !deck.playing() ||
        !deck.phase_valid() || (master_ && *master_ == j) || !deck.loaded() || !deck.has_tempo()) {
        return t;
    }
    const auto w = multiplier(bpm_, deck_tempo(deck));
    const auto length = deck.beat_frames_at(t);
    const auto beat = deck.beat_at_frame(t);
    if (!w || !length || !beat) return t;
    const double b = *beat - *w * beat_ - phase_offset_[j];
    const double e = b - std::round(b);
    if (std::fabs(e) <= 0.01) return t;
    const double d = -e * *length;
    return t + d < 0.0 ? t + *length + d : t + d;
}

// Returns a distance in frames from the current position, not a position. It serves stopped decks,
// which update never seeks.
std::optional<double> MasterClock::align_play(std::size_t j, const DjShared& shared,
                                              const deck::Deck& deck) const noexcept {
    if (!switch_on(shared.decks[j].sync.load(std::memory_order_relaxed)) || deck.playing() ||
        !deck.phase_valid() || !deck.loaded()) {
        return std::nullopt;
    }
    const auto target = sync_target(j, deck, deck.beat_report());
    if (!target) return std::nullopt;
    const auto f = deck.beat_frames_at(deck.position());
    if (!f) return std::nullopt;
    const double move = -target->phase_error * *f;
    return deck.position() + move < 0.0 ? *f + move : move;
}

// At 120 BPM, 480 frames at 48000 add 0.02 beat. A zero rate leaves the beat still but the frames
// are counted.
void MasterClock::advance(std::size_t frames, std::uint32_t rate) noexcept {
    const double n = static_cast<double>(frames);
    last_seconds_ = rate != 0 ? n / static_cast<double>(rate) : 0.0;
    last_beats_ = 0.0;
    if (bpm_ > 0.0 && rate != 0) {
        const double b = bpm_ / 60.0 * n / static_cast<double>(rate);
        const double f = bend_factor_ > 0.0 ? bend_factor_ : 1.0;
        beat_ += b * f;
        last_beats_ = b * f;
        // Only the part of the step due to bending is added, and only while locked to the external
        // clock.
        if (external_lock_) bend_offset_ += b * (f - 1.0);
    }
    frame_count_ += frames;
}

}  // namespace ks_dj::clock
