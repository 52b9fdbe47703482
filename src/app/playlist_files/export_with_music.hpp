#pragma once
// Preparing the export of a tab with its music: the window's state (the
// tab's name, its entries and their plan, taken when the window opens) and
// where the export goes: the chosen folder, else the user's music folder,
// else the home folder, else the application folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/files/compile.hpp"
#include "library/files/playlist_file_entry.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::playlist_files {

struct ExportWithMusicState {
    std::string name;
    std::vector<ks_library::PlaylistFileEntry> entries;
    ks_library::compile::ExportPlan plan;
    // The user's music folder as looked up when the window opened (the
    // look-up starts a program, so it is not repeated every frame).
    std::optional<std::filesystem::path> music_folder;

    // The entries whose files the plan copies.
    std::size_t files_to_copy() const;
};

// Opens the window for the tab (an index past the last tab does nothing),
// in place of whatever dialog was open.
void open_export_with_music(App& app, std::size_t tab);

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

// The destination of the window's export for the application as it is now.
std::filesystem::path default_folder(const App& app, const ExportWithMusicState& state);

// The user's music folder as `program` (xdg-user-dir, started with an
// argument list) names it: an absolute path of an existing folder, links
// followed. None when the program is missing or fails, or names the home
// folder itself (what it answers when no music folder is set up).
std::optional<std::filesystem::path> xdg_music_folder(const std::string& program = "xdg-user-dir");

}  // namespace kestruneplayer::playlist_files
