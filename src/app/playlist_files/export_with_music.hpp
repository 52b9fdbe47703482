#pragma once
// Preparing the export of a tab with its music: the window's state (the
// tab's name, its entries and their plan, taken when the window opens) and
// where the export goes: the chosen folder, else the user's music folder,
// else the home folder, else the application folder.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ports/tasks.hpp"
#include "library/files/compile.hpp"
#include "library/files/playlist_file_entry.hpp"

namespace kestruneplayer::playback {
class Playlists;
}

namespace kestruneplayer::playlist_files {

struct ExportWithMusicState {
    std::string name;
    std::vector<ks_library::PlaylistFileEntry> entries;
    // What a look at the entries' files found, taken in the background when
    // the window opened; none until it has answered.
    std::optional<std::vector<ks_library::compile::FileFacts>> files;
    // The plan over those facts (empty until they have come).
    ks_library::compile::ExportPlan plan;
    // Which opening of the window this is: answers of the background looks
    // made for another one are not taken.
    std::uint64_t opening = 0;
    // Where the export goes when no folder is chosen (the music folder,
    // else $HOME/Music, else $HOME, else the application folder), as looked
    // up in the background when the window opened; none until the look-up
    // has answered.
    std::optional<std::filesystem::path> music_folder;

    // The entries whose files the plan copies (none until the files have
    // been looked at).
    std::size_t files_to_copy() const;
    // Plans again over the facts at hand (nothing is read): the numbering
    // changed, or the facts came.
    void replan(bool numbered);
};

// What the export window's opening uses of the rest of the program, read
// and changed at the moment of each call.
struct ExportWindowPorts {
    // The tabs, once the library has loaded them.
    std::optional<playback::Playlists>& playlists;
    // Opens the window with `state`, in place of whatever dialog was open.
    std::function<void(ExportWithMusicState state)> show;
    // The window's state while it is open for `opening`; none otherwise.
    std::function<ExportWithMusicState*(std::uint64_t opening)> open_window;
    // The numbering setting as it is now.
    std::function<bool()> numbered;
    // The application folder, the last place an export can go.
    std::filesystem::path app_root;
    app::TaskPort tasks;
};

// Opens the window for the tab (an index past the last tab does nothing),
// in place of whatever dialog was open. The entries' files and the music
// folder are looked at by tasks in the background; their answers fill the
// window's state when it is still the one they were made for.
void open_export_with_music(const ExportWindowPorts& ports, std::size_t tab);

// Where an export can go, first to last.
struct ExportPlaces {
    std::optional<std::filesystem::path> chosen;  // the folder setting, used as it is
    std::optional<std::filesystem::path> music;   // the user's music folder
    std::optional<std::filesystem::path> home;    // $HOME
    std::filesystem::path app_folder;
};

// The chosen folder; else the music folder; else $HOME/Music when it is a
// folder; else $HOME; else the application folder.
std::filesystem::path default_folder(const ExportPlaces& places);

// The destination of the window's export with the folder setting as it is
// now: the chosen folder, else the looked-up one, else (while the look-up
// runs) $HOME or the application folder. Looks at no file.
std::filesystem::path default_folder(const std::optional<std::string>& chosen,
                                     const std::filesystem::path& app_root,
                                     const ExportWithMusicState& state);

// How long xdg-user-dir may take before it is stopped.
inline constexpr std::chrono::milliseconds MUSIC_FOLDER_WAIT{2000};

// The user's music folder as `program` (xdg-user-dir, started with an
// argument list) names it: an absolute path of an existing folder, links
// followed. None when the program is missing or fails, or names the home
// folder itself (what it answers when no music folder is set up).
std::optional<std::filesystem::path> xdg_music_folder(const std::string& program = "xdg-user-dir");

}  // namespace kestruneplayer::playlist_files
