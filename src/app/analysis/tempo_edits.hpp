#pragma once
// A track's tempo set by hand: new values stored with the manual analysis
// version (so later analyses leave them alone), a tempo map from the
// beat-grid editor, and halving or doubling the tempo.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/analysis/track_waves.hpp"
#include "app/writes/library_writes.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::analysis {

// What a changed tempo reaches outside the analysis side; an empty hook
// stands for a part the application does not have.
struct EditHooks {
    // Queues writing the track's marks into its file (not forced).
    std::function<void(std::int64_t)> queue_marks;
    // Drops every playlist tab's cached rows so that they show new values.
    std::function<void()> drop_views;
    // Sends each DJ deck that holds the track its tempo.
    std::function<void(std::int64_t)> deck_tempo;
    // Shows an error notice.
    std::function<void(std::string)> error_notice;
    // A new analysis of the track reaches the DJ decks that hold it.
    std::function<void(std::int64_t)> deck_analysis = {};
};

// A track's analysis as the views hold it: its values and its tempo map.
struct HeldAnalysis {
    std::optional<ks_library::TrackAnalysis> values;
    SharedTempoMap tempo_map;
    bool operator==(const HeldAnalysis&) const = default;
};

// Hand-set analyses whose writes are on their way, by track.
using AnalysisWrites = writes::Pending<std::int64_t, HeldAnalysis>;

struct TempoEdits {
    WavesContext& waves;
    // The data folder is writable: otherwise nothing is stored.
    bool store = false;
    EditHooks& hooks;
    // Where the values go to be stored (none: nowhere), and the hand-set
    // analyses on their way there.
    writes::LibraryWriter* writer = nullptr;
    AnalysisWrites* pending = nullptr;
};

// Stores hand-set values (and tempo map) for the track at the manual
// version, through the writer, leaving the stored waveform as it is; the
// caller has shown them already, and the views held `before`. Once the
// library holds them, the track's BPM and key go to its file (queue_marks);
// when it cannot store them, `warning` and the error are logged, an error
// notice says why and the views get back what the library holds.
void store_by_hand(TempoEdits& edits, std::int64_t track_id, const ks_library::TrackAnalysis& values,
                   SharedTempoMap map, HeldAnalysis before, std::string_view warning);

// New values set by hand: shown everywhere the track is, then stored. An
// edit of a track whose tempo map is not at hand (it starts from that map,
// and the views go back to it when the values cannot be stored) waits for
// the waveform loader's answer, as does any later edit of the track; the
// library is never read here.
void store_track_analysis(TempoEdits& edits, std::int64_t track_id,
                          const ks_library::TrackAnalysis& values, SharedTempoMap map);

// The beat-grid editor's tempo map becomes the track's tempo.
void set_track_tempo_map(TempoEdits& edits, std::int64_t track_id, SharedTempoMap map);

// Doubles (factor 2) or halves (0.5) the track's tempo, when the result
// stays within 30 to 400 BPM; waits for the track's tempo map as
// store_track_analysis does.
void scale_track_tempo(TempoEdits& edits, std::int64_t track_id, double factor);

// The pump's step for the waiting edits: each whose track's loader answer
// has come runs, in the order made (one whose answer was overtaken asks
// again).
void retry_waiting_edits(TempoEdits& edits);

}  // namespace kestruneplayer::analysis
