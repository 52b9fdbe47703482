#include "app/drops/outside.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/drops/dropped_paths.hpp"
#include "app/drops/imports.hpp"
#include "app/drops/scan_worker.hpp"
#include "app/ipc/ipc_message.hpp"
#include "app/playback/playlists.hpp"
#include "app/tabs/tab.hpp"
#include "core/logging.hpp"
#include "core/read_journal.hpp"
#include "library/db/db.hpp"
#include "library/files/dropped_name.hpp"
#include "library/files/scan.hpp"
#include "library/tags/meta.hpp"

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
void place_dropped(const DropPorts& ports, DropPlacement placement, std::size_t row, bool folder,
                   std::vector<std::filesystem::path> paths, KnownTracks known) {
    if (!ports.playlists) return;
    playback::Playlists& model = *ports.playlists;
    if (folder) {
        // The tab shows its own error when it cannot be made.
        const auto index = model.new_tab(ks_library::dropped_folders_name(paths));
        if (!index) return;
        auto started = spawn_scan(ports.threads, std::move(paths), model.tabs[*index].playlist.id,
                                  placement == DropPlacement::PlayNow, ports.scan_in_flight,
                                  ports.repaint, ports.scan_sender);
        // The new tab stays empty.
        if (!started) log().warn("could not start the folder scan: {}", started.error().what());
        return;
    }
    auto target = files_target(model, placement, row);
    if (!target) return;
    DroppedPaths kept = collect_dropped(std::move(paths));
    target->left_out = kept.left_out;
    target->bring_forward = known == KnownTracks::BringForward;
    queue_import(ports, std::move(*target), std::move(kept.files));
}

}  // namespace

void handle_dropped_paths(const DropPorts& ports, DropPlacement placement, std::size_t row,
                          std::vector<std::filesystem::path> paths, KnownTracks known) {
    if (paths.empty() || !ports.playlists) return;
    // Whether a path is a folder is a look at the disk, which a dead network
    // mount can hold for long: it is made off the UI thread, and the paths
    // are placed on it once that is known.
    ports.in_background(
        "ks-drop", [ports, placement, row, known, paths = std::move(paths)]() mutable -> app::UiStep {
            const bool folder = std::any_of(paths.begin(), paths.end(), is_folder);
            return [ports, placement, row, folder, known, paths = std::move(paths)]() mutable {
                place_dropped(ports, placement, row, folder, std::move(paths), known);
            };
        });
}

namespace {

// The tags of the tracks not read yet, on up to `readers` threads, until
// `stop` is set; the tags found, by the track's place in `tracks`.
std::vector<std::optional<ks_library::meta::TrackMeta>> read_new_tags(
    const std::vector<ks_library::Track*>& tracks, const std::atomic<bool>& stop, unsigned readers) {
    std::vector<std::optional<ks_library::meta::TrackMeta>> found(tracks.size());
    std::atomic<std::size_t> next{0};
    auto read = [&] {
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= tracks.size()) return;
            const auto& path = tracks[i]->path;
            // An empty file, or one whose tags cannot be read, is left to the
            // metadata loader, which says why.
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) continue;
            // Nothing may escape a reader thread; a file that failed so is
            // left to the loader as well.
            // A file the read journal leaves out is left to the loader too.
            try {
                const ks_core::read_journal::Note note(path);
                if (note.refused()) continue;
                if (auto tags = ks_library::meta::read_tags(path)) found[i] = std::move(*tags);
            } catch (...) {
            }
        }
    };
    const unsigned helpers =
        std::min<std::size_t>(std::max(readers, 1u), std::max<std::size_t>(tracks.size() / 64, 1)) - 1;
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    try {
        for (unsigned i = 0; i < helpers; ++i) threads.emplace_back(read);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: those made and this one read them all.
    }
    read();
    return found;
}

}  // namespace

