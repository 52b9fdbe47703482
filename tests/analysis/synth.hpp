#pragma once
// Test audio made in the test: click tracks, drum loops, tempo ramps, sines
// and chords, and a WAV writer. Everything is deterministic (fixed noise
// seed), so a test sees the same file on every run.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ks_test::synth {

struct Track {
    std::uint32_t rate = 44100;
    std::vector<float> mono;  // one channel; written to both

    explicit Track(double seconds, std::uint32_t r = 44100)
        : rate(r), mono(static_cast<std::size_t>(std::llround(seconds * r)), 0.0f) {}
    double seconds() const { return static_cast<double>(mono.size()) / rate; }
};

// Beat times from `offset` on at a constant tempo, up to `end` seconds.
inline std::vector<double> steady_beats(double bpm, double offset, double end) {
    std::vector<double> beats;
    for (int k = 0;; ++k) {
        const double t = offset + k * 60.0 / bpm;
        if (t >= end) break;
        beats.push_back(t);
    }
    return beats;
}

// Beat times of a tempo that moves linearly from bpm0 (at time 0) to bpm1
// (at `length` seconds): beat k where the integrated beat count reaches k.
inline std::vector<double> ramp_beats(double bpm0, double bpm1, double offset, double length) {
    std::vector<double> beats;
    const double a = (bpm1 - bpm0) / (2.0 * length * 60.0);  // beats per s^2
    const double b = bpm0 / 60.0;
    for (int k = 0;; ++k) {
        // a u^2 + b u = k, u = time after the offset
        const double u = a == 0.0 ? k / b : (-b + std::sqrt(b * b + 4.0 * a * k)) / (2.0 * a);
        const double t = offset + u;
        if (t >= length) break;
        beats.push_back(t);
    }
    return beats;
}

class Noise {
  public:
    float next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<float>(static_cast<double>(state_ >> 11) / 9007199254740992.0 * 2.0 - 1.0);
    }

  private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

inline std::size_t at(const Track& t, double seconds) {
    return static_cast<std::size_t>(std::llround(seconds * t.rate));
}

// A 1 kHz burst that dies away in a few milliseconds.
inline void click(Track& t, double when, float amp) {
    const std::size_t s = at(t, when);
    const std::size_t len = t.rate / 50;
    for (std::size_t i = 0; i < len && s + i < t.mono.size(); ++i) {
        const double u = static_cast<double>(i) / t.rate;
        t.mono[s + i] += amp * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * u) *
                                                  std::exp(-u / 0.003));
    }
}

// A kick drum: a sine sweeping from 150 Hz down to 50 Hz.
inline void kick(Track& t, double when, float amp) {
    const std::size_t s = at(t, when);
    const std::size_t len = t.rate * 3 / 10;
    double phase = 0.0;
    for (std::size_t i = 0; i < len && s + i < t.mono.size(); ++i) {
        const double u = static_cast<double>(i) / t.rate;
        const double f = 50.0 + 100.0 * std::exp(-u / 0.03);
        phase += 2 * std::numbers::pi * f / t.rate;
        t.mono[s + i] += amp * static_cast<float>(std::sin(phase) * std::exp(-u / 0.12));
    }
}

// A snare: a short tone under a burst of noise.
inline void snare(Track& t, Noise& noise, double when, float amp) {
    const std::size_t s = at(t, when);
    const std::size_t len = t.rate / 5;
    for (std::size_t i = 0; i < len && s + i < t.mono.size(); ++i) {
        const double u = static_cast<double>(i) / t.rate;
        const double tone = std::sin(2 * std::numbers::pi * 190 * u) * std::exp(-u / 0.04);
        t.mono[s + i] += amp * static_cast<float>(0.5 * tone + noise.next() * std::exp(-u / 0.06));
    }
}

// A closed hi-hat: high-passed noise, very short.
inline void hat(Track& t, Noise& noise, double when, float amp) {
    const std::size_t s = at(t, when);
    const std::size_t len = t.rate / 20;
    float last = 0.0f;
    for (std::size_t i = 0; i < len && s + i < t.mono.size(); ++i) {
        const double u = static_cast<double>(i) / t.rate;
        const float n = noise.next();
        t.mono[s + i] += amp * static_cast<float>((n - last) * 0.5 * std::exp(-u / 0.012));
        last = n;
    }
}

