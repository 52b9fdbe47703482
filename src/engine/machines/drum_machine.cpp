/*
 * Plays ten sample channels from a step pattern and from live notes, adding the result to the
 * output. render() walks the block frame by frame: it first fires the events and pattern steps due
 * at that frame through trigger(), then mixes the voices. Each channel has two voices, the newest
 * hit and the previous one fading out. Level, pan, pitch and decay of a channel are read from the
 * shared cells when a hit starts, so later changes leave a sounding hit as it is.
 */
#include "engine/machines/drum_machine.hpp"

#include <algorithm>
#include <cmath>

#include "engine/machines/kits.hpp"

namespace ks_engine::machines {

namespace {

// NaN would pass through std::clamp and spoil the mix, so it gives the fallback.
float clamp_finite(float v, float lo, float hi, float fallback) {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

void fade_out(DrumVoice& v, double rate) {
    // A 3 ms linear fade, 144 frames at 48 kHz. One already under way is left alone, so its slope
    // doesn't change.
    if (v.sample && v.fade_step == 0.0f) v.fade_step = static_cast<float>(1.0 / (0.003 * rate));
}

}  // namespace

float velocity_gain(std::uint8_t velocity_class) noexcept {
    switch (velocity_class) {
        case 1: return 0.42f;
        case 2: return 0.7f;
        case 3: return 1.0f;
        default: return 0.0f;
    }
}

std::uint8_t velocity_class(std::uint8_t velocity) noexcept {
    // Velocities up to 50 give class 1, 51 to 100 class 2, higher ones 3; velocity 64 thus plays
    // at 0.7.
    return velocity < 51 ? 1 : velocity > 100 ? 3 : 2;
}

DrumMachine::DrumMachine(MachinesShared& shared) noexcept
    : shared_(&shared), clock_(shared, ClockCells::drums()) {}

void DrumMachine::prepare() noexcept {
    for (auto& channel : voices_)
        for (auto& v : channel) v = DrumVoice{};
}

// Hands back the old sample, or the new one if the channel is out of range, so the caller decides
// where it is freed. Sounding voices hold their own reference and play on.
SharedSample DrumMachine::set_sample(std::size_t channel, SharedSample sample) noexcept {
    if (channel >= DRUM_CHANNELS) return sample;
    std::swap(samples_[channel], sample);
    return sample;
}

std::unique_ptr<DrumPattern> DrumMachine::set_pattern(std::size_t index,
                                                      std::unique_ptr<DrumPattern> pattern) noexcept {
    if (index >= PATTERN_SLOTS) return pattern;
    clock_.pattern_changed(index);
    std::swap(patterns_[index], pattern);
    return pattern;
}

void DrumMachine::trigger(std::size_t channel, std::uint8_t vclass, double rate) noexcept {
    // Written as !(rate > 0.0) so that NaN is refused too.
    if (channel >= DRUM_CHANNELS || !(rate > 0.0) || !samples_[channel]) return;
    const std::size_t base = cell::DRUMS + cell::DRUM_CHANNEL_CELLS * channel;
    // Either hat cuts the other short, like the two sounds of one instrument.
    if (channel == drums::HAT_CLOSED || channel == drums::HAT_OPEN) {
        const std::size_t other = channel == drums::HAT_CLOSED ? drums::HAT_OPEN : drums::HAT_CLOSED;
        for (auto& v : voices_[other]) fade_out(v, rate);
    }
    const float level = clamp_finite(shared_->f32(base + cell::CH_LEVEL), 0.0f, 1.0f, 0.0f);
    const float pan = clamp_finite(shared_->f32(base + cell::CH_PAN), -1.0f, 1.0f, 0.0f);
    const float pitch = clamp_finite(shared_->f32(base + cell::CH_PITCH), -24.0f, 24.0f, 0.0f);
    const float decay = clamp_finite(shared_->f32(base + cell::CH_DECAY), 0.0f, 1.0f, 1.0f);
    // Level 0.5 with class 2 gives 0.25 x 0.7 = 0.175.
    const float gain = level * level * velocity_gain(vclass);

    auto& slots = voices_[channel];
    // The sounding hit fades out in the second place; an older one there goes.
    slots[1] = std::move(slots[0]);
    fade_out(slots[1], rate);
    DrumVoice& v = slots[0];
    v = DrumVoice{};
    v.sample = samples_[channel];
    // Pan only lowers the far side: 0.5 gives left 0.5 and right 1, and the centre leaves both at
    // full gain.
    v.gain_left = gain * std::min(1.0f, 1.0f - pan);
    v.gain_right = gain * std::min(1.0f, 1.0f + pan);
    // Sample frames per output frame: an octave up on a 44100 Hz sample at 48000 Hz gives 2 x
    // 0.91875 = 1.8375.
    v.step = std::exp2(static_cast<double>(pitch) / 12.0) * static_cast<double>(v.sample->rate) / rate;
    // The time constant is 20 ms at 0, 200 ms at 0.5 and nears 2 s towards the top; from 0.99 up
    // the sample isn't damped.
    v.decay = decay >= 0.99f ? 1.0f
                             : static_cast<float>(std::exp(
                                   -1.0 / (rate * 0.02 * std::pow(100.0, static_cast<double>(decay)))));
    shared_->add_u32(base + cell::CH_HITS, 1);
}

void DrumMachine::render(const MachineClock& clock, std::span<const MachineEvent> events,
                         double rate, float* left, float* right, std::size_t frames) noexcept {
    const InputFilter filter = input_filter(shared_->f32(cell::DRUM_INPUT),
                                            shared_->f32(cell::DRUM_INPUT_CHANNEL));
    const float level = clamp_finite(shared_->f32(cell::DRUM_LEVEL), 0.0f, 1.0f, 0.0f);
    const float out_gain = level * level;
    // Called before the early return below, so the clock follows silent blocks too.
    const bool running =
        clock_.begin_block(patterns_, clock.running, clock.jumped, clock.position);

    bool any_solo = false;
    std::array<bool, DRUM_CHANNELS> solo{}, mute{};
    for (std::size_t c = 0; c < DRUM_CHANNELS; ++c) {
        const std::size_t base = cell::DRUMS + cell::DRUM_CHANNEL_CELLS * c;
        solo[c] = on(shared_->f32(base + cell::CH_SOLO));
        mute[c] = on(shared_->f32(base + cell::CH_MUTE));
        any_solo = any_solo || solo[c];
    }

    // Nothing sounds, nothing can start: nothing to add.
    bool any_voice = false;
    for (const auto& channel : voices_)
        for (const auto& v : channel) any_voice = any_voice || static_cast<bool>(v.sample);
    if (!any_voice && !running && events.empty()) return;

    std::size_t next_event = 0;
    for (std::size_t j = 0; j < frames; ++j) {
        // Events must come in order of offset: one placed behind a later event waits for it.
        for (; next_event < events.size() && events[next_event].offset <= j; ++next_event) {
            const MachineEvent& e = events[next_event];
            if (e.velocity == 0 || !filter.passes(e.source, e.channel)) continue;
            if (e.note < 36 || e.note > 45) continue;
            // Notes 36 to 45 are channels 0 to 9. Mute and solo aren't looked at here; they act on
            // pattern hits only.
            trigger(e.note - 36u, velocity_class(e.velocity), rate);
        }
        if (running) {
            // Computed from the block's start, not summed, so rounding doesn't build up.
            const double b = clock.position + static_cast<double>(j) * clock.beats_per_frame;
            clock_.due(patterns_, b,
                       [&](const DrumPattern* p, std::uint32_t k, double, std::uint32_t) {
                           if (p == nullptr) return;
                           for (std::size_t c = 0; c < DRUM_CHANNELS; ++c) {
                               const std::uint8_t hit = p->rows[c][k];
                               if (hit == 0) continue;
                               // Mute wins over solo; with any solo on, channels without one don't
                               // play their pattern hits.
                               const bool plays = any_solo ? solo[c] && !mute[c] : !mute[c];
                               if (plays) trigger(c, hit, rate);
                           }
                       });
        }
        float sum_l = 0.0f, sum_r = 0.0f;
        for (auto& channel : voices_)
            for (auto& v : channel) {
                if (!v.sample) continue;
                const std::size_t n = v.sample->frames();
                const double p = v.position;
                if (p >= 0.0 && p < static_cast<double>(n)) {
                    // Linear interpolation on interleaved left and right values: position 2.25
                    // takes 0.75 of frame 2 and 0.25 of frame 3. Past the last frame it runs
                    // towards 0.
                    const auto m = static_cast<std::size_t>(p);
                    const float t = static_cast<float>(p - static_cast<double>(m));
                    const float* s = v.sample->samples.data();
                    const float l1 = m + 1 < n ? s[2 * m + 2] : 0.0f;
                    const float r1 = m + 1 < n ? s[2 * m + 3] : 0.0f;
                    const float vl = s[2 * m] + (l1 - s[2 * m]) * t;
                    const float vr = s[2 * m + 1] + (r1 - s[2 * m + 1]) * t;
                    const float g = v.envelope * v.fade;
                    sum_l += v.gain_left * vl * g;
                    sum_r += v.gain_right * vr * g;
                }
                v.position += v.step;
                // Once this falls below 1e-4, about -80 dB, the voice ends.
                v.envelope *= v.decay;
                if (v.fade_step > 0.0f) v.fade = std::max(v.fade - v.fade_step, 0.0f);
                // (a fade that has run its steps ends, whatever rounding left)
                if (v.envelope < 1e-4f || v.position >= static_cast<double>(n) ||
                    v.fade <= 0.5f * v.fade_step)
                    v.sample.reset();  // never the last reference
            }
        left[j] += out_gain * sum_l;
        right[j] += out_gain * sum_r;
    }
}

}  // namespace ks_engine::machines