std::optional<PreparedDrop> prepare_dropped(const std::filesystem::path& library,
                                            std::vector<std::filesystem::path> paths,
                                            const std::atomic<bool>& stop_reading,
                                            unsigned readers) {
    namespace db = ks_library::db;
    auto conn = db::open_connection(library);
    if (!conn) return std::nullopt;
    auto lib = db::Library::from_connection(*conn, db::BUSY_TIMEOUT, db::Library::Check::Skip);
    if (!lib) return std::nullopt;

    PreparedDrop out;
    out.paths = paths;
    out.folder = std::any_of(paths.begin(), paths.end(), is_folder);
    std::vector<std::pair<std::optional<std::string>, std::vector<std::filesystem::path>>> lists;
    if (out.folder) {
        auto scanned = ks_library::scan::scan_paths(paths);
        out.left_out = std::move(scanned.left_out);
        for (auto& group : scanned.groups) lists.emplace_back(std::move(group.label), std::move(group.files));
    } else {
        DroppedPaths kept = collect_dropped(std::move(paths));
        out.left_out = std::move(kept.left_out);
        if (!kept.files.empty()) lists.emplace_back(std::nullopt, std::move(kept.files));
    }
    std::vector<ks_library::Track*> unread;
    for (auto& [label, files] : lists) {
        out.groups.push_back({std::move(label), ks_library::add_paths_to_library(*lib, files)});
        for (auto& track : out.groups.back().added.tracks)
            if (track.meta_state == 0) unread.push_back(&track);
    }
    if (unread.empty()) return out;

    const auto found = read_new_tags(unread, stop_reading, readers);
    // Stored as the metadata loader stores them, all in one transaction;
    // when that fails the tracks stay unread and the loader reads them.
    const auto stored = lib->transaction([&]() -> db::Result<void> {
        for (std::size_t i = 0; i < unread.size(); ++i)
            if (found[i])
                if (auto r = lib->store_meta(unread[i]->id, *found[i]); !r) return r;
        return {};
    });
    if (!stored) {
        log().warn("storing the tags of added files failed: {}", stored.error().display());
        return out;
    }
    for (std::size_t i = 0; i < unread.size(); ++i) {
        if (!found[i]) continue;
        unread[i]->meta = *found[i];
        unread[i]->meta_state = 1;
    }
    return out;
}

void place_prepared_folder(const DropPorts& ports, DropPlacement placement, PreparedDrop prepared) {
    if (!ports.playlists) return;
    playback::Playlists& model = *ports.playlists;
    // The tab shows its own error when it cannot be made.
    const auto index = model.new_tab(ks_library::dropped_folders_name(prepared.paths));
    if (!index) return;
    const std::int64_t playlist_id = model.tabs[*index].playlist.id;
    auto& groups = prepared.groups;
    if (groups.empty()) {
        toast_added(ports, 0, prepared.left_out);
        return;
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        jobs::ImportTarget target;
        target.playlist_id = playlist_id;
        target.left_out = prepared.left_out;
        target.play_first = placement == DropPlacement::PlayNow && i == 0;
        target.last_batch = i + 1 == groups.size();
        target.group_label = groups[i].label.value_or(std::string());
        apply_import_result(ports, target, std::move(groups[i].added));
    }
    // The tracks were added without an import note (the tab did not exist
    // yet): its rows go to the library at once rather than with the next
    // round of unsaved tabs, so that a program ended now still has them.
    model.flush_unsaved();
}

}  // namespace kestruneplayer::drops

namespace kestruneplayer {

namespace {

// The one outside file of a second start's deck or cue request, handed to
// the background jobs to be added; what follows comes with the result.
void add_one(const drops::DropPorts& ports, const std::filesystem::path& path,
             jobs::ImportTarget target) {
    drops::DroppedPaths kept = drops::collect_dropped({path});
    target.left_out = kept.left_out;
    if (!ports.playlists) return;
    drops::queue_import(ports, std::move(target), std::move(kept.files));
}

}  // namespace

void open_in_deck(const drops::DropPorts& ports, std::size_t deck,
                  const std::filesystem::path& path) {
    // The deck is loaded once the background jobs have added the file.
    jobs::ImportTarget target;
    target.use = jobs::ImportTarget::Use::Deck;
    target.deck = deck;
    add_one(ports, path, std::move(target));
}

void open_and_cue(const drops::DropPorts& ports, const std::filesystem::path& path) {
    jobs::ImportTarget target;
    target.use = jobs::ImportTarget::Use::Cue;
    add_one(ports, path, std::move(target));
}

void open_request(const drops::DropPorts& ports, const IpcMessage& request) {
    std::visit(
        [&ports](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, IpcMessage::Play>)
                drops::handle_dropped_paths(ports, drops::DropPlacement::PlayNow, 0, m.paths,
                                            drops::KnownTracks::BringForward);
            else if constexpr (std::is_same_v<T, IpcMessage::Enqueue>)
                drops::handle_dropped_paths(ports, drops::DropPlacement::Append, 0, m.paths,
                                            drops::KnownTracks::BringForward);
            else if constexpr (std::is_same_v<T, IpcMessage::Deck>)
                open_in_deck(ports, m.deck, m.path);
            else if constexpr (std::is_same_v<T, IpcMessage::Cue>)
                open_and_cue(ports, m.path);
            // Activate: the window is already in front.
        },
        request.value);
}

}  // namespace kestruneplayer
