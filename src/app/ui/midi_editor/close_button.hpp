#pragma once
// The MIDI mappings editor's small close button.

#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::midi_editor {

// A small "×" button with the hover text "Close": `clicked` is true in the
// frame it is clicked and false in every other.
void close_button(ks_platform::gui::Ui& ui, bool& clicked);

}  // namespace kestruneplayer::ui::midi_editor
