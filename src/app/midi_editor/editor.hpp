#pragma once
// The MIDI mappings editor without its window: what it keeps for the run
// (the tab, the search, the device filter, the picked rows, the row waiting
// for a learn, the copied rows, the history), the rows of its table, and
// the operations that change many rows at once. Undo works by comparison:
// every frame the editor's window compares the lists with the state at the
// end of the previous frame, and a difference becomes one undo step once no
// mouse button is held.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "control/midi/dispatch.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer::midi_editor {

enum class EditorTab : std::uint8_t { Mappings = 0, Messages = 1, PhoneController = 2 };

enum class RowKind : std::uint8_t { In = 0, Out = 1 };

// One row of the Mappings tab: an input mapping or an output mapping by its
// index; input rows order before output rows.
struct RowKey {
    RowKind kind = RowKind::In;
    std::size_t index = 0;

    auto operator<=>(const RowKey&) const = default;
    bool operator==(const RowKey&) const = default;
};

// A whole row handed between operations.
using MappingRow = std::variant<ks_core::settings::MidiMapping, ks_core::settings::MidiOutMapping>;

// One state of the three lists the editor edits.
struct MappingsSnapshot {
    std::vector<ks_core::settings::MidiMapping> mappings;
    std::vector<ks_core::settings::MidiOutMapping> outs;
    std::vector<ks_core::settings::MidiSend> sends;

    bool operator==(const MappingsSnapshot&) const = default;
};

inline constexpr std::size_t UNDO_LIMIT = 100;

struct MidiEditorHistory {
    std::vector<MappingsSnapshot> undo;  // oldest first
    std::vector<MappingsSnapshot> redo;
    // The lists at the end of the previous frame, while the window is open.
    std::optional<MappingsSnapshot> baseline;
    // The lists before a change that is not an undo step yet.
    std::optional<MappingsSnapshot> pending;
    // Set by undo and redo: the frame's tracking takes the lists as they are.
    bool restored = false;
};

// What the editor keeps for the run; none of it is saved.
struct EditorState {
    bool open = false;
    EditorTab tab = EditorTab::Mappings;
    // The row waiting for a controller's message. Rows added or removed
    // around it move it with its mapping; it ends when its own row goes.
    std::optional<RowKey> learn_row;
    std::string search;
    std::set<std::string> device_filter;  // empty: every device
    std::set<RowKey> selection;
    std::vector<MappingRow> copied;
    std::string function_search;
    MidiEditorHistory history;
};

// What the operations reach beyond the lists: the settings-changed mark and
// the MIDI output's memory of what it last sent.
struct EditorPorts {
    ks_core::settings::MidiSettings& midi;
    EditorState& state;
    bool& settings_changed;
    std::function<void()> forget_sent;
};

MappingsSnapshot snapshot(const ks_core::settings::MidiSettings& midi);

// Appends the rows at the ends of their lists and picks exactly them; the
// settings change (also for no rows). A learn waiting in a row ends.
void add_mappings(EditorPorts& p, std::vector<MappingRow> rows);
// Removes the picked rows; nothing stays picked; every output sends again.
// A learn waiting in a row that stays goes on waiting in it.
void delete_selection(EditorPorts& p);
// A copy of the row the key names, none when it names no row.
std::optional<MappingRow> row_copy(const ks_core::settings::MidiSettings& midi, RowKey key);

// Undo and redo: the newest snapshot of one list goes in place, the lists as
// they were go on the other; nothing stays picked.
void undo(EditorPorts& p);
void redo(EditorPorts& p);
void restore_snapshot(EditorPorts& p, MappingsSnapshot s);

// The change tracking around the window's contents: `begin` before them
// (`open` false ends the baseline), `end` after them with whether a mouse
// button is held.
void track_changes_begin(EditorPorts& p, bool open);
void track_changes_end(EditorPorts& p, bool mouse_held);

// A change made outside the window's widgets (a learn into a row, a Traktor
// import, a template loaded onto a device): the lists before it go on the
// undo list; `clear_redo` empties the redo list too.
void record_step(EditorState& state, MappingsSnapshot before, bool clear_redo);

// The editor's learn: the controller's control written into the waiting row
// (the lists before it become an undo step); a row that no longer exists is
// left alone, the step recorded all the same.
void finish_row_learn(EditorPorts& p, const ks_control::midi::RowLearn& learned);

// Every picked row onto `port`, or onto MIDI channel `channel` (0..15).
void set_selection_port(EditorPorts& p, const std::string& port);
void set_selection_channel(EditorPorts& p, std::uint8_t channel);

// The shifted copies of the picked rows for the next deck and/or channel,
// added and picked.
void duplicate_selection(EditorPorts& p, std::uint8_t deck_step, std::uint8_t channel_step);

// The named message at `index` removed: mappings that sent it are switched
// off with a comment saying so, those that sent a later one follow it.
void remove_send(EditorPorts& p, std::size_t index);

// The device list of the editor: the ports given (inputs, then outputs), the
// phone, and every device the mappings, output mappings and messages name;
// empty names dropped, sorted by bytes, each once.
inline constexpr std::string_view PHONE_DEVICE = "KestrunePlayer Phone";
std::vector<std::string> device_names(const std::vector<std::string>& input_ports,
                                      const std::vector<std::string>& output_ports,
                                      const ks_core::settings::MidiSettings& midi);

// The search text lower-cased and split at white space.
std::vector<std::string> search_words(std::string_view search);

// Whether a row passes the device filter and the search.
bool learn_target_matches(const std::set<std::string>& filter, const std::vector<std::string>& words,
                          std::string_view port, std::string_view line);

// The device a new row gets: the filter's first name, else the first device
// name, else none.
std::string first_device(const EditorState& state, const std::vector<std::string>& names);
ks_core::settings::MidiMapping new_input_row(std::string port);
ks_core::settings::MidiOutMapping new_output_row(std::string port);

// The paste: the rows of a clipboard text (a JSON list of "in" and "out"
// rows), else the copied rows; a text over PASTE_LIMIT bytes holds no rows.
inline constexpr std::size_t PASTE_LIMIT = 4u << 20;
void paste_rows(EditorPorts& p, std::string_view text);
// The picked rows as clipboard text (none when no picked row exists); they
// become the copied rows.
std::optional<std::string> copy_selection(EditorPorts& p);

// The message kinds: an input row's five, an output row's six, by position.
int in_kind_position(ks_core::settings::MidiControlKind kind);
int out_kind_position(ks_core::settings::OutMessageKind kind);
// The message after its kind changed to the one at `position`: the number
// carried over as far as it goes.
ks_core::settings::MidiControl with_in_kind(const ks_core::settings::MidiControl& control, int position);
ks_core::settings::OutMessage with_out_kind(const ks_core::settings::OutMessage& message, int position);

// A wheel target reads an absolute control as the wheel's place.
bool is_wheel_target(const ks_core::settings::MidiTarget& target);
bool is_high_resolution(const ks_core::settings::MidiControl& control);
// The mode after a target was picked for the row.
ks_core::settings::ControlMode mode_after_pick(const ks_core::settings::MidiTarget& target,
                                               const ks_core::settings::MidiControl& control,
                                               ks_core::settings::ControlMode mode);

// The fixed demonstration set-up: 8 input mappings, 7 output mappings and a
// message, the first input and output rows picked.
void add_demo_setup(EditorPorts& p);

}  // namespace kestruneplayer::midi_editor
