#pragma once
// The analysis side's per-frame step on the UI thread: the waveform
// loader's answers, the next track's waveform fetched ahead, the listing of
// a re-analysis of all tracks, the worker's results (with the tap rule) and
// the player's waveform slot kept in step with its current track.

#include <cstdint>
#include <functional>
#include <optional>

#include "app/analysis/reanalysis.hpp"
#include "app/analysis/tap.hpp"
#include "app/analysis/tempo_edits.hpp"
#include "app/analysis/track_waves.hpp"
#include "app/analysis/waveform_loader.hpp"
#include "app/analysis/worker.hpp"
#include "core/channel.hpp"

namespace ks_core::settings {
struct PlaybackSettings;
}

namespace kestruneplayer::analysis {

// What the application keeps of the analysis side.
struct AnalysisSide {
    // Start-up fails without it: absent only in an application object that
    // start-up did not build.
    std::optional<AnalysisWorker> worker;
    ks_core::Receiver<AnalysisResult> results;
    std::optional<AwaitedListing> listing;
    TrackWaves waves;
    tap::TapState taps;
    // The player plays because CUE was pressed at the cue point.
    bool cue_preview = false;
    // The player's queued next track handled last.
    std::optional<std::int64_t> next_seen;
    // Tempos set by hand whose writes are on their way.
    AnalysisWrites hand_set;
};

// What the per-frame step reaches of the application.
struct ResultsContext {
    WavesContext waves;
    AnalysisSide& side;
    ks_core::Receiver<WaveformLoaded>& loader_answers;
    const ks_core::settings::PlaybackSettings& playback;
    // The data folder is writable: hand-set values are stored.
    bool store = false;
    EditHooks& hooks;
    // The track the player has queued for gapless play.
    std::optional<std::int64_t> next_track;
    // Sends the engine a track's normalisation gain in dB.
    std::function<void(std::int64_t track, float db)> track_gain;
    Notify notify;
    // Where hand-set values go to be stored, and those on their way.
    writes::LibraryWriter* writer = nullptr;
    AnalysisWrites* pending = nullptr;
};

void drain_results(ResultsContext& ctx);

}  // namespace kestruneplayer::analysis
