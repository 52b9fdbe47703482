/*
 * Holds the piano roll's rules without any drawing: times are snapped to a beat source, points are
 * mapped to notes, and gestures change the working copy in RollState. A gesture runs from
 * drag_start through repeated drag_to calls to drag_end, with a snapshot of the notes kept in the
 * drag so that each call works from the starting positions. Finished edits pass through commit,
 * which records the undo step and writes the list into the part. reload goes the other way and
 * takes the part's notes when its revision differs from the one last seen. Selection flags are
 * matched to notes by index, so code that replaces or removes notes also resets the flags.
 */
#include "app/piano_roll/roll_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestruneplayer::piano_roll {

namespace {

// Lengths are in beats, so "1 bar" is four beats whatever the track's time signature, and "1/4 T"
// puts three lines in one beat. The order is the one next_snap steps through.
constexpr std::array<SnapChoice, 7> SNAPS = {{{"1 bar", 4.0},
                                              {"1/4", 1.0},
                                              {"1/8", 0.5},
                                              {"1/16", 0.25},
                                              {"1/32", 0.125},
                                              {"1/4 T", 1.0 / 3.0},
                                              {"off", 0.0}}};

// Null for a fixed grid and also for an empty shared pointer; callers then go on to grid_of.
const ks_core::analysis::TempoMap* map_of(const BeatSource& beats) {
    const auto* held = std::get_if<std::shared_ptr<const ks_core::analysis::TempoMap>>(&beats);
    return held ? held->get() : nullptr;
}

// A source that holds no fixed grid gives the default one, anchor 0 and 0.5 s a beat, so an empty
// tempo map pointer still yields usable timing.
GridBeats grid_of(const BeatSource& beats) {
    const auto* g = std::get_if<GridBeats>(&beats);
    return g ? *g : GridBeats{};
}

// The clamp comes before the cast because converting an out-of-range double to an 8-bit integer is
// undefined. A fraction is cut off, not rounded.
std::uint8_t clamp_key(double key) { return static_cast<std::uint8_t>(std::clamp(key, 0.0, 127.0)); }

// Assigning also resizes, so afterwards there is exactly one flag per note.
void clear_selection(RollState& roll) { roll.selection.assign(roll.notes.size(), 0); }

// The snapped start of a note, never before 0.
double snapped_start(const RollState& roll, const BeatSource& beats, double t) {
    // The nearest grid line can lie before 0: with anchor 0.3 and period 0.5, a step of one beat
    // takes 0.02 to -0.2, which the next line lifts to 0.
    if (roll.snap_step > 0.0) t = snap_time(beats, t, roll.snap_step);
    return std::max(t, 0.0);
}

struct NoteRect {
    float left, top, right, bottom;
};

// With min_width a very short note is at least 3 points wide, so that it can still be hit with the
// pointer. Box selection asks for the true width instead.
NoteRect rect_of(const RollState& roll, const GridGeometry& g, const PartNote& n, bool min_width) {
    const float x0 = g.x_of(roll, n.start);
    const float x1 = g.x_of(roll, n.end);
    const float top = g.row_top(roll, n.key);
    return {x0, top, min_width ? std::max(x0 + 3.0f, x1) : x1, top + roll.row_height};
}

}  // namespace

double round_half_away(double x) { return std::round(x); }

double snap_time(const BeatSource& beats, double t, double step) {
    // Written as a negation so that a NaN step also leaves the time unsnapped.
    if (!(step > 0.0)) return t;
    // Rounding happens in beats, not seconds, so the grid lines follow the map's tempo changes.
    if (const auto* map = map_of(beats)) return map->time_at(round_half_away(map->beat_at(t) / step) * step);
    const GridBeats g = grid_of(beats);
    // With anchor 0.1, period 0.5 and step 0.25, a time of 0.43 is 0.66 beats or 2.64 steps; that
    // rounds to 3 steps, 0.75 beats, and gives 0.475.
    return round_half_away((t - g.anchor) / g.period / step) * step * g.period + g.anchor;
}

double beat_length_at(const BeatSource& beats, double t) {
    if (const auto* map = map_of(beats)) return map->beat_length_at(t);
    return grid_of(beats).period;
}

