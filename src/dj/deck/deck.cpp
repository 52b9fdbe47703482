// The deck's construction, its preparation for an output rate, what each
// command does, and the steps of a block that carry the commands out.

#include "dj/deck/deck.hpp"
#include "core/overloaded.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace ks_dj::deck {

namespace {

using ks_core::Overloaded;

bool finite(double v) {
    return std::isfinite(v);
}

}  // namespace

// --- Stretcher rings ---

std::pair<StretcherRings, StretcherKeeper> StretcherRings::create() {
    // The two rings run in opposite directions. The keeper pushes into the fresh ring and the deck
    // pops from it, while the deck pushes into the used ring and the keeper pops from that, so
    // each ring end has one owner.
    auto [fresh_in, fresh_out] = ks_engine::SpscRing<StretcherBox>::create(StretcherKeeper::PLACES);
    auto [used_in, used_out] = ks_engine::SpscRing<StretcherBox>::create(StretcherKeeper::PLACES);
    StretcherRings rings{std::move(fresh_out), std::move(used_in)};
    StretcherKeeper keeper;
    keeper.fresh_ = std::move(fresh_in);
    keeper.used_ = std::move(used_out);
    return {std::move(rings), std::move(keeper)};
}

// Drains the used ring until it is empty. A box skipped by `continue` is destroyed on the calling
// thread, which keeps the freeing away from the audio thread. The count covers the stretchers that
// were reset, even if the fresh ring had no place for one.
std::size_t StretcherKeeper::refresh() {
    std::size_t count = 0;
    // A keeper that did not come from StretcherRings::create has no ring to drain.
    if (!used_) return 0;
    while (auto box = used_.pop()) {
        if (box->discard || !box->stretcher) continue;  // dropped here
        box->stretcher->reset();
        (void)fresh_.push(std::move(*box));  // a full ring drops it here
        ++count;
    }
    return count;
}

ks_engine::render::TrackSource TrackStream::source() const {
    ks_engine::render::TrackSource s;
    s.slot = pool;
    s.stream = generation;
    // Clamped to 5 because stem_generations has five entries, so a reader that trusts stem_count
    // stays inside the array.
    s.stem_count = std::min<std::uint8_t>(stems, 5);
    s.stems = stem_generations;
    return s;
}

// --- Construction and rate ---

Deck::Deck(std::size_t index, std::shared_ptr<DjShared> shared, ks_engine::pool::PoolSet pools,
           StretcherRings stretchers, StretcherFactory factory)
    : index_(index),
      shared_(std::move(shared)),
      pools_(std::move(pools)),
      controls_(shared_->decks[index]),
      cell_(shared_->cells[index]),
      state_(*shared_->cells[index].deck_state),
      rings_(std::move(stretchers)),
      factory_(std::move(factory)) {
    if (!factory_) {
        factory_ = [](std::uint32_t rate) { return ks_engine::keylock::make_stretcher(rate); };
    }
    stem_current_.fill(1.0f);
    frame_gains_.fill(1.0f);
    // One-pole smoothing factors: after the given number of frames about 63 % of a step is done.
    // 480 and 960 frames are 10 ms and 20 ms at the default rate of 48000.
    stem_coef_ = static_cast<float>(1.0 - std::exp(-1.0 / 480.0));
    gain_coef_ = static_cast<float>(1.0 - std::exp(-1.0 / 960.0));
    keylock_out_.assign(2 * BLOCK, 0.0f);
}

