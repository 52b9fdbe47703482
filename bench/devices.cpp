// Per-frame cost of the program's own effect devices, in ns per stereo
// frame ("per_frame") and as the share of one core a 48 kHz stereo stream
// costs ("core_48k", e.g. 2.1m = 0.21 %). Each iteration processes one
// 512-frame block of noise with a running 120 BPM transport, as an effect
// slot does.

#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <vector>

#include "devices/device.hpp"

namespace {

using ks_devices::DeviceKind;
using ks_devices::DeviceParams;

constexpr double RATE = 48000.0;
constexpr std::size_t BLOCK = 512;
// One second of noise at RATE, made in advance so that no random numbers are drawn while timing.
constexpr std::size_t SIGNAL = 48000;

// Finds the parameter by its display name and stores the plain value in normalized form, as the
// spec converts it. A name that matches no spec changes nothing, so the spelling here must equal
// the one in the device's specs.
void set(DeviceParams& p, std::string_view name, float value) {
    const auto specs = ks_devices::param_specs(p.kind());
    for (std::size_t i = 0; i < specs.size(); ++i)
        if (specs[i].name == name) p.set_value(i, specs[i].normalize(value));
}

// One benchmark set-up. With only kind and configure given, the defaults below mean no blocks run
// before timing.
struct Case {
    DeviceKind kind;
    std::function<void(DeviceParams&)> configure;
    // Blocks run before timing, with button presses (the voice looper).
    std::function<void(DeviceParams&, std::size_t)> prepare = [](DeviceParams&, std::size_t) {};
    std::size_t prepare_blocks = 0;
};

// Configures the parameters before the device is built, runs the untimed preparation, then times
// one block per iteration. Later changes go through the same params object the device was given,
// which is how button presses reach it.
void run_case(benchmark::State& state, const Case& c) {
    auto params = ks_devices::default_values(c.kind);
    c.configure(*params);
    auto device = ks_devices::new_device(c.kind, params, RATE);
    std::vector<float> sl(SIGNAL), sr(SIGNAL);
    // The fixed seed gives each case and each run the same noise.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::size_t i = 0; i < SIGNAL; ++i) sl[i] = noise(rng), sr[i] = noise(rng);
    std::vector<float> l(BLOCK), r(BLOCK);
    ks_plugins::Transport t;
    t.sample_rate = RATE;
    t.tempo = 120.0;
    t.playing = true;
    std::size_t at = 0;
    uint64_t frames = 0;
    const auto block = [&] {
        // process() works in place, so the input is copied in afresh; otherwise the device would
        // be fed its own output. The two copies are part of the measured time.
        std::copy_n(sl.begin() + static_cast<std::ptrdiff_t>(at), BLOCK, l.begin());
        std::copy_n(sr.begin() + static_cast<std::ptrdiff_t>(at), BLOCK, r.begin());
        // Keeps at below 47,488, so a block of 512 always ends inside the signal. As 512 does not
        // divide 47,488, the start shifts on each pass: 47,104 is followed by 128, not 0.
        at = (at + BLOCK) % (SIGNAL - BLOCK);
        // Two beats a second: frame 24,000 is beat 1. The count runs on from preparation into
        // timing, so the transport never jumps back.
        t.beat = static_cast<double>(frames) * 120.0 / 60.0 / RATE;
        device->process(l, r, t);
        frames += BLOCK;
    };
    for (std::size_t b = 0; b < c.prepare_blocks; ++b) {
        // The press comes before the block, so block b already sees it.
        c.prepare(*params, b);
        block();
    }
    for (auto _ : state) {
        block();
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    // Counts timed blocks only; the inverted rates turn it into time per unit. For example, 1000
    // iterations are 512,000 frames or 10.67 s of sound; if they take 22.4 ms, per_frame is 43.75
    // ns and core_48k is 2.1m.
    const double n = static_cast<double>(state.iterations() * BLOCK);
    state.counters["per_frame"] =
        benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_48k"] =
        benchmark::Counter(n / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The button keeps its value until the next call; nothing here releases it by itself.
void press(DeviceParams& p, std::string_view button, bool on) {
    set(p, button, on ? 1.0f : 0.0f);
}

// Records a two-bar take (synced), then plays it; `overdub` keeps overdubbing.
Case looper(std::function<void(DeviceParams&)> configure, bool overdub) {
    Case c{DeviceKind::Voice, std::move(configure)};
    // overdub is captured by value because the lambda outlives this call.
    c.prepare = [overdub](DeviceParams& p, std::size_t b) {
        if (b == 0) press(p, "Rec / Play", true);
        if (overdub && b == 800) press(p, "Rec / Play", false);  // playing: overdub
    };
    // 900 blocks are 9.6 s, or 19.2 beats at 120 BPM. The button change at block 800 falls at
    // about beat 17, which leaves 100 blocks, about 1.07 s, before timing starts.
    c.prepare_blocks = 900;
    return c;
}

const auto none = [](DeviceParams&) {};

void BM_DistortionDefaults(benchmark::State& s) {
    run_case(s, {DeviceKind::Distortion, none});
}
void BM_DistortionOversamplingOff(benchmark::State& s) {
    run_case(s, {DeviceKind::Distortion, [](DeviceParams& p) { set(p, "Oversampling", 0); }});
}
void BM_Distortion4xAmpCabinet(benchmark::State& s) {
    run_case(s, {DeviceKind::Distortion, [](DeviceParams& p) {
                     set(p, "Oversampling", 2);
                     set(p, "Amp", 3);
                     set(p, "Cabinet", 3);
                 }});
}
// Leaves "Oversampling" at its default, unlike the case above.
void BM_DistortionFuzz2xAmpCabinet(benchmark::State& s) {
    run_case(s, {DeviceKind::Distortion, [](DeviceParams& p) {
                     set(p, "Type", 2);
                     set(p, "Amp", 2);
                     set(p, "Cabinet", 2);
                 }});
}
void BM_DistortionCrush(benchmark::State& s) {
    run_case(s, {DeviceKind::Distortion, [](DeviceParams& p) { set(p, "Type", 7); }});
}
void BM_GatePattern(benchmark::State& s) {
    run_case(s, {DeviceKind::Gate, none});
}
void BM_GateRandomPingPongChance(benchmark::State& s) {
    run_case(s, {DeviceKind::Gate, [](DeviceParams& p) {
                     set(p, "Pattern", 9);
                     set(p, "Stereo", 1);
                     set(p, "Chance", 0.5f);
                 }});
}
void BM_GateThreshold(benchmark::State& s) {
    run_case(s, {DeviceKind::Gate, [](DeviceParams& p) { set(p, "Mode", 2); }});
}
void BM_RepeatIdle(benchmark::State& s) {
    run_case(s, {DeviceKind::Repeat, none});
}
// "Repeat" is set before the device exists and never cleared, so it stays held for the whole run.
void BM_RepeatHeldWithFilterAndPitch(benchmark::State& s) {
    run_case(s, {DeviceKind::Repeat, [](DeviceParams& p) {
                     set(p, "Repeat", 1);
                     set(p, "Grid", 1);
                     set(p, "Filter", -0.7f);
                     set(p, "Pitch", -3);
                     set(p, "Reverse", 2);
                 }});
}
// No preparation blocks run, so nothing has been recorded when timing starts.
void BM_VoiceEmpty(benchmark::State& s) {
    run_case(s, {DeviceKind::Voice, none});
}
void BM_VoicePlayingLoop(benchmark::State& s) {
    run_case(s, looper([](DeviceParams& p) { set(p, "Length", 2); }, false));
}
void BM_VoiceOverdubbingPitchOnBoth(benchmark::State& s) {
    run_case(s, looper(
                    [](DeviceParams& p) {
                        set(p, "Length", 2);
                        set(p, "Voice", 1);
                        set(p, "Pitch", 5);
                        set(p, "Effect on", 2);
                    },
                    true));
}
// Differs from the pitch case only in the "Voice" value and in leaving "Pitch" at its default, so
// the two can be compared directly.
void BM_VoiceOverdubbingMonsterOnBoth(benchmark::State& s) {
    run_case(s, looper(
                    [](DeviceParams& p) {
                        set(p, "Length", 2);
                        set(p, "Voice", 7);
                        set(p, "Effect on", 2);
                    },
                    true));
}

BENCHMARK(BM_DistortionDefaults);
BENCHMARK(BM_DistortionOversamplingOff);
BENCHMARK(BM_Distortion4xAmpCabinet);
BENCHMARK(BM_DistortionFuzz2xAmpCabinet);
BENCHMARK(BM_DistortionCrush);
BENCHMARK(BM_GatePattern);
BENCHMARK(BM_GateRandomPingPongChance);
BENCHMARK(BM_GateThreshold);
BENCHMARK(BM_RepeatIdle);
BENCHMARK(BM_RepeatHeldWithFilterAndPitch);
BENCHMARK(BM_VoiceEmpty);
BENCHMARK(BM_VoicePlayingLoop);
BENCHMARK(BM_VoiceOverdubbingPitchOnBoth);
BENCHMARK(BM_VoiceOverdubbingMonsterOnBoth);

}  // namespace

BENCHMARK_MAIN();
