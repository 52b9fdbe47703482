#include "app/drops/outside.hpp"

#include <algorithm>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/app/logic_ports.hpp"
#include "app/drops/dropped_paths.hpp"
#include "app/drops/imports.hpp"
#include "app/drops/scan_worker.hpp"
#include "app/ipc/ipc_message.hpp"
#include "app/tabs/tab.hpp"
#include "core/logging.hpp"
#include "library/db/add_paths.hpp"
#include "library/files/dropped_name.hpp"

namespace kestruneplayer::drops {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::drops">();
}

// A folder, links followed; a path that cannot be read is not one.
bool is_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

DropPlacement placement_of(DropKind kind) {
    switch (kind) {
        case DropKind::PlayNow:
            return DropPlacement::PlayNow;
        case DropKind::AtRow:
            return DropPlacement::AtRow;
        case DropKind::Add:
            break;
    }
    return DropPlacement::Append;
}

std::optional<jobs::ImportTarget> files_target(const playback::Playlists& model,
                                               DropPlacement placement, std::size_t row) {
    if (model.active_tab >= model.tabs.size()) return std::nullopt;
    const auto& current_tab = model.tabs[model.active_tab];
    jobs::ImportTarget target;
    target.playlist_id = current_tab.playlist.id;
    target.position = current_tab.playlist.entries.size();
    switch (placement) {
        case DropPlacement::Append:
            break;
        case DropPlacement::AtRow:
            target.position = row;
            break;
        case DropPlacement::PlayNow:
            target.play_first = true;
            if (!model.current) break;
            if (const auto index = model.tab_of(model.current->playlist_id)) {
                const auto& playing_tab = model.tabs[*index];
                target.playlist_id = playing_tab.playlist.id;
                const auto at = tabs::row_index(playing_tab, model.current->row_id);
                target.position = at ? *at + 1 : playing_tab.playlist.entries.size();
            }
            break;
    }
    return target;
}

namespace {

// Places the paths of a drop once it is known whether one is a folder.
void place_dropped(App& app, DropPlacement placement, std::size_t row, bool folder,
                   std::vector<std::filesystem::path> paths) {
    if (!app.playlists) return;
    playback::Playlists& model = *app.playlists;
    if (folder) {
        // The tab shows its own error when it cannot be made.
        const auto index = model.new_tab(ks_library::dropped_folders_name(paths));
        if (!index) return;
        auto& workers = app.import_workers;
        auto started = spawn_scan(app.tasks.threads, std::move(paths), model.tabs[*index].playlist.id,
                                  placement == DropPlacement::PlayNow, workers.scan_in_flight,
                                  app.repaint, workers.scan_sender);
        // The new tab stays empty.
        if (!started) log().warn("could not start the folder scan: {}", started.error().what());
        return;
    }
    auto target = files_target(model, placement, row);
    if (!target) return;
    DroppedPaths kept = collect_dropped(std::move(paths));
    target->skipped = kept.skipped;
    target->skipped_names = kept.skipped_names;
    queue_import(app, std::move(*target), std::move(kept.files));
}

}  // namespace

void handle_dropped_paths(App& app, DropPlacement placement, std::size_t row,
                          std::vector<std::filesystem::path> paths) {
    if (paths.empty() || !app.playlists) return;
    // Whether a path is a folder is a look at the disk, which a dead network
    // mount can hold for long: it is made off the UI thread, and the paths
    // are placed on it once that is known.
    app::run_in_background(
        app::task_port(app), "ks-drop",
        [&app, placement, row, paths = std::move(paths)]() mutable -> app::UiStep {
            const bool folder = std::any_of(paths.begin(), paths.end(), is_folder);
            return [&app, placement, row, folder, paths = std::move(paths)]() mutable {
                place_dropped(app, placement, row, folder, std::move(paths));
            };
        });
}

}  // namespace kestruneplayer::drops

namespace kestruneplayer {

namespace {

// The one outside file added on the UI thread: its track ids (none when it
// is not audio or could not be added, which the notice tells).
std::vector<std::int64_t> add_one(App& app, const std::filesystem::path& path) {
    drops::DroppedPaths kept = drops::collect_dropped({path});
    std::vector<std::int64_t> ids;
    if (!kept.files.empty() && app.library_db && app.playlists)
        ids = app.playlists->finish_add_files(
            ks_library::add_paths_to_library(*app.library_db, kept.files));
    if (ids.empty()) drops::toast_added(app, 0, kept.skipped, kept.skipped_names);
    return ids;
}

}  // namespace

void open_in_deck(App& app, std::size_t deck, const std::filesystem::path& path) {
    const auto ids = add_one(app, path);
    // The DJ mixer has four decks: any other number loads nothing, and the
    // file stays added.
    if (ids.empty() || deck > 3) return;
    app::with_dj(app, [&](dj::DjContext& c) {
        if (!app.settings.dj.on) dj::toggle_dj_mode(c);
        if (deck >= app.settings.dj.decks) {
            app.settings.dj.decks = static_cast<std::uint8_t>(deck + 1);
            app.settings_changed = true;
        }
        dj::load_track(c, deck, ids.front());
    });
}

void open_and_cue(App& app, const std::filesystem::path& path) {
    const auto ids = add_one(app, path);
    if (ids.empty() || !app.playlists) return;
    app.playlists->services().neighbours.cue_on_headphones(ids.front());
}

void open_request(App& app, const IpcMessage& request) {
    std::visit(
        [&app](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, IpcMessage::Play>)
                drops::handle_dropped_paths(app, drops::DropPlacement::PlayNow, 0, m.paths);
            else if constexpr (std::is_same_v<T, IpcMessage::Enqueue>)
                drops::handle_dropped_paths(app, drops::DropPlacement::Append, 0, m.paths);
            else if constexpr (std::is_same_v<T, IpcMessage::Deck>)
                open_in_deck(app, m.deck, m.path);
            else if constexpr (std::is_same_v<T, IpcMessage::Cue>)
                open_and_cue(app, m.path);
            // Activate: the window is already in front.
        },
        request.value);
}

}  // namespace kestruneplayer
