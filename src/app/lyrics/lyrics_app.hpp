#pragma once
// The lyrics of the player's current track on the application's side: the
// stems folder they are kept under, the pump's step that follows the
// playing track, the chooser of an LRC file, and keeping edited lyrics.

#include <filesystem>

#include "library/lyrics/lyrics_store.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::lyrics {

// The stems folder of the settings: their folder when one is set, else
// "Stems" in the application folder.
std::filesystem::path stems_base(const App& app);

// The pump's lyrics step: takes the loader's answer, then, when the
// player's track changed (or a reload was asked for), forgets the old
// lyrics and starts loading the new track's.
// The load runs on "ks-lyrics" among the application's tasks unless
// `spawn` stands in for it (tests).
void follow_playing_track(App& app, const ks_library::lyrics::SpawnLoader& spawn = {});

// Opens the file dialog for an LRC file for the current lyrics track; the
// picked file becomes the track's lyrics (kept in its stems folder) when
// the track still plays.
void choose_lyrics_file(App& app);

// Keeps the current lyrics with the current track; a failure becomes an
// error notice.
void save_lyrics(App& app);

}  // namespace kestruneplayer::lyrics