// Rebuilds what depends on the output rate and leaves the stream, the playhead and the tempo
// alone. A rate of 0 is ignored, since the ramp steps and tables below could not be derived from
// it.
void Deck::set_sample_rate(std::uint32_t rate) {
    if (rate == 0) return;
    rate_ = rate;
    rate_f_ = static_cast<float>(rate);
    const double r = static_cast<double>(rate);
    const float vol = playing_ ? 1.0f : 0.0f;
    // The volume jumps to its settled value and gets a step for a 10 ms ramp: at 48000 that is 480
    // frames, so 1/480 a frame. The max keeps a step from exceeding 1 at tiny rates; the 3 ms fade
    // below gets 144 frames in the same way.
    volume_ = Ramp{vol, vol, static_cast<float>(1.0 / std::max(0.01 * r, 1.0))};
    fade_ = Ramp{1.0f, 1.0f, static_cast<float>(1.0 / std::max(0.003 * r, 1.0))};
    scratch_level_ = Ramp{1.0f, 1.0f, volume_.step};
    xfade_len_ = static_cast<std::uint32_t>(std::max(std::round(0.004 * r), 1.0));
    gain_ = gain_target_;
    gain_coef_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.02 * r)));

    // A new stretcher and its spares for the rate; those of the old rate that
    // wait in the ring are dropped here (and any that come later are sent
    // back to be dropped).
    while (auto box = rings_.fresh.pop()) {
    }
    stretcher_ = factory_(rate);
    // The spares are made here, where allocating is allowed, so that the audio thread can swap
    // stretchers without making one. A factory that returns null leaves the spares null and the
    // latency 0.
    for (auto& spare : spares_) spare = stretcher_ ? stretcher_->another() : nullptr;
    stretch_latency_ = stretcher_ ? stretcher_->input_latency() + stretcher_->output_latency() : 0;
    // 120 ms plus 30 ms of frames, each part truncated by itself: 5760 + 1440 = 7200 at 48000.
    preroll_need_ = static_cast<std::uint64_t>(std::trunc(0.12 * r)) +
                    static_cast<std::uint64_t>(std::trunc(0.03 * r));
    // Room for the longer of the preroll and the stretcher's latency plus one frame, with 8 frames
    // to spare. The buffer is interleaved stereo, hence twice as many floats.
    const std::uint64_t frames = std::max(preroll_need_, stretch_latency_ + 1) + 8;
    preroll_.assign(2 * frames, 0.0f);
    stretch_speed_ = 1.0;
    shift_left_.assign(2 * SHIFT_SPAN, 0.0f);
    shift_right_.assign(2 * SHIFT_SPAN, 0.0f);
    pull_buffer_.assign(2 * 2048, 0.0f);
    // Both rates are the same because these tables resample the stretcher's output, which is
    // already at the output rate.
    shift_tables_ = make_rate_tables(rate, rate);
    primed_ = false;
    prime_waiting_ = false;
    // The new stretcher has heard nothing yet, so a playing deck has to be primed again where it
    // stands. Setting the fade straight to 0, not just its target, lets fade_action_step do this
    // without waiting for a ramp.
    if (keylock_active_ && playing_) {
        fade_action_ = FadeAction::Reprime;
        fade_action_at_ = position_;
        fade_.set(0.0f);
    }
}

// --- Commands ---

