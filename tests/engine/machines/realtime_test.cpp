// Nothing allocates or frees on the audio side: the heaviest synth sound,
// eight voices, every effect on, and a new sample rate in between.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../rt_alloc.hpp"
#include "engine/machines/effect_params.hpp"
#include "engine/machines/factory.hpp"
#include "engine/machines/sound/layout.hpp"
#include "engine/machines/synth.hpp"
#include "heavy_sound.hpp"

namespace {

using namespace ks_engine::machines;
TEST(MachinesRealtime, EightVoicesWithEveryEffectAllocateNothing) {
    factory::build_tables();
    auto machine = std::make_unique<synth::Synth>(false);
    sample::Sample grains;
    grains.rate = 44100;
    grains.samples.assign(2 * 44100, 0.25f);
    sound::SoundAssets assets;
    assets.bank = wavetable::bank();
    assets.sample = &grains;
    machine->set_assets(assets);
    const auto values = ks_test::heaviest_synth_sound();
    sound::PerformanceContext ctx;
    ctx.beats_per_frame = 2.0 / 48000.0;
    ctx.running = true;
    std::vector<float> l(512), r(512);
    std::vector<synth::NoteEvent> chord;
    for (std::uint8_t n = 0; n < 8; ++n)
        chord.push_back(
            {static_cast<std::uint32_t>(n * 10), static_cast<std::uint8_t>(48 + 3 * n), 100, 0});
    bool finite = true;
    ks_test::rt_alloc::Counts before, after;
    {
        ks_test::rt_alloc::AudioThread audio;
        before = ks_test::rt_alloc::counts();
        machine->set_sound(values);
        machine->render(ctx, chord, 0.8f, l, r);
        for (int b = 0; b < 200; ++b) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            machine->render(ctx, {}, 0.8f, l, r);
            ctx.beat += 512 * ctx.beats_per_frame;
            for (std::size_t i = 0; i < l.size(); ++i)
                finite = finite && std::isfinite(l[i]) && std::isfinite(r[i]);
            if (b == 100) {
                // A new sample rate on the audio thread, and a new chord.
                machine->set_sample_rate(96000);
                machine->render(ctx, chord, 0.8f, l, r);
            }
        }
        after = ks_test::rt_alloc::counts();
    }
    EXPECT_TRUE(finite);
    const auto used = after - before;
    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(used.frees, 0u);
    EXPECT_EQ(machine->sounding(), 8u);
}

// A synth made without its delay ring takes one on the audio thread by move
// (nothing allocated or freed there) and, given it before the sound that
// switches the delay on, plays as a synth made with it, sample for sample.
TEST(MachinesRealtime, ADelayRingHandedOverAllocatesNothingAndPlaysAsOneMadeWithIt) {
    factory::build_tables();
    auto values = ks_test::heaviest_synth_sound();
    auto plain = values;
    plain[165] = 0.0f;  // the delay off
    sound::PerformanceContext ctx;
    ctx.beats_per_frame = 2.0 / 48000.0;
    ctx.running = true;
    const std::vector<synth::NoteEvent> chord = {{0, 48, 100, 0}, {30, 55, 100, 0}};
    std::vector<std::vector<float>> out;
    ks_test::rt_alloc::Counts used;
    for (const bool made_with_it : {true, false}) {
        auto machine = std::make_unique<synth::Synth>(false, made_with_it);
        EXPECT_EQ(machine->core().effects().has_delay_ring(), made_with_it);
        auto ring = effects::make_delay_ring();
        std::vector<float> l(512), r(512), all;
        all.reserve(60 * 2 * 512);
        ks_test::rt_alloc::Counts before, after;
        {
            ks_test::rt_alloc::AudioThread audio;
            before = ks_test::rt_alloc::counts();
            machine->set_sound(plain);
            for (int b = 0; b < 60; ++b) {
                std::fill(l.begin(), l.end(), 0.0f);
                std::fill(r.begin(), r.end(), 0.0f);
                if (b == 20) {
                    if (!made_with_it) machine->take_delay_ring(ring);
                    machine->set_sound(values);
                }
                machine->render(
                    ctx, b == 0 || b == 20 ? std::span(chord) : std::span<const synth::NoteEvent>(),
                    0.8f, l, r);
                ctx.beat += 512 * ctx.beats_per_frame;
                all.insert(all.end(), l.begin(), l.end());
                all.insert(all.end(), r.begin(), r.end());
            }
            after = ks_test::rt_alloc::counts();
        }
        EXPECT_EQ(ring == nullptr, !made_with_it);
        used = after - before;
        EXPECT_EQ(used.allocations, 0u);
        EXPECT_EQ(used.frees, 0u);
        ctx.beat = 0.0;
        out.push_back(std::move(all));
    }
    EXPECT_EQ(out[1], out[0]);
}

// The application sends a sound's delay ring when the delay can run: its
// switch on, or a routing aimed at the switch.
TEST(MachinesRealtime, TheDelayIsWantedWhenSwitchedOnOrModulatedOn) {
    auto values = sound::layout::default_params(false);
    std::vector<float> v(values.begin(), values.end());
    v[165] = 0.0f;
    EXPECT_FALSE(effects::delay_wanted(v));
    v[165] = 1.0f;
    EXPECT_TRUE(effects::delay_wanted(v));
    v[165] = 0.0f;
    const std::size_t route = sound::layout::ROUTINGS + 5 * 3;
    v[route] = 1.0f;        // a source
    v[route + 1] = 165.0f;  // aimed at the switch
    v[route + 2] = 0.0f;    // with no amount: no route
    EXPECT_FALSE(effects::delay_wanted(v));
    v[route + 2] = 1.0f;
    EXPECT_TRUE(effects::delay_wanted(v));
    v[route + 1] = 166.0f;  // at the mix instead
    EXPECT_FALSE(effects::delay_wanted(v));
}

}  // namespace
