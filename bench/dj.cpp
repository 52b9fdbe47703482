// The DJ mixer's cost: four decks playing 44.1 kHz tracks at slightly
// different rates into a 48 kHz output, through their channel strips and
// the mixer, with and without key lock on every deck. The pools are filled
// up front (no reader threads); each iteration renders one 256-frame block.
//
// Share of one core = seconds per frame x 48,000.

#include "dj/dj_engine.hpp"
#include "dj/dj_shared.hpp"
#include "engine/engine_source.hpp"
#include "engine/player/interp.hpp"
#include "engine/rt/pool.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using namespace ks_dj;

constexpr std::uint32_t OUT_RATE = 48000;
constexpr std::uint32_t SOURCE_RATE = 44100;
constexpr std::size_t BLOCK = 256;
constexpr double SECONDS = 30.0;

// Music-like material: three tones (rotating phasors) over soft noise,
// different per deck.
std::vector<float> track(std::size_t deck) {
    // 30 s at 44.1 kHz is 1,323,000 frames, stored as interleaved left and right samples.
    const std::size_t frames = static_cast<std::size_t>(SECONDS * SOURCE_RATE);
    std::vector<float> s(2 * frames);
    // Gives the decks base tones of 110, 137.5, 165 and 192.5 Hz.
    const double f0 = 110.0 * (1.0 + 0.25 * static_cast<double>(deck));
    const double amps[3] = {0.2, 0.1, 0.05};
    const double freqs[3] = {f0, 3.01 * f0, 7.3 * f0};
    double re[3], im[3], cr[3], ci[3];
    for (int k = 0; k < 3; ++k) {
        re[k] = 1.0;
        im[k] = 0.0;
        // The angle a tone turns per frame. Its cosine and sine are computed once, and the loop
        // below then needs only multiplications.
        const double w = 2 * std::numbers::pi * freqs[k] / SOURCE_RATE;
        cr[k] = std::cos(w);
        ci[k] = std::sin(w);
    }
    std::uint32_t seed = static_cast<std::uint32_t>(12345 + deck);
    auto noise = [&seed] {
        // A linear congruential generator that wraps at 32 bits. The upper 24 bits fit a float
        // exactly and become a value from -0.05 up to, but not including, 0.05.
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.1f;
    };
    for (std::size_t i = 0; i < frames; ++i) {
        double v = 0.0;
        for (int k = 0; k < 3; ++k) {
            // One complex multiplication by the step. The new real part waits in r because the
            // next line still needs the old one.
            const double r = re[k] * cr[k] - im[k] * ci[k];
            im[k] = re[k] * ci[k] + im[k] * cr[k];
            re[k] = r;
            v += amps[k] * im[k];
        }
        // noise() advances its seed on each call, so left and right share the tones but not the
        // noise. With amplitudes of 0.35 in total, a sample stays within about 0.4.
        s[2 * i] = static_cast<float>(v) + noise();
        s[2 * i + 1] = static_cast<float>(v) + noise();
    }
    return s;
}

// An engine with its decks loaded and playing, driven by hand through render(). The constructor
// does all loading and settling, so a benchmark times only the blocks after it.
struct Rig {
    enum class Strips { Plain, AllOn };

