#pragma once
// The application object as the narrow ports of the logic folders: each
// gives a step the parts of App it uses, read or changed at the moment of
// the call, and nothing else. The pump, the start-up and the tests reach
// those steps through them.

#include <functional>

#include "app/analysis/app_analysis.hpp"
#include "app/analysis/beats.hpp"
#include "app/drops/imports.hpp"
#include "app/drops/outside.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/lyrics/lyrics_app.hpp"
#include "app/media/media.hpp"
#include "app/midi_templates/template_export.hpp"
#include "app/midi_templates/templates.hpp"
#include "app/playlist_files/dialogs.hpp"
#include "app/playlist_files/export_with_music.hpp"
#include "app/ports/tasks.hpp"
#include "app/tagging/tag_writer.hpp"
#include "app/tray/tray.hpp"

namespace ks_library {
struct Track;
}

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// The player's current track when it is loaded.
const ks_library::Track* player_track(const App& app);

tray::TrayPorts tray_ports(App& app);
media::MediaPorts media_ports(App& app);
// The application's short-lived background threads.
TaskPort task_port(App& app);

// The file dialogs: the pending one, the way they are shown, the tasks'
// threads and the repaint; and the opener the logic folders are given.
file_dialogs::DialogPorts dialog_ports(App& app);
file_dialogs::OpenDialog dialog_opener(App& app);
// The lyrics of the player's track; `spawn` stands in for the loader's
// thread among the application's tasks (tests).
lyrics::LyricsPorts lyrics_ports(App& app, ks_library::lyrics::SpawnLoader spawn = {});
// The MIDI templates: saved from and loaded onto the mappings, imported and
// exported through the file dialogs.
midi_templates::TemplatePorts template_ports(App& app);
midi_templates::ExportPorts template_export_ports(App& app);
// The playlist files' dialogs, and the window of an export with the music.
playlist_files::PlaylistFilePorts playlist_file_ports(App& app);
playlist_files::ExportWindowPorts export_window_ports(App& app);
// The tag writer's results and the marks of the loaded tracks.
tagging::TagPorts tag_ports(App& app);
// The analysis side: its worker, results, taps and the tempos set by hand.
analysis::AnalysisPorts analysis_ports(App& app);
// A loaded track's own time signature.
beats::TimeSigPorts time_sig_ports(App& app);
// Files from outside: the tabs, the background jobs that add them, the
// folder scans, the DJ decks.
drops::DropPorts drop_ports(App& app);

}  // namespace kestruneplayer::app

namespace kestruneplayer::file_dialogs {

// A continuation that is handed the application again.
using AppContinuation = std::function<void(App&, DialogPaths)>;

// The dialogs over the application's ports, for the pump and the UI.
void open_file_dialog(App& app, DialogRequest request, DialogKind kind, AppContinuation then,
                      const SpawnThread& spawn = {});
void take_dialog_answer(App& app);
void finish_dialog(App& app, DialogPaths paths);

}  // namespace kestruneplayer::file_dialogs

namespace kestruneplayer::lyrics {

// The lyrics over the application's ports, for the pump, the UI and the
// parts that keep files in the stems folder.
std::filesystem::path stems_base(const App& app);
void follow_playing_track(App& app, const ks_library::lyrics::SpawnLoader& spawn = {});
void choose_lyrics_file(App& app);
void save_lyrics(App& app);

}  // namespace kestruneplayer::lyrics

namespace kestruneplayer::midi_templates {

// The templates over the application's ports, for the templates card.
void save_template(App& app, TemplatesState& state, const std::string& device, bool replace);
void load_template_onto(App& app, const MidiTemplate& t, const std::string& device,
                        const std::string& out_device = {});
void import_template(App& app, TemplatesState& state, const file_dialogs::DialogPaths& paths);
void request_template_import(App& app, TemplatesState& state);
void open_templates_folder(App& app);
void request_template_export(App& app, const std::filesystem::path& template_file);
void export_template_file(App& app, const std::filesystem::path& template_file,
                          const file_dialogs::DialogPaths& chosen);

}  // namespace kestruneplayer::midi_templates

namespace kestruneplayer::playlist_files {

// The playlist files over the application's ports, for the UI.
void ask_import_file(App& app, bool into_this_tab);
void ask_export_file(App& app, std::size_t tab);
void ask_export_all_tabs(App& app);
void open_export_with_music(App& app, std::size_t tab);
std::filesystem::path default_folder(const App& app, const ExportWithMusicState& state);

}  // namespace kestruneplayer::playlist_files

namespace kestruneplayer::tagging {

// The pump's tag writer step over the application's ports.
std::size_t take_tag_results(App& app);

}  // namespace kestruneplayer::tagging

namespace kestruneplayer::marks {

// The marks over the application's ports, for the UI, the playlists'
// neighbours and the start-up.
void set_rating(App& app, std::span<const std::int64_t> ids, std::optional<std::uint8_t> rating);
void set_intensity(App& app, std::span<const std::int64_t> ids,
                   std::optional<std::int8_t> intensity);
void queue_write(App& app, std::int64_t track, bool force);
void apply_intensity_levels(App& app);

}  // namespace kestruneplayer::marks

namespace kestruneplayer::analysis {

// The analysis side over the application's ports, for the pump, the UI,
// the decks, the remote and the mapped controls.
void drain_results(App& app);
void evaluate_taps(App& app, app::Frame& frame);
void tap_tempo(App& app);
void change_bpm_range(App& app, std::uint8_t index);
void scale_track_tempo(App& app, std::int64_t track_id, double factor);
void store_track_analysis(App& app, std::int64_t track_id, const ks_library::TrackAnalysis& values);
void set_track_tempo_map(App& app, std::int64_t track_id,
                         std::shared_ptr<const ks_core::analysis::TempoMap> map);
void analyze_track_again(App& app, std::int64_t track_id, double low, double high);

}  // namespace kestruneplayer::analysis

namespace kestruneplayer::beats {

void set_time_signature(App& app, std::int64_t track_id, std::optional<ks_core::TimeSig> sig);

}  // namespace kestruneplayer::beats

namespace kestruneplayer::drops {

// Files from outside over the application's ports, for the pump, the UI,
// the start-up and the playlists' neighbours.
void toast_added(App& app, std::size_t added, const ks_library::scan::LeftOut& left_out = {});
void queue_import(App& app, jobs::ImportTarget target, std::vector<std::filesystem::path> files);
void queue_file_import(App& app, std::vector<jobs::AddFilesJob> batches);
void apply_import_result(App& app, const jobs::ImportTarget& target, ks_library::AddedTracks added,
                         std::size_t not_found = 0);
void handle_dropped_paths(App& app, DropPlacement placement, std::size_t row,
                          std::vector<std::filesystem::path> paths,
                          KnownTracks known = KnownTracks::AddRows);

}  // namespace kestruneplayer::drops

namespace kestruneplayer {

void open_in_deck(App& app, std::size_t deck, const std::filesystem::path& path);
void open_and_cue(App& app, const std::filesystem::path& path);
void open_request(App& app, const IpcMessage& request);

}  // namespace kestruneplayer