double beat_at(const BeatSource& beats, double t) {
    if (const auto* map = map_of(beats)) return map->beat_at(t);
    const GridBeats g = grid_of(beats);
    return (t - g.anchor) / g.period;
}

double time_of_beat(const BeatSource& beats, double beat) {
    if (const auto* map = map_of(beats)) return map->time_at(beat);
    const GridBeats g = grid_of(beats);
    return g.anchor + beat * g.period;
}

std::span<const SnapChoice> snap_choices() { return SNAPS; }

std::optional<std::size_t> snap_choice_of(double step) {
    // The tolerance lets a step that went through text or arithmetic still match: 0.333333333 is
    // found as "1/4 T".
    for (std::size_t i = 0; i < SNAPS.size(); ++i)
        if (std::abs(SNAPS[i].beats - step) < 1e-9) return i;
    return std::nullopt;
}

double next_snap(double step) {
    const auto at = snap_choice_of(step);
    if (!at) return 1.0;
    return SNAPS[(*at + 1) % SNAPS.size()].beats;
}

// The flags may be fewer than the notes; a note beyond their end counts as not selected, so
// reading needs no resize first.
bool is_selected(const RollState& roll, std::size_t i) { return i < roll.selection.size() && roll.selection[i] != 0; }

bool any_selected(const RollState& roll) {
    for (std::size_t i = 0; i < roll.notes.size(); ++i)
        if (is_selected(roll, i)) return true;
    return false;
}

void select_all(RollState& roll) { roll.selection.assign(roll.notes.size(), 1); }

// Naming the open part closes the roll, and naming it again reopens it with its undo history
// intact. Another name switches parts, but the notes of the previous one stay in place until
// reload runs, so reload must come before the next edit.
void edit_parts(RollState& roll, const std::string& name) {
    if (roll.is_open && name == roll.part_name) {
        roll.is_open = false;
        return;
    }
    roll.is_open = true;
    if (name == roll.part_name) return;
    roll.part_name = name;
    // No history step may survive the switch, since undo would write the old part's notes into the
    // new one. The drag has to go too, because reload takes no notes while one is set.
    roll.loaded_revision = -1;
    roll.history.clear();
    roll.drag.reset();
}

namespace {

void write_back(RollState& roll, RollParts& parts) {
    const auto index = parts.find(roll.part_name);
    if (!index) return;
    parts.write(*index, roll.notes);
    // Read after the write, which moves the revision on. Otherwise the next reload would take the
    // roll's own edit for an outside change, clear the selection and shift the visible keys.
    roll.loaded_revision = parts.revision();
}

}  // namespace

// The caller changes roll.notes first and hands over the list as it was. A gesture that ended
// where it began adds no undo step, though the notes are still written.
void commit(RollState& roll, RollParts& parts, Notes before) {
    if (before != roll.notes) {
        roll.history.push_back(std::move(before));
        // The 65th step pushes out the oldest one.
        if (roll.history.size() > UNDO_STEPS) roll.history.erase(roll.history.begin());
    }
    write_back(roll, parts);
}

// The replaced notes are not kept, so there is no redo. The selection is cleared because its
// indexes belonged to the other list.
void undo(RollState& roll, RollParts& parts) {
    if (roll.history.empty()) return;
    roll.notes = std::move(roll.history.back());
    roll.history.pop_back();
    clear_selection(roll);
    write_back(roll, parts);
}

void quantize(RollState& roll, RollParts& parts, const BeatSource& beats) {
    Notes before = roll.notes;
    // With snapping off, quantize still needs a grid and uses a quarter of a beat.
    const double step = roll.snap_step > 0.0 ? roll.snap_step : 0.25;
    // Without a selection the whole part is quantized.
    const bool only_selected = any_selected(roll);
    for (std::size_t i = 0; i < roll.notes.size(); ++i) {
        if (only_selected && !is_selected(roll, i)) continue;
        PartNote& n = roll.notes[i];
        const double start = std::max(snap_time(beats, n.start, step), 0.0);
        // The end is set first because it needs the old start to keep the length: 1.03 to 1.28
        // snapped to 1.0 ends at 1.25.
        n.end = n.end - n.start + start;
        n.start = start;
    }
    commit(roll, parts, std::move(before));
}

