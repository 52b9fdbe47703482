// Audio analysis: CPU time of the whole analysis of a five-minute track (one
// decoding pass for tempo, beat grid, key, loudness, true peak and the band
// waveform), its stages one by one (and the tempo stage of a track whose
// tempo steps), and aubio's tempo detection
// (`aubio tempo FILE`, Debian's aubio-tools) on the same file in the same
// run for comparison.
//
// The track (a drum loop at 126 BPM under chords and a bass line, 44.1 kHz
// stereo) is made on the first run in /tmp/ks-bench-analysis/ as WAV and as
// MP3 (192 kbit/s).

#include "analysis/analysis.hpp"
#include "analysis/synth.hpp"
#include "analysis/tempo.hpp"
#include "core/decode.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace synth = ks_test::synth;

constexpr double SECONDS = 300.0;
const fs::path DIR = "/tmp/ks-bench-analysis";

fs::path track_path(int format) { return DIR / (format == 0 ? "track.wav" : "track.mp3"); }

void make_tracks() {
    if (fs::exists(track_path(0)) && fs::exists(track_path(1))) return;
    fs::create_directories(DIR);
    const std::vector<double> beats = synth::steady_beats(126.0, 0.05, SECONDS - 0.5);
    synth::Track t = synth::drum_loop(beats, SECONDS);
    // Chords of two bars each (Am, F, C, G) with the root in the bass.
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
    const double bar = 4 * 60.0 / 126.0;
    for (int c = 0; c * 2 * bar < SECONDS; ++c) {
        const double from = 0.05 + c * 2 * bar;
        const double to = std::min(SECONDS, from + 2 * bar);
        for (const int note : chords[c % 4])
            synth::add_sine(t, 440.0 * std::pow(2.0, (note - 69) / 12.0), 0.04f, from, to);
        synth::add_sine(t, 440.0 * std::pow(2.0, (chords[c % 4][0] - 12 - 69) / 12.0), 0.08f, from, to);
    }
    synth::write_stereo(track_path(0), t);
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i " + track_path(0).string() +
                            " -b:a 192k " + track_path(1).string();
    if (std::system(cmd.c_str()) != 0) std::abort();
}

double thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void per_minute(benchmark::State& state, double cpu_seconds) {
    state.counters["cpu_s_per_audio_min"] = benchmark::Counter(
        cpu_seconds / static_cast<double>(state.iterations()) / (SECONDS / 60.0));
}

// The whole analysis of the file, on this thread.
void BM_Analyze(benchmark::State& state) {
    make_tracks();
    const fs::path path = track_path(static_cast<int>(state.range(0)));
    const std::atomic<bool> cancel{false};
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = thread_cpu();
        auto result = ks_analysis::analyze(path, cancel, 70, 180);
        cpu += thread_cpu() - start;
        if (!result || !result->values.bpm) state.SkipWithError("no tempo");
        benchmark::DoNotOptimize(result);
    }
    per_minute(state, cpu);
}
BENCHMARK(BM_Analyze)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(5);

// `aubio tempo FILE` as a child process: its user + system time.
void BM_AubioTempo(benchmark::State& state) {
    make_tracks();
    const std::string path = track_path(static_cast<int>(state.range(0))).string();
    double cpu = 0.0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("aubio"), const_cast<char*>("tempo"),
                        const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "aubio", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("aubio is not installed (aubio-tools)");
            posix_spawn_file_actions_destroy(&actions);
            break;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double used = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        state.SetIterationTime(used);
        cpu += used;
    }
    per_minute(state, cpu);
}
BENCHMARK(BM_AubioTempo)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5);

// The stages on the decoded audio (decoded once, kept in memory).
struct Pcm {
    std::uint32_t rate = 0;
    std::vector<float> stereo;
    std::vector<float> mono;
};

const Pcm& pcm() {
    static const Pcm p = [] {
        make_tracks();
        Pcm out;
        auto decoder = ks_core::decode::Decoder::open(track_path(0));
        if (!decoder) std::abort();
        out.rate = decoder->sample_rate();
        for (;;) {
            auto got = decoder->read(out.stereo, ks_analysis::BLOCK_FRAMES);
            if (!got || *got == 0) break;
        }
        out.mono.resize(out.stereo.size() / 2);
        for (std::size_t i = 0; i < out.mono.size(); ++i)
            out.mono[i] = (out.stereo[2 * i] + out.stereo[2 * i + 1]) * 0.5f;
        return out;
    }();
    return p;
}

