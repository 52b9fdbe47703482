// Per-frame cost of the audio side's DSP pieces, in ns per stereo frame
// (the "per_frame" counter). Each iteration processes one 2048-frame
// block of a test signal, as the render graph does.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/dsp/equalizer.hpp"
#include "engine/dsp/limiter.hpp"
#include "engine/dsp/player_channel.hpp"
#include "engine/output/callback.hpp"
#include "engine/output/map.hpp"

namespace {

constexpr float RATE = 48000.0f;
constexpr std::size_t BLOCK = 2048;

struct Signal {
    std::vector<float> left, right;
    explicit Signal(float amplitude) : left(BLOCK), right(BLOCK) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
        for (std::size_t i = 0; i < BLOCK; ++i) {
            const float s = std::sin(0.0573f * static_cast<float>(i));
            left[i] = amplitude * (0.9f * s + noise(rng));
            right[i] = amplitude * (0.9f * std::cos(0.031f * static_cast<float>(i)) + noise(rng));
        }
    }
};

// "per_frame": seconds per stereo frame (shown as e.g. 12.3n = 12.3 ns);
// "core_48k": the share of one core a 48 kHz stream costs (e.g. 590u =
// 0.059 %).
void per_frame(benchmark::State& state) {
    const double frames = static_cast<double>(state.iterations() * BLOCK);
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_48k"] = benchmark::Counter(
        frames / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Fn>
void run_frames(benchmark::State& state, const Signal& in, Fn&& fn) {
    std::vector<float> l(BLOCK), r(BLOCK);
    for (auto _ : state) {
        for (std::size_t i = 0; i < BLOCK; ++i) std::tie(l[i], r[i]) = fn(in.left[i], in.right[i]);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    per_frame(state);
}

// arg 0: peaks under the ceiling; arg 1: peaks 6 dB over it (reducing).
void BM_Limiter(benchmark::State& state) {
    ks_engine::dsp::limiter::Limiter lim(RATE, -1.0f);
    const Signal in(state.range(0) ? 2.0f : 0.5f);
    run_frames(state, in, [&](float l, float r) { return lim.process(l, r); });
}
BENCHMARK(BM_Limiter)->Arg(0)->Arg(1);

// arg 0: switched on with all eight bands on; arg 1: every band gliding all
// the time (coefficients recomputed every 16 frames); arg 2: as arg 0, frame
// by frame through process() instead of band by band over the block.
void BM_Equalizer(benchmark::State& state) {
    using namespace ks_engine::render;
    Equalizer eq(RATE);
    eq.set_on(true);
    auto bands = ks_core::settings::DEFAULT_EQ_BANDS;
    for (std::size_t i = 0; i < EQ_BANDS; ++i) {
        bands[i].on = true;
        bands[i].gain_db = 3.0f;
        (void)eq.set_band(i, bands[i]);
    }
    const Signal in(0.5f);
    std::vector<float> l(BLOCK), r(BLOCK);
    bool up = false;
    for (auto _ : state) {
        if (state.range(0) == 1) {
            up = !up;
            for (std::size_t i = 0; i < EQ_BANDS; ++i) {
                bands[i].gain_db = up ? 9.0f : -9.0f;
                bands[i].freq *= up ? 1.5f : 1.0f / 1.5f;
                (void)eq.set_band(i, bands[i]);
            }
        }
        if (state.range(0) == 2) {
            for (std::size_t i = 0; i < BLOCK; ++i)
                std::tie(l[i], r[i]) = eq.process(in.left[i], in.right[i]);
        } else {
            l = in.left;
            r = in.right;
            eq.process_block(l, r);
        }
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_Equalizer)->Arg(0)->Arg(1)->Arg(2);

// arg 0: steep low-pass at a still knob; arg 1: the knob sweeping (new
// coefficients every frame).
void BM_Filter(benchmark::State& state) {
    using namespace ks_engine::render;
    PlayerFilter f(RATE);
    (void)f.set({FilterKind::LowPass, true, true, 0.6f, 0.3f});
    for (int i = 0; i < 48000; ++i) f.process(0, 0);
    const Signal in(0.5f);
    std::vector<float> l(BLOCK), r(BLOCK);
    bool up = false;
    for (auto _ : state) {
        if (state.range(0)) {
            up = !up;
            (void)f.set({FilterKind::LowPass, true, true, up ? 0.9f : 0.3f, 0.3f});
        }
        for (std::size_t i = 0; i < BLOCK; ++i)
            std::tie(l[i], r[i]) = f.process(in.left[i], in.right[i]);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_Filter)->Arg(0)->Arg(1);

// arg 0: under the knee; arg 1: compressing (a logarithm and a power per frame).
void BM_Compressor(benchmark::State& state) {
    using namespace ks_engine::render;
    Compressor c(RATE);
    Dynamics s;
    s.comp_on = true;
    s.makeup_db = 3.0f;
    (void)c.set(s);
    const Signal in(state.range(0) ? 0.8f : 0.05f);
    run_frames(state, in, [&](float l, float r) { return c.process(l, r); });
}
BENCHMARK(BM_Compressor)->Arg(0)->Arg(1);

// The player's channel (filter, equalizer with all eight bands, compressor)
// and a limiter, all on and all working, as one 48 kHz stream costs them.
void BM_PlayerChain(benchmark::State& state) {
    using namespace ks_engine::render;
    PlayerChannel ch(RATE);
    (void)ch.filter.set({FilterKind::Dj, true, true, 0.3f, 0.2f});
    ch.equalizer.set_on(true);
    auto bands = ks_core::settings::DEFAULT_EQ_BANDS;
    for (std::size_t i = 0; i < EQ_BANDS; ++i) {
        bands[i].on = true;
        bands[i].gain_db = 3.0f;
        (void)ch.equalizer.set_band(i, bands[i]);
    }
    Dynamics s;
    s.comp_on = true;
    s.makeup_db = 12.0f;  // loud enough for the limiter to work as well
    (void)ch.compressor.set(s);
    ks_engine::dsp::limiter::Limiter lim(RATE, -1.0f);
    const Signal in(1.2f);
    std::vector<float> l(BLOCK), r(BLOCK);
    for (auto _ : state) {
        l = in.left;
        r = in.right;
        ch.process(l, r);
        for (std::size_t i = 0; i < BLOCK; ++i) std::tie(l[i], r[i]) = lim.process(l[i], r[i]);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_PlayerChain);

// The output callback's own work on a stereo float device (the shared
// output's form) for one 2048-frame request, the mix handed over ready:
// the master's planes summed, clamped and interleaved into the buffer.
class ReadyMix final : public ks_engine::output::BlockSource {
  public:
    ReadyMix() : planes_(14 * ks_engine::output::MAX_BLOCK_FRAMES) {
        const Signal signal(1.2f);
        for (std::size_t f = 0; f < BLOCK; ++f) {
            planes_[f] = signal.left[f];
            planes_[BLOCK + f] = signal.right[f];
        }
    }
    std::expected<ks_engine::render::OutputView, ks_engine::render::RenderError> render(
        std::size_t frames) noexcept override {
        return ks_engine::render::OutputView{planes_.data(), frames, false};
    }
    std::uint64_t extra_latency_frames() const noexcept override { return 0; }

  private:
    std::vector<float> planes_;
};

void BM_OutputStereoFloat(benchmark::State& state) {
    using namespace ks_engine::output;
    CallbackState callback(std::make_unique<ReadyMix>(),
                           channel_map(ks_core::settings::AudioSettings{}, 2),
                           std::make_shared<FaultQueue>(), ks_platform::audio::SampleFormat::F32,
                           48000.0, 2, true);
    std::vector<float> buffer(2 * BLOCK);
    for (auto _ : state) {
        data_callback(callback, buffer.data(), BLOCK, {1.0, 1.01});
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations() * BLOCK),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OutputStereoFloat);

}  // namespace

BENCHMARK_MAIN();
