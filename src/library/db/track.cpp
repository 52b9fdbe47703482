/*
 * Turns tracks into display texts and field values, keeps the in-memory track map, and edits
 * playlist rows. A field value is either empty, trimmed text or a double, so the title and format
 * texts derived from the path pass through the same helper as the tag texts. The map pairs each
 * change with a higher revision, and a caller that remembers the revision it last saw can ask
 * which ids changed since or learn that it must reload everything. Counts per metadata state are
 * adjusted along with the tracks. Playlist edits address rows by row id, because positions shift
 * as rows come and go.
 */
#include "library/db/track.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/white_space.hpp"
#include "library/utf8.hpp"

namespace ks_library {

namespace {

// Missing, empty and all-blank texts give the same empty value, so callers need not tell them
// apart.
FieldValue text_value(const std::optional<std::string>& text) {
    if (!text) return std::monostate{};
    std::string t(ks_core::trim_white_space(*text));
    if (t.empty()) return std::monostate{};
    return t;
}

// Integers and floating-point numbers alike become double, leaving one numeric type in FieldValue.
template <typename T>
FieldValue number_value(const std::optional<T>& v) {
    if (!v) return std::monostate{};
    return static_cast<double>(*v);
}

}  // namespace

// ---------------------------------------------------------------- derived texts

std::string path_label(const std::filesystem::path& path) {
    // A path such as "/" or one ending in a slash has no filename, so the whole path serves as the
    // label.
    if (path.has_filename()) return lossy_utf8(path.filename().native());
    return lossy_path(path);
}

std::string Track::display_title() const {
    if (meta.title && !meta.title->empty()) return *meta.title;
    if (!path.has_filename()) return lossy_path(path);
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    // Only the last extension is cut: "a.b.mp3" gives "a.b". A leading dot, as in ".hidden",
    // starts the name rather than an extension, and ".." would otherwise be cut to ".".
    if (name == ".." || dot == std::string::npos || dot == 0) return lossy_utf8(name);
    return lossy_utf8(std::string_view(name).substr(0, dot));
}

std::string Track::format_label() const {
    if (!path.has_filename()) return {};
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    // A name ending in a dot has no format, and neither has an extension that is not valid UTF-8.
    if (ext.empty() || !valid_utf8(ext)) return {};
    // Only ASCII letters are raised, so the bytes of multi-byte characters stay intact.
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

FieldValue Track::field_value(TrackField field) const {
    switch (field) {
        case TrackField::Title: return text_value(display_title());
        case TrackField::Artist: return text_value(meta.artist);
        case TrackField::Album: return text_value(meta.album);
        case TrackField::Genre: return text_value(meta.genre);
        case TrackField::AlbumArtist: return text_value(meta.album_artist);
        case TrackField::Composer: return text_value(meta.composer);
        case TrackField::Remixer: return text_value(meta.remixer);
        case TrackField::Label: return text_value(meta.label);
        case TrackField::Grouping: return text_value(meta.grouping);
        case TrackField::Comment: return text_value(meta.comment);
        case TrackField::Bpm: return analysis ? number_value(analysis->bpm) : FieldValue{};
        case TrackField::Key: {
            // Keys run from 0 to 23, majors first and then minors; a value above that counts as no
            // key.
            if (!analysis || !analysis->key || *analysis->key > 23) return std::monostate{};
            const int k = *analysis->key;
            const bool major = k < 12;
            const int r = k % 12;
            // Steps of 7 semitones walk the circle of fifths, so neighbouring numbers are
            // harmonically close. C major (k = 0) gives 7 % 12 + 1 = 8 and the value 17; C minor
            // (k = 12) gives 4 % 12 + 1 = 5 and the value 10. Values span 2 to 25, with the minor
            // key just before the major of the same number.
            const int camelot = major ? ((7 * r + 7) % 12) + 1 : ((7 * r + 4) % 12) + 1;
            return static_cast<double>(2 * camelot + (major ? 1 : 0));
        }
        case TrackField::Time: return number_value(meta.duration_secs);
        case TrackField::Year: return number_value(meta.year);
        case TrackField::TrackNo: return number_value(meta.track_no);
        case TrackField::Rating: return number_value(meta.rating);
        case TrackField::Intensity: return number_value(meta.intensity);
        case TrackField::Bitrate: return number_value(meta.bitrate);
        case TrackField::Format: return text_value(format_label());
    }
    return std::monostate{};
}

// ---------------------------------------------------------------- track map

const Track* TrackMap::get(std::int64_t id) const {
    auto it = tracks_.find(id);
    return it == tracks_.end() ? nullptr : &it->second;
}

namespace {
// How many changes of single tracks the map lists.
constexpr std::size_t LISTED_CHANGES = 256;
}  // namespace

// Callers raise revision_ first, since changed_since skips entries not newer than the revision
// asked about. Once the list is full it works as a ring, and unlisted_ takes the revision of the
// entry being overwritten: from there on, the list can answer only for that revision or later.
void TrackMap::note_change(std::int64_t id) {
    if (changes_.size() < LISTED_CHANGES) {
        changes_.emplace_back(revision_, id);
        return;
    }
    // Full: the newest change takes the oldest one's place.
    unlisted_ = changes_[oldest_change_].first;
    changes_[oldest_change_] = {revision_, id};
    oldest_change_ = (oldest_change_ + 1) % LISTED_CHANGES;
}

// Returns nullopt when the list cannot tell, either because changes after the given revision have
// dropped out or because the revision lies ahead of this map's. An empty vector means nothing
// changed. Ids come oldest change first, each once, and may include ids the map does not hold.
std::optional<std::vector<std::int64_t>> TrackMap::changed_since(std::uint64_t revision) const {
    if (revision < unlisted_ || revision > revision_) return std::nullopt;
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        // Until the ring is full oldest_change_ is 0, so this is plain order; the modulo is never
        // reached with an empty list.
        const auto& [at, id] = changes_[(oldest_change_ + i) % changes_.size()];
        if (at > revision && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

void TrackMap::insert(Track track) {
    ++revision_;
    // An insert is not listed as a single change. Raising unlisted_ to the new revision makes
    // every earlier revision get nullopt.
    unlisted_ = revision_;
    changes_.clear();
    oldest_change_ = 0;
    const std::int64_t id = track.id;
    // Counted before the move below, while track is certainly intact.
    ++state_counts_[track.meta_state];
    // try_emplace leaves track untouched when the id already exists, so it can still be moved over
    // the old entry, whose state is first taken out of the counts.
    const auto [it, added] = tracks_.try_emplace(id, std::move(track));
    if (!added) {
        --state_counts_[it->second.meta_state];
        it->second = std::move(track);
    }
}

// Every state change of a stored track goes through here to keep the counts in step with the
// tracks.
void TrackMap::move_meta_state(Track& track, std::uint8_t state) {
    --state_counts_[track.meta_state];
    ++state_counts_[state];
    track.meta_state = state;
}

void TrackMap::set_analysis(std::int64_t id, std::optional<TrackAnalysis> analysis) {
    ++revision_;
    note_change(id);
    if (auto it = tracks_.find(id); it != tracks_.end()) it->second.analysis = std::move(analysis);
}

void TrackMap::set_time_sig(std::int64_t id, std::optional<TimeSig> sig) {
    ++revision_;
    note_change(id);
    if (auto it = tracks_.find(id); it != tracks_.end()) it->second.time_sig = sig;
}

void TrackMap::apply_meta(std::int64_t id, meta::TrackMeta meta) {
    ++revision_;
    note_change(id);
    auto it = tracks_.find(id);
    if (it == tracks_.end()) return;
    Track& t = it->second;
    // Rating and intensity marked dirty on the track outlive the incoming metadata.
    if (t.marks_dirty) {
        meta.rating = t.meta.rating;
        meta.intensity = t.meta.intensity;
    }
    t.meta = std::move(meta);
    // Metadata arriving for a track in state 0 or unreadable moves it to state 1 and drops the
    // stored reason; other states are kept.
    if (t.meta_state == 0 || t.meta_state == META_UNREADABLE) {
        move_meta_state(t, 1);
        t.unreadable.clear();
    }
}

void TrackMap::set_meta_state(std::int64_t id, std::uint8_t state) {
    ++revision_;
    note_change(id);
    if (auto it = tracks_.find(id); it != tracks_.end()) move_meta_state(it->second, state);
}

void TrackMap::set_unreadable(std::int64_t id, std::string why) {
    ++revision_;
    note_change(id);
    if (auto it = tracks_.find(id); it != tracks_.end()) {
        move_meta_state(it->second, META_UNREADABLE);
        it->second.unreadable = std::move(why);
    }
}

void TrackMap::set_tag_state(std::int64_t id, TagState state) {
    ++revision_;
    note_change(id);
    auto it = tracks_.find(id);
    if (it != tracks_.end()) it->second.tag_state = std::move(state);
}

}  // namespace ks_library

namespace ks_library::playlist {

// A position past the end appends. The returned row ids follow the order of data.
std::vector<std::uint64_t> Playlist::insert_entries(std::size_t position, std::vector<EntryData> data) {
    position = std::min(position, entries.size());
    std::vector<std::uint64_t> ids;
    std::vector<PlaylistEntry> block;
    ids.reserve(data.size());
    block.reserve(data.size());
    for (auto& d : data) {
        ids.push_back(next_row_id);
        block.push_back({std::move(d), next_row_id++});
    }
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(position),
                   std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
    return ids;
}

std::size_t Playlist::remove_rows(const std::unordered_set<std::uint64_t>& row_ids) {
    const std::size_t before = entries.size();
    std::erase_if(entries, [&](const PlaylistEntry& e) { return row_ids.contains(e.row_id); });
    return before - entries.size();
}

// index refers to the list before the move, and the moved rows keep their relative order. With A B
// C D, moving A and C to index 3 leaves only B ahead, giving B A C D. An index past the end puts
// the block last.
void Playlist::move_rows(const std::unordered_set<std::uint64_t>& row_ids, std::size_t index) {
    std::vector<PlaylistEntry> moving;
    std::vector<PlaylistEntry> rest;
    std::size_t before = 0;  // rows that stay ahead of the moved block
    bool placed = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool in_set = row_ids.contains(entries[i].row_id);
        if (!in_set && i >= index) placed = true;
        if (in_set) {
            moving.push_back(std::move(entries[i]));
        } else {
            rest.push_back(std::move(entries[i]));
            if (!placed) ++before;
        }
    }
    entries.clear();
    entries.reserve(rest.size() + moving.size());
    std::move(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(before), std::back_inserter(entries));
    std::move(moving.begin(), moving.end(), std::back_inserter(entries));
    std::move(rest.begin() + static_cast<std::ptrdiff_t>(before), rest.end(), std::back_inserter(entries));
}

}  // namespace ks_library::playlist
