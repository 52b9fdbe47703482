/*
 * Records a take into buffers made once in the constructor, loops it, overdubs on it and undoes
 * overdubs, one block at a time. Each block reads the parameters, turns button changes into state
 * changes, runs a bounded share of any undo still under way, and then goes frame by frame through
 * input effect, recording or overdubbing, and playback. Undo rests on generation numbers: an
 * overdub tags the samples it saves with the present generation, an undo turns that generation
 * into a range, and a walk round the loop puts back the samples whose tag lies in a range.
 */
#include "devices/voice.hpp"

#include <algorithm>
#include <cmath>

namespace ks_devices::voice {

namespace {

constexpr std::size_t SYNC_FREE = 2;
// A target that is neither of these two puts the effect on both paths, because process switches
// each path off only for the other path's constant.
constexpr std::size_t TARGET_INPUT = 0;
constexpr std::size_t TARGET_LOOP = 1;

}  // namespace

VoiceDevice::VoiceDevice(SharedParams params, float sample_rate)
    : Device(std::move(params)),
      fx_input_(sample_rate),
      fx_loop_(sample_rate),
      capacity_(dsp::to_count(40.0 * sample_rate)),
      rate_(sample_rate),
      follower_attack_(dsp::one_pole_coef(0.001f, sample_rate)),
      follower_release_(dsp::one_pole_coef(0.3f, sample_rate)) {
    for (auto& b : loop_) b = std::make_unique<float[]>(capacity_);
    for (auto& b : undo_) b = std::make_unique<float[]>(capacity_);
    // make_unique zeroes the array, so no position counts as saved at first: 0 means "nothing
    // saved" and generation_ starts at 1.
    saved_ = std::make_unique<uint32_t[]>(capacity_);
    // For a capacity of 1,920,000 samples this gives 59 + 2 = 61 ranges, so an undo never has to
    // allocate on the audio path.
    range_room_ = restore_ranges(capacity_);
    ranges_ = std::make_unique<Passes[]>(range_room_);
    // A button already held when the device is made does not act.
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i] = read_param(*params_, REC_PLAY + i) >= 0.5f;
}

// Starts a fresh undo record in constant time. The old tags stay in saved_, but since they no
// longer equal generation_ the next overdub saves those positions anew.
void VoiceDevice::new_record() noexcept {
    // This test has to come before saved_count_ is cleared, as it asks whether the record being
    // closed had saved anything.
    if (saved_count_ > 0 && restore_active_) dropped_during_restore_ = true;
    ++generation_;
    saved_count_ = 0;
}

// Tells whether position k still holds sound of an undone pass. A tag of a pass that was kept
// falls between two ranges and gives false.
bool VoiceDevice::pending_restore(std::size_t k) const noexcept {
    const uint32_t g = saved_[k];
    if (!restore_active_ || g == 0 || range_count_ == 0) return false;
    if (g < range(0).low || g > range(range_count_ - 1).high) return false;
    // The ranges are in the order of their passes: the first whose end is
    // not before the pass holds it, if any does.
    std::size_t lo = 0, hi = range_count_ - 1;
    // With ranges 3 to 4 and 6 to 6, tag 5 moves lo to the second range, whose low of 6 is above
    // 5, so the sample stays as it is.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (range(mid).high < g)
            lo = mid + 1;
        else
            hi = mid;
    }
    return range(lo).low <= g;
}

void VoiceDevice::restore_at(std::size_t k) noexcept {
    loop_[0][k] = undo_[0][k];
    loop_[1][k] = undo_[1][k];
    // Clearing the tag makes the restore happen once: a later visit by the walk or by an overdub
    // finds nothing pending here.
    saved_[k] = 0;
}

// Walks up to `budget` positions round the loop for all the ranges together, and ends the job when
// the last range has gone its full way.
void VoiceDevice::run_restore(std::size_t budget) noexcept {
    if (!restore_active_ || range_count_ == 0 || loop_length_ == 0) {
        restore_active_ = false;
        range_count_ = 0;
        return;
    }
    // The newest range has the most of the walk left.
    const std::size_t n = std::min(budget, range(range_count_ - 1).left);
    // The stored position may lie outside the present loop, so it is checked before it serves as
    // an index.
    std::size_t k = restore_next_ < loop_length_ ? restore_next_ : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (pending_restore(k)) restore_at(k);
        if (++k == loop_length_) k = 0;
    }
    restore_next_ = k;
    walked_ += n;
    // All ranges share the one walk, so each is charged the same steps; the min keeps the unsigned
    // count from wrapping. With 10,000 and 40,000 left and a walk of 32,768, they become 0 and
    // 7,232, and the first range is retired below.
    for (std::size_t r = 0; r < range_count_; ++r) range(r).left -= std::min(range(r).left, n);
    while (range_count_ > 0 && range(0).left == 0) {
        first_range_ = (first_range_ + 1) % range_room_;
        --range_count_;
    }
    if (range_count_ == 0) restore_active_ = false;
}

