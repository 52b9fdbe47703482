#pragma once
// The parts menu of the player's MIDI tool: a new empty part to draw in the
// piano roll, a MIDI file to play along with the track, an export of every
// part. Drawn inside an open popup; nothing without a current track.

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::parts {

// True when a button was used (the menu closes).
bool parts_menu(App& app);

}  // namespace kestruneplayer::ui::parts
