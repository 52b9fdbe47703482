#pragma once
// The lyrics of the player's current track: the loader that finds and reads
// the track's lyrics file on the thread "ks-lyrics" (its stems folder's
// "(Lyrics).json" first, then its newest .lrc, then the .lrc beside the
// audio file), the state the UI keeps for it, and keeping lyrics with the
// track (a JSON document and an LRC copy in its stems folder).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "library/lyrics/lyrics.hpp"
#include "platform/threads/thread_set.hpp"

namespace ks_library {
class TrackMap;
}

namespace ks_library::lyrics {

// The loader's one message: nothing found (no path), or the file found with
// its document or the error of reading it.
struct LyricsLoaded {
    std::optional<std::filesystem::path> path;
    std::expected<Lyrics, std::string> read = Lyrics{};
};

struct LyricsState {
    std::optional<std::int64_t> track;
    std::optional<std::size_t> followed;
    std::optional<ks_core::Receiver<LyricsLoaded>> loader;
    std::optional<std::filesystem::path> file;
    std::optional<Lyrics> lyrics;
    std::optional<std::string> error;
    std::optional<std::pair<std::size_t, std::string>> editing;
    bool reload = false;
};

// The lyrics file of a track, by the loader's order of choice.
std::optional<std::filesystem::path> find_lyrics_file(const std::filesystem::path& stems_base,
                                                      const std::filesystem::path& track);

// The body of "ks-lyrics": finds and reads the file, sends the answer (a
// closed channel is ignored) and asks for a repaint.
void load_lyrics(const std::filesystem::path& stems_base, const std::filesystem::path& track,
                 ks_core::Sender<LyricsLoaded> answer, const std::function<void()>& repaint);

// Starts a thread running the body; false when none could be started.
using SpawnLoader = std::function<bool(std::function<void()> body)>;
// The thread "ks-lyrics", owned by `threads` (the application's).
bool spawn_lyrics_thread(ks_platform::threads::ThreadSet& threads, std::function<void()> body);

// Once a frame: takes the loader's answer when it has come.
void poll_lyrics_load(LyricsState& state);
// Once a frame, after the poll: on a change of the current track (or a
// reload request) forgets the old lyrics and starts a load for the new one.
void start_lyrics_load(LyricsState& state, std::optional<std::int64_t> current, const TrackMap& tracks,
                       const std::filesystem::path& stems_base, std::function<void()> repaint,
                       const SpawnLoader& spawn);

// Keeps the current lyrics with the current track: finds (or claims and
// makes, marking it with a stem set) the track's stems folder and writes
// "<folder name> (Lyrics).json" and its LRC copy there, each through a
// flushed temporary file. The error notice to show, if any.
std::optional<std::string> save_lyrics(LyricsState& state, const TrackMap& tracks,
                                       const std::filesystem::path& stems_base);

// The completion of the file dialog that picked an LRC file for `expected`.
std::optional<std::string> apply_chosen_lyrics(LyricsState& state, std::optional<std::int64_t> expected,
                                               const std::vector<std::filesystem::path>& chosen,
                                               const TrackMap& tracks, const std::filesystem::path& stems_base);

// Writes the document's lines as LRC text to the last picked path.
std::optional<std::string> save_lyrics_as_lrc(const Lyrics& lyrics, const std::vector<std::filesystem::path>& chosen);

}  // namespace ks_library::lyrics
