#pragma once
// The application object as the narrow ports of the logic folders: each
// gives a step the parts of App it uses, read or changed at the moment of
// the call, and nothing else. The pump, the start-up and the tests reach
// those steps through them.

#include <functional>

#include "app/file_dialogs/file_dialog.hpp"
#include "app/lyrics/lyrics_app.hpp"
#include "app/media/media.hpp"
#include "app/midi_templates/template_export.hpp"
#include "app/midi_templates/templates.hpp"
#include "app/playlist_files/dialogs.hpp"
#include "app/playlist_files/export_with_music.hpp"
#include "app/ports/tasks.hpp"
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
void load_template_onto(App& app, const MidiTemplate& t, const std::string& device);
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
