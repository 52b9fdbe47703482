/*
 * Moves a track's lyrics between disk and the state the UI holds. A load makes a channel, gives
 * its sending end to a body run on another thread, and keeps the receiving end in LyricsState,
 * where a later poll takes the one answer. That body works on its own copies of the paths and
 * never touches the state. Saving and importing run the other way, from the state into the track's
 * stems folder. Both directions find that folder through the same lookup, and saved names end as
 * the search expects, so a later load can find them.
 */
#include "library/lyrics/lyrics_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include "core/file_io.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "core/folder_walk.hpp"
#include "library/db/track.hpp"
#include "library/stems/stem_set.hpp"

namespace ks_library::lyrics {

namespace {

namespace fs = std::filesystem;

// The entries of a folder in the order listed; a folder that can't be
// listed holds nothing, and a fault part-way ends the listing.
std::vector<fs::path> entries_of(const fs::path& folder) {
    return ks_core::file_io::folder_entries(folder).value_or(std::vector<fs::path>{});
}

// The newest of the entries that `pick` takes (a time that can't be read
// counts as the oldest; of equal times the one listed last).
template <class Pick>
std::optional<fs::path> newest(const std::vector<fs::path>& entries, Pick pick) {
    using Key = std::tuple<bool, std::int64_t, std::int64_t>;  // time known, seconds, nanoseconds
    std::optional<fs::path> best;
    Key best_key{};
    for (const fs::path& entry : entries) {
        if (!pick(entry.filename().string())) continue;
        // stat follows links, so a linked file is judged by its target's time and a link to a
        // folder is passed over like a folder.
        struct stat st {};
        const bool timed = ::stat(entry.c_str(), &st) == 0;
        if (timed && S_ISDIR(st.st_mode)) continue;
        // Tuples compare from the left and false sorts before true, so an entry without a time
        // loses to one with a time: {true, 100, 9} beats {true, 100, 5}, and both beat {false, 0,
        // 0}.
        const Key key = timed ? Key{true, st.st_mtim.tv_sec, st.st_mtim.tv_nsec} : Key{};
        if (!best || key >= best_key) {
            best = entry;
            best_key = key;
        }
    }
    return best;
}

std::string could_not_save(std::string_view why) {
    return ks_core::text::tr("Could not save the lyrics: {error}", {{"error", why}});
}

}  // namespace

std::optional<fs::path> find_lyrics_file(const fs::path& stems_base, const fs::path& track) {
    if (const std::optional<fs::path> folder = stems::find_stems_folder(stems_base, track)) {
        const std::vector<fs::path> entries = entries_of(*folder);
        // An .lrc is looked at only when no such JSON file exists, so a JSON file wins even over a
        // newer .lrc. This suffix must match in exact case.
        if (auto json = newest(entries, [](const std::string& name) { return name.ends_with("(Lyrics).json"); }))
            return json;
        if (auto lrc = newest(entries, [](const std::string& name) {
                // Only what follows the last dot counts: "a.b.LRC" is taken, while ".lrc" is a
                // name without an extension and is not.
                const std::size_t dot = name.rfind('.');
                return dot != std::string::npos && dot != 0 && ks_core::equal_ascii_case(std::string_view(name).substr(dot + 1), "lrc");
            }))
            return lrc;
    }
    fs::path beside = track;
    // Reached when there is no stems folder or it holds neither kind. Only the last extension is
    // swapped: "Song.live.flac" looks for "Song.live.lrc".
    beside.replace_extension("lrc");
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) return beside;
    return std::nullopt;
}

void load_lyrics(const fs::path& stems_base, const fs::path& track, ks_core::Sender<LyricsLoaded> answer,
                 const std::function<void()>& repaint) {
    LyricsLoaded loaded;
    loaded.path = find_lyrics_file(stems_base, track);
    if (loaded.path) loaded.read = read_lyrics_file(*loaded.path);
    // The answer goes out before the repaint is asked for, so the frame that follows finds it in
    // the channel. Nothing found is sent too, as a message without a path.
    answer.send(std::move(loaded));
    answer.reset();
    if (repaint) repaint();
}

bool spawn_lyrics_thread(ks_platform::threads::ThreadSet& threads, std::function<void()> body) {
    return threads.spawn("ks-lyrics", std::move(body)).has_value();
}

void poll_lyrics_load(LyricsState& state) {
    if (!state.loader) return;
    std::optional<LyricsLoaded> loaded;
    const ks_core::RecvStatus status = state.loader->try_recv(loaded);
    // Still under way: the receiver stays for the next frame. With any other status the load is
    // over, even if the channel closed without a message.
    if (status == ks_core::RecvStatus::Empty) return;
    state.loader.reset();
    // The path has to be looked at first: without one, `read` still holds its default, an empty
    // document that would pass for lyrics.
    if (!loaded || !loaded->path) return;
    // Set before the result is known, so a file that could not be read is still named beside its
    // error.
    state.file = std::move(loaded->path);
    if (loaded->read)
        state.lyrics = std::move(*loaded->read);
    else
        state.error = std::move(loaded->read.error());
}

