#include "app/playlist_files/export_with_music.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/playlist_files/playlist_files.hpp"
#include "platform/process/children.hpp"

namespace kestruneplayer::playlist_files {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);  // follows links
}

std::optional<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return fs::path(home);
}

// Each opening of the window has its own number (the UI thread's).
std::uint64_t next_opening() {
    static std::uint64_t last = 0;
    return ++last;
}

// The export window's state while it is open for `opening`.
ExportWithMusicState* open_window(App& app, std::uint64_t opening) {
    auto* open = std::get_if<ui::Dialog::Export>(&app.dialog.value);
    return open && open->state.opening == opening ? &open->state : nullptr;
}

}  // namespace

std::size_t ExportWithMusicState::files_to_copy() const {
    if (!files) return 0;
    return entries.size() > plan.missing ? entries.size() - plan.missing : 0;
}

void ExportWithMusicState::replan(bool numbered) {
    if (files) plan = ks_library::compile::plan(name, entries, numbered, *files);
}

void open_export_with_music(App& app, std::size_t tab) {
    if (!app.playlists || tab >= app.playlists->tabs.size()) return;
    ExportWithMusicState state;
    state.name = app.playlists->tabs[tab].playlist.name;
    state.entries = export_items(*app.playlists, tab);
    state.opening = next_opening();
    const std::uint64_t opening = state.opening;
    std::vector<ks_library::PlaylistFileEntry> entries = state.entries;
    app.dialog = ui::Dialog::Export{std::move(state)};
    const app::TaskPort tasks = app::task_port(app);
    // Whether each file is there and how large it is: a look at every file,
    // which on a network share or a sleeping disk takes long.
    app::run_in_background(
        tasks, "ks-export-plan", [&app, opening, entries = std::move(entries)]() -> app::UiStep {
            auto files = ks_library::compile::look_at_files(entries);
            return [&app, opening, files = std::move(files)]() mutable {
                if (ExportWithMusicState* open = open_window(app, opening)) {
                    open->files = std::move(files);
                    open->replan(app.settings.export_.numbered);
                }
            };
        });
    // Where an export goes when no folder is chosen is looked up in the
    // background: the look-up starts a program and looks at folders.
    app::run_in_background(
        tasks, "ks-music-folder",
        [&app, opening, home = home_folder(), root = app.dirs.root()]() -> app::UiStep {
            fs::path found = default_folder(ExportPlaces{std::nullopt, xdg_music_folder(), home, root});
            return [&app, opening, found = std::move(found)] {
                if (ExportWithMusicState* open = open_window(app, opening)) open->music_folder = found;
            };
        });
}

fs::path default_folder(const ExportPlaces& places) {
    if (places.chosen) return *places.chosen;
    if (places.music) return *places.music;
    if (places.home) {
        if (fs::path music = *places.home / "Music"; is_folder(music)) return music;
        return *places.home;
    }
    return places.app_folder;
}

fs::path default_folder(const App& app, const ExportWithMusicState& state) {
    if (const auto& folder = app.settings.export_.folder) return fs::path(*folder);
    if (state.music_folder) return *state.music_folder;
    // Until the look-up has answered: the home folder as it is named.
    if (auto home = home_folder()) return *home;
    return app.dirs.root();
}

std::optional<fs::path> xdg_music_folder(const std::string& program) {
    const auto run = ks_platform::process::run_capturing({program, "MUSIC"}, MUSIC_FOLDER_WAIT);
    if (!run || run->status != 0) return std::nullopt;
    std::string_view text = run->output;
    if (text.ends_with('\n')) text.remove_suffix(1);
    const fs::path folder{std::string(text)};
    if (!folder.is_absolute() || !is_folder(folder)) return std::nullopt;
    if (const auto home = home_folder()) {
        std::error_code ec;
        if (fs::equivalent(folder, *home, ec)) return std::nullopt;
    }
    return folder;
}

}  // namespace kestruneplayer::playlist_files
