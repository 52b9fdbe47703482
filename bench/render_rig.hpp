#pragma once
// The player rendered through the whole render graph at 48 kHz in 256-frame
// blocks, over a looped track of two sines held in the track pool: what the
// render benchmarks measure.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "engine/parts/parts.hpp"
#include "engine/player/reader.hpp"
#include "engine/render/render.hpp"

namespace ks_bench {

using namespace ks_engine;
using engine::RtCommand;

inline constexpr std::uint32_t RATE = 48000;
inline constexpr std::size_t BLOCK = 256;
inline constexpr std::size_t TRACK_FRAMES = 30 * 65536;  // about 41 s, looped

struct RenderRig {
    pool::PoolSet pools = pool::PoolSet::create();
    std::shared_ptr<shared::Shared> shared = shared::Shared::create();
    reader::ReaderSet preview = reader::ReaderSet::create();
    engine::RtProducer commands;
    engine::EventConsumer events;
    GarbageConsumer returns;
    std::unique_ptr<render::Renderer> renderer;

    RenderRig(bool key_lock, double rate, std::uint32_t source_rate,
              std::shared_ptr<const interp::SincTable> table = nullptr) {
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
                block[2 * f + 1] =
                    static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 660 * t));
            }
            p.slots.store(stream, b, block, {});
        }
        p.set_end(stream, TRACK_FRAMES);
        engine::TrackVoice v;
        v.table = table ? std::move(table)
                        : std::make_shared<const interp::SincTable>(
                              64, 0.45 * std::min(1.0, double(RATE) / source_rate),
                              source_rate == RATE);
        v.stream = 0;
        v.id = 1;
        v.generation = stream;
        v.source_rate = source_rate;
        (void)commands.push(RtCommand::Track{0.0, std::move(v)});
        (void)commands.push(RtCommand::Rate{rate});
        (void)commands.push(RtCommand::KeyLock{static_cast<std::uint8_t>(key_lock)});
        (void)commands.push(RtCommand::Play{});
        // The loop needs the track started; without it the track would end
        // during a long run and the rest would measure silence.
        renderer->render_block(BLOCK);
        (void)commands.push(RtCommand::SetLoop{1, 1000.0, TRACK_FRAMES - 70000.0});
        // Past the switch, priming and glides.
        for (int i = 0; i < 400; ++i) renderer->render_block(BLOCK);
        if (!renderer->player_view().loop_on || !renderer->player_view().playing)
            std::abort();
    }
};

// Renders one block and does the engine thread's part after it.
inline void render_once(RenderRig& rig) {
    const render::OutputView view = *rig.renderer->render_block(BLOCK);
    benchmark::DoNotOptimize(view.planes);
    while (rig.events.pop()) {
    }
    // Stretchers used up at the loop's wrap become fresh again.
    rig.renderer->refresh_stretchers();
}

}  // namespace ks_bench
