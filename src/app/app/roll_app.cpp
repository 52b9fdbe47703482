/*
 * Ties the piano roll's model to the application's parts store, player and MIDI state. RollState
 * holds its part by name while the store works by index, so the name is looked up again before
 * each step or removal. A MIDI mapping enters at carry_roll, which compares it with the present
 * setting and passes the outcome on as a press or as a value from 0 to 1. Edits made by a press
 * reach the store through AppRollParts.
 */
#include "app/app/roll_app.hpp"

#include <algorithm>
#include <cmath>

#include "app/app/app.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/parts_side.hpp"
#include "app/midi/midi_side.hpp"
#include "control/midi/dispatch.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::piano_roll {

// With duplicate names the first part wins. The index holds only until the list changes, so look
// it up again after adding or removing a part.
std::optional<std::size_t> AppRollParts::find(const std::string& name) const {
    const auto& list = parts::store(app_).list;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name) return i;
    return std::nullopt;
}

void AppRollParts::write(std::size_t index, std::span<const PartNote> notes) {
    parts::set_part_notes(app_, index, notes);
}

std::int64_t AppRollParts::revision() const { return static_cast<std::int64_t>(parts::store(app_).revision); }

// An index past the end gives no notes instead of reading outside the list.
Notes AppRollParts::notes_of(std::size_t index) const {
    const auto& list = parts::store(app_).list;
    return index < list.size() ? parts::part_notes(list[index]) : Notes{};
}

std::vector<std::string> AppRollParts::names() const {
    std::vector<std::string> out;
    for (const auto& p : parts::store(app_).list) out.push_back(p.name);
    return out;
}

RollState& roll_of(App& app) { return app.parts->roll; }

// Just after a track change the engine may still report the previous track; its position would be
// wrong for the new one, so 0 is given until the two ids agree.
double playhead(const App& app) {
    const auto& p = app.player;
    return p.current_track && p.engine_track == p.current_track ? p.position : 0.0;
}

BeatSource beat_source(const App& app) {
    const auto id = app.player.current_track;
    if (!id) return GridBeats{};
    const ks_library::Track* t = app.track_map.get(*id);
    if (!t || !t->analysis) return GridBeats{};
    if (t->analysis->grid) {
        // A stored grid ends the search: with a period of zero or less the default beats are used,
        // and the tempo map is not tried.
        const auto [anchor, period] = *t->analysis->grid;
        return period > 0.0 ? GridBeats{anchor, period} : GridBeats{};
    }
    const auto& held = app.player.tempo_map;
    // The held map can belong to another track, hence the id check. It must also give a positive
    // beat length at the playhead.
    if (held && held->track_id == *id && held->map && held->map->beat_length_at(playhead(app)) > 0.0)
        return held->map;
    return GridBeats{};
}

void edit_part(App& app, const std::string& name) { edit_parts(roll_of(app), name); }

void new_part(App& app) {
    const auto index = parts::new_empty_part(app);
    if (!index) return;
    RollState& roll = roll_of(app);
    // edit_parts can also close or switch the roll, so the roll is marked closed first to make
    // this call an opening.
    roll.is_open = false;
    edit_parts(roll, parts::store(app).list[*index].name);
}

void remove_open_part(App& app) {
    RollState& roll = roll_of(app);
    if (!roll.is_open) return;
    // The name may no longer be in the store; nothing is removed then, but the roll still closes.
    if (const auto index = AppRollParts(app).find(roll.part_name)) parts::remove_part(app, *index);
    roll.is_open = false;
}

namespace {

// The part before (-1) or after (+1) the open one.
void step_part(App& app, int direction) {
    const auto& list = parts::store(app).list;
    if (list.empty()) return;
    RollState& roll = roll_of(app);
    const auto at = AppRollParts(app).find(roll.part_name);
    // With the roll closed, the first press only reopens the part it last held, or the first part
    // if that one is gone, without stepping.
    if (!roll.is_open) {
        edit_parts(roll, at ? roll.part_name : list.front().name);
        return;
    }
    std::size_t next = 0;
    if (at) {
        // Signed arithmetic lets a step back from 0 become -1 and clamp to 0 instead of wrapping.
        // With three parts, a step on from index 2 gives 3, clamps to 2 and leaves the roll as it
        // is.
        const auto wanted = static_cast<std::ptrdiff_t>(*at) + direction;
        next = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(wanted, 0, static_cast<std::ptrdiff_t>(list.size()) - 1));
        if (next == *at) return;
    }
    roll.is_open = false;
    edit_parts(roll, list[next].name);
}

}  // namespace

