#pragma once
// The sound editor of the bass and the synth: a floating window with a
// header of actions, nine panels of the sound (or the sounds browser in
// their place) and a strip with the keyboard and wheels. It edits the
// machine's sound in the settings in place; the rack's frame update hands
// the values on, so an edit sounds in the next frame.

#include <cstddef>
#include <optional>

#include "app/ui/sound_editor/editor_state.hpp"
#include "core/settings/records/midi_target.hpp"
#include "core/settings/records/rack_settings.hpp"
#include "platform/gui/geometry.hpp"

namespace ks_platform::gui {
class Ui;
class Context;
}  // namespace ks_platform::gui

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::sound_editor {

using ks_core::settings::NoteMachineKey;

inline constexpr ks_platform::gui::Colour BASS_COLOUR{0, 204, 255, 255};
inline constexpr ks_platform::gui::Colour SYNTH_COLOUR{180, 108, 255, 255};
ks_platform::gui::Colour machine_colour(NoteMachineKey m);
// "KESTRUNEBASS", "KESTRUNESYNTH", "KESTRUNESEQUENCER".
const char* machine_display_name(NoteMachineKey m);

// The content the editor is laid out for: never narrower, and this high at
// least; in a shorter window its panels scroll between the header and the
// keyboard.
inline constexpr ks_platform::gui::Vec2 MIN_SIZE{920.0f, 640.0f};
// The editor's least window (its frame included): it fits the program's
// least window of 960 x 600.
inline constexpr ks_platform::gui::Vec2 LEAST_WINDOW{MIN_SIZE.x + 20.0f, 360.0f};
// The header's and the keyboard strip's share of the height; the body of
// panels has the rest.
inline constexpr float HEADER_HEIGHT = 34.0f;
inline constexpr float KEYBOARD_HEIGHT = 92.0f;

// The editor for machine m (bass or synth) in the whole area `ui` has
// available; once a frame.
void show_sound_editor(App& app, ks_platform::gui::Ui& ui, NoteMachineKey m);

// The floating "sound-editor" window while a machine's editor is open;
// closing it lets a held key go and sets the pitch bend back.
void show_sound_editor_window(App& app, ks_platform::gui::Context& ctx);

// Opens (or, with none, closes) the editor of machine 0 bass or 1 synth; a
// request for the sequencer is dropped.
void open_sound_editor(App& app, std::optional<std::size_t> machine);
// Closes it: a held key is let go and the pitch bend goes back to 0.
void close_sound_editor(App& app);

// Whether the editor is open with the pointer over it: its undo keys are
// then its own, not the playlist's.
bool takes_undo_keys(const App& app);

}  // namespace kestruneplayer::ui::sound_editor