void Deck::apply(DjCommand::Action& action) noexcept {
    std::visit(Overloaded{
                   [&](DjCommand::Load& c) {
                       TrackStream s;
                       s.tables = std::move(c.tables);
                       s.scratch_bank = std::move(c.scratch_bank);
                       s.pool = c.pool;
                       s.load_id = c.load_id;
                       s.generation = c.generation;
                       s.source_rate = c.source_rate;
                       s.gain = c.gain;
                       s.stem_generations = c.stem_generations;
                       s.stems = c.stems;
                       // A load is only staged here. The old stream stays in place while its
                       // volume ramps down, and install_staged swaps the new one in once the deck
                       // is silent and the data is there. A second load before that replaces the
                       // first.
                       staged_ = std::move(s);
                       // The comparison is false for NaN too, so a negative or NaN start becomes
                       // 0.
                       staged_start_ = c.start > 0.0 ? c.start : 0.0;
                       staged_loop_.reset();
                       playing_ = false;
                       // A seek still waiting was meant for the old track and must not be carried
                       // out in the new one.
                       seek_pending_ = false;
                       seek_beat_.reset();
                       volume_.target = 0.0f;
                       if (platter_active_) scratch_level_.target = 0.0f;
                       braking_ = false;
                       flux_return_ = false;
                       flux_running_ = false;
                   },
                   [&](DjCommand::ScratchBank& c) {
                       // Taken by move: the bank the stream had is none.
                       for (auto* s : {&staged_, &stream_})
                           if (*s && (*s)->load_id == c.load_id && !(*s)->scratch_bank)
                               (*s)->scratch_bank = std::move(c.bank);
                   },
                   [&](DjCommand::Play&) {
                       if (!stream_ && !staged_) return;
                       playing_ = true;
                       braking_ = false;
                       // With a load staged, Play just records the wish to play. Raising the
                       // volume here would stop the old stream from falling silent, which
                       // install_staged waits for; it raises the volume itself after the swap.
                       if (staged_) return;
                       // From full silence the stretcher has to be primed at the playhead first.
                       // If the volume is still ramping down from a Pause, the stretcher is left
                       // as it is and the ramp turns round.
                       if (volume_.current == 0.0f && keylock_active_ && !platter_active_) {
                           prime_stretcher(position_);
                       }
                       volume_.target = 1.0f;
                   },
                   [&](DjCommand::Pause&) {
                       const float brake = controls_.jog.brake.load(std::memory_order_relaxed);
                       const bool audible = volume_.current > 0.0f || volume_.target > 0.0f;
                       // Braking needs a finite setting above 0 and a deck that is playing, heard
                       // and not held by the platter; otherwise Pause is a plain volume ramp. This
                       // is tested before playing_ is cleared, because it reads it.
                       if (std::isfinite(brake) && brake > 0.0f && playing_ && audible && stream_ &&
                           !platter_active_) {
                           braking_ = true;
                       }
                       playing_ = false;
                       volume_.target = 0.0f;
                   },
                   [&](DjCommand::Seek& c) {
                       seek_pending_ = true;
                       seek_target_ = c.frame > 0.0 ? c.frame : 0.0;
                       seek_beat_.reset();
                   },
                   [&](DjCommand::SeekKeepPhase& c) {
                       seek_pending_ = true;
                       seek_target_ = c.frame > 0.0 ? c.frame : 0.0;
                       seek_beat_.reset();
                       // Remembers the beat at the time of the command. pending_seek_step later
                       // adds the beats that passed while the seek waited for its data. Without a
                       // tempo this stays empty and the seek is a plain one.
                       if (stream_) seek_beat_ = beat_at_frame(position_);
                   },
                   [&](DjCommand::SetLoop& c) {
                       // Written as a negated comparison so that NaN is refused along with empty
                       // and reversed loops; the finite tests then refuse infinite ends.
                       if (!(c.end > c.start) || !finite(c.start) || !finite(c.end)) return;
                       if (staged_) {
                           // Sent with the load (a script's `load; play; loop`):
                           // it waits for the track.
                           staged_loop_.emplace(std::max(c.start, 0.0), c.end);
                           return;
                       }
                       if (!stream_) return;
                       loop_active_ = true;
                       loop_start_ = std::max(c.start, 0.0);
                       loop_end_ = c.end;
                       const bool audible = volume_.current > 0.0f || volume_.target > 0.0f;
                       // The read head can be ahead of the playhead under key lock. If it is
                       // already past the new end, the stretcher has to start over inside the
                       // loop. The length is tested again because clamping the start to 0 can
                       // leave an end at or before it, and fmod needs a length above 0.
                       if (keylock_active_ && head_.position >= loop_end_ && audible &&
                           loop_end_ > loop_start_) {
                           double p = position_;
                           if (p >= loop_end_) {
                               // Folds the playhead back into the loop: with a loop from 1000 to
                               // 1400 and p at 1900, the overshoot of 500 leaves 100, giving 1100.
                               p = loop_start_ + std::fmod(p - loop_end_, loop_end_ - loop_start_);
                           }
                           reprime_later(p);
                       }
                       // The first loop set while flux is on and the deck plays marks where flux
                       // starts. A further loop finds flux_running_ set and keeps that first mark.
                       if (switch_on(controls_.flux.load(std::memory_order_relaxed)) &&
                           !flux_running_ && playing_) {
                           flux_running_ = true;
                           flux_position_ = position_;
                       }
                   },
                   [&](DjCommand::ClearLoop&) {
                       loop_active_ = false;
                       staged_loop_.reset();
                       if (switch_on(controls_.flux.load(std::memory_order_relaxed)) &&
                           flux_running_ && !platter_active_) {
                           // Just a request: flux_return_step turns it into a seek to the flux
                           // position.
                           flux_return_ = true;
                       }
                   },
                   [&](DjCommand::SetGrid& c) {
                       // The period is a divisor in beat_at_frame, so it must be finite and above
                       // 0. A missing or unusable grid clears the tempo instead of keeping the old
                       // one.
                       if (c.grid && std::isfinite(c.grid->period) && c.grid->period > 0.0 &&
                           std::isfinite(c.grid->anchor)) {
                           tempo_.grid = *c.grid;
                           phase_valid_ = c.grid->phase_valid;
                       } else {
                           tempo_.grid.reset();
                           phase_valid_ = false;
                       }
                       // The beat helpers prefer a map to a grid, so a map left here would hide
                       // the new grid.
                       tempo_.map.reset();  // the front still holds it
                       ++tempo_serial_;
                   },
                   [&](DjCommand::SetTempoMap& c) {
                       // Unlike an unusable grid, an unusable tempo map is ignored and the present
                       // tempo stays.
                       if (!(std::isfinite(c.bpm) && c.bpm > 0.0) || !c.map) return;
                       const double anchor = c.map->time_at(0.0);
                       if (!std::isfinite(anchor)) return;
                       // has_tempo looks at the grid alone, so a map also sets one: 120 BPM gives
                       // a period of 0.5 s, anchored at the time of the map's beat 0.
                       tempo_.grid = GridValue{60.0 / c.bpm, anchor, true};
                       phase_valid_ = true;
                       tempo_.map = std::move(c.map);
                       ++tempo_serial_;
                   },
                   [&](DjCommand::SetGain& c) {
                       const float g =
                           std::isfinite(c.gain) ? std::clamp(c.gain, 0.0f, 8.0f) : 1.0f;
                       // Only the target changes, so the gain in use can glide there without a
                       // step in level. A value that is not finite counts as unity gain.
                       gain_target_ = g;
                       if (stream_) stream_->gain = g;
                   },
                   [&](DjCommand::SetFxUnit&) {},     // the mixer source's, never a deck's
                   [&](DjCommand::RepeatBuffer&) {},  // the channel strip's
               },
               action);
}

