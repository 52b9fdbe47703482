/*
 * Selects entries of one folder by passing list_folder a small reader, which gives a path or text
 * to keep an entry and an empty optional to skip it. Type and size are asked for through the
 * error-code forms, so an entry that cannot be examined is skipped and the listing goes on. No
 * state is kept between calls.
 */
#include "core/folder_list.hpp"

#include "core/path_text.hpp"

#include <cstdint>

namespace ks_core {

std::vector<std::filesystem::path> midi_file_entries(const std::filesystem::path& folder) {
    return list_folder(folder, [](const std::filesystem::directory_entry& entry) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a link to a MIDI file counts as a link and
        // is left out.
        const bool regular = entry.symlink_status(ec).type() == std::filesystem::file_type::regular;
        return regular && !ec && has_extension(entry.path(), {"mid", "midi"})
                   ? std::optional(entry.path())
                   : std::nullopt;
    });
}

std::vector<std::string> list_picture_files(const std::filesystem::path& folder) {
    return list_folder(folder, [](const std::filesystem::directory_entry& entry) {
        std::optional<std::string> kept;
        std::error_code ec;
        // Regular files only: a pipe or a device would hold up whoever
        // reads the picture.
        if (entry.symlink_status(ec).type() != std::filesystem::file_type::regular || ec)
            return kept;
        const std::uintmax_t size = entry.file_size(ec);
        if (ec || size > MAX_PICTURE_FILE_BYTES) return kept;
        std::string text = path_text(entry.path());
        // Five characters cover the longest ending: "/a/Cover.JPEG" leaves ".JPEG", lowered below.
        // A shorter text is taken whole, since the subtraction would wrap round.
        std::string lower = text.substr(text.size() < 5 ? 0 : text.size() - 5);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower.ends_with(".jpg") || lower.ends_with(".jpeg") || lower.ends_with(".png"))
            kept = std::move(text);
        return kept;
    });
}

std::vector<std::filesystem::path> list_folder_except_native(const std::filesystem::path& folder,
                                                             std::string_view name) {
    if (name == "native") return {};
    return list_folder(folder, [](const std::filesystem::directory_entry& entry) {
        return std::optional(entry.path());
    });
}

}  // namespace ks_core
