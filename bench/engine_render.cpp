// CPU cost of rendering the player through the whole render graph at
// 48 kHz in 256-frame blocks: plain playback, and key-locked playback at
// rate 1.2; and a paused track. Counter "core_48k" is the share of one core a second of audio
// costs (e.g. 0.004 = 0.4 %).

#include <benchmark/benchmark.h>

#include "render_rig.hpp"

#include "engine/inputs/source.hpp"
#include "engine/machines/factory.hpp"
#include "engine/machines/rack.hpp"

namespace {

void run(benchmark::State& state, bool key_lock, double rate, std::uint32_t source_rate) {
    ks_bench::RenderRig rig(key_lock, rate, source_rate);
    for (auto _ : state) ks_bench::render_once(rig);
    const double frames = static_cast<double>(state.iterations() * ks_bench::BLOCK);
    state.counters["core_48k"] = benchmark::Counter(
        frames / ks_bench::RATE, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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

// The track paused and the mix silent for a while: what the output's
// thread costs for each block while nothing sounds.
void BM_Paused(benchmark::State& state) {
    ks_bench::RenderRig rig(false, 1.0, 48000);
    (void)rig.commands.push(ks_bench::RtCommand::Pause{});
    // Past the pause's fade and a few seconds of silence.
    for (int i = 0; i < 1000; ++i) ks_bench::render_once(rig);
    for (auto _ : state) ks_bench::render_once(rig);
    const double frames = static_cast<double>(state.iterations() * ks_bench::BLOCK);
    state.counters["core_48k"] = benchmark::Counter(
        frames / ks_bench::RATE, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Player);
BENCHMARK(BM_Paused);
BENCHMARK(BM_PlayerResampled);
BENCHMARK(BM_PlayerRate);
BENCHMARK(BM_PlayerKeyLock);

}  // namespace

// The player with the headphone preview and the MIDI parts player: one
// lane plays a part of eight notes a second through a small sine
// instrument. The same rig as above; the output has a monitor pair so that
// the preview is rendered.
namespace {

using namespace ks_bench;

class SineInstrument final : public ks_plugins::Processor {
  public:
    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport&) noexcept override {
        const std::size_t n = std::min(left.size(), right.size());
        for (std::size_t i = 0; i < n; ++i) {
            while (next_ < count_ && events_[next_].frame <= i) {
                const auto& e = events_[next_++];
                if (e.velocity > 0) {
                    step_ =
                        2.0 * std::numbers::pi * 440.0 * std::pow(2.0, (e.note - 69) / 12.0) / RATE;
                    level_ = e.velocity / 127.0f * 0.2f;
                } else {
                    level_ = 0.0f;
                }
            }
            const float s = level_ * static_cast<float>(std::sin(phase_));
            phase_ = std::fmod(phase_ + step_, 2.0 * std::numbers::pi);
            left[i] += s;
            right[i] += s;
        }
        count_ = 0;
        next_ = 0;
    }
    void queue_midi(std::span<const ks_plugins::NoteEvent> events) noexcept override {
        for (const auto& e : events)
            if (count_ < events_.size()) events_[count_++] = e;
    }
    std::uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }

  private:
    std::array<ks_plugins::NoteEvent, 512> events_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    double phase_ = 0.0;
    double step_ = 0.0;
    float level_ = 0.0f;
};

void BM_PlayerPreviewParts(benchmark::State& state) {
    RenderRig rig(false, 1.0, 48000);
    rig.renderer->with_routing({1, 0, 0, 0, 0, 0}, rig.preview);

    // The preview: the same kind of tone in the preview's first pool.
    pool::StreamPool& p = *rig.preview.pools.tracks[0];
    const std::uint32_t stream = p.retarget();
    std::vector<float> block(2 * pool::BLOCK_FRAMES);
    for (std::size_t f = 0; f < pool::BLOCK_FRAMES; ++f) {
        const float s = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 550 * f / RATE));
        block[2 * f] = s;
        block[2 * f + 1] = s;
    }
    for (std::uint64_t b = 0; b < 16; ++b) p.slots.store(stream, b, block, {});
    p.set_end(stream, 16 * pool::BLOCK_FRAMES);
    engine::TrackVoice v;
    v.table = std::make_shared<const interp::SincTable>(64, 0.45, true);
    v.id = 1;
    v.source_id = ~std::uint64_t{0};
    v.generation = stream;
    v.source_rate = RATE;
    (void)rig.commands.push(RtCommand::Preview{0, 0.0, std::move(v)});
    (void)rig.commands.push(RtCommand::Preview{1, 0.0, std::nullopt});

    // The parts player: lane 0 with the instrument and a looping part.
    auto [handle, player] = parts::make_parts();
    player->install(RATE);
    auto part = std::make_shared<parts::PartEvents>();
    for (int k = 0; k < 8 * 40; ++k) {
        const auto note = static_cast<std::uint8_t>(60 + k % 12);
        part->events.push_back({k / 8.0, 0, note, 100});
        part->events.push_back({k / 8.0 + 0.1, 0, note, 0});
    }
    parts::SetParts set;
    set.track_id = 0;  // the application's id of the bench's track
    set.parts[0] = part;
    handle.push(std::move(set));
    handle.push(parts::SetSlot{0, 0, std::make_unique<SineInstrument>()});
    rig.shared->parts_source.publish(player);
    for (int i = 0; i < 400; ++i) rig.renderer->render_block(BLOCK);

