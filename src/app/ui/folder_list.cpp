/*
 * Lists a folder's regular files with a mid or midi extension.
 */
#include "app/ui/folder_list.hpp"

#include "app/ui/path_text.hpp"

namespace kestruneplayer {

std::vector<std::filesystem::path> midi_file_entries(const std::filesystem::path& folder) {
    return ui::list_folder(folder, [](const std::filesystem::directory_entry& entry) {
        std::error_code ec;
        // symlink_status does not follow links, so a symbolic link to a MIDI file is left out.
        const bool regular = entry.symlink_status(ec).type() == std::filesystem::file_type::regular;
        return regular && !ec && has_extension(entry.path(), {"mid", "midi"})
                   ? std::optional(entry.path())
                   : std::nullopt;
    });
}

}  // namespace kestruneplayer
