/*
 * Walks a phase machine one frame at a time. The beat clock and the trigger decide the phase, the
 * phase decides whether the frame is stored in the slice or the slice is read back, and two ramped
 * gains mix the result over the input in place. The beat helpers turn choices into beats, from
 * which process derives lengths in frames. Phase, play position and gains are members, so a repeat
 * carries on across block borders.
 */
#include "devices/repeat.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ks_devices::repeat {

namespace {

// Lower bound in frames, both for a new slice and for one halved by the variation.
constexpr std::size_t MIN_SLICE = 64;
constexpr double EDGE_FADE = 96.0;  // samples faded in and out at the slice's ends

}  // namespace

double grid_beats(std::size_t choice, double b) noexcept {
    // Entry 0 only holds the place of the whole bar, which depends on b; a choice past the table
    // takes the last entry.
    constexpr double GRID[] = {0, 2, 1, 0.5, 0.25, 0.125, 0.0625, 1.0 / 3.0, 1.0 / 6.0};
    choice = std::min(choice, std::size(GRID) - 1);
    return choice == 0 ? b : GRID[choice];
}

double interval_beats(std::size_t choice, double b) noexcept {
    switch (std::min<std::size_t>(choice, 4)) {
        case 0:
            return 1.0;
        case 1:
            return 2.0;
        case 2:
            return b;
        case 3:
            return 2.0 * b;
        default:
            return 4.0 * b;
    }
}

double length_beats(std::size_t choice, double b) noexcept {
    constexpr double LENGTH[] = {0.25, 0.5, 1, 2, 1, 2};
    if (choice < std::size(LENGTH)) return LENGTH[choice];
    return choice == 6 ? b : 2.0 * b;
}

// window_end_ starts at minus infinity so that no position lies inside a window before an interval
// has been drawn.
Repeat::Repeat(SharedParams params, float sample_rate)
    : Device(std::move(params)),
      ring_size_(dsp::to_count(6.0 * sample_rate) + 1),
      window_end_(-std::numeric_limits<double>::infinity()),
      rate_(sample_rate) {
    for (auto& ring : rings_) ring = std::make_unique<float[]>(ring_size_);
    for (auto& slice : slice_) slice = std::make_unique<float[]>(ring_size_);
}

void Repeat::set_filter(uint64_t n, float filter) noexcept {
    const float f = std::fabs(filter);
    if (f < 0.01f) {
        for (dsp::Biquad& b : filters_) {
            b.set_unity();
            b.clear();
        }
        return;
    }
    // The filter closes over the passes: at filter -1, n = 0 gives amount 1/6 and a low-pass at
    // 15120, and from n = 5 on the amount stays at 1, which gives 720.
    const float amount = std::min(static_cast<float>(n + 1) * f / 6.0f, 1.0f);
    for (dsp::Biquad& b : filters_) {
        if (filter < 0.0f)
            b.set(dsp::BiquadKind::LowPass, 0.0f, 18000.0f * (1.0f - 0.96f * amount), 0.9f, rate_);
        else
            b.set(dsp::BiquadKind::HighPass, 0.0f, 20.0f + 4000.0f * amount, 0.9f, rate_);
    }
}

