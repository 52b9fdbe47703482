#pragma once
// Stem waveforms: one "stem-wave" worker per stem file measures its band
// energies; the cache keeps at most 32 of them, by path.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <variant>

#include "core/analysis.hpp"
#include "core/channel.hpp"

namespace ks_platform::threads {
class ThreadSet;
}

namespace kestruneplayer::stems {

using WaveResult = std::pair<std::filesystem::path, ks_core::analysis::Waveform>;

struct WavePending {};
using WaveEntry = std::variant<WavePending, std::shared_ptr<const ks_core::analysis::Waveform>>;

inline constexpr std::size_t WAVE_CACHE = 32;

struct StemWaveCache {
    StemWaveCache();
    std::map<std::filesystem::path, WaveEntry> waves;
    ks_core::Sender<WaveResult> sender;
    ks_core::Receiver<WaveResult> results;
};

// The body of a "stem-wave" thread: the file's waveform (an empty one when
// it cannot be read, with a warning), sent with the path; a repaint when it
// was delivered.
void stem_wave_worker(std::filesystem::path path, ks_core::Sender<WaveResult> sender,
                      const std::function<void()>& repaint);

// Takes the waiting results into the cache.
void take_wave_results(StemWaveCache& cache);

// The waveform of the file: none while it is being measured; a worker is
// started (on `threads`) for a file not in the cache, after the finished
// entries went when the cache held 32 or more. A worker that cannot start
// leaves an empty waveform.
std::optional<std::shared_ptr<const ks_core::analysis::Waveform>> stem_waveform(StemWaveCache& cache,
                                                                      const std::filesystem::path& path,
                                                                      ks_platform::threads::ThreadSet& threads,
                                                                      const std::function<void()>& repaint);

}  // namespace kestruneplayer::stems
