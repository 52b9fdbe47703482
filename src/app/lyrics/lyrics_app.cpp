/*
 * Ties the lyrics store to the player through the ports given to each call, keeping no state here.
 * Loading and choosing a file finish later, through a poll and a callback, while a failed save is
 * reported before the call returns.
 */
#include "app/lyrics/lyrics_app.hpp"

#include <utility>

#include "core/text.hpp"

namespace kestruneplayer::lyrics {

namespace fs = std::filesystem;

fs::path stems_base(const std::optional<std::string>& folder, const fs::path& app_root) {
    // An empty setting counts as unset; taken as a path it would be relative to the working
    // directory.
    if (folder && !folder->empty()) return fs::path(*folder);
    return app_root / "Stems";
}

void follow_playing_track(const LyricsPorts& ports) {
    // The finished answer is taken before a new load is considered.
    ks_library::lyrics::poll_lyrics_load(ports.lyrics);
    ks_library::lyrics::start_lyrics_load(ports.lyrics, ports.playing, ports.tracks,
                                          ports.stems_base(), ports.repaint, ports.spawn);
}

void choose_lyrics_file(const LyricsPorts& ports) {
    file_dialogs::DialogRequest request;
    request.title = std::string(ks_core::text::translate("Choose a lyrics file (LRC)"));
    request.place = "lyrics";
    request.filter("LRC", {"lrc"});
    // The callback may outlive `ports`, so it copies the functions and the track of this moment.
    // The lyrics and the track map are held by reference and must outlive the dialog.
    ports.open_dialog(std::move(request), file_dialogs::DialogKind::OpenFile,
                      [&lyrics = ports.lyrics, &tracks = ports.tracks,
                       stems_base = ports.stems_base, error_notice = ports.error_notice,
                       expected = ports.lyrics.track](file_dialogs::DialogPaths chosen) {
                          if (auto notice = ks_library::lyrics::apply_chosen_lyrics(
                                  lyrics, expected, chosen, tracks, stems_base()))
                              error_notice(std::move(*notice));
                      });
}

void save_lyrics(const LyricsPorts& ports) {
    if (auto notice =
            ks_library::lyrics::save_lyrics(ports.lyrics, ports.tracks, ports.stems_base()))
        ports.error_notice(std::move(*notice));
}

}  // namespace kestruneplayer::lyrics
