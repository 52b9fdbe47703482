#pragma once
// The MIDI mappings editor: the floating window "MIDI mappings" with its
// tabs Mappings (every input and output mapping in one table, with its
// toolbar, search and device filter), Messages (the named MIDI messages)
// and Phone controller (the phone's pad pages). Every change its widgets
// make to the lists becomes an undo step through the change tracking that
// runs around its contents.

#include <string>
#include <vector>

#include "app/midi_editor/editor.hpp"
#include "platform/gui/geometry.hpp"

namespace ks_platform::gui {
class Context;
}

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::midi_editor {

namespace me = kestruneplayer::midi_editor;

inline constexpr ks_platform::gui::Vec2 DEFAULT_SIZE{1180.0f, 680.0f};
inline constexpr ks_platform::gui::Vec2 MIN_SIZE{760.0f, 360.0f};

// Once a frame, open or closed (the tracking's closed branch runs then).
void show_window(App& app, ks_platform::gui::Context& ctx);
// The window's contents: the tab bar, a separator and the current tab.
void show_editor_body(App& app);

// Opens the window (an open one stays as it is).
void open_editor(App& app);

// What stands between Escape and the window as a frame starts.
struct EscapeContext {
    bool focused = false;        // the window (or a child of it) has the keys
    bool learn_waiting = false;  // a learn waits for a control: Escape ends it
    bool editing_text = false;   // a field takes the keys: Escape leaves it
    bool menu_open = false;      // a menu or list is open: Escape closes it
};
// Whether the Escape of this frame closes the window: pressed while the
// window has the keys and nothing in it takes the key first.
bool escape_closes(bool escape, const EscapeContext& context);

// The device names of the editor (ports, the phone, what the lists name).
std::vector<std::string> device_names(App& app);
// A row's lower-cased search line.
std::string row_search_text(App& app, me::RowKey key);
// The rows the Mappings tab shows: input rows, then output rows, each that
// passes the device filter and every search word.
std::vector<me::RowKey> visible_rows(App& app, const std::vector<std::string>& words);

// Whether the editor's window has the pointer with no text being edited:
// the editing keys and the clipboard commands are then the editor's.
bool takes_keys(const App& app);

// The tabs drawn from the window's body.
void show_mappings_tab(App& app);
void show_messages_tab(App& app);
void show_phone_tab(App& app);

}  // namespace kestruneplayer::ui::midi_editor
