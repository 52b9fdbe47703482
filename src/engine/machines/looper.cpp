/*
 * Mixes eight clip columns into a stereo pair, adding to what the buffers already hold. launch and
 * stop only mark a column as pending; render lets take carry the mark out on a grid beat, or at
 * once while the transport stands still. On a change the old clip moves to the prev_ fields and
 * fades out while the new one fades in. Levels and switches are read from the shared cells, and
 * the pending page, the playing page and the phase are written back to them.
 */
#include "engine/machines/looper.hpp"

#include <algorithm>
#include <cmath>


namespace ks_engine::machines::looper {

namespace {

// The comparison is false for NaN, so a NaN level becomes 0 and can't get into a column's smoothed
// gain, where it would stay.
float clamp01(float v) {
    return v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
}

// For a tiny negative x such as -1e-20 the subtraction rounds to exactly 1.0; that case gives 0,
// so the result stays below 1.
double fraction(double x) {
    const double f = x - std::floor(x);
    return f >= 1.0 ? 0.0 : f;
}

}  // namespace

// Smoothing n times with coefficient k leaves (1 - k)^n of the distance to the target. The initial
// members (coefficient 0, 0 frames, keep 1) already fit this formula, so the cache is valid from
// the start.
double Looper::idle_keep(float coefficient, std::size_t frames) noexcept {
    if (coefficient != keep_coefficient_ || frames != keep_frames_) {
        keep_coefficient_ = coefficient;
        keep_frames_ = frames;
        keep_ = std::pow(1.0 - static_cast<double>(coefficient), static_cast<double>(frames));
    }
    return keep_;
}

void Looper::prepare(double rate) noexcept {
    rate_ = rate > 0.0 ? rate : 48000.0;
    for (auto& c : columns_) {
        // At 48000 Hz this is 1 - e^(-1/240), about 0.00416 a frame.
        c.coefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.005 * rate_)));
        // Drops a clip that was fading out; playing, page and start stay, so a playing column goes
        // on at the new rate.
        c.prev_playing = false;
        c.fade_out = 0.0f;
    }
}

SharedSample Looper::set_clip(std::size_t slot, SharedSample audio, double beats, double offset,
                              float gain, bool reverse, bool one_shot) noexcept {
    if (slot >= SLOTS) return audio;
    Clip& c = clips_[slot];
    // The swap hands the old clip's reference back to the caller, so it isn't released here.
    std::swap(c.audio, audio);
    set_params(slot, beats, offset, gain, reverse, one_shot);
    return audio;
}

void Looper::set_params(std::size_t slot, double beats, double offset, float gain, bool reverse,
                        bool one_shot) noexcept {
    if (slot >= SLOTS) return;
    Clip& c = clips_[slot];
    // render divides by beats, so it has to be above 0.
    c.beats = beats;
    c.offset = offset;
    c.gain = gain;
    c.reverse = reverse;
    c.one_shot = one_shot;
}

void Looper::launch(std::size_t slot, MachinesShared& shared) noexcept {
    if (slot >= SLOTS) return;
    const std::size_t column = slot % COLUMNS;
    // A column holds one pending mark, so a later launch or stop before the grid beat replaces
    // this one. Slot 19 is column 3 of page 2.
    columns_[column].pending = Pending::Launch;
    columns_[column].pending_page = slot / COLUMNS;
    shared.set_i32(cell::LOOP_PENDING + column, static_cast<std::int32_t>(slot / COLUMNS));
}

void Looper::stop(std::size_t column, MachinesShared& shared) noexcept {
    if (column >= COLUMNS) return;
    Column& c = columns_[column];
    if (!c.playing && c.pending == Pending::None) return;
    // Also replaces a launch that is still waiting, in which case a silent column stays silent.
    c.pending = Pending::Stop;
    // In this cell -2 means a stop is waiting, -1 nothing, and 0 to 3 the page to be launched.
    shared.set_i32(cell::LOOP_PENDING + column, -2);
}

