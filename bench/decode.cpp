// Decoding whole five-minute files to stereo f32, as the engine's reader
// does (65,536-frame chunks into a reused buffer). The files are made with
// ffmpeg in /tmp/ks-bench-decode on the first run and kept for later runs.
// Compare with: ffmpeg -nostdin -loglevel error -i FILE -f f32le - (see bench/README.md).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace fs = std::filesystem;
using ks_core::decode::Decoder;

namespace {

const fs::path FOLDER = "/tmp/ks-bench-decode";

// Five minutes of stereo, 44.1 kHz: pink noise under two moving tones, so
// that the encoders have something like music to work on.
fs::path fixture(const std::string& name, const std::string& codec) {
    const fs::path file = FOLDER / name;
    if (fs::exists(file)) return file;
    fs::create_directories(FOLDER);
    const fs::path tmp = FOLDER / ("tmp-" + name);
    const std::string cmd =
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i "
        "\"anoisesrc=d=300:c=pink:r=44100:a=0.25\" -f lavfi -i "
        "\"aevalsrc='0.4*sin(2*PI*(220+20*sin(t))*t)|0.4*sin(2*PI*(330+30*sin(0.7*t))*t)':s=44100:d=300\" "
        "-filter_complex \"[0][1]amerge=inputs=2,pan=stereo|c0=c0+c1|c1=c0+c2\" " +
        codec + " '" + tmp.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    fs::rename(tmp, file);
    return file;
}

void decode_file(benchmark::State& state, const fs::path& file, bool caller_memory) {
    if (file.empty()) {
        state.SkipWithError("could not make the test file with ffmpeg");
        return;
    }
    constexpr std::size_t CHUNK = 65536;
    std::vector<float> buffer;
    buffer.reserve(2 * CHUNK);
    std::vector<float> block(2 * CHUNK);
    std::size_t frames = 0;
    for (auto _ : state) {
        auto d = Decoder::open(file);
        if (!d) {
            state.SkipWithError(d.error().display().c_str());
            return;
        }
        for (;;) {
            std::size_t n = 0;
            if (caller_memory) {
                n = d->read_into(block).value_or(0);
            } else {
                buffer.clear();
                n = d->read(buffer, CHUNK).value_or(0);
            }
            if (n == 0) break;
            frames += n;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}

void BM_DecodeMp3(benchmark::State& state) {
    decode_file(state, fixture("five-minutes.mp3", "-c:a libmp3lame -b:a 192k"), state.range(0) != 0);
}
void BM_DecodeFlac(benchmark::State& state) {
    decode_file(state, fixture("five-minutes.flac", "-c:a flac"), state.range(0) != 0);
}
void BM_DecodeAac(benchmark::State& state) {
    decode_file(state, fixture("five-minutes.m4a", "-c:a aac -b:a 192k"), state.range(0) != 0);
}
void BM_DecodeOpus(benchmark::State& state) {
    decode_file(state, fixture("five-minutes.webm", "-c:a libopus -b:a 128k"), state.range(0) != 0);
}

// Argument: 0 = read() into a growable vector, 1 = read_into() caller memory.
BENCHMARK(BM_DecodeMp3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFlac)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAac)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOpus)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
