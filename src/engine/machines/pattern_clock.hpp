#pragma once
// The pattern clock of a machine: which step of which of its 40 patterns is
// due at each frame, with swing, follow-on chains and a fresh start at every
// transport start or jump. Its cells in the shared block: on, requested
// pattern, and (written here) playing step, playing pattern and follow-on
// report. Audio thread only; no allocation.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/machines/patterns.hpp"
#include "engine/machines/shared.hpp"

namespace ks_engine::machines {

struct ClockCells {
    std::size_t on;
    std::size_t pattern;
    std::size_t step;
    std::size_t playing;
    std::size_t follow;

    static constexpr ClockCells drums() noexcept {
        return {cell::DRUM_ON, cell::DRUM_PATTERN, cell::DRUM_STEP, cell::DRUM_PLAYING,
                cell::DRUM_FOLLOW};
    }
    static constexpr ClockCells note(std::size_t machine) noexcept {
        const std::size_t b = cell::note_block(machine);
        return {b + cell::ON, b + cell::PATTERN, b + cell::STEP, b + cell::PLAYING,
                b + cell::FOLLOW};
    }
};

// Beats within which a frame counts as reaching a step time: far below a
// frame at any rate, far above the rounding of summed beat positions.
inline constexpr double BEAT_ROUNDING = 1e-9;

// The most steps one frame plays; past that the clock finds its place anew.
inline constexpr std::size_t MAX_STEPS_A_FRAME = 8;

template <typename Pattern>
class PatternClock {
  public:
    using Slots = std::array<std::unique_ptr<Pattern>, PATTERN_SLOTS>;

    PatternClock(MachinesShared& shared, ClockCells cells) noexcept
        : shared_(&shared), cells_(cells) {}

    // Once a block, before its frames: whether the patterns play.
    bool begin_block(const Slots& slots, bool transport, bool jumped, double beat) noexcept {
        running_ = transport && on(shared_->f32(cells_.on));
        if (!running_) {
            if (ran_) shared_->set_i32(cells_.step, -1);
            current_ = requested();
            last_seen_ = current_;
            chain_ = false;
            passes_ = 0;
            shared_->set_i32(cells_.playing, current_);
            resync_ = false;
        } else if (jumped || !ran_) {
            locate(slots, beat, true);
            resync_ = false;
        } else if (resync_) {
            locate(slots, beat, false);
            resync_ = false;
        }
        ran_ = running_;
        return running_;
    }

    // The pattern in `index` changed: the next step is found again from the
    // present pass start at the next block.
    void pattern_changed(std::size_t index) noexcept {
        if (static_cast<int>(index) == current_) resync_ = true;
    }

    // Per frame at beat `b`, while running: play(pattern, step, step start
    // beat) for each step due, at most MAX_STEPS_A_FRAME; returns how many.
    template <typename Play>
    std::size_t due(const Slots& slots, double b, Play&& play) noexcept {
        if (!running_) return 0;
        std::size_t played = 0;
        for (std::size_t round = 0; round <= MAX_STEPS_A_FRAME; ++round) {
            PatternTiming t = timing(slots[static_cast<std::size_t>(current_)].get());
            if (next_ >= t.length) {
                end_pass(slots, t);
                t = timing(slots[static_cast<std::size_t>(current_)].get());
            }
            const double start = t0_ + t.step_offset(next_);
            // A hair of rounding in the frame's beat never makes a step late.
            if (b < start - BEAT_ROUNDING) break;
            if (played == MAX_STEPS_A_FRAME) {
                locate(slots, b, true);
                break;
            }
            const std::uint32_t k = next_++;
            shared_->set_i32(cells_.step, static_cast<std::int32_t>(k));
            play(slots[static_cast<std::size_t>(current_)].get(), k, start,
                 t.per_beat);
            ++played;
        }
        return played;
    }

    bool running() const noexcept { return running_; }
    int current() const noexcept { return current_; }
    double pass_start() const noexcept { return t0_; }
    std::uint32_t next_step() const noexcept { return next_; }

  private:
    int requested() const noexcept {
        const float v = shared_->f32(cells_.pattern);
        if (!(v >= 0.0f)) return 0;
        return static_cast<int>(std::min(v, static_cast<float>(PATTERN_SLOTS - 1)));
    }

    // The pass holding `b` and its first step not before `b` (with `whole`
    // the pass start is found from `b`, else kept).
    void locate(const Slots& slots, double b, bool whole) noexcept {
        const PatternTiming t = timing(slots[static_cast<std::size_t>(current_)].get());
        const double p = t.pass_beats();
        if (whole) {
            t0_ = std::floor(b / p) * p;
            for (int i = 0; i < 4 && b - t0_ < 0.0; ++i) t0_ -= p;
            for (int i = 0; i < 4 && b - t0_ >= p; ++i) t0_ += p;
        }
        next_ = t.length;
        for (std::uint32_t k = 0; k < t.length; ++k)
            if (t.step_offset(k) >= b - t0_ - 1e-9) {
                next_ = k;
                break;
            }
        if (next_ == t.length) {
            t0_ += p;
            next_ = 0;
        }
    }

    void switch_to(int pattern) noexcept {
        current_ = pattern;
        passes_ = 0;
        shared_->set_i32(cells_.playing, current_);
    }

    void end_pass(const Slots& slots, const PatternTiming& t) noexcept {
        (void)slots;
        t0_ += t.pass_beats();
        next_ = 0;
        ++passes_;
        const int r = requested();
        if (shared_->u32(cells_.follow) == 0) chain_ = false;
        if (r != last_seen_ && !(r == return_ && chain_)) {
            last_seen_ = r;
            if (current_ != r) switch_to(r);
            passes_ = 0;
        } else if (t.then >= 0 && passes_ >= t.repeats && t.then != current_) {
            if (t.then == r) {
                chain_ = false;
                switch_to(r);
            } else {
                return_ = r;
                chain_ = true;
                shared_->set_u32(cells_.follow, static_cast<std::uint32_t>(t.then) + 1);
                switch_to(t.then);
            }
        } else if (passes_ >= t.repeats) {
            passes_ = 0;
        }
    }

    MachinesShared* shared_;
    ClockCells cells_;
    int current_ = 0;
    int last_seen_ = 0;
    int return_ = 0;
    bool chain_ = false;
    double t0_ = 0.0;
    std::uint32_t next_ = 0;
    std::uint32_t passes_ = 0;
    bool ran_ = false;
    bool running_ = false;
    bool resync_ = false;
};

}  // namespace ks_engine::machines
