#pragma once
// The machines rack on screen: the rack's transport (run, its clock from
// its own tempo, the player or MIDI, the tempo, the player's sync) over the
// machines placed in the rack, and each machine's panel (the drum machine's
// step grid with its patterns, kits, level and channels; the looper's pads
// with their rows, columns and launch grid, and its loop library, whose
// loops, files and playlist rows go onto the pads; the bass's and the synth's step
// patterns, sounds and presets with the way to their sound editor; the
// sequencer's steps). What is shown is read from the rack's settings and
// shared block each frame; every click goes through the rack's own
// operations, and each control learns its MIDI control from its
// right-click menu like the rest of the program.

#include <string>
#include <string_view>

#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::rack {

// The RACK view: the transport, then every open machine whose place is the
// rack.
void show_rack(App& app, ks_platform::gui::Ui& ui);
// One machine's panel (drum, looper, bass, synth or seq) on its own.
void show_machine(App& app, ks_platform::gui::Ui& ui, ks_core::settings::PanelKey machine);

// A note's name with its octave: 60 is "C4".
std::string note_name(int note);

}  // namespace kestruneplayer::ui::rack
