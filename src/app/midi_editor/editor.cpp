/*
 * Applies the edits of the MIDI mappings editor to the live lists of input mappings, output
 * mappings and messages, and keeps their undo history. Rows are named by kind and index, so an
 * operation that moves rows also has to settle the selection and the waiting learn. Most bulk
 * edits only change the lists; track_changes_begin and track_changes_end, called around the
 * window's contents in each frame, compare the lists with a baseline and turn a difference into an
 * undo step. Undo and redo swap whole snapshots and raise a flag so that this comparison does not
 * record them as new edits. The remaining functions are free of editor state: they filter rows,
 * build default ones and convert message kinds and modes.
 */
#include "app/midi_editor/editor.hpp"

#include <algorithm>
#include <utility>

#include "app/midi_editor/shifted_copies.hpp"
#include "control/midi/learn.hpp"
#include "control/midi/targets.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "formats/midi_templates/mapping_clip.hpp"

namespace kestruneplayer::midi_editor {

using namespace ks_core::settings;

namespace {

void changed(EditorPorts& p) {
    p.settings_changed = true;
}

void forget_sent(EditorPorts& p) {
    // The callback may be unset, and calling an empty std::function throws.
    if (p.forget_sent) p.forget_sent();
}

// Where the row at `index` of `before` is in `after`, the list changed
// around it: the same place before the first row that differs and counted
// from the end after the last; between them, the equal row nearest its old
// place. None when it is not there. A list of the same length whose row at
// the place changed and is nowhere else had that row edited in place.
template <class Row>
std::optional<std::size_t> follow_row(const std::vector<Row>& before, const std::vector<Row>& after,
                                      std::size_t index) {
    if (index >= before.size()) return std::nullopt;
    // Equal rows at the front and at the back bound the changed stretch. With [A, B, C] becoming
    // [A, X, B, C], the prefix is 1 and the suffix 2, so B at index 1 lies in the suffix and lands
    // at 1 + 4 − 3 = 2.
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
    if (index < prefix) return index;
    std::size_t suffix = 0;
    // The suffix may use only what the prefix left of the shorter list; otherwise a run of equal
    // rows would be counted twice and the two stretches would overlap.
    while (suffix < shorter - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    // The old size is subtracted last, so the unsigned sum does not dip below zero when the list
    // shrank.
    if (index >= before.size() - suffix) return index + after.size() - before.size();
    std::optional<std::size_t> nearest;
    for (std::size_t j = prefix; j < after.size() - suffix; ++j) {
        if (!(after[j] == before[index])) continue;
        const auto distance = [&](std::size_t k) { return k > index ? k - index : index - k; };
        // The strict comparison keeps the earlier row when two equal rows are equally far away.
        if (!nearest || distance(j) < distance(*nearest)) nearest = j;
    }
    // With equal sizes and no match, the row is taken as edited where it stands; with different
    // sizes, the empty result tells the caller that it went.
    if (!nearest && before.size() == after.size()) return index;
    return nearest;
}

// The waiting learn follows its row through a change of the lists; it ends
// when its row went.
void follow_learn_row(EditorState& state, const MappingsSnapshot& before, const MidiSettings& after) {
    if (!state.learn_row) return;
    RowKey& key = *state.learn_row;
    // The index is looked up in the list of its own kind, since input and output rows are counted
    // separately.
    const std::optional<std::size_t> now = key.kind == RowKind::In
                                                ? follow_row(before.mappings, after.mappings, key.index)
                                                : follow_row(before.outs, after.outs, key.index);
    if (now)
        key.index = *now;
    else
        state.learn_row.reset();
}

// White space as the search splits at it: ASCII's and the Unicode spaces a
// UTF-8 text can hold (no-break, the em and en spaces, the ideographic one).
std::size_t space_length(std::string_view s, std::size_t i) {
    // Plain char may be signed, so bytes above 0x7F are compared as unsigned values.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    const auto at = [&](std::size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
    if (c == 0xE2 && at(1) == 0x80 && (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return 3;
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
    return 0;
}

}  // namespace

MappingsSnapshot snapshot(const MidiSettings& midi) {
    // Copies all three lists in full, so later edits to the settings leave the snapshot as it was.
    return {midi.mappings, midi.outs, midi.sends};
}

void add_mappings(EditorPorts& p, std::vector<MappingRow> rows) {
    // The old picks go first, because at the end exactly the appended rows are to be picked. No
    // undo step is recorded here; with the window open, track_changes_end finds the longer lists.
    p.state.selection.clear();
    p.state.learn_row.reset();
    for (auto& row : rows) {
        if (auto* in = std::get_if<MidiMapping>(&row)) {
            p.midi.mappings.push_back(std::move(*in));
            p.state.selection.insert({RowKind::In, p.midi.mappings.size() - 1});
        } else {
            p.midi.outs.push_back(std::move(std::get<MidiOutMapping>(row)));
            p.state.selection.insert({RowKind::Out, p.midi.outs.size() - 1});
        }
    }
    changed(p);
}

void delete_selection(EditorPorts& p) {
    // The keys are taken out of the state before anything is erased, because afterwards the same
    // indexes would name other rows.
    const std::set<RowKey> picked = std::exchange(p.state.selection, {});
    // A waiting learn stays with its row unless the row goes.
    if (const auto& row = p.state.learn_row) {
        if (picked.contains(*row)) {
            p.state.learn_row.reset();
        } else {
            const auto gone = std::count_if(picked.begin(), picked.end(), [&](const RowKey& k) {
                return k.kind == row->kind && k.index < row->index;
            });
            p.state.learn_row->index -= static_cast<std::size_t>(gone);
        }
    }
    const auto keep = [&](RowKind kind, auto& list) {
        // Counts places in the list as it was before erasing, which is what the picked keys refer
        // to. It is captured by reference so that the count carries on even if the algorithm
        // copies the predicate.
        std::size_t i = 0;
        std::erase_if(list, [&](const auto&) { return picked.contains({kind, i++}); });
    };
    keep(RowKind::In, p.midi.mappings);
    keep(RowKind::Out, p.midi.outs);
    changed(p);
    forget_sent(p);
}

std::optional<MappingRow> row_copy(const MidiSettings& midi, RowKey key) {
    if (key.kind == RowKind::Out) {
        if (key.index < midi.outs.size()) return MappingRow(midi.outs[key.index]);
        return std::nullopt;
    }
    if (key.index < midi.mappings.size()) return MappingRow(midi.mappings[key.index]);
    return std::nullopt;
}

void restore_snapshot(EditorPorts& p, MappingsSnapshot s) {
    p.midi.mappings = std::move(s.mappings);
    p.midi.outs = std::move(s.outs);
    p.midi.sends = std::move(s.sends);
    p.state.selection.clear();
    p.state.learn_row.reset();
    // Makes the next track_changes_end take these lists as its new baseline; without it, an undo
    // would be recorded as an edit and would clear the redo list.
    p.state.history.restored = true;
    changed(p);
    forget_sent(p);
}

void undo(EditorPorts& p) {
    auto& h = p.state.history;
    if (h.undo.empty()) return;
    MappingsSnapshot taken = std::move(h.undo.back());
    h.undo.pop_back();
    // The current lists have to be saved before restore_snapshot overwrites them, or redo would
    // have nothing to return to.
    h.redo.push_back(snapshot(p.midi));
    restore_snapshot(p, std::move(taken));
}

void redo(EditorPorts& p) {
    auto& h = p.state.history;
    if (h.redo.empty()) return;
    MappingsSnapshot taken = std::move(h.redo.back());
    h.redo.pop_back();
    h.undo.push_back(snapshot(p.midi));
    restore_snapshot(p, std::move(taken));
}

void track_changes_begin(EditorPorts& p, bool open) {
    auto& h = p.state.history;
    if (!open) {
        // Dropping the baseline on closing means that edits made while the window is closed are
        // not compared later as one large change.
        h.baseline.reset();
        return;
    }
    // An existing baseline stays, so a change made between two frames, such as a finished learn,
    // still shows up as a difference at the end of this one.
    if (!h.baseline) h.baseline = snapshot(p.midi);
}

void track_changes_end(EditorPorts& p, bool mouse_held) {
    auto& h = p.state.history;
    if (!h.baseline) return;
    // The lists came from undo or redo, which have already filled the history, so a half-finished
    // change is dropped and the comparison starts again from here.
    if (h.restored) {
        h.restored = false;
        h.pending.reset();
        h.baseline = snapshot(p.midi);
        return;
    }
    const MappingsSnapshot& base = *h.baseline;
    if (base.mappings != p.midi.mappings || base.outs != p.midi.outs || base.sends != p.midi.sends) {
        // A row added or removed elsewhere (a learn from a control's menu,
        // an import) moves the rows: a waiting learn goes with its own.
        follow_learn_row(p.state, base, p.midi);
        // Only the first change fills pending. When a slider is dragged over 30 frames, it keeps
        // the lists from before the drag and the whole drag becomes one step. The move empties the
        // baseline that base refers to, so the learn row has to be followed before it; a new
        // baseline is taken below.
        if (!h.pending) h.pending = std::move(*h.baseline);
        h.redo.clear();
        changed(p);
        h.baseline = snapshot(p.midi);
    }
    // While a button is held the step stays open; a later frame without one closes it, even if
    // nothing changed in that frame.
    if (mouse_held || !h.pending) return;
    MappingsSnapshot taken = std::move(*h.pending);
    h.pending.reset();
    // record_step may already have stored the same lists, as after a learn into a row; comparing
    // with the newest entry keeps one edit from becoming two steps.
    if (h.undo.empty() || h.undo.back() != taken) {
        // With UNDO_LIMIT steps stored, the oldest one at the front makes room.
        if (h.undo.size() >= UNDO_LIMIT) h.undo.erase(h.undo.begin());
        h.undo.push_back(std::move(taken));
    }
    forget_sent(p);
}

void record_step(EditorState& state, MappingsSnapshot before, bool clear_redo) {
    // Stores the step at once, without waiting for the frame's comparison or for the mouse button.
    state.history.undo.push_back(std::move(before));
    if (clear_redo) state.history.redo.clear();
}

void finish_row_learn(EditorPorts& p, const ks_control::midi::RowLearn& learned) {
    if (!p.state.learn_row) return;
    const RowKey key = *p.state.learn_row;
    // The lists have to be copied before the row is filled, since this copy is what undo brings
    // back. The key was copied out first because the reset below destroys it.
    MappingsSnapshot before = snapshot(p.midi);
    p.state.learn_row.reset();
    if (key.kind == RowKind::In && key.index < p.midi.mappings.size())
        ks_control::midi::fill_input_row(p.midi.mappings[key.index], learned.port, learned.learned);
    else if (key.kind == RowKind::Out && key.index < p.midi.outs.size())
        ks_control::midi::fill_output_row(p.midi.outs[key.index], learned.port, learned.learned);
    record_step(p.state, std::move(before), false);
    changed(p);
    forget_sent(p);
}

void set_selection_port(EditorPorts& p, const std::string& port) {
    // Only the lists change here: no settings mark and no undo step. While the editor is open,
    // track_changes_end sees the difference and does both. Picked keys past the end of their list
    // are skipped.
    for (const RowKey& k : p.state.selection) {
        if (k.kind == RowKind::In && k.index < p.midi.mappings.size()) p.midi.mappings[k.index].port = port;
        if (k.kind == RowKind::Out && k.index < p.midi.outs.size()) p.midi.outs[k.index].port = port;
    }
}

void set_selection_channel(EditorPorts& p, std::uint8_t channel) {
    // The channel is written as given, so the caller keeps it within range. Marking the change is
    // again left to the frame's comparison.
    for (const RowKey& k : p.state.selection) {
        if (k.kind == RowKind::In && k.index < p.midi.mappings.size())
            p.midi.mappings[k.index].channel = channel;
        if (k.kind == RowKind::Out && k.index < p.midi.outs.size()) p.midi.outs[k.index].channel = channel;
    }
}

void duplicate_selection(EditorPorts& p, std::uint8_t deck_step, std::uint8_t channel_step) {
    // The copies are gathered before any is added, because add_mappings clears the selection this
    // loop walks and lengthens the lists it reads from.
    std::vector<MappingRow> rows;
    for (const RowKey& k : p.state.selection) {
        auto row = row_copy(p.midi, k);
        if (!row) continue;
        if (auto* in = std::get_if<MidiMapping>(&*row))
            rows.emplace_back(shifted_copy(std::move(*in), deck_step, channel_step));
        else
            rows.emplace_back(shifted_copy(std::move(std::get<MidiOutMapping>(*row)), deck_step, channel_step));
    }
    add_mappings(p, std::move(rows));
}

void remove_send(EditorPorts& p, std::size_t index) {
    auto& sends = p.midi.sends;
    if (index >= sends.size()) return;
    // Copied rather than referenced: the erase below moves or destroys the element, and the note
    // still needs its name.
    const std::string name = sends[index].name;
    sends.erase(sends.begin() + static_cast<std::ptrdiff_t>(index));
    for (auto& m : p.midi.mappings) {
        if (m.target.kind != MidiTargetKind::Send) continue;
        if (m.target.index == index) {
            // The index now names the message that moved up into the gap, so a mapping left on
            // would send that one. With message 1 removed, a mapping to 1 is switched off, one to
            // 3 goes to 2 and one to 0 stays.
            m.enabled = false;
            const std::string note = ks_core::text::tr("its message “{name}” was removed", {{"name", name}});
            m.comment = m.comment.empty() ? note : m.comment + " · " + note;
        } else if (m.target.index > index) {
            --m.target.index;
        }
    }
    changed(p);
}

std::vector<std::string> device_names(const std::vector<std::string>& input_ports,
                                      const std::vector<std::string>& output_ports,
                                      const MidiSettings& midi) {
    std::vector<std::string> out;
    out.insert(out.end(), input_ports.begin(), input_ports.end());
    out.insert(out.end(), output_ports.begin(), output_ports.end());
    out.emplace_back(PHONE_DEVICE);
    for (const auto& m : midi.mappings) out.push_back(m.port);
    for (const auto& m : midi.outs) out.push_back(m.port);
    for (const auto& s : midi.sends) out.push_back(s.port);
    std::erase_if(out, [](const std::string& s) { return s.empty(); });
    // std::unique drops only neighbouring duplicates, so the names have to be sorted first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> search_words(std::string_view search) {
    const std::string lower = ks_core::lower_case(search);
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < lower.size();) {
        // Characters of several bytes are added one byte at a time. This does not split them
        // wrongly, because the space test starts only at an ASCII space or a lead byte, never at a
        // continuation byte.
        if (const std::size_t n = space_length(lower, i)) {
            // The exchange leaves the word empty for the next one, and the check before it keeps
            // runs of spaces from adding empty words.
            if (!word.empty()) words.push_back(std::exchange(word, {}));
            i += n;
            continue;
        }
        word += lower[i++];
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool learn_target_matches(const std::set<std::string>& filter, const std::vector<std::string>& words,
                          std::string_view port, std::string_view line) {
    // The device has to match exactly; an empty filter lets every device through.
    if (!filter.empty() && !filter.contains(std::string(port))) return false;
    // Every word has to occur somewhere in the line, in any order, and no words at all match every
    // row. The comparison is case-sensitive, so the line has to be lower-cased as the words are.
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& w) { return line.find(w) != std::string_view::npos; });
}

std::string first_device(const EditorState& state, const std::vector<std::string>& names) {
    // The filter is an ordered set, so this is its first name in byte order, not the one picked
    // first.
    if (!state.device_filter.empty()) return *state.device_filter.begin();
    if (!names.empty()) return names.front();
    return {};
}

MidiMapping new_input_row(std::string port) {
    MidiMapping m;
    m.port = std::move(port);
    // A usable starting point that the user then changes: note 0 as a button for play and pause.
    // Fields not set here keep the record's defaults.
    m.control = {MidiControlKind::Note, 0};
    m.mode = ControlMode::Button;
    m.target = MidiTarget::of(MidiTargetKind::PlayPause);
    return m;
}

MidiOutMapping new_output_row(std::string port) {
    MidiOutMapping m;
    m.port = std::move(port);
    m.message = {OutMessageKind::Note, 0, {}};
    m.source.kind = OutSourceKind::Target;
    m.source.target = MidiTarget::of(MidiTargetKind::PlayPause);
    return m;
}

void paste_rows(EditorPorts& p, std::string_view text) {
    std::vector<MappingRow> rows;
    bool read = false;
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    // A text of white space only has no start, so that is checked before the character is read.
    // Only a text opening with a bracket is handed to the parser.
    if (text.size() <= PASTE_LIMIT && start != std::string_view::npos && text[start] == '[') {
        if (auto items = ks_formats::midi_templates::read_clip(text)) {
            // A valid but empty list counts as read, so it pastes nothing instead of falling back
            // to the copied rows.
            read = true;
            rows.assign(items->begin(), items->end());
        }
    }
    // Copied, not moved, so that the same rows can be pasted again.
    if (!read) rows = p.state.copied;
    if (rows.empty()) return;
    add_mappings(p, std::move(rows));
}

std::optional<std::string> copy_selection(EditorPorts& p) {
    std::vector<MappingRow> rows;
    for (const RowKey& k : p.state.selection)
        if (auto row = row_copy(p.midi, k)) rows.push_back(std::move(*row));
    // When no picked key names a row, the earlier copied rows stay as they were.
    if (rows.empty()) return std::nullopt;
    // The text is made before the rows are moved into the state. Since the selection is ordered,
    // input rows come before output rows in it.
    std::string text = ks_formats::midi_templates::clip_text(rows);
    p.state.copied = std::move(rows);
    return text;
}

int in_kind_position(MidiControlKind kind) {
    // These positions have to agree with the cases in with_in_kind, which turns them back into
    // kinds.
    switch (kind) {
        case MidiControlKind::Cc: return 0;
        case MidiControlKind::Note: return 1;
        case MidiControlKind::Cc14: return 2;
        case MidiControlKind::Nrpn: return 3;
        case MidiControlKind::PitchBend: return 4;
    }
    return 0;
}

int out_kind_position(OutMessageKind kind) {
    // The order differs from that of the input kinds: pitch bend is 2 here and 4 there, so a
    // position from one list must not be used with the other. with_out_kind has to keep the same
    // order.
    switch (kind) {
        case OutMessageKind::Cc: return 0;
        case OutMessageKind::Note: return 1;
        case OutMessageKind::PitchBend: return 2;
        case OutMessageKind::SysEx: return 3;
        case OutMessageKind::Cc14: return 4;
        case OutMessageKind::Nrpn: return 5;
    }
    return 0;
}

namespace {

std::uint16_t carried(bool wide, bool numbered, std::uint16_t number) {
    // Kinds without a number start the new kind at 0. An NRPN number can be larger than the others
    // allow, so only its low 7 bits are kept: 300 becomes 44, and changing back to NRPN leaves it
    // at 44.
    if (!numbered) return 0;
    return wide ? static_cast<std::uint16_t>(number & 127) : number;
}

}  // namespace

MidiControl with_in_kind(const MidiControl& control, int position) {
    // Picking the kind already set returns the control untouched, so its number is not cut down.
    if (position == in_kind_position(control.kind)) return control;
    const std::uint16_t n = carried(control.kind == MidiControlKind::Nrpn,
                                    control.kind != MidiControlKind::PitchBend, control.number);
    switch (position) {
        case 0: return {MidiControlKind::Cc, n};
        case 1: return {MidiControlKind::Note, n};
        // Cc14 takes a smaller range of numbers, so a larger one is held at CC14_MAX rather than
        // wrapped.
        case 2: return {MidiControlKind::Cc14, std::min<std::uint16_t>(n, CC14_MAX)};
        case 3: return {MidiControlKind::Nrpn, n};
        default: return {MidiControlKind::PitchBend, 0};
    }
}

OutMessage with_out_kind(const OutMessage& message, int position) {
    if (position == out_kind_position(message.kind)) return message;
    const bool numbered = message.kind != OutMessageKind::PitchBend && message.kind != OutMessageKind::SysEx;
    const std::uint16_t n = carried(message.kind == OutMessageKind::Nrpn, numbered, message.number);
    switch (position) {
        case 0: return {OutMessageKind::Cc, n, {}};
        case 1: return {OutMessageKind::Note, n, {}};
        case 2: return {OutMessageKind::PitchBend, 0, {}};
        // SysEx starts from a minimal frame between its start and end bytes. The other kinds get
        // an empty text, so switching away from SysEx loses what was written there.
        case 3: return {OutMessageKind::SysEx, 0, "F0 {v} F7"};
        case 4: return {OutMessageKind::Cc14, std::min<std::uint16_t>(n, CC14_MAX), {}};
        default: return {OutMessageKind::Nrpn, n, {}};
    }
}

bool is_wheel_target(const MidiTarget& t) {
    if (t.kind == MidiTargetKind::PlayerJogTurn || t.kind == MidiTargetKind::PlayerJogBend) return true;
    // The deck control is looked at only for a deck target.
    return t.kind == MidiTargetKind::DjDeck &&
           (t.deck_ctl.kind == DeckCtlKind::JogTurn || t.deck_ctl.kind == DeckCtlKind::JogBend);
}

bool is_high_resolution(const MidiControl& c) {
    return c.kind == MidiControlKind::Cc14 || c.kind == MidiControlKind::Nrpn ||
           c.kind == MidiControlKind::PitchBend;
}

ControlMode mode_after_pick(const MidiTarget& target, const MidiControl& control, ControlMode mode) {
    if (is_wheel_target(target)) {
        // A wheel cannot follow a button, and an absolute control is kept only when it is of high
        // resolution. An absolute Cc therefore becomes RelativeTwos, an absolute Cc14 stays
        // absolute, and a mode that is already relative is left alone.
        if (mode == ControlMode::Button || (mode == ControlMode::Absolute && !is_high_resolution(control)))
            return ControlMode::RelativeTwos;
        return mode;
    }
    // Targets that are not continuous take a button whatever the mode was. For continuous ones
    // only the button mode is replaced, so a relative encoder keeps its setting.
    if (!ks_control::midi::is_continuous(target)) return ControlMode::Button;
    if (mode == ControlMode::Button) return ControlMode::Absolute;
    return mode;
}

void add_demo_setup(EditorPorts& p) {
    std::vector<MappingRow> rows;
    const auto in = [](std::string port, std::uint8_t channel, MidiControl control, ControlMode mode,
                       MidiTarget target, std::string comment = {}) {
        MidiMapping m;
        m.port = std::move(port);
        m.channel = channel;
        m.control = control;
        m.mode = mode;
        m.target = target;
        m.comment = std::move(comment);
        return MappingRow(std::move(m));
    };
    const auto out = [](std::string port, std::uint8_t channel, OutMessage message, OutSource source) {
        MidiOutMapping m;
        m.port = std::move(port);
        m.channel = channel;
        m.message = std::move(message);
        m.source = source;
        return MappingRow(std::move(m));
    };
    const auto of_target = [](MidiTarget t) {
        OutSource s;
        s.kind = OutSourceKind::Target;
        s.target = t;
        return s;
    };
    // The counter serves as deck, mixer channel and MIDI channel at once, so both decks share the
    // same note and controller numbers and differ by channel. Each pass adds three input and two
    // output rows.
    for (std::uint8_t d = 0; d < 2; ++d) {
        const MidiTarget play = MidiTarget::dj_deck(d, {DeckCtlKind::Play, 0});
        rows.push_back(in("Demo Controller", d, {MidiControlKind::Note, 11}, ControlMode::Button, play,
                          "big play button"));
        rows.push_back(in("Demo Controller", d, {MidiControlKind::Cc, 19}, ControlMode::Absolute,
                          MidiTarget::dj_channel(d, {ChannelCtlKind::Volume, 0})));
        rows.push_back(in("Demo Controller", d, {MidiControlKind::Cc, 22}, ControlMode::Absolute,
                          MidiTarget::dj_channel(d, {ChannelCtlKind::Filter, 0})));
        rows.push_back(out("Demo Controller", d, {OutMessageKind::Note, 11, {}}, of_target(play)));
        OutSource beat;
        beat.kind = OutSourceKind::DjBeat;
        beat.index = d;
        rows.push_back(out("Demo Lights", d, {OutMessageKind::Note, 40, {}}, beat));
    }
    const std::string phone(PHONE_DEVICE);
    rows.push_back(in(phone, 0, {MidiControlKind::Note, 36}, ControlMode::Button,
                      MidiTarget::of(MidiTargetKind::FilterOn)));
    rows.push_back(out(phone, 0, {OutMessageKind::Note, 36, {}}, of_target(MidiTarget::of(MidiTargetKind::FilterOn))));
    rows.push_back(in(phone, 0, {MidiControlKind::Cc, 1}, ControlMode::Absolute, MidiTarget::of(MidiTargetKind::Cutoff)));
    rows.push_back(out(phone, 0, {OutMessageKind::Cc, 1, {}}, of_target(MidiTarget::of(MidiTargetKind::Cutoff))));
    OutSource title;
    title.kind = OutSourceKind::Text;
    title.text = {OutTextKind::Title, 0};
    rows.push_back(out("Demo Lights", 15, {OutMessageKind::SysEx, 0, "F0 00 20 6B 7F 42 {text:16} F7"}, title));
    add_mappings(p, std::move(rows));
    p.midi.sends.push_back({"Mode: DJ", "Demo Controller", "F0 00 01 02 F7", true});
    // Replaces the picks made by add_mappings, which cover every added row, and so has to come
    // after it. The indexes count from the start of the whole lists, so they name demo rows when
    // the lists were empty before.
    p.state.selection = {{RowKind::In, 0}, {RowKind::Out, 0}};
}

}  // namespace kestruneplayer::midi_editor
