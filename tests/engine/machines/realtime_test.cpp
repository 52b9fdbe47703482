// Nothing allocates or frees on the audio side: the heaviest synth sound,
// eight voices, every effect on, and a new sample rate in between.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../rt_alloc.hpp"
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

}  // namespace
