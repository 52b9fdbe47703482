// Writing a rating into 1,000 files (500 MP3, 500 FLAC, one-second tones)
// through the tag writer: each job copies the file, writes the marks into
// the copy, reads them back, decodes copy and original to compare their
// audio, and puts the copy in place. The files are copies of two sources
// made with the ffmpeg tool in /tmp/ks-bench-tag-worker/ on the first run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/tagging/tag_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_library::tagging;

std::vector<fs::path> make_files() {
    const fs::path dir = "/tmp/ks-bench-tag-worker";
    fs::create_directories(dir);
    const char* kinds[][2] = {{"mp3", "-c:a libmp3lame -b:a 128k"}, {"flac", "-c:a flac"}};
    for (const auto& k : kinds) {
        const fs::path src = dir / (std::string("src.") + k[0]);
        if (fs::exists(src)) continue;
        const std::string cmd =
            std::string("ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:duration=1 -ac 2 ") + k[1] +
            " -metadata title=Tone -metadata artist=Bench '" + src.string() + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
    }
    std::vector<fs::path> out;
    for (int i = 0; i < 1000; ++i) {
        const char* ext = kinds[i % 2][0];
        const fs::path p = dir / ("f" + std::to_string(i) + "." + ext);
        fs::copy_file(dir / (std::string("src.") + ext), p, fs::copy_options::overwrite_existing);
        out.push_back(p);
    }
    return out;
}

void BM_WriteRating1000(benchmark::State& state) {
    const std::vector<fs::path> files = make_files();
    FileTagRoutines routines;
    std::size_t written = 0;
    std::uint8_t stars = 1;
    for (auto _ : state) {
        auto [job_tx, job_rx] = ks_core::make_channel<TagJob>();
        auto [result_tx, result_rx] = ks_core::make_channel<TagResult>();
        for (std::size_t i = 0; i < files.size(); ++i)
            job_tx.send(WriteMarks{files[i], static_cast<std::int64_t>(i), Marks{stars, std::nullopt}});
        job_tx.reset();
        std::thread worker([&, jobs = std::move(job_rx), results = std::move(result_tx)]() mutable {
            run_tag_writer(jobs, std::move(results), nullptr, nullptr, routines);
        });
        worker.join();
        std::optional<TagResult> r;
        while (result_rx.try_recv(r) == ks_core::RecvStatus::Message) {
            if (!std::get<MarksDone>(*r).outcome.written) state.SkipWithError("a file was not written");
            ++written;
        }
        stars = static_cast<std::uint8_t>(stars % 5 + 1);
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteRating1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