void delete_selected(RollState& roll, RollParts& parts) {
    if (!any_selected(roll)) return;
    Notes before = roll.notes;
    Notes kept;
    kept.reserve(roll.notes.size());
    // A note without a flag counts as not selected.
    for (std::size_t i = 0; i < roll.notes.size(); ++i)
        if (!is_selected(roll, i)) kept.push_back(roll.notes[i]);
    roll.notes = std::move(kept);
    // Comes after the notes are replaced, so the flags are sized to the shorter list.
    clear_selection(roll);
    commit(roll, parts, std::move(before));
}

// The part is looked up first, so the roll closes even in the middle of a gesture or when the
// revision is unchanged.
void reload(RollState& roll, const RollParts& parts) {
    const auto index = parts.find(roll.part_name);
    if (!index) {
        roll.is_open = false;
        return;
    }
    // During a drag the notes must stay put, because its snapshot is matched to them by index. The
    // outside change is taken once the drag is over, if the revision still differs.
    if (roll.loaded_revision == parts.revision() || roll.drag) return;
    roll.notes = parts.notes_of(*index);
    clear_selection(roll);
    roll.loaded_revision = parts.revision();
    // An empty part leaves the visible key range where it was.
    if (roll.notes.empty()) return;
    int lowest = 127, highest = 0;
    for (const PartNote& n : roll.notes) {
        lowest = std::min<int>(lowest, n.key);
        highest = std::max<int>(highest, n.key);
    }
    // Leaves six keys above the highest note, or puts the top 24 keys above the lowest if that is
    // higher. Keys 60 to 64 give 84, keys 40 to 80 give 86.
    roll.top_key = static_cast<float>(std::min(127, std::max(highest + 6, lowest + 24)));
}

float GridGeometry::x_of(const RollState& roll, double t) const {
    return left + static_cast<float>((t - roll.view_start) * roll.px_per_sec);
}

// The inverse of x_of; it divides by px_per_sec, which must therefore not be 0.
double GridGeometry::time_at(const RollState& roll, float x) const {
    return roll.view_start + static_cast<double>(x - left) / roll.px_per_sec;
}

// Higher keys lie further up: with top_key 84 and rows of 12 points, key 83 starts 12 points below
// the grid's top.
float GridGeometry::row_top(const RollState& roll, int key) const {
    return top + (roll.top_key - static_cast<float>(key)) * roll.row_height;
}

std::optional<std::size_t> hit_note(const RollState& roll, const GridGeometry& g, Point p) {
    // Runs backwards; the test comes before the decrement takes effect, so the unsigned index ends
    // cleanly at 0.
    for (std::size_t i = roll.notes.size(); i-- > 0;) {
        const NoteRect r = rect_of(roll, g, roll.notes[i], true);
        if (p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom) return i;
    }
    return std::nullopt;
}

// Checks only the left limit of the edge zone, so the point should already have hit this note. A
// note less than 6 points wide is resized wherever it is grabbed.
bool on_resize_edge(const RollState& roll, const GridGeometry& g, std::size_t note, Point p) {
    if (note >= roll.notes.size()) return false;
    return p.x > rect_of(roll, g, roll.notes[note], true).right - RESIZE_EDGE;
}

void add_note_at(RollState& roll, RollParts& parts, const BeatSource& beats, const GridGeometry& g, Point p) {
    Notes before = roll.notes;
    const double start = snapped_start(roll, beats, g.time_at(roll, p.x));
    // The length of the last resize, in seconds, is reused. Before any resize it is one snap step:
    // 0.25 of a 0.5 s beat is 0.125 s.
    const double length = roll.last_length > 0.0
                              ? roll.last_length
                              : (roll.snap_step > 0.0 ? roll.snap_step : 0.25) * beat_length_at(beats, start);
    // A point 30 points below the top with rows of 12 is in row 2, so a top_key of 84 gives key
    // 82.
    const double rows = std::floor((p.y - g.top) / roll.row_height);
    const std::uint8_t key = clamp_key(std::trunc(std::clamp(static_cast<double>(roll.top_key) - rows, 0.0, 127.0)));
    roll.notes.push_back({start, start + length, 0, key, 100});
    // Must follow the push_back: the flags then include the new note, and the last one is its own.
    clear_selection(roll);
    roll.selection.back() = 1;
    commit(roll, parts, std::move(before));
}

