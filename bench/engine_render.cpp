// CPU cost of rendering the player through the whole render graph at
// 48 kHz in 256-frame blocks: plain playback, and key-locked playback at
// rate 1.2. Counter "core_48k" is the share of one core a second of audio
// costs (e.g. 0.004 = 0.4 %).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/reader.hpp"
#include "engine/render.hpp"

namespace {

using namespace ks_engine;
using engine::RtCommand;

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t BLOCK = 256;
constexpr std::size_t TRACK_FRAMES = 30 * 65536;  // about 41 s, looped

struct Rig {
    pool::PoolSet pools = pool::PoolSet::create();
    std::shared_ptr<shared::Shared> shared = shared::Shared::create();
    reader::ReaderSet preview = reader::ReaderSet::create();
    engine::RtProducer commands;
    engine::EventConsumer events;
    GarbageConsumer returns;
    std::unique_ptr<render::Renderer> renderer;

    Rig(bool key_lock, double rate, std::uint32_t source_rate) {
        auto [cp, cc] = engine::make_rt_ring();
        auto [ep, ec] = engine::make_event_ring();
        auto [gp, gc] = GarbageRing::create();
        commands = std::move(cp);
        events = std::move(ec);
        returns = std::move(gc);
        renderer = render::Renderer::create(RATE, pools, shared, std::move(cc), std::move(ep),
                                            std::move(gp));
        renderer->with_routing({0, 0, 0, 0, 0, 0}, preview);
        renderer->with_key_lock(key_lock);

        pool::StreamPool& p = *pools.tracks[0];
        const std::uint32_t stream = p.retarget();
        std::vector<float> block(2 * pool::BLOCK_FRAMES);
        for (std::size_t b = 0; b < TRACK_FRAMES / pool::BLOCK_FRAMES; ++b) {
            for (std::size_t f = 0; f < pool::BLOCK_FRAMES; ++f) {
                const double t = static_cast<double>(b * pool::BLOCK_FRAMES + f) / source_rate;
                block[2 * f] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t));
                block[2 * f + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 660 * t));
            }
            p.slots.store(stream, b, block, {});
        }
        p.set_end(stream, TRACK_FRAMES);
        engine::TrackVoice v;
        v.table = std::make_shared<const interp::SincTable>(64, 0.45 * std::min(1.0, double(RATE) / source_rate),
                                                            source_rate == RATE);
        v.stream = 0;
        v.id = 1;
        v.generation = stream;
        v.source_rate = source_rate;
        (void)commands.push(RtCommand::Track{0.0, std::move(v)});
        (void)commands.push(RtCommand::Rate{rate});
        (void)commands.push(RtCommand::KeyLock{static_cast<std::uint8_t>(key_lock)});
        (void)commands.push(RtCommand::Play{});
        (void)commands.push(RtCommand::SetLoop{1, 1000.0, TRACK_FRAMES - 70000.0});
        // Past the switch, priming and glides.
        for (int i = 0; i < 400; ++i) renderer->render_block(BLOCK);
    }
};

void run(benchmark::State& state, bool key_lock, double rate, std::uint32_t source_rate) {
    Rig rig(key_lock, rate, source_rate);
    for (auto _ : state) {
        const render::OutputView view = rig.renderer->render_block(BLOCK);
        benchmark::DoNotOptimize(view.planes);
        while (rig.events.pop()) {
        }
    }
    const double frames = static_cast<double>(state.iterations() * BLOCK);
    state.counters["core_48k"] = benchmark::Counter(
        frames / RATE, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Player(benchmark::State& state) {
    run(state, false, 1.0, 48000);
}
void BM_PlayerResampled(benchmark::State& state) {
    run(state, false, 1.0, 44100);
}
void BM_PlayerRate(benchmark::State& state) {
    run(state, false, 1.2, 48000);
}
void BM_PlayerKeyLock(benchmark::State& state) {
    run(state, true, 1.2, 48000);
}

BENCHMARK(BM_Player);
BENCHMARK(BM_PlayerResampled);
BENCHMARK(BM_PlayerRate);
BENCHMARK(BM_PlayerKeyLock);

}  // namespace

BENCHMARK_MAIN();