    for (auto _ : state) {
        const render::OutputView view = *rig.renderer->render_block(BLOCK);
        benchmark::DoNotOptimize(view.planes);
        while (rig.events.pop()) {
        }
    }
    const double frames = static_cast<double>(state.iterations() * BLOCK);
    state.counters["core_48k"] = benchmark::Counter(
        frames / RATE, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    rig.shared->parts_source.publish(nullptr);
}

BENCHMARK(BM_PlayerPreviewParts);

}  // namespace

// One track playing in the player as the program sets the engine up by
// default, on the null output: a 44.1 kHz track read at 48 kHz through the
// table the engine makes for that pair (64 taps), 480-frame blocks, no
// output pairs beside the master, and the sources the program hands the
// engine at start: the parts player, the inputs (all off) and the machines'
// rack (nothing playing). "per_frame" is ns per output frame. The cold
// variant clears the caches between blocks, as the program's other threads
// do on the core the output shares with them; the table-out variant also
// puts the sinc table out of the last-level cache, where the running
// program finds it after the 10 ms between its blocks; the evicted variant
// writes more than the last-level cache holds between blocks, so that each
// block finds none of its code or data in any cache, as the program's
// output does on a machine with other work.
namespace {

using namespace ks_bench;

constexpr std::size_t NULL_BLOCK = 480;

// How much of the block's data the caches still hold when a block starts.
enum class Caches {
    Warm,      // all of it: blocks back to back
    Cold,      // 8 MB written by other work between blocks (as the UI thread's frames
               // do on a shared core); the last-level cache keeps the rest
    TableOut,  // Cold, and the sinc table put out of every cache, as the program's
               // other threads and processes leave it after the 10 ms between blocks
    Evicted,   // 48 MB written between blocks: nothing left in any cache
};

void program_player(benchmark::State& state, Caches caches) {
    constexpr std::uint32_t source_rate = 44100;
    // The engine's table for a source rate at or below the output's.
    const auto table = std::make_shared<const interp::SincTable>(64, 0.4545, false);
    RenderRig rig(false, 1.0, source_rate, table);
    const bool cold = caches != Caches::Warm;

    auto [parts_handle, parts_player] = parts::make_parts();
    parts_player->install(RATE);
    rig.shared->parts_source.publish(parts_player);
    auto [inputs_handle, inputs_source] = inputs::Inputs::create();
    inputs_source->prepare(RATE);
    rig.shared->inputs_source.publish(std::move(inputs_source));
    machines::factory::build_tables();
    machines::RackInputs rack_inputs;
    rack_inputs.delay_rings = false;
    auto machines = machines::Machines::create(rack_inputs);
    machines.rack->prepare(RATE);
    rig.shared->machines_source.publish(std::move(machines.rack));

    for (int i = 0; i < 400; ++i) (void)rig.renderer->render_block(NULL_BLOCK);
    if (!rig.renderer->player_view().playing) std::abort();
    const std::size_t other_bytes = caches == Caches::Evicted ? 48u << 20 : 8u << 20;
    std::vector<std::uint64_t> other(cold ? other_bytes / sizeof(std::uint64_t) : 0);
    std::uint64_t turn = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            ++turn;
            for (auto& word : other) word += turn;
            benchmark::DoNotOptimize(other.data());
            if (caches == Caches::TableOut) {
                const auto* bytes = reinterpret_cast<const char*>(table->row(0).data());
                const std::size_t length =
                    (interp::SincTable::PHASES + 1) * table->taps() * sizeof(float);
                for (std::size_t at = 0; at < length; at += 64) __builtin_ia32_clflush(bytes + at);
                __builtin_ia32_mfence();
            }
            state.ResumeTiming();
        }
        const render::OutputView view = *rig.renderer->render_block(NULL_BLOCK);
        benchmark::DoNotOptimize(view.planes);
        while (rig.events.pop()) {
        }
    }
    const double frames = static_cast<double>(state.iterations() * NULL_BLOCK);
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_48k"] = benchmark::Counter(
        frames / RATE, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    rig.shared->parts_source.publish(nullptr);
    rig.shared->inputs_source.publish(nullptr);
    rig.shared->machines_source.publish(nullptr);
}

void BM_ProgramPlayer(benchmark::State& state) {
    program_player(state, Caches::Warm);
}
void BM_ProgramPlayerCold(benchmark::State& state) {
    program_player(state, Caches::Cold);
}
void BM_ProgramPlayerTableOut(benchmark::State& state) {
    program_player(state, Caches::TableOut);
}

void BM_ProgramPlayerEvicted(benchmark::State& state) {
    program_player(state, Caches::Evicted);
}

BENCHMARK(BM_ProgramPlayer);
BENCHMARK(BM_ProgramPlayerCold);
BENCHMARK(BM_ProgramPlayerTableOut);
// A fixed count: each block costs a pass over 48 MB besides its own time.
BENCHMARK(BM_ProgramPlayerEvicted)->Iterations(1500);

}  // namespace

BENCHMARK_MAIN();
