#include "engine/machines/looper.hpp"

#include <algorithm>
#include <cmath>

#include "engine/machines/sample.hpp"

namespace ks_engine::machines::looper {

namespace {

float clamp01(float v) {
    return v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
}

double fraction(double x) {
    const double f = x - std::floor(x);
    return f >= 1.0 ? 0.0 : f;
}

}  // namespace

void Looper::prepare(double rate) noexcept {
    rate_ = rate > 0.0 ? rate : 48000.0;
    for (auto& c : columns_) {
        c.coefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.005 * rate_)));
        c.prev_playing = false;
        c.fade_out = 0.0f;
    }
}

SharedSample Looper::set_clip(std::size_t slot, SharedSample audio, double beats, double offset,
                              float gain, bool reverse, bool one_shot) noexcept {
    if (slot >= SLOTS) return audio;
    Clip& c = clips_[slot];
    std::swap(c.audio, audio);
    set_params(slot, beats, offset, gain, reverse, one_shot);
    return audio;
}

void Looper::set_params(std::size_t slot, double beats, double offset, float gain, bool reverse,
                        bool one_shot) noexcept {
    if (slot >= SLOTS) return;
    Clip& c = clips_[slot];
    c.beats = beats;
    c.offset = offset;
    c.gain = gain;
    c.reverse = reverse;
    c.one_shot = one_shot;
}

void Looper::launch(std::size_t slot, MachinesShared& shared) noexcept {
    if (slot >= SLOTS) return;
    const std::size_t column = slot % COLUMNS;
    columns_[column].pending = Pending::Launch;
    columns_[column].pending_page = slot / COLUMNS;
    shared.set_i32(cell::LOOP_PENDING + column, static_cast<std::int32_t>(slot / COLUMNS));
}

void Looper::stop(std::size_t column, MachinesShared& shared) noexcept {
    if (column >= COLUMNS) return;
    Column& c = columns_[column];
    if (!c.playing && c.pending == Pending::None) return;
    c.pending = Pending::Stop;
    shared.set_i32(cell::LOOP_PENDING + column, -2);
}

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
        const bool legato = on(shared.f32(cell::LOOP_LEGATO)) && was_playing;
        c.playing = true;
        c.page = c.pending_page;
        c.start = legato ? old_start : b;
    }
    c.fade_in = 0.0f;
    shared.set_i32(cell::LOOP_PAGE + ci, c.playing ? static_cast<std::int32_t>(c.page) : -1);
}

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
        const float level = clamp01(shared.f32(cell::LOOP_LEVEL + c));
        if (muted || !running || (any_solo && !soloed))
            target[c] = 0.0f;
        else
            target[c] = level * level * master * master;
    }
    const float fade_step = static_cast<float>(1.0 / (0.004 * rate_));

    const auto read = [&](std::size_t slot, double start, double R, float& l, float& r) {
        const Clip& clip = clips_[slot];
        const double phase = fraction((R - start + clip.offset) / clip.beats);
        if (!clip.audio || clip.audio->frames() == 0) return phase;
        const double at = clip.reverse ? 1.0 - phase : phase;
        const sample::Frame f = sample::sample_at(
            clip.audio->samples, at * static_cast<double>(clip.audio->frames()));
        l = f.left * clip.gain;
        r = f.right * clip.gain;
        return phase;
    };

    for (std::size_t i = 0; i < frames; ++i) {
        const double R = block_beat + static_cast<double>(i) * bpf;
        for (std::size_t ci = 0; ci < COLUMNS; ++ci) {
            Column& c = columns_[ci];
            if (running && c.pending != Pending::None) {
                // Taken on the frame that reaches the grid beat: the last
                // grid beat at or before this frame lies after the frame
                // before (within a hair of rounding).
                bool now = !quantized;
                if (quantized) {
                    const double eps = 1e-9;
                    const double S = g * std::floor((R + eps) / g);
                    now = S > R - bpf + eps || (i == 0 && std::fabs(R - S) <= 1e-6);
                }
                if (now) take(ci, R, shared);
            }
            if (c.playing && clips_[c.page * COLUMNS + ci].one_shot &&
                R - c.start >= clips_[c.page * COLUMNS + ci].beats)
                stop_now(ci, R, shared);
            c.gain += (target[ci] - c.gain) * c.coefficient;
            const std::size_t slot = c.page * COLUMNS + ci;
            if (c.gain < 1e-6f && !c.prev_playing) {
                if (c.playing)
                    c.phase = static_cast<float>(
                        fraction((R - c.start + clips_[slot].offset) / clips_[slot].beats));
                continue;
            }
            float l = 0.0f, r = 0.0f;
            if (c.playing) {
                float cl = 0.0f, cr = 0.0f;
                c.phase = static_cast<float>(read(slot, c.start, R, cl, cr));
                l += cl * c.fade_in;
                r += cr * c.fade_in;
            }
            if (c.prev_playing) {
                float pl = 0.0f, pr = 0.0f;
                read(c.prev_page * COLUMNS + ci, c.prev_start, R, pl, pr);
                l += pl * c.fade_out;
                r += pr * c.fade_out;
            }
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
    }
    if (running) beat_ = block_beat + static_cast<double>(frames) * bpf;
    for (std::size_t ci = 0; ci < COLUMNS; ++ci) {
        const float p = columns_[ci].playing ? columns_[ci].phase : 0.0f;
        if (std::isfinite(p)) shared.set_f32(cell::LOOP_PHASE + ci, p);
    }
}

}  // namespace ks_engine::machines::looper