// Grabbing a note that is already selected keeps the selection, so the whole group is dragged. An
// unselected note replaces the selection, or joins it with ctrl.
void drag_start(RollState& roll, const GridGeometry& g, Point p, bool ctrl) {
    const auto hit = hit_note(roll, g, p);
    if (!hit) {
        roll.drag = DragBox{p};
        return;
    }
    // Flags are written by index below, so there must be one for each note.
    roll.selection.resize(roll.notes.size(), 0);
    if (!is_selected(roll, *hit)) {
        if (!ctrl) clear_selection(roll);
        roll.selection[*hit] = 1;
    }
    if (on_resize_edge(roll, g, *hit, p))
        roll.drag = DragResize{p, roll.notes};
    else
        roll.drag = DragMove{p, roll.notes};
}

void click(RollState& roll, const GridGeometry& g, Point p, bool ctrl) {
    const auto hit = hit_note(roll, g, p);
    roll.selection.resize(roll.notes.size(), 0);
    // A click on empty grid clears the selection even with ctrl held.
    if (!hit) {
        clear_selection(roll);
        return;
    }
    if (ctrl) {
        roll.selection[*hit] = roll.selection[*hit] ? 0 : 1;
    } else {
        clear_selection(roll);
        roll.selection[*hit] = 1;
    }
}

// Removes the note under the point whether or not it is selected. The selection is dropped because
// later notes move down one index.
void secondary_click(RollState& roll, RollParts& parts, const GridGeometry& g, Point p) {
    const auto hit = hit_note(roll, g, p);
    if (!hit) return;
    Notes before = roll.notes;
    roll.notes.erase(roll.notes.begin() + static_cast<std::ptrdiff_t>(*hit));
    clear_selection(roll);
    commit(roll, parts, std::move(before));
}

// Changes only the working copy; the part is written in drag_end. Positions come from the snapshot
// plus the whole distance dragged, so snapping errors don't add up between calls.
void drag_to(RollState& roll, const BeatSource& beats, const GridGeometry& g, Point q, bool ctrl) {
    if (!roll.drag) return;
    if (auto* move = std::get_if<DragMove>(&*roll.drag)) {
        const double dt = (q.x - move->start.x) / roll.px_per_sec;
        // Points grow downwards, so an upward drag raises the key: 30 points up with rows of 12 is
        // 2.5 rows, rounded to 3.
        const double dk = std::round((move->start.y - q.y) / roll.row_height);
        for (std::size_t i = 0; i < roll.notes.size() && i < move->snapshot.size(); ++i) {
            if (!is_selected(roll, i)) continue;
            const PartNote& s = move->snapshot[i];
            PartNote& n = roll.notes[i];
            const double start = snapped_start(roll, beats, s.start + dt);
            n.end = s.end - s.start + start;
            n.start = start;
            // Each note stops at key 0 or 127 by itself. Dragging back restores the intervals,
            // since they are taken from the snapshot.
            n.key = clamp_key(s.key + dk);
        }
    } else if (auto* resize = std::get_if<DragResize>(&*roll.drag)) {
        const double dt = (q.x - resize->start.x) / roll.px_per_sec;
        for (std::size_t i = 0; i < roll.notes.size() && i < resize->snapshot.size(); ++i) {
            if (!is_selected(roll, i)) continue;
            const PartNote& s = resize->snapshot[i];
            PartNote& n = roll.notes[i];
            double end = s.end + dt;
            if (roll.snap_step > 0.0) end = snap_time(beats, end, roll.snap_step);
            // Keeps at least a 32nd of a beat, about 0.016 s at 0.5 s a beat, even when the end is
            // dragged or snapped before the start.
            n.end = std::max(end, n.start + beat_length_at(beats, n.start) / 32.0);
        }
    } else if (auto* box = std::get_if<DragBox>(&*roll.drag)) {
        const float l = std::min(box->start.x, q.x), r = std::max(box->start.x, q.x);
        const float t = std::min(box->start.y, q.y), b = std::max(box->start.y, q.y);
        roll.selection.resize(roll.notes.size(), 0);
        for (std::size_t i = 0; i < roll.notes.size(); ++i) {
            const NoteRect n = rect_of(roll, g, roll.notes[i], false);
            const bool touches = n.left <= r && n.right >= l && n.top <= b && n.bottom >= t;
            // With ctrl the box only adds, and a note it touched stays selected when the box
            // shrinks again. Without ctrl the selection is exactly what the box touches now.
            if (touches)
                roll.selection[i] = 1;
            else if (!ctrl)
                roll.selection[i] = 0;
        }
    }
}