void apply_roll_control(App& app, ks_core::settings::RollCtl control) {
    using K = ks_core::settings::RollCtlKind;
    RollState& roll = roll_of(app);
    AppRollParts parts(app);
    switch (control.kind) {
        case K::PrevPart: step_part(app, -1); return;
        case K::NextPart: step_part(app, 1); return;
        // A value above 6 picks the choice at index 6, so snap_choices must keep at least seven
        // entries.
        case K::Snap: roll.snap_step = snap_choices()[std::min<std::size_t>(control.value, 6)].beats; return;
        case K::SnapNext: roll.snap_step = next_snap(roll.snap_step); return;
        case K::Follow: roll.follow_playhead = !roll.follow_playhead; return;
        case K::Quantize: quantize(roll, parts, beat_source(app)); return;
        case K::Delete: delete_selected(roll, parts); return;
        case K::Undo: undo(roll, parts); return;
        case K::SelectAll: select_all(roll); return;
        case K::NewPart: new_part(app); return;
        case K::RemovePart: remove_open_part(app); return;
        case K::Export: parts::export_parts_dialog(app); return;
        // These two are continuous and change through apply_roll_value; a press does nothing.
        case K::Zoom:
        case K::Keys: return;
    }
}

void apply_roll_value(App& app, ks_core::settings::RollCtlKind kind, float v) {
    using K = ks_core::settings::RollCtlKind;
    RollState& roll = roll_of(app);
    v = std::clamp(v, 0.0f, 1.0f);
    // Exponential, so equal knob moves scale the zoom by equal factors: 0 gives 10, 0.5 about 141
    // and 1 gives 2000 pixels per second, before the limits apply.
    if (kind == K::Zoom) roll.px_per_sec = std::clamp(10.0f * std::pow(200.0f, v), MIN_PX_PER_SEC, MAX_PX_PER_SEC);
    // Whole keys from 12 to 127: 0.5 gives 69.5, rounded to 70.
    if (kind == K::Keys) roll.top_key = std::round(12.0f + 115.0f * v);
}

// The inverse of apply_roll_value, so the constants in both must change together. The result is
// not clamped, and rounding shows: key 70 reads back as about 0.504, not 0.5.
float roll_value(const App& app, ks_core::settings::RollCtlKind kind) {
    using K = ks_core::settings::RollCtlKind;
    const RollState& roll = app.parts->roll;
    if (kind == K::Zoom) return std::log(roll.px_per_sec / 10.0f) / std::log(200.0f);
    if (kind == K::Keys) return (roll.top_key - 12.0f) / 115.0f;
    return 0.0f;
}

void carry_roll(App& app, const ks_core::settings::MidiMapping& mapping, ks_control::midi::MidiValue value) {
    const ks_core::settings::RollCtl control = mapping.target.roll_ctl;
    auto& carry = app.midi->carry;
    std::optional<float> last;
    // Stays empty until this target has first been given a value.
    for (const auto& [k, v] : carry.last_set)
        if (k == mapping.target) last = v;
    const auto c = ks_control::midi::carry(mapping, value, last, roll_value(app, control.kind));
    using Kind = ks_control::midi::Carry::Kind;
    if (c.kind == Kind::Press) {
        apply_roll_control(app, control);
        return;
    }
    if (c.kind != Kind::Value) return;
    apply_roll_value(app, control.kind, c.value);
    for (auto& [k, v] : carry.last_set)
        if (k == mapping.target) {
            // Keeps the value as carried, not the rounded or limited one the roll ended up with.
            // Updating in place keeps one entry per target.
            v = c.value;
            return;
        }
    carry.last_set.emplace_back(mapping.target, c.value);
}

}  // namespace kestruneplayer::piano_roll