template <typename Feed>
void blocks(std::span<const float> signal, std::size_t per_frame, Feed&& feed) {
    const std::size_t block = ks_analysis::BLOCK_FRAMES * per_frame;
    for (std::size_t i = 0; i < signal.size(); i += block)
        feed(signal.subspan(i, std::min(block, signal.size() - i)));
}

void BM_Stage(benchmark::State& state) {
    const Pcm& p = pcm();
    const int stage = static_cast<int>(state.range(0));
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = thread_cpu();
        switch (stage) {
            case 0: {  // decoding the WAV file
                auto d = ks_core::decode::Decoder::open(track_path(0));
                std::vector<float> buf;
                for (;;) {
                    buf.clear();
                    auto got = d->read(buf, ks_analysis::BLOCK_FRAMES);
                    if (!got || *got == 0) break;
                }
                break;
            }
            case 1: {  // decoding the MP3 file
                auto d = ks_core::decode::Decoder::open(track_path(1));
                std::vector<float> buf;
                for (;;) {
                    buf.clear();
                    auto got = d->read(buf, ks_analysis::BLOCK_FRAMES);
                    if (!got || *got == 0) break;
                }
                break;
            }
            case 2: {  // loudness meter and true peak
                auto meter = ks_analysis::LoudnessMeter::create(p.rate);
                blocks(p.stereo, 2, [&](auto b) { meter->push(b); });
                benchmark::DoNotOptimize(meter->loudness());
                benchmark::DoNotOptimize(meter->true_peak());
                break;
            }
            case 3: {  // onsets
                ks_analysis::OnsetDetector d(p.rate);
                blocks(p.mono, 1, [&](auto b) { d.push(b); });
                benchmark::DoNotOptimize(std::move(d).finish());
                break;
            }
            case 4: {  // key
                ks_analysis::KeyDetector k(p.rate);
                blocks(p.mono, 1, [&](auto b) { k.push(b); });
                benchmark::DoNotOptimize(ks_analysis::decide_key(k.chroma()));
                break;
            }
            case 5: {  // band waveform
                ks_analysis::WaveformBuilder w(p.rate);
                blocks(p.mono, 1, [&](auto b) { w.push(b); });
                benchmark::DoNotOptimize(std::move(w).finish());
                break;
            }
        }
        cpu += thread_cpu() - start;
    }
    per_minute(state, cpu);
}
BENCHMARK(BM_Stage)
    ->ArgName("stage")
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// The tempo pipeline on the onsets of the track.
void BM_Tempo(benchmark::State& state) {
    const Pcm& p = pcm();
    ks_analysis::OnsetDetector d(p.rate);
    blocks(p.mono, 1, [&](auto b) { d.push(b); });
    const ks_analysis::Onsets onsets = std::move(d).finish();
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = thread_cpu();
        benchmark::DoNotOptimize(ks_analysis::estimate_tempo(onsets, SECONDS, 70, 180));
        cpu += thread_cpu() - start;
    }
    per_minute(state, cpu);
}
BENCHMARK(BM_Tempo)->Unit(benchmark::kMillisecond)->MinTime(2);

// The tempo pipeline on a five-minute drum loop that steps from 128 to 100
// BPM halfway: the grid fails, so the local periods and the tempo map are
// built (the dearest path of the tempo stage).
void BM_TempoChange(benchmark::State& state) {
    static const ks_analysis::Onsets onsets = [] {
        std::vector<double> beats = synth::steady_beats(128.0, 0.05, SECONDS / 2);
        for (const double b :
             synth::steady_beats(100.0, beats.back() + 60.0 / 128.0, SECONDS - 0.5))
            beats.push_back(b);
        const synth::Track t = synth::drum_loop(beats, SECONDS);
        ks_analysis::OnsetDetector d(t.rate);
        blocks(t.mono, 1, [&](auto b) { d.push(b); });
        return std::move(d).finish();
    }();
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = thread_cpu();
        const auto estimate = ks_analysis::estimate_tempo(onsets, SECONDS, 70, 180);
        cpu += thread_cpu() - start;
        if (!estimate.tempo_map) state.SkipWithError("no tempo map");
        benchmark::DoNotOptimize(estimate);
    }
    per_minute(state, cpu);
}
BENCHMARK(BM_TempoChange)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
