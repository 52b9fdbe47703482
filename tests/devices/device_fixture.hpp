#pragma once
// Helpers of the devices' tests: a device with parameters set by name and
// value, run over a signal in blocks with a transport that follows it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "devices/device.hpp"

namespace ks_test::devices {

inline constexpr std::size_t BEAT = 24000;  // frames of a beat at 120 BPM and 48 kHz

// The parameter number of `name` in the table of `kind`; fails the test
// when there is none.
inline std::size_t param_index(ks_devices::DeviceKind kind, std::string_view name) {
    const auto specs = ks_devices::param_specs(kind);
    for (std::size_t i = 0; i < specs.size(); ++i)
        if (specs[i].name == name) return i;
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

// Sets parameter `name` to `value` (in its unit, or a choice index).
inline void set(ks_devices::DeviceParams& params, std::string_view name, float value) {
    const std::size_t i = param_index(params.kind(), name);
    params.set_value(i, ks_devices::param_specs(params.kind())[i].normalize(value));
}

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(std::size_t frames = 0) : left(frames), right(frames) {}
    std::size_t size() const { return left.size(); }
};

// A running transport: `bpm` and `playing` as given, the beat advancing
// with the frames processed.
struct Clock {
    double rate = 48000.0;
    double bpm = 120.0;
    bool playing = true;
    double start_beat = 0.0;
    uint64_t frames = 0;  // processed since the start
    uint8_t beats_per_bar = 4;

    // Computed from the frame count, not summed block by block, so that a
    // block starting on a beat starts exactly on it.
    double beat() const { return start_beat + static_cast<double>(frames) * bpm / 60.0 / rate; }

    ks_plugins::Transport transport() const {
        ks_plugins::Transport t;
        t.sample_rate = rate;
        t.tempo = bpm;
        t.beat = playing ? beat() : 0.0;
        t.beats_per_bar = beats_per_bar;
        t.playing = playing;
        return t;
    }
    void advance(std::size_t n) { frames += n; }
    // The frame (since the start) at `beat`.
    uint64_t frame_of(double b) const {
        return static_cast<uint64_t>(std::llround((b - start_beat) * 60.0 / bpm * rate));
    }
};

// Runs `device` over `signal` in place, in blocks of `block` frames.
inline void run(ks_devices::Device& device, Stereo& signal, Clock& clock, std::size_t block = 500,
                std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, signal.size());
    for (std::size_t start = from; start < to; start += block) {
        const std::size_t n = std::min(block, to - start);
        device.process(std::span(signal.left).subspan(start, n),
                       std::span(signal.right).subspan(start, n), clock.transport());
        clock.advance(n);
    }
}

// A stereo sine (the right channel a quarter period later when `quadrature`).
inline Stereo sine(std::size_t frames, double frequency, double amplitude, double rate = 48000.0,
                   bool quadrature = false) {
    Stereo s(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double w = 2.0 * M_PI * frequency * static_cast<double>(i) / rate;
        s.left[i] = static_cast<float>(amplitude * std::sin(w));
        s.right[i] = static_cast<float>(amplitude * (quadrature ? std::cos(w) : std::sin(w)));
    }
    return s;
}

// White noise in -amplitude ... amplitude from a fixed seed.
inline Stereo noise(std::size_t frames, float amplitude, uint32_t seed = 12345) {
    Stereo s(frames);
    uint32_t x = seed;
    const auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return (static_cast<float>(x) * 2.3283064e-10f * 2.0f - 1.0f) * amplitude;
    };
    for (std::size_t i = 0; i < frames; ++i) {
        s.left[i] = next();
        s.right[i] = next();
    }
    return s;
}

}  // namespace ks_test::devices