void drag_end(RollState& roll, RollParts& parts) {
    if (!roll.drag) return;
    // Taken out before the reset because the snapshot is still needed as the undo step. A box
    // needs no further work, as drag_to has already set the selection.
    RollDrag drag = std::move(*roll.drag);
    roll.drag.reset();
    if (auto* move = std::get_if<DragMove>(&drag)) {
        commit(roll, parts, std::move(move->snapshot));
    } else if (auto* resize = std::get_if<DragResize>(&drag)) {
        // The first selected note in list order sets the length that add_note_at gives new notes.
        for (std::size_t i = 0; i < roll.notes.size(); ++i) {
            if (!is_selected(roll, i)) continue;
            roll.last_length = roll.notes[i].end - roll.notes[i].start;
            break;
        }
        commit(roll, parts, std::move(resize->snapshot));
    } else if (std::holds_alternative<DragVelocity>(drag)) {
        // The velocity lane ends its own drag.
        roll.drag = std::move(drag);
    }
}

void velocity_drag(RollState& roll, const GridGeometry& g, const VelocityLane& lane, Point q) {
    // The first call takes the snapshot before any velocity changes, so the whole stroke becomes
    // one undo step.
    if (!roll.drag || !std::holds_alternative<DragVelocity>(*roll.drag)) roll.drag = DragVelocity{roll.notes};
    // With 56 usable points, 14 above the bottom give 31.75, rounded to 32. The lower limit is 1
    // because a MIDI note-on with velocity 0 means note-off.
    const double v = std::round((lane.bottom - q.y) / lane.usable * 127.0);
    const auto velocity = static_cast<std::uint8_t>(std::clamp(v, 1.0, 127.0));
    const bool only_selected = any_selected(roll);
    for (std::size_t i = 0; i < roll.notes.size(); ++i) {
        // Notes starting within 4 points of the pointer are set together, so a chord changes as
        // one unless a selection narrows it.
        if (std::abs(g.x_of(roll, roll.notes[i].start) - q.x) > 4.0f) continue;
        if (only_selected && !is_selected(roll, i)) continue;
        roll.notes[i].velocity = velocity;
    }
}

void velocity_end(RollState& roll, RollParts& parts) {
    if (!roll.drag) return;
    RollDrag drag = std::move(*roll.drag);
    roll.drag.reset();
    if (auto* v = std::get_if<DragVelocity>(&drag)) commit(roll, parts, std::move(v->snapshot));
}

void zoom_about(RollState& roll, float anchor_x, float grid_left, float factor) {
    const GridGeometry g{grid_left, 0.0f};
    // Read before the scale changes, so that this time can be put back under the anchor. At 100
    // points a second from view start 0, an anchor 200 points in is at 2 s; doubling the zoom
    // moves the view start to 1 s.
    const double t = g.time_at(roll, anchor_x);
    roll.px_per_sec = std::clamp(roll.px_per_sec * factor, MIN_PX_PER_SEC, MAX_PX_PER_SEC);
    roll.view_start = std::max(0.0, t - static_cast<double>(anchor_x - grid_left) / roll.px_per_sec);
}

}  // namespace kestruneplayer::piano_roll
