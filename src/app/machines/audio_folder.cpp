/*
 * Collects audio files by walking a folder recursively and judging entries by name, without
 * opening them. Paths are appended in the order the system lists them, unsorted, and what the
 * caller's list already holds stays.
 */
#include "app/machines/audio_folder.hpp"

#include <array>
#include <string_view>

namespace kestruneplayer::machines {

bool is_audio_file_name(std::string_view name) {
    if (name == "..") return false;
    const std::size_t dot = name.rfind('.');
    // "kick.old.wav" is judged by its last dot, while ".wav" is a hidden name without an
    // extension.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.size() >= 16) return false;
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 8> AUDIO = {"wav", "aif", "aiff", "flac",
                                                              "mp3", "m4a", "ogg",  "wv"};
    for (std::string_view known : AUDIO)
        if (lower == known) return true;
    return false;
}

std::expected<void, std::error_code> collect_audio_files(
    const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& found) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::unexpected(error);
    // A failure midway ends this folder's listing, keeps what was found and still counts as
    // success.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const fs::directory_entry& entry = *it;
        std::error_code type_error;
        // The entry's own type is asked for, without following links, so a link back to a parent
        // folder cannot make the walk circle.
        const fs::file_status own = entry.symlink_status(type_error);
        if (type_error) continue;
        if (fs::is_directory(own)) {
            // Starting at depth 0, folders at depths 1 and 2 are listed and deeper ones are not.
            // An unreadable subfolder is passed over so that the rest is still collected.
            if (depth <= 1) (void)collect_audio_files(entry.path(), depth + 1, found);
            continue;
        }
        if (fs::is_symlink(own)) {
            // A link to a folder is not entered; a link to a file is judged
            // by its name like any file.
            const fs::file_status target = entry.status(type_error);
            if (type_error || fs::is_directory(target)) continue;
        }
        if (is_audio_file_name(entry.path().filename().string())) found.push_back(entry.path());
    }
    return {};
}

}  // namespace kestruneplayer::machines
