#pragma once
// What the dialog host does with the export window's frame: the settings
// count as changed, the folder dialog, the start of the export on its own
// thread, and whether the window stays.

#include <filesystem>

#include "app/playlist_files/export_with_music.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/ui/playlist/export_window.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {

// After a frame of the window, whose state was taken out of the dialog
// slot: marks the settings changed; on the change-folder request opens the
// folder dialog "Where to save exports" in `destination` (nothing when
// another file dialog is open) and the window stays; on the export request
// starts the export and the window is gone; otherwise the state goes back
// into the slot unless the window was closed.
void settle_export_window(App& app, playlist_files::ExportWithMusicState state,
                          const std::filesystem::path& destination,
                          const playlist::ExportRequests& requests, bool closed);

// The folder dialog's answer: the last chosen folder becomes the export
// folder setting; a cancelled dialog changes nothing.
void set_export_folder(App& app, const file_dialogs::DialogPaths& chosen);

// Starts "ks-export" on the state's plan into its destination (worked out
// now), as a ZIP archive or a folder as the settings say, and keeps it as
// the application's running export. Refused (false, nothing started) while
// an export runs: replacing it would leave the first one running where it
// can no longer be cancelled nor reported. A thread that cannot start is an
// error notice.
bool start_export(App& app, playlist_files::ExportWithMusicState state);

}  // namespace kestruneplayer::ui::dialogs