    Rig(bool keylock, Strips strips) {
        DjEngine::Options options;
        options.readers = false;
        engine = DjEngine::start(options);
        engine->set_output_rate(OUT_RATE);
        source = engine->take_source();
        source->prepare(OUT_RATE);
        auto& shared = *engine->shared();
        // With 44,100 / 48,000 = 0.91875 source frames per output frame, these give steps of about
        // 0.919, 0.928, 0.910 and 0.946, so every deck has to interpolate.
        const float rates[] = {1.0f, 1.01f, 0.99f, 1.03f};
        // One set of rate tables for the four decks, as the engine's front
        // gives every load of a rate pair the same set.
        const auto tables = make_rate_tables(SOURCE_RATE, OUT_RATE);
        kept.push_back(tables);
        for (std::size_t d = 0; d < DECKS; ++d) {
            const std::vector<float> samples = track(d);
            auto& pool = *engine->slots()[d].pools.tracks[0];
            // The id retarget() returns ties the steps together: the blocks, the end mark and the
            // Load's generation must all carry it.
            const std::uint32_t stream = pool.retarget();
            const std::size_t frames = samples.size() / 2;
            for (std::size_t b = 0; b * ks_engine::pool::BLOCK_FRAMES < frames; ++b) {
                const std::size_t first = b * ks_engine::pool::BLOCK_FRAMES;
                // The last block may be shorter; n counts frames, so the span stored holds 2 * n
                // floats.
                const std::size_t n =
                    std::min<std::size_t>(ks_engine::pool::BLOCK_FRAMES, frames - first);
                pool.slots.store(stream, b, {samples.data() + 2 * first, 2 * n}, {});
            }
            pool.set_end(stream, frames);
            DjCommand::Load load;
            load.generation = stream;
            load.tables = tables;
            load.scratch_bank = ks_engine::interp::shared_sinc_bank(SOURCE_RATE, OUT_RATE);
            load.load_id = d + 1;
            load.source_rate = SOURCE_RATE;
            // Load goes first, since the grid, play and loop commands after it concern the track
            // it brings.
            engine->push(DjCommand::for_deck(d, std::move(load)));
            engine->push(DjCommand::for_deck(d, DjCommand::SetGrid{GridValue{0.5, 0.0, true}}));
            engine->push(DjCommand::for_deck(d, DjCommand::Play{}));
            // Loops from 1 s to 25 s of the 30 s track, so a deck never runs out of material
            // however many iterations are timed.
            engine->push(DjCommand::for_deck(d, DjCommand::SetLoop{44100.0, 44100.0 * 25}));
            shared.decks[d].keylock.store(keylock ? 1.0f : 0.0f);
            shared.decks[d].rate.store(rates[d]);
            auto& ch = shared.channels[d];
            ch.volume.store(0.7f);
            if (strips == Strips::AllOn) {
                ch.eq[0].store(0.6f);
                ch.eq[1].store(0.45f);
                ch.eq[2].store(0.55f);
                // Even and odd decks get different filter positions.
                ch.filter.store(d % 2 ? 0.35f : 0.7f);
                ch.gate.store(1.0f);
                ch.gate_depth.store(0.5f);
                ch.comp.store(1.0f);
                ch.limit.store(1.0f);
            }
        }
        bus.assign(ks_engine::BUS_CHANNELS * BLOCK, 0.0f);
        // 400 blocks of 256 frames are about 2.1 s of output, none of it timed.
        for (int i = 0; i < 400; ++i) render();  // installed, primed, settled
    }

    // Renders one block into a bus cleared beforehand, so nothing of the previous block remains in
    // it. Clearing and garbage collection count towards the measured time.
    void render() {
        std::fill(bus.begin(), bus.end(), 0.0f);
        ks_engine::SourceBlock block;
        block.bus = {bus.data(), bus.size()};
        block.frames = BLOCK;
        block.sample_rate = OUT_RATE;
        source->render(block);
        engine->collect_garbage();
    }

    // Members are destroyed in reverse order, so the source goes before the engine it was taken
    // from.
    std::unique_ptr<DjEngine> engine;
    std::unique_ptr<source::DjMixerSource> source;
    std::vector<float> bus;
    // Holds a reference to the rate tables for as long as the rig lives.
    std::vector<std::shared_ptr<const void>> kept;
};

// Builds a new rig for each call, so no deck position or setting carries over from one case to
// another.
void run(benchmark::State& state, bool keylock, Rig::Strips strips) {
    Rig rig(keylock, strips);
    for (auto _ : state) {
        rig.render();
        benchmark::DoNotOptimize(rig.bus.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BLOCK));
    // Dividing by 100 before the inversion turns the share into percent. For example, 1000
    // iterations are 256,000 frames or 5.33 s of sound; if they take 0.08 s, the result is 1.5.
    state.counters["core_share_pct"] =
        benchmark::Counter(static_cast<double>(state.iterations() * BLOCK) / OUT_RATE / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The four cases cross key lock with the channel strips, so the cost of either can be read as a
// difference between two results.
void BM_DjFourDecks(benchmark::State& state) {
    run(state, false, Rig::Strips::Plain);
}
void BM_DjFourDecksStripsAllOn(benchmark::State& state) {
    run(state, false, Rig::Strips::AllOn);
}
void BM_DjFourDecksKeyLock(benchmark::State& state) {
    run(state, true, Rig::Strips::Plain);
}
void BM_DjFourDecksKeyLockStripsAllOn(benchmark::State& state) {
    run(state, true, Rig::Strips::AllOn);
}

// At least one second of timing per case, to steady the figures.
BENCHMARK(BM_DjFourDecks)->MinTime(1.0);
BENCHMARK(BM_DjFourDecksStripsAllOn)->MinTime(1.0);
BENCHMARK(BM_DjFourDecksKeyLock)->MinTime(1.0);
BENCHMARK(BM_DjFourDecksKeyLockStripsAllOn)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
