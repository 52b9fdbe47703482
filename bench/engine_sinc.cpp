// Cost of sinc resampling in ns per stereo frame (the "per_frame" counter),
// 44.1 kHz source to 48 kHz output:
// - BM_SincResample/k: table k of the bank at its own speed limit
//   (1.08 x sqrt(2)^k), reading from memory; the table's tap count is
//   reported as "taps".
// - BM_SincSteadyBlended and BM_SincSteadyRows: table 0 at normal speed (a
//   step of 147 / 160), read as the player's steady blocks read it: two
//   table rows blended a frame, or the rows made once for the 160 phases
//   (interp::PhaseRows), one a frame.
// - BM_StreamFrame: the voice frame reader at normal speed, reading through
//   the block pool (key checks included), table 0.
// Each iteration renders one 2048-frame block.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/player/interp.hpp"
#include "engine/player/stream_read.hpp"
#include "engine/rt/pool.hpp"

namespace {

using namespace ks_engine;

// The two rates reduce to the step 147 / 160 = 0.91875 source samples per output frame, and
// PhaseRows needs one row for each of those 160 phases.
constexpr std::uint32_t SOURCE_RATE = 44100;
constexpr std::uint32_t OUTPUT_RATE = 48000;
// Every benchmark here renders this many output frames per iteration, and per_frame() divides by
// it, so a loop of another length would make both counters wrong.
constexpr std::size_t BLOCK = 2048;

// A fixed seed gives the same samples on every run, so timings compare like with like. Callers
// pass different seeds for left and right to keep the channels from being identical.
std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// Call it after the timed loop, when the iteration count is final.
void per_frame(benchmark::State& state) {
    const double frames = static_cast<double>(state.iterations() * BLOCK);
    // kIsRate divides the frames by the elapsed time and kInvert turns that into time per frame:
    // 2048 frames in 20.48 us show as 10 ns.
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The same inversion over seconds of audio instead of frames: at 10 ns a frame, 48000 frames
    // take 480 us, so the counter reads 0.00048 of a core.
    state.counters["core_48k"] = benchmark::Counter(
        frames / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SincResample(benchmark::State& state) {
    const auto k = static_cast<std::size_t>(state.range(0));
    const auto bank = interp::shared_sinc_bank(SOURCE_RATE, OUTPUT_RATE);
    const interp::SincTable& table = bank->table(k);
    // The speed limit times the rate ratio. For table 0 that is 1.08 x 0.91875 = 0.99225 source
    // samples per output frame.
    const double step = interp::SincBank::LIMITS[k] * SOURCE_RATE / OUTPUT_RATE;
    // Enough source for one block at this speed, plus the window.
    const std::size_t span = static_cast<std::size_t>(BLOCK * step) + 2 * table.taps() + 2;
    const auto left = noise(span, 1);
    const auto right = noise(span, 2);
    std::vector<float> out_l(BLOCK), out_r(BLOCK);
    for (auto _ : state) {
        // Starting at half() keeps the first window inside the buffer: whole + 1 - half() is then
        // 1. A start below half() - 1 would wrap the unsigned subtraction. Each iteration starts
        // over here, so all of them read the same samples.
        double position = static_cast<double>(table.half());
        for (std::size_t i = 0; i < BLOCK; ++i) {
            const auto whole = static_cast<std::size_t>(position);
            const std::size_t first = whole + 1 - table.half();
            // The table gets only the fraction, from 0 up to but not including 1; the whole part
            // has already gone into choosing the window. Both channels use the same window
            // position.
            const auto f = table.interpolate(position - static_cast<double>(whole),
                                             {left.data() + first, table.taps()},
                                             {right.data() + first, table.taps()});
            out_l[i] = f.left;
            out_r[i] = f.right;
            position += step;
        }
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
        benchmark::ClobberMemory();
    }
    state.counters["taps"] = static_cast<double>(table.taps());
    state.counters["speed"] = interp::SincBank::LIMITS[k];
    per_frame(state);
}
// The argument indexes both the bank's tables and LIMITS, so this range has to stay within both.
BENCHMARK(BM_SincResample)->DenseRange(0, 8);

// One block at normal speed, the player's steady way: with `made`, one
// made row a frame; else the table's two rows blended a frame.
template <bool Made>
[[gnu::always_inline]] inline void steady_block(const interp::SincTable& table,
                                                const interp::PhaseRows& rows, double step,
                                                const float* left, const float* right,
                                                float* out_l, float* out_r) {
    // Both variants take their starting point from rows, so prepare() must have succeeded first,
    // even for the blended one.
    const std::uint64_t taps = table.taps();
    std::int64_t whole = rows.whole();
    std::uint64_t j = rows.phase();
    const interp::PhaseRows::Ratio ratio = rows.ratio();
    double position = static_cast<double>(whole) + rows.fraction(j);
    for (std::size_t i = 0; i < BLOCK; ++i) {
        interp::StereoFrame f;
        // Decided at compile time, so neither variant pays for a branch per frame.
        if constexpr (Made) {
            const auto first = static_cast<std::size_t>(whole + 1) - table.half();
            f = interp::detail::apply_taps(rows.row(j), left + first, right + first, taps);
            // The position advances in integers, so no rounding builds up. For 147 / 160 from
            // phase 0, j goes to 147, then 294 wraps to 134 and whole gains one, then 281 wraps to
            // 121. One subtraction is enough as long as part is below phases.
            whole += static_cast<std::int64_t>(ratio.whole);
            j += ratio.part;
            if (j >= ratio.phases) {
                j -= ratio.phases;
                ++whole;
            }
        } else {
            const auto w = static_cast<std::size_t>(position);
            const std::size_t first = w + 1 - table.half();
            // The fraction becomes a row number and a blend weight between that row and the next.
            const auto phase = interp::SincTable::unit_phase(position - static_cast<double>(w));
            const float* a = table.row(phase.row).data();
            // a + taps is the following row, so this relies on the rows lying one after another in
            // memory, with one more row after the last phase.
            f = interp::detail::blend_taps(a, a + taps, phase.blend, left + first, right + first,
                                           taps);
            position += step;
        }
        out_l[i] = f.left;
        out_r[i] = f.right;
    }
}

// The shared body is force-inlined here so that it is compiled with AVX2 enabled. Call it only
// when the processor has AVX2; elsewhere its instructions would fault.
template <bool Made>
[[gnu::target("avx2")]] void steady_block_avx2(const interp::SincTable& table,
                                               const interp::PhaseRows& rows, double step,
                                               const float* left, const float* right,
                                               float* out_l, float* out_r) {
    steady_block<Made>(table, rows, step, left, right, out_l, out_r);
}

// The same body built for the file's normal target, for processors without AVX2.
template <bool Made>
void steady_block_plain(const interp::SincTable& table, const interp::PhaseRows& rows,
                        double step, const float* left, const float* right, float* out_l,
                        float* out_r) {
    steady_block<Made>(table, rows, step, left, right, out_l, out_r);
}

template <bool Made>
void sinc_steady(benchmark::State& state) {
    const auto bank = interp::shared_sinc_bank(SOURCE_RATE, OUTPUT_RATE);
    const interp::SincTable& table = bank->table(0);
    const double step = static_cast<double>(SOURCE_RATE) / OUTPUT_RATE;
    // Room for 2048 x 0.91875, cut to 1881 samples, plus two windows and two spare samples, so the
    // last window ends inside the buffer.
    const std::size_t span = static_cast<std::size_t>(BLOCK * step) + 2 * table.taps() + 2;
    const auto left = noise(span, 1);
    const auto right = noise(span, 2);
    std::vector<float> out_l(BLOCK), out_r(BLOCK);
    interp::PhaseRows rows;
    // Asked once, outside the timed loop, because the answer holds for the whole run.
    const bool avx2 = interp::uses_avx2();
    for (auto _ : state) {
        // prepare() runs inside the timed loop for both variants, so its cost is part of both
        // results. It is given the same start position each time, and rows lives across
        // iterations.
        if (!rows.prepare(table, step, static_cast<double>(table.half()))) {
            state.SkipWithError("no rows for the step");
            // Leaves the loop before steady_block can read rows that don't exist for this step.
            break;
        }
        if (avx2) {
            steady_block_avx2<Made>(table, rows, step, left.data(), right.data(), out_l.data(),
                                    out_r.data());
        } else {
            steady_block_plain<Made>(table, rows, step, left.data(), right.data(), out_l.data(),
                                     out_r.data());
        }
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
        benchmark::ClobberMemory();
    }
    state.counters["taps"] = static_cast<double>(table.taps());
    per_frame(state);
}

void BM_SincSteadyBlended(benchmark::State& state) {
    sinc_steady<false>(state);
}
void BM_SincSteadyRows(benchmark::State& state) {
    sinc_steady<true>(state);
}
BENCHMARK(BM_SincSteadyBlended);
BENCHMARK(BM_SincSteadyRows);

void BM_StreamFrame(benchmark::State& state) {
    auto pools = pool::PoolSet::create();
    const std::uint32_t stream = pools.tracks[0]->retarget();
    const auto samples = noise(2 * pool::BLOCK_FRAMES, 3);
    // Stores the same interleaved stereo samples as blocks 0 to 3, under the stream number that
    // the voice also carries below.
    for (std::uint64_t b = 0; b < 4; ++b) pools.tracks[0]->slots.store(stream, b, samples, {});
    const auto bank = interp::shared_sinc_bank(SOURCE_RATE, OUTPUT_RATE);
    // An aliasing pointer: it points at table 0 but shares ownership of the whole bank, which
    // therefore lives as long as the voice uses the table.
    const std::shared_ptr<const interp::SincTable> table(bank, &bank->table(0));
    render::StreamVoice voice;
    voice.table = table;
    voice.source = {0, stream, 0, {}};
    voice.step = static_cast<double>(SOURCE_RATE) / OUTPUT_RATE;
    const render::StemGains gains = {1, 1, 1, 1, 1, 1};
    std::uint32_t misses = 0;
    std::vector<float> out_l(BLOCK), out_r(BLOCK);
    for (auto _ : state) {
        // Checked only between iterations. A block covers about 1882 source frames at this step,
        // so one that starts just under the limit runs on into the fourth stored block. Going back
        // to 100 leaves samples in front of the position for the window.
        if (voice.position > 3.0 * pool::BLOCK_FRAMES) voice.position = 100.0;
        for (std::size_t i = 0; i < BLOCK; ++i) {
            const auto f = render::stream_frame(pools, voice, 192, misses, gains);
            out_l[i] = f.left;
            out_r[i] = f.right;
        }
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
        benchmark::ClobberMemory();
    }
    // A missed frame means that the reader didn't find its data, so the time wouldn't be that of a
    // full read; the run is reported as an error instead.
    if (misses != 0) state.SkipWithError("frames were missing");
    per_frame(state);
}
BENCHMARK(BM_StreamFrame);

}  // namespace

BENCHMARK_MAIN();