// Carries out the pending mark at beat b. There is room for one outgoing clip, so a fade still
// under way gives way to the clip that played until now.
void Looper::take(std::size_t ci, double b, MachinesShared& shared) noexcept {
    Column& c = columns_[ci];
    const Pending what = c.pending;
    c.pending = Pending::None;
    shared.set_i32(cell::LOOP_PENDING + ci, -1);
    const bool was_playing = c.playing;
    const double old_start = c.start;
    if (was_playing) {
        c.prev_playing = true;
        c.prev_page = c.page;
        c.prev_start = c.start;
        c.fade_out = 1.0f;
    }
    if (what == Pending::Stop) {
        c.playing = false;
        c.start = b;
    } else {
        // Legato keeps the old start beat, so the new clip enters where it would be had it started
        // then: with a start at 4 and a launch at 10 it comes in 6 beats along.
        const bool legato = on(shared.f32(cell::LOOP_LEGATO)) && was_playing;
        c.playing = true;
        c.page = c.pending_page;
        c.start = legato ? old_start : b;
    }
    c.fade_in = 0.0f;
    shared.set_i32(cell::LOOP_PAGE + ci, c.playing ? static_cast<std::int32_t>(c.page) : -1);
}

// Ends a one-shot from within render. The column must be playing, since its clip becomes the
// outgoing one without a check. Unlike take it leaves the pending mark alone, so a waiting launch
// still comes.
void Looper::stop_now(std::size_t ci, double b, MachinesShared& shared) noexcept {
    Column& c = columns_[ci];
    c.prev_playing = true;
    c.prev_page = c.page;
    c.prev_start = c.start;
    c.fade_out = 1.0f;
    c.playing = false;
    c.start = b;
    shared.set_i32(cell::LOOP_PAGE + ci, -1);
}