void Repeat::process(std::span<float> left, std::span<float> right,
                     const ks_plugins::Transport& t) noexcept {
    std::array<float, PARAM_COUNT> p{};
    read_params(*params_, p);
    const std::size_t frames = std::min(left.size(), right.size());

    double tempo, rate, start;
    // Without a running transport the device counts its own beats at 120 BPM, 2 per second.
    // free_beat_ moves on by the whole block after start is taken, so the next block joins without
    // a gap.
    if (t.playing && t.tempo > 0.0) {
        tempo = t.tempo;
        rate = t.sample_rate > 1.0 ? t.sample_rate : 1.0;
        start = t.beat;
    } else {
        tempo = 120.0;
        rate = rate_;
        start = free_beat_;
        free_beat_ += static_cast<double>(frames) * 2.0 / rate_;
    }
    const double bar = t.beats_per_bar < 2 ? 1.0 : static_cast<double>(t.beats_per_bar);

    const bool auto_mode = choice_index(p[MODE]) == 1;
    const bool held = p[REPEAT] >= 0.5f;
    const double grid = grid_beats(choice_index(p[GRID]), bar);
    const double interval = interval_beats(choice_index(p[INTERVAL]), bar);
    const double length = length_beats(choice_index(p[LENGTH]), bar);
    const double slice_frames = rate * 60.0 / std::max(tempo, 1.0) * grid;
    // One beat at 120 BPM and 48 kHz is 24000 frames. The upper bound keeps index slice_length_
    // inside the slice buffers.
    const uint64_t slice_length = std::min<uint64_t>(
        std::max<uint64_t>(dsp::to_count(slice_frames), MIN_SLICE), ring_size_ - 1);
    const double offset = p[OFFSET] * 0.25;
    const double chance = p[CHANCE];
    const double pitch_ratio = std::exp2(static_cast<double>(p[PITCH]) / 12.0);
    const float keep = 1.0f - p[DECAY];
    const double variation = p[VARIATION];
    const float filter = p[FILTER];
    const std::size_t reverse = choice_index(p[REVERSE]);
    const std::size_t output = choice_index(p[OUTPUT]);
    const float ramp_step = 1.0f / (0.004f * rate_);
    const float wet_level = p[MIX] * std::pow(10.0f, p[VOLUME] / 20.0f);
    const double per_frame = tempo / 60.0 / rate;
    // One frame's share of a grid cell, so the boundary test below holds for about one frame per
    // cell.
    const double boundary_width = 1.0 / slice_frames;

    float* io[2] = {left.data(), right.data()};
    for (std::size_t i = 0; i < frames; ++i) {
        const double position = start + static_cast<double>(i) * per_frame;
        const float in[2] = {dsp::finite_or_zero(left[i]), dsp::finite_or_zero(right[i])};

        // Trigger.
        bool triggered = held;
        if (auto_mode) {
            const int64_t k = dsp::floor_to_int((position - offset) / interval);
            // Each interval is drawn once, and only within one grid length of its start; a failed
            // draw also sets last_interval_, so it isn't tried again on the next frame. With
            // interval 4, offset 0 and grid 0.5, position 8.2 gives k = 2 and is drawn, while 8.7
            // would be too late.
            if (k != last_interval_ &&
                position - offset - static_cast<double>(k) * interval < grid) {
                last_interval_ = k;
                if (dsp::step_chance(k, CHANCE_SALT) < chance)
                    window_end_ = static_cast<double>(k) * interval + offset + length;
            }
            // The lower bound matters when the position jumps back before the window. In this mode
            // the hand trigger has no effect.
            triggered = window_end_ - length <= position && position < window_end_;
        }

        // Recording.
        if (++write_ == ring_size_) write_ = 0;
        rings_[0][write_] = in[0];
        rings_[1][write_] = in[1];

        const double g = position / grid - std::floor(position / grid);
        const bool boundary = g < boundary_width;

        if (!triggered) {
            phase_ = Phase::Idle;
        } else {
            switch (phase_) {
                case Phase::Idle:
                case Phase::Armed:
                    if (boundary) {
                        phase_ = Phase::Capturing;
                        // The length is frozen here, so later changes of grid or tempo leave the
                        // running repeat alone.
                        slice_length_ = slice_length;
                        captured_ = 0;
                        slice_[0][0] = in[0];
                        slice_[1][0] = in[1];
                    } else {
                        phase_ = Phase::Armed;
                    }
                    break;
                case Phase::Capturing:
                    ++captured_;
                    slice_[0][captured_] = in[0];
                    slice_[1][captured_] = in[1];
                    // Frames 0 to slice_length_ inclusive are stored, one more than the length,
                    // which gives the interpolation a neighbour at the end. The first pass starts
                    // on this same frame, exactly one slice length after the boundary.
                    if (captured_ >= slice_length_) {
                        phase_ = Phase::Repeating;
                        count_ = 0;
                        gain_ = 1.0f;
                        play_rate_ = 1.0;
                        play_ = 0.0;
                        set_filter(0, filter);
                    }
                    break;
                case Phase::Repeating:
                    play_ += play_rate_;
                    if (play_ >= static_cast<double>(slice_length_)) {
                        const auto old_length = static_cast<double>(slice_length_);
                        ++count_;
                        if (variation > 0.0 && dsp::step_chance(static_cast<int64_t>(count_),
                                                                VARIATION_SALT) < 0.5 * variation)
                            slice_length_ = std::max<uint64_t>(slice_length_ / 2, MIN_SLICE);
                        // The ratio compounds: at -12 semitones the passes run at 1, 0.5, 0.25 and
                        // so on. The floor keeps the play position moving.
                        play_rate_ = std::max(play_rate_ * pitch_ratio, 0.05);
                        // The old length is subtracted because that is what play_ ran past: at
                        // 1000.5 with a slice halved from 1000 to 500, it goes on at 0.5.
                        play_ -= old_length;
                        gain_ *= keep;
                        set_filter(count_, filter);
                    }
                    break;
            }
        }

        const bool sounding = phase_ == Phase::Repeating;
        float repeat_sample[2] = {0.0f, 0.0f};
        if (sounding) {
            const auto s = static_cast<double>(slice_length_);
            // Mode 2 alternates, beginning with a forward pass at count 0.
            const bool reversed = reverse == 1 || (reverse == 2 && (count_ & 1u) != 0);
            const double q = reversed ? std::max(s - 1.0 - play_, 0.0) : play_;
            const auto at = std::min(static_cast<uint64_t>(q), slice_length_);
            const auto next = std::min<uint64_t>(at + 1, slice_length_);
            const auto f = static_cast<float>(q - static_cast<double>(at));
            // Fades towards both ends hide the seam between passes: q = 48 gives 0.5. A slice of
            // 64 frames peaks at 32 / 96, a third of full level.
            const auto edge =
                static_cast<float>(std::clamp(std::min(q, s - q) / EDGE_FADE, 0.0, 1.0));
            for (std::size_t c = 0; c < 2; ++c) {
                const float a = slice_[c][at];
                const float b = slice_[c][next];
                repeat_sample[c] = filters_[c].process((a + (b - a) * f) * edge) * gain_;
            }
        }

        const float wet_target = sounding ? 1.0f : 0.0f;
        // Output 0 keeps the dry signal, 1 mutes it while the slice repeats, 2 mutes it
        // throughout.
        const float dry_target = output == 2 || (output == 1 && sounding) ? 0.0f : 1.0f;
        // A full change of either gain takes 4 ms, 192 frames at 48 kHz.
        wet_ += std::clamp(wet_target - wet_, -ramp_step, ramp_step);
        dry_ += std::clamp(dry_target - dry_, -ramp_step, ramp_step);

        for (std::size_t c = 0; c < 2; ++c)
            io[c][i] = in[c] * dry_ + repeat_sample[c] * wet_ * wet_level;
    }
    params_->set_status(0, phase_ == Phase::Repeating ? 1.0f : 0.0f);
}

}  // namespace ks_devices::repeat
