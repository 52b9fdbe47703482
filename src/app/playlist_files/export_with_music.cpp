/*
 * Fills the export window's state in stages and works out where the export goes. Opening the
 * window shows the tab's name and entries at once; two independent tasks then bring the file facts
 * and the fallback folder, in either order. Each answer carries the opening number and is dropped
 * when the window is no longer open under it. The plan is made only once the facts are there, and
 * can be remade from them without touching the disk.
 */
#include "app/playlist_files/export_with_music.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "app/playlist_files/playlist_files.hpp"
#include "platform/process/children.hpp"

namespace kestruneplayer::playlist_files {

namespace fs = std::filesystem;

namespace {

// The error code form keeps a missing or unreadable path from throwing; it simply counts as no
// folder.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);  // follows links
}

std::optional<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    // A HOME that is set but empty counts as unset; otherwise it would give an empty path and
    // "Music" relative to the working directory.
    if (home == nullptr || *home == '\0') return std::nullopt;
    return fs::path(home);
}

// Each opening of the window has its own number (the UI thread's).
std::uint64_t next_opening() {
    static std::uint64_t last = 0;
    return ++last;
}

}  // namespace

// Without facts the plan is still empty and its missing count is 0, so the subtraction would claim
// that every entry gets copied; hence the early 0. With 10 entries and 3 missing the result is 7.
// The comparison keeps the unsigned subtraction from wrapping.
std::size_t ExportWithMusicState::files_to_copy() const {
    if (!files) return 0;
    return entries.size() > plan.missing ? entries.size() - plan.missing : 0;
}

void ExportWithMusicState::replan(bool numbered) {
    if (files) plan = ks_library::compile::plan(name, entries, numbered, *files);
}

void open_export_with_music(const ExportWindowPorts& ports, std::size_t tab) {
    if (!ports.playlists || tab >= ports.playlists->tabs.size()) return;
    ExportWithMusicState state;
    state.name = ports.playlists->tabs[tab].playlist.name;
    state.entries = export_items(*ports.playlists, tab);
    state.opening = next_opening();
    const std::uint64_t opening = state.opening;
    // The task gets its own copy, taken before the state is moved into the window. The window must
    // be shown before the tasks start, as their answers look it up by its number.
    std::vector<ks_library::PlaylistFileEntry> entries = state.entries;
    ports.show(std::move(state));
    // Whether each file is there and how large it is: a look at every file,
    // which on a network share or a sleeping disk takes long.
    app::run_in_background(ports.tasks, "ks-export-plan",
                           [open_window = ports.open_window, numbered = ports.numbered, opening,
                            entries = std::move(entries)]() mutable -> app::UiStep {
                               auto files = ks_library::compile::look_at_files(entries);
                               return [open_window = std::move(open_window),
                                       numbered = std::move(numbered), opening,
                                       files = std::move(files)]() mutable {
                                   if (ExportWithMusicState* open = open_window(opening)) {
                                       // The facts go in before replan, which does nothing while
                                       // they are absent. The numbering is asked for now, so a
                                       // change made during the look counts.
                                       open->files = std::move(files);
                                       open->replan(numbered());
                                   }
                               };
                           });
    // Where an export goes when no folder is chosen is looked up in the
    // background: the look-up starts a program and looks at folders.
    app::run_in_background(
        ports.tasks, "ks-music-folder",
        [open_window = ports.open_window, opening, home = home_folder(),
         root = ports.app_root]() mutable -> app::UiStep {
            // No chosen folder is passed: the setting may change while the window is open, so the
            // other default_folder puts it first when the destination is needed.
            fs::path found = default_folder(ExportPlaces{std::nullopt, xdg_music_folder(), home, root});
            return [open_window = std::move(open_window), opening, found = std::move(found)] {
                if (ExportWithMusicState* open = open_window(opening)) open->music_folder = found;
            };
        });
}

fs::path default_folder(const ExportPlaces& places) {
    if (places.chosen) return *places.chosen;
    if (places.music) return *places.music;
    if (places.home) {
        // Only this step looks at the disk. The places before it are taken as given, and $HOME
        // itself is returned unchecked.
        if (fs::path music = *places.home / "Music"; is_folder(music)) return music;
        return *places.home;
    }
    return places.app_folder;
}

fs::path default_folder(const std::optional<std::string>& chosen, const fs::path& app_root,
                        const ExportWithMusicState& state) {
    if (chosen) return fs::path(*chosen);
    // The looked-up folder already went through music folder, $HOME/Music, $HOME and application
    // folder, so no further choice is needed after it.
    if (state.music_folder) return *state.music_folder;
    // Until the look-up has answered: the home folder as it is named.
    if (auto home = home_folder()) return *home;
    return app_root;
}

std::optional<fs::path> xdg_music_folder(const std::string& program) {
    const auto run = ks_platform::process::run_capturing({program, "MUSIC"}, MUSIC_FOLDER_WAIT);
    if (!run || run->status != 0) return std::nullopt;
    std::string_view text = run->output;
    // Only the one line end the program prints is dropped, "/data/Music\n" becoming "/data/Music";
    // other trailing characters could be part of the name.
    if (text.ends_with('\n')) text.remove_suffix(1);
    const fs::path folder{std::string(text)};
    // Empty output ends here too, since an empty path is not absolute.
    if (!folder.is_absolute() || !is_folder(folder)) return std::nullopt;
    if (const auto home = home_folder()) {
        std::error_code ec;
        // Compares the folders themselves and not their spelling, so a link to the home folder is
        // also refused. If the comparison fails it gives false and the folder is kept. Returning
        // none lets default_folder try $HOME/Music before $HOME.
        if (fs::equivalent(folder, *home, ec)) return std::nullopt;
    }
    return folder;
}

}  // namespace kestruneplayer::playlist_files
