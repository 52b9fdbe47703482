#pragma once
// Loaded tracks, their analysis part, the blobs stored beside them, the
// loaded-track map and the playlists held in memory.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/analysis.hpp"
#include "core/time_sig.hpp"
#include "library/db/path_text.hpp"
#include "library/tags/track_meta.hpp"

namespace ks_library {

// The time signature and beat grid are the core types; the tempo_maps blobs
// are TempoMap's byte form.
using ks_core::TimeSig;
using ks_core::analysis::TempoMap;

// The waveform overview; its blob is Waveform's byte form.
using ks_core::analysis::Waveform;

struct TrackAnalysis {
    std::optional<double> bpm;
    std::optional<std::pair<double, double>> grid;  // anchor, period (seconds; period > 0)
    std::optional<std::uint8_t> key;                // 0-11 major C..B, 12-23 minor C..B
    std::optional<float> loudness;
    std::optional<float> true_peak;
    bool operator==(const TrackAnalysis&) const = default;
};

// Whether BPM and key have reached the file's tags. Partial: the file's
// audio ended early, so its analysis describes only a part of it and is
// never written into the file (the note says how far it got).
struct TagState {
    enum class Kind : std::uint8_t {
        Pending = 0, Written = 1, FileDiffers = 2, FileKept = 3, Failed = 4, Partial = 5
    };
    Kind kind = Kind::Pending;
    std::string note;  // only for FileDiffers, Failed and Partial

    static TagState pending() { return {}; }
    static TagState written() { return {Kind::Written, {}}; }
    static TagState file_differs(std::string n) { return {Kind::FileDiffers, std::move(n)}; }
    static TagState file_kept() { return {Kind::FileKept, {}}; }
    static TagState failed(std::string n) { return {Kind::Failed, std::move(n)}; }
    static TagState partial(std::string n) { return {Kind::Partial, std::move(n)}; }
    bool has_note() const { return kind == Kind::FileDiffers || kind == Kind::Failed || kind == Kind::Partial; }
    bool operator==(const TagState&) const = default;
};

enum class TrackField : std::uint8_t {
    Title = 0, Artist, Album, Genre, Bpm, Key, Time, AlbumArtist, Year, TrackNo,
    Composer, Remixer, Label, Grouping, Comment, Rating, Intensity, Bitrate, Format,
};

// none, a number or a text
using FieldValue = std::variant<std::monostate, double, std::string>;

// A track whose file is there but whose tags and audio could not be read
// (an empty or damaged file): kept in memory only, so that the next start
// reads the file again.
inline constexpr std::uint8_t META_UNREADABLE = 4;

struct Track {
    std::int64_t id = 0;
    PathText path;
    meta::TrackMeta meta;
    std::uint8_t meta_state = 0;
    // Why the file could not be read, with meta_state META_UNREADABLE.
    std::string unreadable;
    std::optional<TrackAnalysis> analysis;
    TagState tag_state;
    bool marks_dirty = false;
    std::optional<TimeSig> time_sig;

    std::string display_title() const;
    std::string format_label() const;
    FieldValue field_value(TrackField field) const;
    bool operator==(const Track&) const = default;
};

// The path's last component, or the whole path when it has none.
std::string path_label(const std::filesystem::path& path);

// The application's loaded tracks by id; every change bumps the revision.
class TrackMap {
public:
    const Track* get(std::int64_t id) const;
    void insert(Track track);
    void apply_meta(std::int64_t id, meta::TrackMeta meta);
    void set_tag_state(std::int64_t id, TagState state);
    // Bumps the revision; sets the track's meta_state when it is loaded.
    void set_meta_state(std::int64_t id, std::uint8_t state);
    // Marks the track META_UNREADABLE with the reason.
    void set_unreadable(std::int64_t id, std::string why);
    // New analysis values for a loaded track; the revision moves on whether
    // or not the track is loaded.
    void set_analysis(std::int64_t id, std::optional<TrackAnalysis> analysis);
    // The track's own time signature (none: it follows the default); the
    // revision moves on whether or not the track is loaded.
    void set_time_sig(std::int64_t id, std::optional<TimeSig> sig);
    std::uint64_t revision() const { return revision_; }
    // The ids of the tracks changed after `revision`, each once, when the
    // map still lists every change since then and no track was added or
    // replaced whole since (the records stay where they were); none
    // otherwise.
    std::optional<std::vector<std::int64_t>> changed_since(std::uint64_t revision) const;
    std::size_t size() const { return tracks_.size(); }
    // How many loaded tracks have `meta_state` `state` (kept as tracks come
    // and change, so that a frame may ask for it).
    std::size_t count_meta_state(std::uint8_t state) const { return state_counts_[state]; }
    void reserve(std::size_t n) { tracks_.reserve(n); }

private:
    void note_change(std::int64_t id);
    // Moves the track's meta_state to `state`, its count with it.
    void move_meta_state(Track& track, std::uint8_t state);

    std::unordered_map<std::int64_t, Track> tracks_;
    std::array<std::size_t, 256> state_counts_{};
    std::uint64_t revision_ = 0;
    // The latest changes of single tracks: (revision after it, id), a ring
    // whose oldest entry is at `oldest_change_` once it is full.
    std::vector<std::pair<std::uint64_t, std::int64_t>> changes_;
    std::size_t oldest_change_ = 0;
    // Changes up to this revision are not listed.
    std::uint64_t unlisted_ = 0;
};

// One row of a playlist: a library track or a text for a file outside the library.
struct EntryData {
    struct LibraryTrack {
        std::int64_t track_id = 0;
        bool operator==(const LibraryTrack&) const = default;
    };
    struct Label {
        std::string text;
        bool operator==(const Label&) const = default;
    };
    std::variant<LibraryTrack, Label> value;

    static EntryData track(std::int64_t id) { return {LibraryTrack{id}}; }
    static EntryData label(std::string text) { return {Label{std::move(text)}}; }
    bool operator==(const EntryData&) const = default;
};

}  // namespace ks_library

namespace ks_library::playlist {

struct PlaylistEntry {
    EntryData data;
    std::uint64_t row_id = 0;
    bool operator==(const PlaylistEntry&) const = default;
};

struct Playlist {
    std::string name;
    std::vector<PlaylistEntry> entries;
    std::int64_t id = 0;
    std::uint64_t next_row_id = 1;

    // Inserts the entries as one block before `position` (clamped); returns their row ids.
    std::vector<std::uint64_t> insert_entries(std::size_t position, std::vector<EntryData> data);
    // Removes the rows with these ids; returns how many went.
    std::size_t remove_rows(const std::unordered_set<std::uint64_t>& row_ids);
    // Moves the rows with these ids, keeping their order, to just before the
    // first row outside the set at or after `index` (the end when there is
    // none); the other rows keep their order.
    void move_rows(const std::unordered_set<std::uint64_t>& row_ids, std::size_t index);
};

}  // namespace ks_library::playlist