// --- Tempo helpers ---

std::optional<double> Deck::beat_at_frame(double frame) const noexcept {
    // Grid positions are in seconds, frames in the track's own rate. At 48000 with a period of 0.5
    // and an anchor of 0.25, frame 60000 is 1.25 s and therefore beat 2; frame_of_beat turns that
    // beat back into frame 60000.
    if (!stream_ || stream_->source_rate == 0) return std::nullopt;
    const double t = frame / static_cast<double>(stream_->source_rate);
    if (tempo_.map) return tempo_.map->beat_at(t);
    if (tempo_.grid) return (t - tempo_.grid->anchor) / tempo_.grid->period;
    return std::nullopt;
}

std::optional<double> Deck::beat_frames_at(double frame) const noexcept {
    if (!stream_ || stream_->source_rate == 0) return std::nullopt;
    const double sr = static_cast<double>(stream_->source_rate);
    // The length under a map depends on the place asked about; a grid gives the same length
    // everywhere, such as 0.5 s x 48000 = 24000 frames.
    if (tempo_.map) return tempo_.map->beat_length_at(frame / sr) * sr;
    if (tempo_.grid) return tempo_.grid->period * sr;
    return std::nullopt;
}

std::optional<double> Deck::frame_of_beat(double beat) const noexcept {
    if (!stream_ || stream_->source_rate == 0) return std::nullopt;
    const double sr = static_cast<double>(stream_->source_rate);
    if (tempo_.map) return tempo_.map->time_at(beat) * sr;
    if (tempo_.grid) return (beat * tempo_.grid->period + tempo_.grid->anchor) * sr;
    return std::nullopt;
}

// --- Steps of the block ---

std::optional<std::uint32_t> Deck::stream_end() const noexcept {
    if (!stream_) return std::nullopt;
    // The modulo keeps the pool index inside the array. The generation goes along so that the end
    // asked for is this stream's; until it is set, the deck has no end to stop at.
    const auto end =
        pools_.tracks[stream_->pool % ks_engine::pool::TRACK_POOLS]->end_of(stream_->generation);
    if (!end.set) return std::nullopt;
    return end.frame;
}

bool Deck::frame_ready(double frame) const noexcept {
    // Asks about source_, the installed stream; install_staged checks a staged load against that
    // load's own source instead.
    return ks_engine::render::blocks_ready(pools_, source_, frame);
}

void Deck::restart_head(double at) noexcept {
    old_head_.active = false;
    head_.place(at);
}

// Fades out first and restarts the reading at `at` once fade_action_step finds the fade at 0. A
// later call, or one made while another action waits, replaces what was pending.
void Deck::reprime_later(double at) noexcept {
    fade_action_ = FadeAction::Reprime;
    fade_action_at_ = at;
    fade_.target = 0.0f;
}

