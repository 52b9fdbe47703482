#pragma once
// The lyrics of the player's current track on the application's side: the
// stems folder they are kept under, the pump's step that follows the
// playing track, the chooser of an LRC file, and keeping edited lyrics.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/file_dialogs/file_dialog.hpp"
#include "library/lyrics/lyrics_store.hpp"

namespace kestruneplayer::lyrics {

// The stems folder of the settings: their folder when one is set, else
// "Stems" in the application folder.
std::filesystem::path stems_base(const std::optional<std::string>& folder,
                                 const std::filesystem::path& app_root);

// What the lyrics use of the rest of the program, read and changed at the
// moment of each call.
struct LyricsPorts {
    ks_library::lyrics::LyricsState& lyrics;
    // The player's current track.
    std::optional<std::int64_t> playing;
    const ks_library::TrackMap& tracks;
    // The stems folder as the settings name it now.
    std::function<std::filesystem::path()> stems_base;
    std::function<void()> repaint;
    // Starts the loader "ks-lyrics" among the application's tasks.
    ks_library::lyrics::SpawnLoader spawn;
    file_dialogs::OpenDialog open_dialog;
    std::function<void(std::string)> error_notice;
};

// The pump's lyrics step: takes the loader's answer, then, when the
// player's track changed (or a reload was asked for), forgets the old
// lyrics and starts loading the new track's.
void follow_playing_track(const LyricsPorts& ports);

// Opens the file dialog for an LRC file for the current lyrics track; the
// picked file becomes the track's lyrics (kept in its stems folder) when
// the track still plays.
void choose_lyrics_file(const LyricsPorts& ports);

// Keeps the current lyrics with the current track; a failure becomes an
// error notice.
void save_lyrics(const LyricsPorts& ports);

}  // namespace kestruneplayer::lyrics
