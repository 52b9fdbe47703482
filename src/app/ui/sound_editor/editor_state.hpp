#pragma once
// What the sound editor keeps between frames beside the sound itself:
// the browser and the lower page shown, the effect whose knobs show, the
// keyboard's octave and held key, a modulation source being dragged, the
// matrix page, the modulator tab and the drags of the envelope and LFO
// editors, and the sounds browser's fields. None of it is saved; both
// machines' editors share it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::sound_editor {

struct PathDrag {
    bool bend = false;
    std::size_t index = 0;
};

struct SoundEditorState {
    bool browser_open = false;
    std::size_t lower_page = 0;  // 0 MATRIX, 1 FX, 2 ARP
    std::size_t shown_effect = 0;
    int octave = 0;  // -1..4
    std::optional<std::uint8_t> held_key;
    std::optional<std::uint8_t> mod_drag;  // the source dragged
    std::size_t matrix_page = 0;
    std::size_t mod_tab = 0;  // 0-2 ENV 1-3, 3-6 LFO 1-4
    std::optional<int> env_drag;  // 0-4 points, 10-12 curves
    std::optional<PathDrag> path_drag;
    bool pitch_dragged = false;
    // The menus of the matrix: the slot whose source, destination or via
    // menu is open, and the macro whose name is being edited.
    std::size_t menu_slot = 0;
    std::size_t menu_macro = 0;
    // The sounds browser.
    std::string name_text;
    std::string category_text;
    std::size_t tab = 0;
    // A save that would replace a file of another sound, waiting for the
    // user's word.
    std::optional<std::string> replace_asked;
    // Where the editor was drawn last: its keys are its own while the
    // pointer is over it.
    std::optional<ks_platform::gui::Rect> area;
    // The window's area as the log last told it.
    std::optional<ks_platform::gui::Rect> logged_area;
    // Undo and redo asked for by the keys this frame.
    bool undo_key = false;
    bool redo_key = false;
};

}  // namespace kestruneplayer::ui::sound_editor
