#pragma once
// Audio files named by text pasted into a playlist.

#include <filesystem>
#include <string_view>
#include <vector>

namespace kestruneplayer::playback {

// One path per line of `text` (white space, then double quotes trimmed from
// both ends) with the extension wv, wav, mp3, ogg, aif, m4a, flac or aiff in
// any ASCII letter case; in text order. Other lines are passed over without
// a message. Only the text is read: the files are looked at by
// keep_pasted_files, off the UI thread.
std::vector<std::filesystem::path> pasted_audio_paths(std::string_view text);

// Keeps the paths that name a regular file (not a folder, not a link);
// the others are passed over without a message.
void keep_pasted_files(std::vector<std::filesystem::path>& paths);

}  // namespace kestruneplayer::playback
