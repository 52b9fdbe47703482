#pragma once
// The beat-grid menu of a deck (the GRID button's popup): beat 1 at the
// playhead, how far the tempo varies, the tempo to drag or type, halving
// and doubling, analysing again within a tempo range, and the track's time
// signature. It changes nothing: it writes one choice for the key row to
// carry out in the same frame.

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/analysis.hpp"
#include "core/time_sig.hpp"

namespace kestruneplayer::ui::dj {

// What the row tells the menu of the deck's tempo.
struct GridSource {
    struct None {};
    struct Steady {
        double anchor = 0.0;
        double period = 0.5;
    };
    struct Map {
        std::shared_ptr<const ks_core::analysis::TempoMap> map;
    };
    std::variant<None, Steady, Map> value;
    bool present() const { return !std::holds_alternative<None>(value); }
};

// What the menu hands back. A tempo being dragged comes frame by frame with
// `done` false, and once more with `done` when the drag or the typing ends.
struct GridMenuChoice {
    struct BeatOneHere {};
    struct SetTempo {
        double bpm = 0.0;
        bool done = false;
    };
    struct ScaleTempo {
        double factor = 1.0;
    };
    struct Reanalyze {
        double low = 70.0;
        double high = 180.0;
    };
    struct SetTimeSignature {
        std::optional<ks_core::TimeSig> sig;
    };
    using Pick = std::variant<BeatOneHere, SetTempo, ScaleTempo, Reanalyze, SetTimeSignature>;
    std::optional<Pick> pick;
};

// The tempo of a map and the lowest and highest of its local tempos.
struct TempoSummary {
    double bpm = 0.0;
    double low = 0.0;
    double high = 0.0;
};
TempoSummary tempo_summary(const ks_core::analysis::TempoMap& map);

// The tempo the tempo row shows: the map's, or 60 / period.
double shown_tempo(const GridSource& source);

// `dragging` is the tempo of a drag under way on this track: the tempo row
// shows it, as the stored one changes only when the drag ends.
void beat_grid_menu(GridMenuChoice& choice, const GridSource& source,
                    std::optional<ks_core::TimeSig> own, ks_core::TimeSig fallback,
                    std::optional<double> dragging = std::nullopt);
void tempo_editor_row(const std::optional<TempoSummary>& summary, const GridSource& source,
                      GridMenuChoice& choice, std::optional<double> dragging = std::nullopt);
void halve_double_row(GridMenuChoice& choice);

}  // namespace kestruneplayer::ui::dj
