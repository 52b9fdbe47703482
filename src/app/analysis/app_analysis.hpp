#pragma once
// The analysis side's entries into the application object: the pump's
// results step and tap evaluation, the taps themselves, the player's CUE
// operations and the tempo-range setting.

#include <cstdint>
#include <memory>

#include "core/analysis.hpp"

namespace ks_library {
struct TrackAnalysis;
}

namespace kestruneplayer {
struct App;
}
namespace kestruneplayer::app {
class Frame;
struct Activity;
}  // namespace kestruneplayer::app

namespace kestruneplayer::analysis {

// The pump's analysis step: the player's state brought up to date with the
// engine's report, then the waveform loader's answers (and the tempo edits
// that waited for them), the re-analysis listing and the worker's results
// applied (drain_results).
void drain_results(App& app);

// The pump's tap step: closes a series 1.2 s after its last tap and asks for
// the re-analysis of the player's track near the tapped tempo; while a
// series is open, asks for a frame when it is due to close.
void evaluate_taps(App& app, app::Frame& frame);

// One tap (the TAP button, the key T, a mapped MIDI control).
void tap_tempo(App& app);

// The tempo-range setting changed to `index`: every track not set by hand
// is analysed again over the new range.
void change_bpm_range(App& app, std::uint8_t index);

// Halves (0.5) or doubles (2.0) the track's tempo when the result stays
// within 30 to 400 BPM; otherwise nothing changes.
void scale_track_tempo(App& app, std::int64_t track_id, double factor);

// Values set by hand (from a DJ deck's grid edits): stored, then shown
// everywhere the track is, the decks holding it included.
void store_track_analysis(App& app, std::int64_t track_id, const ks_library::TrackAnalysis& values);
// A DJ deck's edited tempo map becomes the track's tempo.
void set_track_tempo_map(App& app, std::int64_t track_id,
                         std::shared_ptr<const ks_core::analysis::TempoMap> map);

// One track analysed again over a range of the user's choice.
void analyze_track_again(App& app, std::int64_t track_id, double low, double high);

}  // namespace kestruneplayer::analysis
