#pragma once
// The piano roll's editing model: a working copy of one part's notes with a
// selection, an undo history of 64 steps and the gesture in progress, the
// snapping rules, and the edits (add, move, resize, box selection, velocity,
// quantize, delete, undo). A finished edit writes the whole note list back
// into the part through RollParts; the drawing of the roll is
// ui/piano_roll.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/analysis.hpp"
#include "core/midi.hpp"

namespace kestruneplayer::piano_roll {

using ks_core::midi::PartNote;
using Notes = std::vector<PartNote>;

inline constexpr std::size_t UNDO_STEPS = 64;
inline constexpr float MIN_PX_PER_SEC = 10.0f;
inline constexpr float MAX_PX_PER_SEC = 2000.0f;
inline constexpr float MIN_TOP_KEY = 12.0f;
inline constexpr float MAX_TOP_KEY = 127.0f;
// The last points of a note that resize it.
inline constexpr float RESIZE_EDGE = 6.0f;

struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

struct DragMove {
    Point start;
    Notes snapshot;
};
struct DragResize {
    Point start;
    Notes snapshot;
};
struct DragBox {
    Point start;
};
struct DragVelocity {
    Notes snapshot;
};
using RollDrag = std::variant<DragMove, DragResize, DragBox, DragVelocity>;

struct RollState {
    std::string part_name;
    Notes notes;
    std::vector<std::uint8_t> selection;  // 0 or 1 per note
    std::vector<Notes> history;           // oldest first, at most 64
    std::optional<RollDrag> drag;
    std::int64_t loaded_revision = -1;    // −1 forces a reload
    double view_start = 0.0;
    double snap_step = 0.25;  // beats; 0: off
    double last_length = 0.0;
    float px_per_sec = 120.0f;
    float top_key = 84.0f;
    float row_height = 12.0f;
    bool is_open = false;
    bool follow_playhead = true;
    // The playhead the last frame saw: a seek while paused moves it too.
    std::optional<double> seen_playhead;
};

// The timing snapping follows: a fixed grid, or a track's tempo map.
struct GridBeats {
    double anchor = 0.0;
    double period = 0.5;
};
using BeatSource = std::variant<GridBeats, std::shared_ptr<const ks_core::analysis::TempoMap>>;

// Rounds halves away from zero.
double round_half_away(double x);
double snap_time(const BeatSource& beats, double t, double step_beats);
double beat_length_at(const BeatSource& beats, double t);
double beat_at(const BeatSource& beats, double t);
double time_of_beat(const BeatSource& beats, double beat);

// The snap choices in their order.
struct SnapChoice {
    const char* label;
    double beats;
};
std::span<const SnapChoice> snap_choices();
// The choice a value is, within 1e-9.
std::optional<std::size_t> snap_choice_of(double step);
// "off" is followed by "1 bar"; a value that is none of them gives "1/4".
double next_snap(double step);

// The parts the roll edits, as it sees them.
class RollParts {
  public:
    virtual ~RollParts() = default;
    // The index of the part with this name.
    virtual std::optional<std::size_t> find(const std::string& name) const = 0;
    // Writes the notes into the part; the parts' revision moves on.
    virtual void write(std::size_t index, std::span<const PartNote> notes) = 0;
    virtual std::int64_t revision() const = 0;
    virtual Notes notes_of(std::size_t index) const = 0;
    virtual std::vector<std::string> names() const = 0;
};

// Choosing the part to edit (opens, closes or switches; see the roll's
// rules in the cpp).
void edit_parts(RollState& roll, const std::string& name);
// Ends an edit that began from `before`.
void commit(RollState& roll, RollParts& parts, Notes before);
void undo(RollState& roll, RollParts& parts);
void quantize(RollState& roll, RollParts& parts, const BeatSource& beats);
void delete_selected(RollState& roll, RollParts& parts);
void select_all(RollState& roll);
bool any_selected(const RollState& roll);
bool is_selected(const RollState& roll, std::size_t i);
// Each frame before the roll is drawn: closes it when its part is gone,
// else reloads the notes when the parts moved on and no gesture runs.
void reload(RollState& roll, const RollParts& parts);

// The grid's mapping of times and keys to points.
struct GridGeometry {
    float left = 0.0f;  // x of the grid's left edge
    float top = 0.0f;   // y of the grid's top edge
    float x_of(const RollState& roll, double t) const;
    double time_at(const RollState& roll, float x) const;
    float row_top(const RollState& roll, int key) const;
};
// The index of the note under the point (the last one in the list wins).
std::optional<std::size_t> hit_note(const RollState& roll, const GridGeometry& g, Point p);
// The point lies within the last 6 points of the note's rectangle.
bool on_resize_edge(const RollState& roll, const GridGeometry& g, std::size_t note, Point p);

// The grid's gestures.
void add_note_at(RollState& roll, RollParts& parts, const BeatSource& beats, const GridGeometry& g, Point p);
void drag_start(RollState& roll, const GridGeometry& g, Point p, bool ctrl);
void click(RollState& roll, const GridGeometry& g, Point p, bool ctrl);
void secondary_click(RollState& roll, RollParts& parts, const GridGeometry& g, Point p);
void drag_to(RollState& roll, const BeatSource& beats, const GridGeometry& g, Point q, bool ctrl);
void drag_end(RollState& roll, RollParts& parts);

// The velocity lane: its bottom edge and usable height (its height less 4).
struct VelocityLane {
    float bottom = 0.0f;
    float usable = 56.0f;
};
void velocity_drag(RollState& roll, const GridGeometry& g, const VelocityLane& lane, Point q);
void velocity_end(RollState& roll, RollParts& parts);

// Keeps the view's zoom and key range in bounds.
void zoom_about(RollState& roll, float anchor_x, float grid_left, float factor);

}  // namespace kestruneplayer::piano_roll
