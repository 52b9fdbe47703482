/*
 * Splits pasted text into candidate paths by their spelling alone; a second step asks the file
 * system about those paths and erases the ones that fail.
 */
#include "app/playback/pasted_paths.hpp"

#include <system_error>

#include "core/path_text.hpp"
#include "core/white_space.hpp"

namespace kestruneplayer::playback {

std::vector<std::filesystem::path> pasted_audio_paths(std::string_view text) {
    std::vector<std::filesystem::path> out;
    for (;;) {
        const std::size_t end = text.find('\n');
        std::string_view line = ks_core::trim_white_space(text.substr(0, end));
        while (!line.empty() && line.front() == '"') line.remove_prefix(1);
        while (!line.empty() && line.back() == '"') line.remove_suffix(1);
        if (!line.empty()) {
            const std::filesystem::path path(line);
            if (ks_core::has_extension(path, {"wv", "wav", "mp3", "ogg", "aif", "m4a", "flac", "aiff"}))
                out.push_back(path);
        }
        // This must come before the step below: npos + 1 wraps to 0, so nothing would be removed
        // and the loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

void keep_pasted_files(std::vector<std::filesystem::path>& paths) {
    std::erase_if(paths, [](const std::filesystem::path& path) {
        std::error_code ec;
        // symlink_status reports on a link itself, not its target, and the error_code form makes a
        // failed lookup drop the path instead of throwing.
        return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular || ec;
    });
}

}  // namespace kestruneplayer::playback
