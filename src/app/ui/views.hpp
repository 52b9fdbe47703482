#pragma once
// The UI's own record of its views between frames: what the EQ editor, the
// player view, the window's frame and the playlist table keep from one
// frame to the next. No logic reads it; the application object only holds
// it, without knowing what is inside.

#include <memory>
#include <optional>
#include <string>

#include "app/ui/console/console_state.hpp"
#include "app/ui/dialogs/device_hosts.hpp"
#include "app/ui/dj/dj_view_state.hpp"
#include "app/ui/eq/eq_editor.hpp"
#include "app/ui/frame/frame_state.hpp"
#include "app/ui/player/view_state.hpp"
#include "app/ui/playlist/table_state.hpp"
#include "app/ui/sound_editor/editor_state.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/channel.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui {

struct Views {
    // The Equalizer window's drag, band menu and spectrum analyser.
    eq::EqEditor eq_editor;
    // The player view: the overview's seek and cache, the bend buttons, the
    // zoom, the waveform's drag, the loop saves and the player pictures.
    PlayerViewState player_view;
    // The window's frame between frames: panels, drops, docking.
    frame::FrameState frame_state;
    // The playlist table's inline edit and the header menu held open.
    playlist::TableState playlist_table;
    // The DJ view: its lanes' zoom, held meter peaks, overview columns.
    dj::DjViewState dj_view;
    // The sound editor's pages, drags, keyboard and browser fields.
    sound_editor::SoundEditorState sound_editor;
    // What "ks-themes" found at start: the palette of the theme the settings
    // name, when a theme file has it (none: the palette in force stays).
    // Taken by the pump once it arrives.
    std::optional<ks_core::Receiver<std::optional<theme::Palette>>> theme_files;
    // The live input console's recording devices.
    console::ConsoleState console;
    // The sound-device hosts the settings window lists and asks.
    dialogs::DeviceHosts device_hosts;
    // Fonts to install between frames for a newly chosen language: its
    // script's hint (none: no CJK font).
    std::optional<std::optional<std::string>> language_fonts;
    // What the Desktop integration section last read of the desktop entry.
    std::shared_ptr<void> desktop_state;
    // The chat panel's pictures, message heights and clipboard (ui/chat/chat_panels.hpp).
    std::shared_ptr<void> chat_view;
};

// The views of the application's window.
Views& views(App& app);
const Views& views(const App& app);

}  // namespace kestruneplayer::ui