void start_lyrics_load(LyricsState& state, std::optional<std::int64_t> current, const TrackMap& tracks,
                       const fs::path& stems_base, std::function<void()> repaint, const SpawnLoader& spawn) {
    if (current == state.track && !state.reload) return;
    // Dropping the old receiver here keeps a late answer for the previous track out of the new
    // one's state. It also clears the reload request and any edit in progress.
    state = LyricsState{};
    // Set before the early returns below, so an id that is not in the map is not looked up again
    // on each frame.
    state.track = current;
    if (!current) return;
    const Track* track = tracks.get(*current);
    if (!track) return;
    auto [sender, receiver] = ks_core::make_channel<LyricsLoaded>();
    // The body may outlive this call, so it owns copies of both paths instead of pointing into the
    // track map.
    const bool started = spawn([base = stems_base, path = track->path, sender = std::move(sender),
                                repaint = std::move(repaint)]() mutable {
        load_lyrics(base, path, std::move(sender), repaint);
    });
    if (started) state.loader = std::move(receiver);
}

std::optional<std::string> save_lyrics(LyricsState& state, const TrackMap& tracks, const fs::path& stems_base) {
    if (!state.track || !state.lyrics) return std::nullopt;
    const Lyrics copy = *state.lyrics;
    const Track* track = tracks.get(*state.track);
    if (!track) return std::nullopt;

    std::optional<fs::path> folder = stems::find_stems_folder(stems_base, track->path);
    if (!folder) {
        const std::optional<std::string> name = stems::stems_folder_name(track->path);
        if (!name) return std::nullopt;
        auto claimed = stems::claim_stems_folder(stems_base, *name, track->path);
        if (!claimed) return could_not_save(claimed.error().display());
        std::error_code ec;
        fs::create_directories(*claimed, ec);
        if (ec) return could_not_save(ec.message());
        // The empty set names this track as the folder's owner; a stems.json already there is left
        // alone. Without the mark a claimed "Song (2)" would not be found again, since only the
        // plain "Song" counts without a set.
        if (const auto set = stems::load_stem_set(*claimed);
            !set && set.error().kind == stems::NoStemSet::Kind::Missing)
            (void)stems::save_stem_set(*claimed, stems::StemSet{track->path, {}});
        folder = std::move(*claimed);
    }

    const std::string own_name = folder->filename().empty() ? std::string("Track") : folder->filename().string();
    const fs::path json_file = *folder / (own_name + " (Lyrics).json");
    // The JSON file decides whether the save succeeded. The LRC copy after it may fail unnoticed,
    // as a load prefers the JSON.
    if (auto written = ks_core::file_io::replace_file(json_file, lyrics_json(copy)); !written)
        return could_not_save(written.error().message());
    (void)ks_core::file_io::replace_file(*folder / (own_name + " (Lyrics).lrc"), lrc_text(copy.lines));
    state.file = json_file;
    return std::nullopt;
}

std::optional<std::string> apply_chosen_lyrics(LyricsState& state, std::optional<std::int64_t> expected,
                                               const std::vector<fs::path>& chosen, const TrackMap& tracks,
                                               const fs::path& stems_base) {
    // The current track can change while the dialog is open; the file must not land on a track it
    // was not picked for.
    if (chosen.empty() || state.track != expected) return std::nullopt;
    auto doc = read_lyrics_file(chosen.back());
    if (!doc) return ks_core::text::tr("Could not read the lyrics: {error}", {{"error", doc.error()}});
    // Text that is no lyrics at all still reads as LRC without an error, so this check is what
    // refuses it, before the present lyrics are replaced.
    if (doc->lines.empty()) return std::string(ks_core::text::translate("That file has no timed lines."));
    // The state changes before the save, so the new lyrics stay in use even when writing them
    // fails and a notice comes back.
    state.lyrics = std::move(*doc);
    return save_lyrics(state, tracks, stems_base);
}

std::optional<std::string> save_lyrics_as_lrc(const Lyrics& lyrics, const std::vector<fs::path>& chosen) {
    if (chosen.empty()) return std::nullopt;
    if (auto written = ks_core::file_io::replace_file(chosen.back(), lrc_text(lyrics.lines)); !written)
        return could_not_save(written.error().message());
    return std::nullopt;
}

}  // namespace ks_library::lyrics
