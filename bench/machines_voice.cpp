// Cost of the bass and synth machines: ns per output frame ("per_frame")
// and the share of one core a 48 kHz machine costs ("core_48k", 0.15 =
// 15 %). Each iteration renders one 512-frame block with a running 120 BPM
// transport, notes held from the start; the machines' tables are built
// before timing. Also the time to build the wavetable bank and the memory
// one note machine with its effects holds.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <xmmintrin.h>

#include <memory>
#include <vector>

#include "engine/machines/factory.hpp"
#include "engine/machines/heavy_sound.hpp"
#include "engine/machines/sound/layout.hpp"
#include "engine/machines/synth.hpp"
#include "engine/machines/wavetable.hpp"

namespace {

using namespace ks_engine::machines;

constexpr std::size_t BLOCK = 512;
constexpr double RATE = 48000.0;

void run_machine(benchmark::State& state, bool bass, const std::vector<float>& values,
                 const std::vector<std::uint8_t>& notes, bool with_sample) {
    _mm_setcsr(_mm_getcsr() | 0x8040u);  // flush-to-zero, as the audio threads run
    factory::build_tables();
    auto machine = std::make_unique<synth::Synth>(bass);
    sample::Sample grains;
    grains.rate = 44100;
    for (int i = 0; i < 2 * 44100; ++i) {
        const float v = 0.3f * static_cast<float>((i * 7919) % 2001 - 1000) / 1000.0f;
        grains.samples.push_back(v);
        grains.samples.push_back(-v);
    }
    sound::SoundAssets assets;
    assets.bank = wavetable::bank();
    if (with_sample) assets.sample = &grains;
    machine->set_assets(assets);
    machine->set_sound(values);
    sound::PerformanceContext ctx;
    ctx.beats_per_frame = 2.0 / RATE;
    ctx.running = true;
    std::vector<float> l(BLOCK), r(BLOCK);
    std::vector<synth::NoteEvent> events;
    for (const std::uint8_t n : notes) events.push_back({0, n, 100, 0});
    machine->render(ctx, events, 0.8f, l, r);
    for (auto _ : state) {
        machine->render(ctx, {}, 0.8f, l, r);
        ctx.beat += BLOCK * ctx.beats_per_frame;
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    if (machine->sounding() != notes.size() && !bass) state.SkipWithError("voices stopped");
    const double n = static_cast<double>(state.iterations() * BLOCK);
    state.counters["per_frame"] =
        benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_48k"] =
        benchmark::Counter(n / RATE, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HeaviestSynth8Voices(benchmark::State& s) {
    run_machine(s, false, ks_test::heaviest_synth_sound(), {48, 52, 55, 59, 60, 64, 67, 71}, true);
}

void BM_DefaultSynthChordOf8(benchmark::State& s) {
    run_machine(s, false, sound::layout::default_params(false), {48, 52, 55, 59, 60, 64, 67, 71},
                false);
}

void BM_DefaultBassOneNote(benchmark::State& s) {
    run_machine(s, true, sound::layout::default_params(true), {36}, false);
}

void BM_WavetableBank(benchmark::State& state) {
    (void)wavetable::bank();  // plans made once, as in the program
    for (auto _ : state) {
        auto tables = wavetable::make_bank();
        benchmark::DoNotOptimize(tables.data());
    }
}

// The heap one synthesizer holds (effects, voices, plan), the shared bank
// and factory lists built beforehand.
void BM_NoteMachineMemory(benchmark::State& state) {
    factory::build_tables();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto before = mallinfo2().uordblks;
        auto machine = std::make_unique<synth::Synth>(false);
        const auto after = mallinfo2().uordblks;
        bytes = after - before + sizeof(synth::Synth);
        benchmark::DoNotOptimize(machine.get());
    }
    state.counters["MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

BENCHMARK(BM_HeaviestSynth8Voices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DefaultSynthChordOf8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DefaultBassOneNote)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WavetableBank)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteMachineMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
