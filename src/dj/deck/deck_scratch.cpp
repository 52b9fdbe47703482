// Scratching: while a jog wheel holds or moves the deck, the platter drives
// the playhead forwards and backwards through the stream's scratch kernels,
// blended by speed. The same path brakes a paused deck and carries flux;
// leaving it hands over to normal playback through a release tail, or with
// key lock through a tail into the primed stretcher.

#include "dj/deck/deck.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ks_dj::deck {

namespace {

// Below this share of normal speed smooth_level fades the platter out, so a platter that comes to
// rest falls silent rather than holding one sample value.
constexpr double LEVEL_SPEED = 0.08;  // full level from 8 % of normal speed on

// A time that is NaN, infinite or under 3 ms becomes 3 ms. render_scratch divides by the result,
// so it must stay above zero.
double time_or_min(float t) {
    const double s = std::isfinite(t) ? static_cast<double>(t) : 0.003;
    return std::max(s, 0.003);
}

}  // namespace

// Picks the interpolation table for a speed v, where 1.0 is normal: the first table whose limit is
// at least v. Over the top 6 % of that table's range the weight rises from 0 to 1 towards the next
// one, so the change of table is not heard as a step. With a limit of 2.0, v = 1.94 gives (1.94 -
// 1.88) / 0.12 = 0.5.
KernelChoice scratch_kernel(double v) {
    const auto& limits = ks_engine::interp::SincBank::LIMITS;
    // A speed above every limit keeps the last table.
    KernelChoice c{limits.size() - 1, 0.0};
    for (std::size_t j = 0; j < limits.size(); ++j) {
        if (limits[j] >= v) {
            c.kernel = j;
            break;
        }
    }
    // The last table has no neighbour and keeps weight 0; cache_read relies on this when it asks
    // for table k + 1.
    if (c.kernel + 1 < limits.size() && v > 0.94 * limits[c.kernel]) {
        c.weight = (v - 0.94 * limits[c.kernel]) / (0.06 * limits[c.kernel]);
    }
    return c;
}

// Position of an event in frames from the start of the block, with its fraction. It is negative
// for an event stamped before the block began, and render_scratch applies such an event on its
// first frame.
double Deck::event_offset(const ks_engine::scratch::JogEvent& e) const noexcept {
    const double delta =
        static_cast<double>(e.time_ns) - static_cast<double>(block_start_ns_) + 1.0;
    return delta / ns_per_frame_;
}

