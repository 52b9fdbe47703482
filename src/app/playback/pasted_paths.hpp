#pragma once
// Audio files named by text pasted into a playlist.

#include <filesystem>
#include <string_view>
#include <vector>

namespace kestruneplayer::playback {

// One path per line of `text` (white space, then double quotes trimmed from
// both ends) that names a regular file (not a folder, not a link) with the
// extension wv, wav, mp3, ogg, aif, m4a, flac or aiff in any ASCII letter
// case; in text order. Other lines are passed over without a message.
std::vector<std::filesystem::path> pasted_audio_paths(std::string_view text);

}  // namespace kestruneplayer::playback
