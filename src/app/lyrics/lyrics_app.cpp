#include "app/lyrics/lyrics_app.hpp"

#include <utility>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "core/text.hpp"

namespace kestruneplayer::lyrics {

namespace fs = std::filesystem;

fs::path stems_base(const App& app) {
    const auto& folder = app.settings.stems.folder;
    if (folder && !folder->empty()) return fs::path(*folder);
    return app.dirs.root() / "Stems";
}

void follow_playing_track(App& app, const ks_library::lyrics::SpawnLoader& spawn) {
    ks_library::lyrics::poll_lyrics_load(app.lyrics);
    const ks_library::lyrics::SpawnLoader in_tasks = [&app](std::function<void()> body) {
        return ks_library::lyrics::spawn_lyrics_thread(app.tasks.threads, std::move(body));
    };
    ks_library::lyrics::start_lyrics_load(app.lyrics, app.player.current_track, app.track_map,
                                          stems_base(app), app.repaint, spawn ? spawn : in_tasks);
}

void choose_lyrics_file(App& app) {
    file_dialogs::DialogRequest request;
    request.title = std::string(ks_core::text::translate("Choose a lyrics file (LRC)"));
    request.filter("LRC", {"lrc"});
    file_dialogs::open_file_dialog(
        app, std::move(request), file_dialogs::DialogKind::OpenFile,
        [expected = app.lyrics.track](App& a, file_dialogs::DialogPaths chosen) {
            if (auto notice = ks_library::lyrics::apply_chosen_lyrics(a.lyrics, expected, chosen,
                                                                      a.track_map, stems_base(a)))
                push_error_toast(a, std::move(*notice));
        });
}

void save_lyrics(App& app) {
    if (auto notice = ks_library::lyrics::save_lyrics(app.lyrics, app.track_map, stems_base(app)))
        push_error_toast(app, std::move(*notice));
}

}  // namespace kestruneplayer::lyrics