void Deck::install_staged() noexcept {
    // Swapping in silence avoids a cut in the sound, and an active platter keeps the stream it is
    // moving.
    if (!staged_ || !silent() || platter_active_) return;
    const bool looped = staged_loop_ && staged_loop_->second > staged_loop_->first;
    double start = staged_start_;
    // A start at or past the loop's end is folded in: a loop from 0 to 96000 turns a start of
    // 100000 into 4000.
    if (looped && start >= staged_loop_->second) {
        const auto [from, to] = *staged_loop_;
        start = from + std::fmod(start - to, to - from);
    }
    const ks_engine::render::TrackSource next = staged_->source();
    // Checked before anything is moved, so a load whose data is late stays staged whole and can be
    // tried again on a later call.
    if (!ks_engine::render::blocks_ready(pools_, next, start)) return;
    stream_ = std::move(staged_);
    // A moved-from optional still holds a value, so without this reset staged() would stay true
    // and the empty load would be installed again.
    staged_.reset();
    source_ = next;
    // The gain may jump to the new track's value because the deck is silent here.
    gain_ = gain_target_ = stream_->gain;
    loop_active_ = looped;
    if (looped) {
        loop_start_ = staged_loop_->first;
        loop_end_ = staged_loop_->second;
    }
    staged_loop_.reset();
    restart_head(start);
    position_ = start;
    // The position history, the priming, the scratch caches and the extra voices all describe the
    // old stream; kept, they would mix its frames or places into the new one.
    history_count_ = 0;
    input_total_ = 0;
    primed_ = false;
    prime_waiting_ = false;
    if (stream_->stems == 0) frame_gains_.fill(1.0f);
    main_cache_.stale = true;
    tail_cache_.stale = true;
    tail_.active = false;
    jump_.active = false;
    // A Play that arrived while the load was staged takes effect now, with the stretcher primed
    // before the volume rises.
    if (playing_) {
        if (keylock_active_) prime_stretcher(position_);
        volume_.target = 1.0f;
    }
}

void Deck::flux_return_step() noexcept {
    if (flux_return_ && flux_running_) {
        seek_pending_ = true;
        seek_target_ = std::max(flux_position_, 0.0);
        seek_beat_.reset();
        // Published while the seek waits; pending_seek_step puts the none value back when the seek
        // is carried out.
        state_.seek_target.store(seek_target_, std::memory_order_relaxed);
    }
}

void Deck::pending_seek_step() noexcept {
    // With a load staged, the seek is for the new track and waits until that is installed. With no
    // track at all it is dropped below.
    if (!seek_pending_ || staged_) return;
    if (!stream_) {
        seek_pending_ = false;
        seek_beat_.reset();
        return;
    }
    double target = seek_target_;
    // The seek stays pending and the deck plays on from where it is until the target's data is
    // there.
    if (!frame_ready(target)) return;
    if (seek_beat_) {
        const auto b1 = beat_at_frame(position_);
        const auto b2 = beat_at_frame(target);
        if (b1 && b2 && *b1 > *seek_beat_) {
            // Adds the beats played since the command: sent at beat 10, carried out at 10.5 with a
            // target on beat 32, the seek lands on 32.5. Beats that did not advance, as after a
            // loop's jump back, leave the target as it was.
            const auto moved = frame_of_beat(*b2 + (*b1 - *seek_beat_));
            if (moved && std::isfinite(*moved)) {
                const double t = std::max(*moved, 0.0);
                // The moved target can lie in data that is not there yet. Returning keeps the seek
                // pending, and the next call works out the shift afresh.
                if (!frame_ready(t)) return;
                target = t;
            }
        }
    }
    seek_pending_ = false;
    seek_beat_.reset();
    state_.seek_target.store(ks_engine::NONE_F64, std::memory_order_relaxed);
    // The loop's end is exclusive: a seek exactly onto it leaves the loop, one onto its start does
    // not.
    if (loop_active_ && (target < loop_start_ || target >= loop_end_)) loop_active_ = false;
    if (silent()) {
        position_ = target;
        restart_head(target);
        primed_ = false;
    } else if (keylock_active_) {
        // The playhead moves at once, but the stretcher still holds sound from the old place, so
        // the deck fades out before it is primed at the target.
        position_ = target;
        reprime_later(target);
    } else {
        // Varispeed crossfades instead: the present head is handed over before head_ is
        // overwritten with the one that fades in. A waiting head is not handed over.
        if (head_.active && !head_.waiting) hand_over_head();
        head_.state = HeadState::FadingIn;
        head_.counter = 0;
        head_.position = target;
        head_.active = true;
        head_.waiting = false;
        position_ = target;
    }
}

