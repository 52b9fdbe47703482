// Cost of the machines rack: ns per output frame ("per_frame") and the share
// of one core a 48 kHz rack costs ("core_48k", 0.10 = 10 %). Each iteration
// renders one 512-frame block on the rack's own 120 BPM clock. The full rack
// plays the drum machine (kit 0, a 16-step pattern on four channels), all
// eight looper columns, the bass line, the synthesizer holding an 8-note pad
// and the sequencer, every note machine with its default sound and effects;
// the others play one part alone. Also the memory a rack with its default
// settings holds (heap, "MB"; the kits and loops it plays are the
// application's and not counted).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <xmmintrin.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/machines/factory.hpp"
#include "engine/machines/kits.hpp"
#include "engine/machines/rack.hpp"
#include "engine/machines/sound/layout.hpp"
#include "engine/machines/wavetable.hpp"

namespace {

using namespace ks_engine::machines;

constexpr std::size_t BLOCK = 512;
constexpr std::uint32_t RATE = 48000;

struct Parts {
    bool drums = false;
    bool looper = false;
    bool notes = false;  // bass, synth pad, sequencer
};

void write_sound(MachinesShared& s, std::size_t machine) {
    const auto values = sound::layout::default_values(static_cast<NoteMachineKey>(machine));
    for (std::size_t i = 0; i < values.size(); ++i)
        s.set_f32(cell::note_block(machine) + i, values[i]);
}

std::unique_ptr<NotePattern> bass_line() {
    auto p = std::make_unique<NotePattern>();
    for (std::size_t k = 0; k < 16; ++k)
        p->steps[k] = {1, static_cast<std::uint8_t>(k % 4 == 0), static_cast<std::uint8_t>(k % 3 == 0),
                       static_cast<std::uint8_t>(36 + (k % 4) * 3), 0, 1, 100};
    return p;
}

void run_rack(benchmark::State& state, Parts parts) {
    _mm_setcsr(_mm_getcsr() | 0x8040u);  // flush-to-zero, as the audio threads run
    factory::build_tables();
    (void)wavetable::bank();
    ks_control::midi::NoteFeed feed;
    Machines m = Machines::create(RackInputs{&feed, nullptr, false});
    MachinesShared& s = *m.shared;
    s.set_f32(cell::INTERNAL, 1.0f);
    s.set_f32(cell::RUN, 1.0f);
    for (std::size_t mi = 0; mi < 3; ++mi) write_sound(s, mi);
    const auto push = [&](MachinesCommand c) {
        if (!m.handle.push(std::move(c))) state.SkipWithError("command queue full");
        m.rack->render(nullptr, 0, {});
    };
    std::vector<SharedSample> kit;
    if (parts.drums) {
        s.set_f32(cell::DRUM_ON, 1.0f);
        for (auto& sample : drums::synth_kit(0))
            kit.push_back(std::make_shared<const sample::Sample>(std::move(sample)));
        for (std::size_t c = 0; c < 10; ++c) push(command::SetDrumSound{c, kit[c]});
        auto p = std::make_unique<DrumPattern>();
        for (std::size_t k = 0; k < 16; ++k) {
            p->rows[7][k] = 2;
            if (k % 4 == 0) p->rows[0][k] = 3;
            if (k % 8 == 4) p->rows[1][k] = 3;
            if (k % 16 == 14) p->rows[8][k] = 2;
        }
        push(command::SetDrumPattern{std::move(p), 0});
    }
    if (parts.looper) {
        s.set_f32(cell::LOOP_QUANTUM, 0.0f);
        for (std::size_t c = 0; c < 8; ++c) {
            auto clip = std::make_shared<sample::Sample>();
            clip->rate = 44100;
            for (std::size_t i = 0; i < 2 * 44100; ++i) {
                const float v = 0.1f * std::sin(0.001f * static_cast<float>(i * (c + 1)));
                clip->samples.push_back(v);
                clip->samples.push_back(-v);
            }
            push(command::SetLoopSlot{c, std::move(clip), 4.0, 0.0, 1.0f, c % 2 == 1, false});
            push(command::LaunchSlot{c});
        }
    }
    if (parts.notes) {
        for (std::size_t mi = 0; mi < 3; ++mi) s.set_f32(cell::note_block(mi) + cell::ON, 1.0f);
        push(command::SetNotePattern{bass_line(), 0, 0});
        push(command::SetNotePattern{bass_line(), 0, 2});
        for (const std::uint8_t n : {48, 52, 55, 59, 60, 64, 67, 71})
            push(command::LiveNote{1, n, 100});
    }
    m.rack->prepare(RATE);
    std::vector<float> out(2 * BLOCK);
    for (int i = 0; i < 20; ++i) m.rack->render(out.data(), BLOCK, {});  // everything started
    if (parts.notes && m.rack->synth().synth().sounding() != 8) state.SkipWithError("pad not held");
    for (auto _ : state) {
        m.rack->render(out.data(), BLOCK, {});
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double n = static_cast<double>(state.iterations() * BLOCK);
    state.counters["per_frame"] =
        benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_48k"] =
        benchmark::Counter(n / RATE, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FullRack(benchmark::State& s) {
    run_rack(s, {true, true, true});
}
void BM_DrumsAlone(benchmark::State& s) {
    run_rack(s, {true, false, false});
}
void BM_LooperEightColumns(benchmark::State& s) {
    run_rack(s, {false, true, false});
}
void BM_IdleRack(benchmark::State& s) {
    run_rack(s, {false, false, false});
}

// The heap a rack with its default settings holds once prepared (the
// shared tables built beforehand, as at start-up).
void BM_RackMemory(benchmark::State& state) {
    factory::build_tables();
    (void)wavetable::bank();
    ks_control::midi::NoteFeed feed;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto before = mallinfo2().uordblks;
        Machines m = Machines::create(RackInputs{&feed, nullptr, false});
        m.rack->prepare(RATE);
        const auto after = mallinfo2().uordblks;
        bytes = after - before;
        benchmark::DoNotOptimize(m.rack.get());
    }
    state.counters["MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

BENCHMARK(BM_FullRack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrumsAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LooperEightColumns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleRack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RackMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
