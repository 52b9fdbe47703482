#pragma once
// The parts menu of the player's MIDI tool: a new empty part to draw in the
// piano roll, a MIDI file to play along with the track, an export of every
// part. Drawn inside an open popup; nothing without a current track.

#include <vector>

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::parts {

enum class PartsEntry { NewPart, AddFile, Export };

// The entries shown now: none without a current track; the export only
// while the track's parts are loaded and there is at least one.
std::vector<PartsEntry> parts_menu_entries(const App& app);

// True when a button was used (the menu closes).
bool parts_menu(App& app);

}  // namespace kestruneplayer::ui::parts