void Looper::render(double block_beat, double bpf, bool running, MachinesShared& shared,
                    float* left, float* right, std::size_t frames) noexcept {
    const float quantize = shared.f32(cell::LOOP_QUANTUM);
    const bool quantized = quantize >= 0.2f;  // NaN: no grid
    const double g = quantized ? std::clamp(static_cast<double>(quantize), 0.25, 16.0) : 0.0;
    if (!running) {
        // beat_ is where the transport last ran to. With a grid of 4 and beat_ at 10 the change
        // counts as made at beat 8.
        const double b = quantized ? g * std::floor(beat_ / g) : beat_;
        for (std::size_t c = 0; c < COLUMNS; ++c)
            if (columns_[c].pending != Pending::None) take(c, b, shared);
    }
    const float master = clamp01(shared.f32(cell::LOOPER_LEVEL));
    bool any_solo = false;
    std::array<float, COLUMNS> target{};
    for (std::size_t c = 0; c < COLUMNS; ++c) any_solo = any_solo || on(shared.f32(cell::LOOP_SOLO + c));
    for (std::size_t c = 0; c < COLUMNS; ++c) {
        const bool muted = on(shared.f32(cell::LOOP_MUTE + c));
        const bool soloed = on(shared.f32(cell::LOOP_SOLO + c));
        // Level and master are squared below: 0.5 on both gives 0.25 x 0.25 = 0.0625.
        const float level = clamp01(shared.f32(cell::LOOP_LEVEL + c));
        // Mute wins over solo. A stopped transport only sets the target to 0, so the sound dies
        // away through the gain smoothing instead of being cut.
        if (muted || !running || (any_solo && !soloed))
            target[c] = 0.0f;
        else
            target[c] = level * level * master * master;
    }
    // At 48000 Hz a fade takes 192 frames, 1/192 each.
    const float fade_step = static_cast<float>(1.0 / (0.004 * rate_));

    // The phase of a clip started at `start` at beat R, 0..1.
    const auto phase_at = [&](std::size_t slot, double start, double R) {
        const Clip& clip = clips_[slot];
        // With 4 beats, start 8 and offset 1, beat 13 gives (13 - 8 + 1) / 4 = 1.5, so phase 0.5.
        return fraction((R - start + clip.offset) / clip.beats);
    };
    // Adds the clip's frame at `phase` times `weight` into l and r.
    const auto read = [&](std::size_t slot, double phase, float weight, float& l, float& r) {
        const Clip& clip = clips_[slot];
        if (!clip.audio || clip.audio->frames() == 0) return;
        // Linear between the two frames around the position; the last
        // frame leads back to the first (a loop).
        const std::size_t n = clip.audio->frames();
        // Reversed, phase 0 gives n itself. The clamp below then makes m the last frame and t 1,
        // which reads frame 0, where the loop leads.
        const double at = (clip.reverse ? 1.0 - phase : phase) * static_cast<double>(n);
        auto m = static_cast<std::size_t>(at);
        if (m >= n) m = n - 1;
        const std::size_t m1 = m + 1 < n ? m + 1 : 0;
        const float t = static_cast<float>(at - static_cast<double>(m));
        const float* x = clip.audio->samples.data();
        const float g = clip.gain * weight;
        l += (x[2 * m] + (x[2 * m1] - x[2 * m]) * t) * g;
        r += (x[2 * m + 1] + (x[2 * m1 + 1] - x[2 * m + 1]) * t) * g;
    };

    // Column by column: each column's frames depend only on itself. Within
    // a column the clips' phases advance by a step a frame and are found
    // anew whenever a clip starts or stops.
    for (std::size_t ci = 0; ci < COLUMNS; ++ci) {
        Column& c = columns_[ci];
        if (!c.playing && !c.prev_playing && c.pending == Pending::None) {
            // Nothing to play: only the gain moves on, all frames at once.
            const double keep = idle_keep(c.coefficient, frames);
            // Gives what the frame loop's smoothing would reach, apart from rounding, so a column
            // that starts later finds its gain where it should be.
            c.gain = static_cast<float>(target[ci] + (c.gain - target[ci]) * keep);
            continue;
        }
        double cur = 0.0, cur_step = 0.0, prev = 0.0, prev_step = 0.0;
        // The phases are found anew at the start of each block too, so rounding can't build up
        // over blocks and changed beats or offset values are heard from the next block on.
        bool fresh = true;
        for (std::size_t i = 0; i < frames; ++i) {
            const double R = block_beat + static_cast<double>(i) * bpf;
            if (running && c.pending != Pending::None) {
                // Taken on the frame that reaches the grid beat: the last
                // grid beat at or before this frame lies after the frame
                // before (within a hair of rounding).
                bool now = !quantized;
                if (quantized) {
                    const double eps = 1e-9;
                    const double S = g * std::floor((R + eps) / g);
                    // With a grid of 4 and 0.01 beats a frame, R = 8.003 gives S = 8, above 7.993,
                    // so the change is taken; at R = 8.015 the limit is 8.005 and it waits for
                    // beat 12. The second test takes a block that begins on the grid beat even
                    // when bpf is too small for the first.
                    now = S > R - bpf + eps || (i == 0 && std::fabs(R - S) <= 1e-6);
                }
                if (now) {
                    take(ci, R, shared);
                    fresh = true;
                }
            }
            std::size_t slot = c.page * COLUMNS + ci;
            // The length counts from the start beat and ignores the offset: a 4 beat clip with
            // offset 1 still plays 4 beats, wrapping round at its end.
            if (c.playing && clips_[slot].one_shot && R - c.start >= clips_[slot].beats) {
                stop_now(ci, R, shared);
                fresh = true;
            }
            if (fresh) {
                fresh = false;
                slot = c.page * COLUMNS + ci;
                if (c.playing) {
                    cur = phase_at(slot, c.start, R);
                    cur_step = bpf / clips_[slot].beats;
                }
                if (c.prev_playing) {
                    const std::size_t ps = c.prev_page * COLUMNS + ci;
                    prev = phase_at(ps, c.prev_start, R);
                    prev_step = bpf / clips_[ps].beats;
                }
            }
            c.gain += (target[ci] - c.gain) * c.coefficient;
            // A silent column skips the reading and also holds fade_in, so a new clip still fades
            // in once the gain rises. An outgoing clip keeps this branch going at any gain;
            // otherwise its fade would never end and the column never be idle.
            if (c.gain >= 1e-6f || c.prev_playing) {
                float l = 0.0f, r = 0.0f;
                if (c.playing) read(slot, cur, c.fade_in, l, r);
                if (c.prev_playing) read(c.prev_page * COLUMNS + ci, prev, c.fade_out, l, r);
                left[i] += l * c.gain;
                right[i] += r * c.gain;
                c.fade_in = std::min(1.0f, c.fade_in + fade_step);
                if (c.prev_playing) {
                    c.fade_out -= fade_step;
                    if (c.fade_out <= 0.0f) {
                        c.fade_out = 0.0f;
                        c.prev_playing = false;
                    }
                }
            }
            if (c.playing) {
                c.phase = static_cast<float>(cur);
                cur += cur_step;
                // One subtraction is enough as long as the clip is longer than one frame.
                if (cur >= 1.0) cur -= 1.0;
            }
            if (c.prev_playing) {
                prev += prev_step;
                if (prev >= 1.0) prev -= 1.0;
            }
        }
    }
    // Not moved while stopped, so changes made then refer to the beat where playing ended.
    if (running) beat_ = block_beat + static_cast<double>(frames) * bpf;
    for (std::size_t ci = 0; ci < COLUMNS; ++ci) {
        const float p = columns_[ci].playing ? columns_[ci].phase : 0.0f;
        if (std::isfinite(p)) shared.set_f32(cell::LOOP_PHASE + ci, p);
    }
}

}  // namespace ks_engine::machines::looper