// Smooth curve from 0 at rest to 1 at LEVEL_SPEED, flat at both ends so that the level has no
// corner. 4 % of normal speed gives x = 0.5 and level 0.5; 2 % gives 0.25 and about 0.16. v must
// not be negative, so callers pass a magnitude.
double Deck::smooth_level(double v) const noexcept {
    const double x = std::min(v / LEVEL_SPEED, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

// Tells whether an event within the next n frames calls for the platter. Events beyond the block
// stay queued for a later call, and untagged releases ahead of the first useful event are removed
// here.
bool Deck::scratch_due(std::size_t n) noexcept {
    while (events_.count > 0) {
        const auto& e = events_.front();
        if (!(event_offset(e) < static_cast<double>(n))) return false;
        if (e.tag == 0 && !e.touch) {
            events_.pop_front();  // a release with nothing to release
            continue;
        }
        return true;
    }
    return false;
}

// Hands the playhead to the platter at its present position and speed; stream_ must be set.
// Velocities count stream frames per output frame: a 44100 Hz stream on a 48000 Hz output at
// normal speed starts at 0.91875.
void Deck::enter_scratch() noexcept {
    const double r = static_cast<double>(stream_->source_rate) / rate_f_;
    // braking_ has to be read before it is cleared below: a braking deck is still moving even when
    // it no longer counts as playing.
    const bool moving = braking_ || (playing_ && volume_.target > 0.0f);
    platter_.enter(position_, moving ? speed_ * r : 0.0, rate_f_,
                   static_cast<double>(stream_->source_rate));
    braking_ = false;
    tail_.active = false;
    jump_.active = false;
    // Restarts the crossfade in which render_scratch blends from normal playback to the platter.
    entry_counter_ = 0;
    main_cache_.stale = true;
    platter_active_ = true;
}

// Interpolates the stream at the fractional frame p, with the table chosen by speed; without a
// bank or with a non-finite p it returns silence. The cache holds the frames from start up to but
// not including end in a ring of SPAN slots. missed is set when a frame could not be read and is
// never cleared here, so one flag can cover a whole block.
StereoFrame Deck::cache_read(ScratchCache& cache, double p, double velocity,
                             bool& missed) noexcept {
    if (!stream_->scratch_bank || !std::isfinite(p)) return {};
    const auto& bank = *stream_->scratch_bank;
    const double r = static_cast<double>(stream_->source_rate) / rate_f_;
    const KernelChoice choice = scratch_kernel(std::fabs(velocity) / r);
    const std::size_t k = choice.kernel;
    const double w = choice.weight;
    const bool blend = w > 0.0;
    const auto& ta = bank.table(k);
    const auto* tb = blend ? &bank.table(k + 1) : nullptr;
    // The wider of the two tables sets the window, so that both can read from the same cached
    // frames.
    const std::int64_t h =
        static_cast<std::int64_t>(std::max(ta.half(), tb != nullptr ? tb->half() : 0));
    const double fl = std::floor(p);
    const std::int64_t i = static_cast<std::int64_t>(fl);
    // The window spans 2h frames around p. With i = 100 and h = 8 it runs from 93 to 108, and hi
    // is 109.
    const std::int64_t lo = i + 1 - h;
    const std::int64_t hi = i + h + 1;  // exclusive

    auto fetch = [&](std::int64_t f) {
        // The mask needs SPAN to be a power of two, and it also gives a valid slot for the
        // negative frames before the start: frame -1 lands in slot SPAN - 1.
        const std::size_t idx = static_cast<std::size_t>(f & (ScratchCache::SPAN - 1));
        const auto frame = ks_engine::render::read_track_frame(pools_, source_, frame_gains_,
                                                               static_cast<std::uint64_t>(f));
        float l = 0.0f, rr = 0.0f;
        if (frame) {
            l = frame->left;
            rr = frame->right;
        } else {
            // The gap is cached as silence, but stale makes the next read fetch the whole window
            // again, so the silence does not outlast the missing data.
            cache.stale = true;
            missed = true;
        }
        // Each frame is stored twice, SPAN slots apart, so a window that wraps round the ring can
        // still be read as one contiguous run.
        cache.left[idx] = cache.left[idx + ScratchCache::SPAN] = l;
        cache.right[idx] = cache.right[idx + ScratchCache::SPAN] = rr;
    };

    bool gains_differ = false;
    // The cached frames were read with the stem gains applied, so a gain change beyond the
    // tolerance makes them all out of date.
    for (std::size_t g = 0; g < STEM_GAINS; ++g) {
        if (std::fabs(cache.gains[g] - frame_gains_[g]) > 0.000001f) gains_differ = true;
    }
    if (hi - lo > ScratchCache::SPAN || gains_differ || cache.stale || hi <= cache.start ||
        lo >= cache.end) {
        // Cleared before the fetches, not after, because a fetch that misses sets it again.
        cache.stale = false;
        cache.gains = frame_gains_;
        for (std::int64_t f = lo; f < hi; ++f) fetch(f);
        cache.start = lo;
        cache.end = hi;
    } else {
        // Moving backwards, only the new frames below start are fetched. Frames f and f + SPAN
        // share a slot, so the upper end is cut back to what has not been overwritten; the forward
        // case mirrors this.
        if (lo < cache.start) {
            for (std::int64_t f = cache.start - 1; f >= lo; --f) fetch(f);
            cache.start = lo;
            cache.end = std::min(cache.end, cache.start + ScratchCache::SPAN);
        }
        if (hi > cache.end) {
            for (std::int64_t f = cache.end; f < hi; ++f) fetch(f);
            cache.end = hi;
            cache.start = std::max(cache.start, cache.end - ScratchCache::SPAN);
        }
    }
    const double fraction = p - fl;
    auto through = [&](const ks_engine::interp::SincTable& t) {
        // Each table is centred by its own half width, so the narrower one reads the inner part of
        // the shared window.
        const std::int64_t first = i + 1 - static_cast<std::int64_t>(t.half());
        const std::size_t idx = static_cast<std::size_t>(first & (ScratchCache::SPAN - 1));
        const std::size_t taps = static_cast<std::size_t>(t.taps());
        return t.interpolate(fraction, {cache.left.data() + idx, taps},
                             {cache.right.data() + idx, taps});
    };
    StereoFrame a = through(ta);
    if (tb != nullptr) {
        const StereoFrame b = through(*tb);
        const float wf = static_cast<float>(w);
        a.left += wf * (b.left - a.left);
        a.right += wf * (b.right - a.right);
    }
    return a;
}

// Renders one block from the platter. During the entry fade the xfade buffers carry normal
// playback, and during the key-lock tail the stretcher's output, so they must hold n frames. After
// the loop it decides whether to stay, leave at once from silence, leave through end_scratch, or
// start or finish the key-lock tail.
void Deck::render_scratch(float* left, float* right, std::size_t n, bool asked_mode) noexcept {
    // At least 1, so that the angle step below never divides by zero.
    const std::uint32_t length = std::max<std::uint32_t>(xfade_len_, 1);
    // Angle per frame that brings sin² from 0 to 1 over the fade. The two sides are weighted sin²
    // and 1 - sin², which add up to 1: at frame 240 of 480 both are 0.5.
    const double quarter = std::numbers::pi / 2.0 / static_cast<double>(length);
    const bool entry_running = entry_counter_ < xfade_len_;
    if (entry_running) {
        std::fill_n(xfade_left_.data(), n, 0.0f);
        std::fill_n(xfade_right_.data(), n, 0.0f);
        render_normal(xfade_left_.data(), xfade_right_.data(), n, asked_mode, true);
    } else if (keylock_tail_) {
        std::fill_n(xfade_left_.data(), n, 0.0f);
        std::fill_n(xfade_right_.data(), n, 0.0f);
        render_keylock(xfade_left_.data(), xfade_right_.data(), n);
    }
    if (!stream_) return;  // cannot happen: render_normal keeps the stream
    // A staged load fades the scratch out even under the hand, while a pending seek waits until
    // the platter is let go. The exit follows below once the level has reached zero.
    if (staged_ || (seek_pending_ && !platter_.touched())) scratch_level_.target = 0.0f;

    const double r = static_cast<double>(stream_->source_rate) / rate_f_;
    const double motor = playing_ ? speed_ * r : 0.0;
    // The floor keeps accel and decel above zero even when the speed is set to zero.
    const double m = std::max(std::fabs(speed_ * r), 0.000000001);
    const double spin_up = time_or_min(controls_.jog.spin_up.load(std::memory_order_relaxed));
    const double brake = time_or_min(controls_.jog.brake.load(std::memory_order_relaxed));
    // Velocity change per frame that covers standstill to the set speed in spin_up seconds. With m
    // = 0.91875, 48000 Hz and 0.5 s it is 0.91875 / 24000, about 0.000038.
    const double accel = m / (static_cast<double>(rate_f_) * spin_up);
    const double decel = m / (static_cast<double>(rate_f_) * brake);
    const auto end_frame = stream_end();
    const double end =
        end_frame ? static_cast<double>(*end_frame) : std::numeric_limits<double>::infinity();
    if (stream_->stems == 0) frame_gains_.fill(1.0f);
    const bool flux_on = switch_on(controls_.flux.load(std::memory_order_relaxed));
    const std::uint64_t out_latency = stretcher_ ? stretcher_->output_latency() : 0;
    bool missed = false;

    for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(frames_rendered_ + k);
        // Taken before the events and before follow, so the comparison at the end of the frame
        // catches a touch or release from either.
        const bool was_touched = platter_.touched();
        while (events_.count > 0) {
            const auto& e = events_.front();
            const double off = event_offset(e);
            // An event takes effect on the frame it falls in: offset 12.7 is applied at k = 12.
            // The platter still receives the exact fractional time.
            if (!(off < static_cast<double>(n)) || std::floor(off) > static_cast<double>(k)) break;
            platter_.on_event(e, static_cast<double>(frames_rendered_) + off);
            events_.pop_front();
        }
        // Has to precede the read, which compares these gains with those of the cache.
        if (stream_->stems > 0) update_stem_gains();

        const double v = std::fabs(platter_.velocity) / r;
        StereoFrame f = cache_read(main_cache_, platter_.position, platter_.velocity, missed);
        gain_ += (gain_target_ - gain_) * gain_coef_;
        const float level = scratch_level_.next();
        const float g = gain_ * level * static_cast<float>(smooth_level(v));
        float out_l = f.left * g;
        float out_r = f.right * g;

        // After a flux return the place that was left plays on at its old velocity and fades out,
        // while the platter fades in at its new position.
        if (jump_.active) {
            const StereoFrame j = cache_read(tail_cache_, jump_.position, jump_.velocity, missed);
            const float jg =
                static_cast<float>(smooth_level(std::fabs(jump_.velocity) / r)) * gain_ * level;
            const double s = std::sin(static_cast<double>(jump_.counter) * quarter);
            const float s2 = static_cast<float>(s * s);
            out_l = out_l * s2 + j.left * jg * (1.0f - s2);
            out_r = out_r * s2 + j.right * jg * (1.0f - s2);
            ++jump_.counter;
            jump_.position += jump_.velocity;
            if (jump_.counter >= length) jump_.active = false;
        }
        // entry_counter_ holds the frames of earlier blocks and k those of this one; a fade that
        // ends inside the block leaves the remaining frames to the platter alone.
        if (entry_counter_ + k < xfade_len_) {
            const double s = std::sin(static_cast<double>(entry_counter_ + k) * quarter);
            const float s2 = static_cast<float>(s * s);
            out_l = out_l * s2 + xfade_left_[k] * (1.0f - s2);
            out_r = out_r * s2 + xfade_right_[k] * (1.0f - s2);
        }
        // The stretcher's first output comes out_latency frames late, so the fade waits that long.
        // With a latency of 1000 and a length of 480 it runs from count 1000 to 1480.
        if (keylock_tail_ && !platter_.touched()) {
            double c =
                static_cast<double>(keylock_tail_counter_ + k) - static_cast<double>(out_latency);
            if (c >= 0.0) {
                c = std::min(c, static_cast<double>(length));
                const double s = std::sin(c * quarter);
                const float s2 = static_cast<float>(s * s);
                out_l = out_l * (1.0f - s2) + xfade_left_[k] * s2;
                out_r = out_r * (1.0f - s2) + xfade_right_[k] * s2;
            }
        }
        left[k] = out_l;
        right[k] = out_r;

        (void)platter_.follow(t, motor, accel, decel);
        // At either edge the outward velocity is removed too, so the platter rests there but can
        // still be moved back in. With an unknown length end is infinite and does not limit
        // anything.
        if (platter_.position < 0.0) {
            platter_.position = 0.0;
            platter_.velocity = std::max(platter_.velocity, 0.0);
        }
        if (platter_.position > end) {
            platter_.position = end;
            platter_.velocity = std::min(platter_.velocity, 0.0);
        }
        // Keeps count of where the track would be had the platter not been touched, by moving at
        // motor speed.
        if (flux_running_) flux_position_ += motor;
        const bool touched_now = platter_.touched();
        // A release with flux on returns to the counted position. The platter takes the motor's
        // velocity at once, so no spin-up follows, and the old place goes on as jump_ with its own
        // cache.
        if (was_touched && !touched_now && flux_on && motor != 0.0) {
            const bool was_running = flux_running_;
            flux_running_ = false;
            if (was_running) {
                jump_ = Voice{true, platter_.position, platter_.velocity, 0};
                tail_cache_.stale = true;
                loop_active_ = false;
                platter_.position = flux_position_;
                platter_.velocity = motor;
            }
        } else if (!was_touched && touched_now && flux_on && !flux_running_ && playing_) {
            flux_running_ = true;
            flux_position_ = platter_.position;
        }
    }
    // Counts one dropout for the block, however many frames were missing.
    if (missed) ++dropouts_;
    if (entry_running) entry_counter_ += static_cast<std::uint32_t>(n);
    if (keylock_tail_) {
        keylock_tail_counter_ += static_cast<std::uint32_t>(n);
        // A touch abandons the handover to the stretcher; after the next release it is primed
        // afresh.
        if (platter_.touched()) keylock_tail_ = false;
    }
    position_ = platter_.position;
    if (!keylock_tail_) head_.position = platter_.position;

    // Leaving at once: a staged load or a pending seek faded the scratch out.
    if (scratch_level_.current == 0.0f) {
        platter_active_ = false;
        scratch_level_.set(1.0f);
        jump_.active = false;
        keylock_tail_ = false;
        position_ = platter_.position;
        fade_action_ = FadeAction::None;
        fade_.set(1.0f);
        keylock_active_ = asked_mode;
        restart_head(position_);
        primed_ = false;
        volume_.set(0.0f);
        // A staged load is installed from silence, and fades in itself.
        if (playing_ && !staged_) {
            volume_.target = 1.0f;
            if (asked_mode) prime_stretcher(position_);
        }
        return;
    }

    // The platter stays in charge until its velocity equals the motor's exactly, which for a
    // stopped deck means standstill, and until the entry and jump fades are done. The end of the
    // track needs its own test: the velocity is held at or below zero there and cannot reach a
    // forward motor speed.
    const bool at_end = playing_ && platter_.position >= end;
    if (platter_.touched() || entry_running || jump_.active ||
        !(platter_.velocity == motor || at_end)) {
        return;
    }
    if (at_end) {
        playing_ = false;
        keylock_tail_ = false;
        end_scratch(platter_.position, platter_.velocity, asked_mode);
    } else if (asked_mode && platter_.velocity != 0.0 && playing_) {
        // Key lock leaves in two stages. The first pass primes the stretcher while the platter
        // keeps sounding; later passes wait for latency plus fade length, 1480 frames in the case
        // above, and then the playhead is taken from the stretcher.
        if (keylock_tail_) {
            if (keylock_tail_counter_ >= length + out_latency) {
                platter_active_ = false;
                keylock_tail_ = false;
                old_head_.active = false;
                position_ = stretch_position();
            }
        } else {
            keylock_active_ = true;
            prime_stretcher(platter_.position);
            volume_.set(1.0f);
            fade_action_ = FadeAction::None;
            fade_.set(1.0f);
            keylock_tail_ = true;
            keylock_tail_counter_ = 0;
        }
    } else {
        // Reached without key lock, on a stopped deck or at zero velocity, where there is nothing
        // to hand to the stretcher.
        keylock_tail_ = false;
        end_scratch(platter_.position, platter_.velocity, asked_mode);
    }
}

// Restarts normal playback at the given position. If the deck still moves, the platter's motion
// lives on as tail_, which mix_release_tail fades out; volume can be full at once because that
// crossfade does the blending. Otherwise the deck is left silent. The caller clears playing_ first
// at the end of the track, which selects the silent branch.
void Deck::end_scratch(double position, double velocity, bool asked_mode) noexcept {
    platter_active_ = false;
    jump_.active = false;
    keylock_tail_ = false;
    position_ = position;
    fade_action_ = FadeAction::None;
    fade_.set(1.0f);
    keylock_active_ = asked_mode;
    restart_head(position);
    primed_ = false;
    if (velocity != 0.0 && playing_) {
        tail_ = Voice{true, position, velocity, 0};
        tail_cache_.stale = true;
        volume_.set(1.0f);
    } else {
        volume_.set(0.0f);
    }
}

// Blends the fading platter into buffers that already hold normal playback, so it must run after
// that has been rendered. The counter carries the fade across blocks.
void Deck::mix_release_tail(float* left, float* right, std::size_t n) noexcept {
    if (!tail_.active || !stream_) return;
    const std::uint32_t length = std::max<std::uint32_t>(xfade_len_, 1);
    const double quarter = std::numbers::pi / 2.0 / static_cast<double>(length);
    const double r = static_cast<double>(stream_->source_rate) / rate_f_;
    if (stream_->stems == 0) frame_gains_.fill(1.0f);
    bool missed = false;
    // Frames after the fade's end stay untouched: with length 480, counter 400 and n = 256, only
    // 80 frames are mixed.
    const std::size_t count =
        std::min<std::size_t>(n, tail_.counter < length ? length - tail_.counter : 0);
    for (std::size_t k = 0; k < count; ++k) {
        const StereoFrame f = cache_read(tail_cache_, tail_.position, tail_.velocity, missed);
        const double v = std::fabs(tail_.velocity) / r;
        const double s = std::sin(static_cast<double>(tail_.counter) * quarter);
        const float s2 = static_cast<float>(s * s);
        const float g = (1.0f - s2) * static_cast<float>(smooth_level(v)) * gain_;
        left[k] = left[k] * s2 + f.left * g;
        right[k] = right[k] * s2 + f.right * g;
        ++tail_.counter;
        tail_.position += tail_.velocity;
    }
    if (tail_.counter >= length) tail_.active = false;
    if (missed) ++dropouts_;
}

}  // namespace ks_dj::deck