// Changes that would click are made at the bottom of a short fade. This picks an action if none is
// pending, carries it out at once in a silent deck, and otherwise waits for the fade to reach 0
// and then lets it rise again.
void Deck::fade_action_step(bool asked_mode) noexcept {
    const bool audible = !silent();
    if (fade_action_ == FadeAction::None && asked_mode != keylock_active_ && audible) {
        fade_action_ = FadeAction::SwitchMode;
        fade_.target = 0.0f;
    }
    // Into or out of transposing: the stretcher starts over at the same place.
    if (fade_action_ == FadeAction::None && keylock_active_ && primed_ && audible &&
        (std::fabs(shift_) > 0.01) != shifting_) {
        fade_action_ = FadeAction::Retune;
        fade_.target = 0.0f;
    }
    if (fade_action_ == FadeAction::None) {
        // Nobody hears a silent deck switch, so it needs no fade.
        if (!audible && asked_mode != keylock_active_) keylock_active_ = asked_mode;
        return;
    }
    if (!audible) {
        if (fade_action_ == FadeAction::SwitchMode || fade_action_ == FadeAction::Retune) {
            keylock_active_ = asked_mode;
            restart_head(position_);
        } else {
            // A reprime goes to the place it was asked for, while the other two actions stay at
            // the playhead.
            position_ = fade_action_at_;
            restart_head(position_);
        }
        // Nothing is primed in silence; Play does that when it starts from volume 0.
        primed_ = false;
        fade_action_ = FadeAction::None;
        // The fade is put back to full, or the next start would be muted by a fade that has
        // nothing left to do.
        fade_.set(1.0f);
        return;
    }
    // An exact comparison works because Ramp::next lands on its target instead of stepping past
    // it.
    if (fade_.current != 0.0f) return;
    if (fade_action_ == FadeAction::Retune) {
        if (keylock_active_) {
            prime_stretcher(position_);
        } else {
            restart_head(position_);
            primed_ = false;
        }
    } else if (fade_action_ == FadeAction::SwitchMode) {
        keylock_active_ = asked_mode;
        if (keylock_active_) {
            prime_stretcher(position_);
        } else {
            restart_head(position_);
            primed_ = false;
        }
    } else {
        position_ = fade_action_at_;
        if (keylock_active_) {
            prime_stretcher(position_);
        } else {
            restart_head(position_);
        }
    }
    fade_action_ = FadeAction::None;
    fade_.target = 1.0f;
}

void Deck::end_of_stream_step() noexcept {
    const auto end = stream_end();
    // An active loop keeps the deck from ending, and so does an end that is not known yet.
    if (!end || loop_active_ || position_ < static_cast<double>(*end)) return;
    position_ = static_cast<double>(*end);
    restart_head(position_);
    playing_ = false;
    primed_ = false;
    // Set without a ramp, which makes the deck silent at once, so a staged load need not wait for
    // a fade.
    volume_.set(0.0f);
}

void Deck::move_to(double position) noexcept {
    // A position that is not finite leaves the deck where it was; a negative one becomes 0.
    if (!std::isfinite(position)) return;
    position_ = std::max(position, 0.0);
    restart_head(position_);
    // What the stretcher holds belongs to the old place, so it must be primed again before it is
    // heard.
    primed_ = false;
}

Deck::Probe Deck::probe() const noexcept {
    Probe p;
    p.volume = volume_.current;
    p.volume_target = volume_.target;
    p.fade = fade_.current;
    p.gain = gain_;
    p.position = position_;
    p.speed = speed_;
    p.transpose = transpose_;
    p.keylock_active = keylock_active_;
    p.seek_pending = seek_pending_;
    p.loop_active = loop_active_;
    p.loop_start = loop_start_;
    p.loop_end = loop_end_;
    p.braking = braking_;
    p.primed = primed_;
    p.staged = staged_.has_value();
    p.xfade_len = xfade_len_;
    p.stretcher_latency = stretch_latency_;
    p.frames_rendered = frames_rendered_;
    p.table = last_table_;
    return p;
}

}  // namespace ks_dj::deck
