/*
 * Measures stem waveforms on worker threads and keeps them for drawing. stem_waveform marks a file
 * as pending and starts a worker, the worker sends its result through the channel, and
 * take_wave_results puts it into the map, where the next stem_waveform call finds it. Workers hold
 * a copy of the sender and never touch the map, so the map needs no lock as long as one thread
 * makes the other calls.
 */
#include "app/stems/waves.hpp"

#include <atomic>

#include "analysis/analysis.hpp"
#include "core/logging.hpp"
#include "core/read_journal.hpp"
#include "platform/threads/thread_set.hpp"

namespace kestruneplayer::stems {

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::stems::waves">(); }

}  // namespace

StemWaveCache::StemWaveCache() {
    auto [s, r] = ks_core::make_channel<WaveResult>();
    sender = std::move(s);
    results = std::move(r);
}

void stem_wave_worker(std::filesystem::path path, ks_core::Sender<WaveResult> sender,
                      const std::function<void()>& repaint) {
    const std::atomic<bool> cancel{false};
    // Starts as an error so that a refused note, which skips the measuring, ends in the same
    // branch as a failed read.
    std::expected<ks_core::analysis::Waveform, ks_analysis::AnalysisError> measured =
        std::unexpected(ks_analysis::AnalysisError::cancelled());
    {
        const ks_core::read_journal::Note note(path);
        if (!note.refused()) measured = ks_analysis::band_energy_file(path, cancel);
    }
    ks_core::analysis::Waveform wave;
    if (measured)
        wave = std::move(*measured);
    else
        log().warn("no waveform for {}: {}", path.string(), measured.error().display());
    // An empty waveform is sent after a failure too: without an answer the entry would stay
    // pending and the file would never be tried again.
    if (sender.send({std::move(path), std::move(wave)}) && repaint) repaint();
}

void take_wave_results(StemWaveCache& cache) {
    std::optional<WaveResult> r;
    while (cache.results.try_recv(r) == ks_core::RecvStatus::Message) {
        cache.waves[r->first] = std::make_shared<const ks_core::analysis::Waveform>(std::move(r->second));
        r.reset();
    }
}

std::optional<std::shared_ptr<const ks_core::analysis::Waveform>> stem_waveform(StemWaveCache& cache,
                                                                      const std::filesystem::path& path,
                                                                      ks_platform::threads::ThreadSet& threads,
                                                                      const std::function<void()>& repaint) {
    // Different spellings of a path share one entry: "a/../b.wav" becomes "b.wav". The worker
    // sends this same key back, so its result replaces the pending mark.
    const std::filesystem::path key = path.lexically_normal();
    if (auto it = cache.waves.find(key); it != cache.waves.end()) {
        if (const auto* wave = std::get_if<std::shared_ptr<const ks_core::analysis::Waveform>>(&it->second)) return *wave;
        return std::nullopt;
    }
    // Pending entries stay, since dropping one would let the next call start a second worker for
    // the same file. With 30 finished and 2 pending, 2 remain. Waveforms handed out earlier live
    // on through their shared pointers.
    if (cache.waves.size() >= WAVE_CACHE)
        std::erase_if(cache.waves, [](const auto& entry) { return !std::holds_alternative<WavePending>(entry.second); });
    cache.waves[key] = WavePending{};
    // Everything is captured by value because the thread outlives this call. `repaint` runs on the
    // worker's thread.
    auto started = threads.spawn("stem-wave", [key, sender = cache.sender, repaint] {
        stem_wave_worker(key, sender, repaint);
    });
    if (!started) {
        // No worker will answer: the file shows that it has no waveform.
        auto empty = std::make_shared<const ks_core::analysis::Waveform>();
        cache.waves[key] = empty;
        return empty;
    }
    return std::nullopt;
}

}  // namespace kestruneplayer::stems
