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

// The smallest window content the editor is laid out for.
inline constexpr ks_platform::gui::Vec2 MIN_SIZE{1100.0f, 640.0f};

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
