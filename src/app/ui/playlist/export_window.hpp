#pragma once
// The contents of the window that exports a tab with its music: how many
// tracks go and how big they are, the missing files, ZIP file or folder,
// where it goes, the numbering, and Export and Cancel. The dialog host draws
// the modal around it and carries out its two requests after the frame.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/playlist_files/export_with_music.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::playlist {

struct ExportRequests {
    bool change_folder = false;
    bool export_now = false;
};

// "300 MB", or from 1024 megabytes on "1.0 GB" (one decimal).
std::string export_size_text(std::uint64_t total_bytes);

// Draws the contents for one frame; edits the `zip` and `numbered`
// settings in place (a change of the numbering plans the files again at
// once). Export is enabled only with a file to copy while no export runs.
// True when Cancel was pressed.
bool show_export_with_music(playlist_files::ExportWithMusicState& state,
                            ks_core::settings::ExportSettings& settings,
                            const std::filesystem::path& destination, bool export_running,
                            ExportRequests& requests);

// The rows of the window.
void export_as_row(ks_core::settings::ExportSettings& settings);
void save_in_row(const std::filesystem::path& destination, ExportRequests& requests);
// Cancel, and Export at the right edge; true when Cancel was pressed.
bool export_buttons(bool can_export, ExportRequests& requests);

}  // namespace kestruneplayer::ui::playlist