// Clicks on the given beats, the first of every four accented.
inline Track click_track(std::span<const double> beats, double seconds, std::uint32_t rate = 44100) {
    Track t(seconds, rate);
    for (std::size_t k = 0; k < beats.size(); ++k) click(t, beats[k], k % 4 == 0 ? 0.9f : 0.5f);
    return t;
}

// A drum loop over the given beats: kick on every beat, snare on the second
// and fourth, hats on the eighths.
inline Track drum_loop(std::span<const double> beats, double seconds, std::uint32_t rate = 44100) {
    Track t(seconds, rate);
    Noise noise;
    for (std::size_t k = 0; k < beats.size(); ++k) {
        const double next = k + 1 < beats.size() ? beats[k + 1] : beats[k] + (beats[k] - beats[k - 1]);
        kick(t, beats[k], 0.7f);
        if (k % 2 == 1) snare(t, noise, beats[k], 0.35f);
        hat(t, noise, beats[k], 0.15f);
        hat(t, noise, (beats[k] + next) / 2.0, 0.12f);
    }
    return t;
}

// A break: kick on beat one and the "and" of two, snare on two and four,
// hats on the eighths (the drum-and-bass pattern).
inline Track break_loop(std::span<const double> beats, double seconds, std::uint32_t rate = 44100) {
    Track t(seconds, rate);
    Noise noise;
    for (std::size_t k = 0; k < beats.size(); ++k) {
        const double next = k + 1 < beats.size() ? beats[k + 1] : beats[k] + (beats[k] - beats[k - 1]);
        const std::size_t pos = k % 4;
        if (pos == 0) kick(t, beats[k], 0.7f);
        if (pos == 2) kick(t, (beats[k] + next) / 2.0, 0.6f);
        if (pos == 1 || pos == 3) snare(t, noise, beats[k], 0.45f);
        hat(t, noise, beats[k], 0.15f);
        hat(t, noise, (beats[k] + next) / 2.0, 0.12f);
    }
    return t;
}

inline void add_sine(Track& t, double hz, float amp, double from = 0.0, double to = 1e18) {
    const std::size_t s = at(t, from);
    const std::size_t e = std::min(t.mono.size(), to >= 1e17 ? t.mono.size() : at(t, to));
    for (std::size_t i = s; i < e; ++i)
        t.mono[i] += amp * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / t.rate));
}

// The bytes of a 32-bit float WAV file of interleaved frames.
inline std::string wav_bytes(std::uint32_t rate, std::uint16_t channels,
                             std::span<const float> interleaved) {
    std::string out;
    const auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(interleaved.size() * 4);
    out.reserve(44 + bytes);
    out += "RIFF";
    u32(36 + bytes);
    out += "WAVEfmt ";
    u32(16);
    u16(3);  // IEEE float
    u16(channels);
    u32(rate);
    u32(rate * channels * 4);
    u16(static_cast<std::uint16_t>(channels * 4));
    u16(32);
    out += "data";
    u32(bytes);
    out.append(reinterpret_cast<const char*>(interleaved.data()), bytes);
    return out;
}

inline std::vector<float> stereo_frames(const Track& t) {
    std::vector<float> frames(t.mono.size() * 2);
    for (std::size_t i = 0; i < t.mono.size(); ++i) frames[2 * i] = frames[2 * i + 1] = t.mono[i];
    return frames;
}

inline void write_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                      std::span<const float> interleaved) {
    const std::string bytes = wav_bytes(rate, channels, interleaved);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The track on both channels of a stereo float WAV.
inline void write_stereo(const std::filesystem::path& path, const Track& t) {
    write_wav(path, t.rate, 2, stereo_frames(t));
}

inline void write_mono(const std::filesystem::path& path, const Track& t) {
    write_wav(path, t.rate, 1, t.mono);
}

}  // namespace ks_test::synth
