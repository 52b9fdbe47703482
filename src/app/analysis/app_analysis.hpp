#pragma once
// The analysis side's entries from the rest of the program: the pump's
// results step and tap evaluation, the taps themselves, the player's CUE
// operations and the tempo-range setting, over the ports they use.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/analysis/results.hpp"
#include "core/analysis.hpp"

namespace ks_library {
struct TrackAnalysis;
}
namespace ks_library::db {
class Library;
}
namespace ks_core::settings {
struct Settings;
}
namespace kestruneplayer::app {
class Frame;
}  // namespace kestruneplayer::app

namespace kestruneplayer::analysis {

// What the analysis side uses of the rest of the program, read and changed
// at the moment of each call.
struct AnalysisPorts {
    AnalysisSide& side;
    WavesContext waves;
    ks_core::Receiver<WaveformLoaded>& loader_answers;
    ks_core::settings::Settings& settings;
    bool& settings_changed;
    // The data folder is writable: values set by hand are stored.
    bool store = false;
    // The UI thread's library connection (none before it is open), and the
    // library file (none when it lives in memory or is not written).
    ks_library::db::Library* library = nullptr;
    std::optional<std::filesystem::path> library_file;
    // Where values set by hand go to be stored.
    writes::LibraryWriter* writer = nullptr;
    // What a changed tempo reaches: the decks, the marks, the tabs' rows.
    EditHooks hooks;
    // Sends the engine a track's normalisation gain in dB.
    std::function<void(std::int64_t track, float db)> track_gain;
    // The track the player has queued for gapless play.
    std::optional<std::int64_t> next_track;
    Notify notify;
    std::function<std::chrono::steady_clock::time_point()> now;
    // The application's own, not copied each frame.
    const std::function<void()>& repaint;
};

// The pump's analysis step: the player's state brought up to date with the
// engine's report, then the waveform loader's answers (and the tempo edits
// that waited for them), the re-analysis listing and the worker's results
// applied (drain_results).
void drain_results(AnalysisPorts& ports);

// The pump's tap step: closes a series 1.2 s after its last tap and asks for
// the re-analysis of the player's track near the tapped tempo; while a
// series is open, asks for a frame when it is due to close.
void evaluate_taps(AnalysisPorts& ports, app::Frame& frame);

// One tap (the TAP button, the key T, a mapped MIDI control).
void tap_tempo(AnalysisPorts& ports);

// The tempo-range setting changed to `index`: every track not set by hand
// is analysed again over the new range.
void change_bpm_range(AnalysisPorts& ports, std::uint8_t index);

// Halves (0.5) or doubles (2.0) the track's tempo when the result stays
// within 30 to 400 BPM; otherwise nothing changes.
void scale_track_tempo(AnalysisPorts& ports, std::int64_t track_id, double factor);

// Values set by hand (from a DJ deck's grid edits): stored, then shown
// everywhere the track is, the decks holding it included.
void store_track_analysis(AnalysisPorts& ports, std::int64_t track_id,
                          const ks_library::TrackAnalysis& values);
// A DJ deck's edited tempo map becomes the track's tempo.
void set_track_tempo_map(AnalysisPorts& ports, std::int64_t track_id,
                         std::shared_ptr<const ks_core::analysis::TempoMap> map);

// One track analysed again over a range of the user's choice.
void analyze_track_again(AnalysisPorts& ports, std::int64_t track_id, double low, double high);

}  // namespace kestruneplayer::analysis