// Fixes where the recording ends. A free take ends at once; a synced one ends after its chosen
// length, or at the whole number of units nearest to the press.
void VoiceDevice::set_end(double now, bool synced, double unit, double take) noexcept {
    has_end_ = true;
    if (!synced) {
        end_ = now;
    } else if (take > 0.0) {
        end_ = loop_start_beat_ + take;
    } else {
        const double units = std::round((now - loop_start_beat_) / unit);
        // At least one unit is kept. With start beat 8 and unit 4, a press at 17.5 gives 2.375,
        // rounds to 2 and ends at 16, already past; a press at 9 gives 0, is raised to 1 and
        // records on to 12.
        end_ = loop_start_beat_ + unit * std::max(1.0, std::isfinite(units) ? units : 1.0);
    }
}

void VoiceDevice::press_rec_play(double now, bool synced, double unit, double take) noexcept {
    switch (state_) {
        case LooperState::Empty:
        case LooperState::Stopped:
            if (state_ == LooperState::Stopped && loop_length_ > 0) {
                state_ = LooperState::Playing;
                break;
            }
            loop_length_ = 0;
            state_ = LooperState::Armed;
            // The small allowance lets a press a hair after a boundary still count for it: with
            // unit 4, beat 8.0000005 starts at 8, while 8.5 waits for 12.
            armed_start_ = synced ? std::ceil((now - 0.000001) / unit) * unit : now;
            break;
        case LooperState::Armed:
            state_ = LooperState::Empty;
            break;
        case LooperState::Recording:
            // The first press fixes the end, and later ones don't move it. A press here also
            // cancels an earlier Stop, so the take goes on into playback.
            if (!has_end_) set_end(now, synced, unit, take);
            stop_after_ = false;
            break;
        case LooperState::Playing:
            state_ = LooperState::Overdubbing;
            // Each entry into overdubbing is an undo pass of its own; leaving it keeps the record,
            // so the pass can still be undone during playback or after a stop.
            new_record();
            break;
        case LooperState::Overdubbing:
            state_ = LooperState::Playing;
            break;
    }
}

void VoiceDevice::press_stop(double now, bool synced, double unit, double take) noexcept {
    switch (state_) {
        case LooperState::Playing:
        case LooperState::Overdubbing:
            state_ = LooperState::Stopped;
            break;
        case LooperState::Recording:
            if (!has_end_) set_end(now, synced, unit, take);
            // The take isn't cut here: process finishes it at its end and then goes to Stopped
            // instead of Playing.
            stop_after_ = true;
            break;
        case LooperState::Armed:
            state_ = LooperState::Empty;
            break;
        default:
            break;
    }
}

void VoiceDevice::press_undo() noexcept {
    // With nothing saved since the last record began, the loop has no change to take back.
    if (saved_count_ == 0) return;
    const std::size_t walk = std::min(loop_length_, capacity_);
    if (restore_active_ && range_count_ > 0 && !dropped_during_restore_) {
        // The running job's newest range takes this pass too, and goes
        // round the loop again from where the walk is.
        Passes& newest = range(range_count_ - 1);
        // Widening the range is only right because no kept pass lies in between; otherwise that
        // pass would be undone too.
        newest.high = generation_;
        newest.left = walk;
    } else {
        // A pass kept since the running job began lies between its passes
        // and this one: this pass becomes a range of its own, and goes round
        // the loop once from where the walk is; the ranges before it finish
        // as they were going (where the walk has been, nothing of theirs is
        // left to put back), so that no block walks more than its share.
        if (!restore_active_) {
            range_count_ = 0;
            first_range_ = 0;
            restore_next_ = 0;
        } else if (range_count_ == range_room_) {
            // Not reached (a block takes one undo, and a range lives at
            // most a walk of the loop); kept safe all the same.
            run_restore(range(0).left);
        }
        // If 3 to 3 is still running, pass 5 was kept and pass 6 is undone, the ring now holds 3
        // to 3 and 6 to 6, and pass 5 stays in the loop.
        range(range_count_++) = {generation_, generation_, walk};
        restore_active_ = true;
        dropped_during_restore_ = false;
    }
    if (walk == 0) {
        restore_active_ = false;
        range_count_ = 0;
    }
    // An undo doesn't leave the overdubbing state, so what is overdubbed from here on needs a new
    // generation to be saved and undone separately.
    ++generation_;
    saved_count_ = 0;
}

