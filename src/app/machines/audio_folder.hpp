#pragma once
// The audio files of a folder a machine is given: the folder itself and its
// subfolders at most two levels down, links to folders not entered.
// Walks the disk: never on the UI thread.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestruneplayer::machines {

// True for a file name with an audio extension (wav, aif, aiff, flac, mp3,
// m4a, ogg, wv, any case) after a "." that is not its first character.
bool is_audio_file_name(std::string_view name);

// Appends the path of every audio file found under `folder` (called with
// depth 0). Only a failure to list `folder` itself is returned.
std::expected<void, std::error_code> collect_audio_files(const std::filesystem::path& folder,
                                                         int depth,
                                                         std::vector<std::filesystem::path>& found);

}  // namespace kestruneplayer::machines
