// Analyses on several threads at once: transforms of every length are
// planned under one lock and each analysis owns its state, so results match
// those of one thread.

#include "analysis/analysis.hpp"
#include "analysis/synth.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ks_analysis {
namespace {

namespace synth = ks_test::synth;

Analysis run(std::uint32_t rate, const std::vector<float>& mono) {
    Analyzer a(rate);
    std::vector<float> frames(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) frames[2 * i] = frames[2 * i + 1] = mono[i];
    for (std::size_t i = 0; i < frames.size(); i += 2 * BLOCK_FRAMES)
        a.push(std::span<const float>(frames).subspan(i, std::min(2 * BLOCK_FRAMES, frames.size() - i)));
    return finish(std::move(a), 70, 180);
}

TEST(AnalysisThreads, ConcurrentAnalysesGiveTheResultsOfOne) {
    // Rates whose onset frames are 2048, 4096 and 8192 samples long.
    const std::uint32_t rates[] = {44100, 96000, 192000, 48000};
    std::vector<std::vector<float>> tracks;
    for (const std::uint32_t rate : rates) {
        const auto beats = synth::steady_beats(125.0, 0.1, 19.5);
        tracks.push_back(synth::drum_loop(beats, 20.0, rate).mono);
    }
    std::vector<Analysis> alone;
    for (std::size_t i = 0; i < tracks.size(); ++i) alone.push_back(run(rates[i], tracks[i]));

    std::vector<Analysis> together(tracks.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        threads.emplace_back([&, i] { together[i] = run(rates[i], tracks[i]); });
    for (auto& t : threads) t.join();

    for (std::size_t i = 0; i < tracks.size(); ++i) {
        ASSERT_TRUE(alone[i].values.bpm) << rates[i];
        EXPECT_NEAR(*alone[i].values.bpm, 125.0, 0.1) << rates[i];
        EXPECT_EQ(together[i].values.bpm, alone[i].values.bpm) << rates[i];
        EXPECT_EQ(together[i].values.key, alone[i].values.key) << rates[i];
        EXPECT_EQ(together[i].values.loudness, alone[i].values.loudness) << rates[i];
        EXPECT_EQ(together[i].waveform.columns, alone[i].waveform.columns) << rates[i];
    }
}

}  // namespace
}  // namespace ks_analysis