void VoiceDevice::process(std::span<float> left, std::span<float> right,
                          const ks_plugins::Transport& t) noexcept {
    std::array<float, PARAM_COUNT> p{};
    read_params(*params_, p);
    const std::size_t frames = std::min(left.size(), right.size());
    walked_ = 0;

    // Settings.
    const bool synced = choice_index(p[SYNC]) != SYNC_FREE && t.playing && t.tempo > 0.0;
    const double bar = t.beats_per_bar == 0 ? 1.0 : static_cast<double>(t.beats_per_bar);
    const double unit = choice_index(p[SYNC]) == 1 ? 1.0 : bar;
    const std::size_t length_choice = choice_index(p[LENGTH]);
    // A take of 0 means an open length. Choices 1 to 4 give 1, 2, 4 and 8 bars, and higher ones
    // stay at 8; choice 3 with 4 beats per bar gives 16 beats.
    const double take =
        length_choice == 0
            ? 0.0
            : bar * static_cast<double>(1u << std::min<std::size_t>(length_choice - 1, 3));
    const double now = t.beat;
    const double per_frame = synced ? t.tempo / 60.0 / std::max(t.sample_rate, 1.0) : 0.0;

    // Button edges.
    bool cleared = false;
    for (std::size_t b = 0; b < buttons_.size(); ++b) {
        const bool on = p[REC_PLAY + b] >= 0.5f;
        // Both directions of a change count as a press, so a control that goes on and off again
        // acts twice.
        if (on == buttons_[b]) continue;
        buttons_[b] = on;
        switch (b) {
            case 0:
                press_rec_play(now, synced, unit, take);
                break;
            case 1:
                press_stop(now, synced, unit, take);
                break;
            case 2:
                press_undo();
                break;
            case 3:
                state_ = LooperState::Empty;
                loop_length_ = 0;
                // This comes before new_record, which would otherwise note a pass dropped during a
                // restore that no longer exists.
                restore_active_ = false;
                new_record();
                cleared = true;
                break;
        }
    }
    // Runs after the buttons, so an undo pressed in this block starts its walk at once. A loop of
    // 100,000 samples needs four blocks.
    if (!cleared) run_restore(RESTORE_PER_BLOCK);

    const float level = p[LOOP_LEVEL];
    const float feedback = p[FEEDBACK];
    const bool reverse = p[REVERSE] >= 0.5f;
    const bool half = p[HALF_SPEED] >= 0.5f;
    const float input = p[INPUT];
    const auto effect = static_cast<uint32_t>(choice_index(p[VOICE]));
    const float semitones = p[PITCH_ST];
    const float amount = p[AMOUNT];
    const std::size_t target = choice_index(p[EFFECT_ON]);
    fx_input_.set_mode(effect, amount);
    fx_loop_.set_mode(effect, amount);
    const bool fx_on_input = effect != OFF && target != TARGET_LOOP;
    const bool fx_on_loop = effect != OFF && target != TARGET_INPUT;
    const float ramp_step = 1.0f / (0.005f * rate_);

    // The play index of the loop at `beat`, before reversal.
    const auto play_index = [&](double beat) -> std::size_t {
        // A loop with a length in beats takes its place from the beat itself and so follows jumps:
        // start 8, length 4 and beat 13 give 1.25, thus a quarter of the way in. At half speed the
        // span is 8 beats and the same beat gives 0.625.
        std::size_t index;
        if (loop_beats_ > 0.0) {
            const double span = half ? 2.0 * loop_beats_ : loop_beats_;
            double f = (beat - loop_start_beat_) / span;
            f -= std::floor(f);
            if (!(f >= 0.0)) f = 0.0;
            index = dsp::to_count(f * static_cast<double>(loop_length_));
        } else {
            index = half ? counter_ / 2 : counter_;
        }
        // loop_length_ must be above zero here or the subtraction wraps; both callers test it
        // first.
        return std::min(index, loop_length_ - 1);
    };

    for (std::size_t i = 0; i < frames; ++i) {
        const double beat = now + static_cast<double>(i) * per_frame;
        float x[2] = {dsp::finite_or_zero(left[i]), dsp::finite_or_zero(right[i])};

        const float peak = std::max(std::fabs(x[0]), std::fabs(x[1]));
        follower_ += (peak - follower_) * (follower_ < peak ? follower_attack_ : follower_release_);

        if (fx_on_input) {
            x[0] = dsp::finite_or_zero(fx_input_.process(0, x[0], effect, semitones, amount));
            x[1] = dsp::finite_or_zero(fx_input_.process(1, x[1], effect, semitones, amount));
        }

        // Looper.
        if (state_ == LooperState::Armed && (!synced || beat >= armed_start_)) {
            state_ = LooperState::Recording;
            has_end_ = false;
            stop_after_ = false;
            loop_start_beat_ = synced ? armed_start_ : 0.0;
            loop_length_ = 0;
            // A restore still running belongs to the old loop and must not write into the new
            // take.
            restore_active_ = false;
            new_record();
        }
        if (state_ == LooperState::Recording) {
            // With an end set, only a synced take waits for it. Without one, free and open takes
            // run until a press, and a fixed take until its own length; a full buffer ends any of
            // them.
            const bool goes_on = has_end_
                                     ? synced && beat < end_
                                     : !synced || take == 0.0 || beat < loop_start_beat_ + take;
            if (goes_on && loop_length_ < capacity_) {
                loop_[0][loop_length_] = x[0];
                loop_[1][loop_length_] = x[1];
                ++loop_length_;
            } else {
                const double end = has_end_ ? end_ : loop_start_beat_ + take;
                loop_beats_ = synced && (has_end_ || take > 0.0) ? end - loop_start_beat_ : 0.0;
                if (loop_beats_ > 0.0) {
                    // A take cut behind the present beat keeps the end
                    // beat's length of audio, played at its own pitch.
                    const double wanted =
                        std::round(loop_beats_ * 60.0 / t.tempo * std::max(t.sample_rate, 1.0));
                    // At 120 beats per minute and 48,000 Hz, 8 beats are 192,000 frames; a take of
                    // 9.5 beats (228,000 frames) is cut to that.
                    if (wanted >= 1.0 && static_cast<double>(loop_length_) > wanted)
                        loop_length_ = static_cast<std::size_t>(wanted);
                }
                if (loop_length_ == 0) loop_beats_ = 0.0;
                counter_ = 0;
                // The state changes before `running` is worked out, so playback starts in this
                // very frame without a gap.
                state_ = stop_after_ ? LooperState::Stopped : LooperState::Playing;
            }
        }

        const bool running =
            (state_ == LooperState::Playing || state_ == LooperState::Overdubbing) &&
            loop_length_ > 0;
        std::size_t k = 0;
        if (loop_length_ > 0) {
            const std::size_t index = play_index(beat);
            k = reverse ? loop_length_ - 1 - index : index;
        }

        if (state_ == LooperState::Overdubbing && loop_length_ > 0) {
            // Must come before the save below, or the undo record would take the undone sound for
            // the original.
            if (pending_restore(k)) restore_at(k);
            // Only the first touch in a pass saves. Later laps of the same pass leave the copy
            // alone, so undo goes back to before the pass and not just one lap.
            if (saved_[k] != generation_) {
                undo_[0][k] = loop_[0][k];
                undo_[1][k] = loop_[1][k];
                saved_[k] = generation_;
                ++saved_count_;
            }
            for (std::size_t c = 0; c < 2; ++c)
                loop_[c][k] = dsp::finite_or_zero(loop_[c][k] * feedback + x[c]);
        }

        const float ramp_target = running ? level : 0.0f;
        // Level changes, starts and stops all go through this ramp; after a stop the loop is still
        // read until the ramp reaches zero, which avoids a click.
        ramp_ += std::clamp(ramp_target - ramp_, -ramp_step, ramp_step);

        float loop_sample[2] = {0.0f, 0.0f};
        if (loop_length_ > 0 && ramp_ > 0.0f) {
            loop_sample[0] = loop_[0][k];
            loop_sample[1] = loop_[1][k];
            if (fx_on_loop) {
                loop_sample[0] = fx_loop_.process(0, loop_sample[0], effect, semitones, amount);
                loop_sample[1] = fx_loop_.process(1, loop_sample[1], effect, semitones, amount);
            }
        }

        if (running && !synced) {
            // At half speed the counter covers twice the length and play_index halves it, so each
            // loop sample lasts two frames.
            const std::size_t wrap = half ? 2 * loop_length_ : loop_length_;
            if (++counter_ >= wrap) counter_ = 0;
        }

        left[i] = dsp::finite_or_zero(x[0] * input + loop_sample[0] * ramp_);
        right[i] = dsp::finite_or_zero(x[1] * input + loop_sample[1] * ramp_);
    }
    if (!std::isfinite(follower_)) follower_ = 0.0f;

    params_->set_status(0, static_cast<float>(static_cast<uint32_t>(state_)));
    params_->set_status(
        1, loop_length_ > 0 ? static_cast<float>(play_index(now)) / static_cast<float>(loop_length_)
                            : 0.0f);
    params_->set_status(2, static_cast<float>(loop_beats_));
    params_->set_status(3, follower_);
    params_->set_status(4, static_cast<float>(bar));
}

}  // namespace ks_devices::voice
