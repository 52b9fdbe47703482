/*
 * Turns a playlist into the row numbers to show, filtered by a search text and ordered by one
 * track field. filter_and_sort works out a whole order, searching a prebuilt SearchIndex or the
 * tracks one by one through Matcher; refresh_order moves just the rows of changed tracks within an
 * earlier order. Both searches must accept the same rows, and row_place with place_before must
 * rank rows as sorted does, or a refreshed order would differ from a full one. Rows without a
 * value come last in either direction, and equal values stay in playlist order.
 */
#include "app/tabs/sort.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "app/tabs/columns.hpp"
#include "app/tabs/key_sort.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "library/tags/marks.hpp"

namespace kestruneplayer::tabs {

namespace {

using ks_library::Track;
using ks_library::playlist::PlaylistEntry;

// Closes each tag and the intensity name in a search text. Title "ab" and artist "cd" give
// "ab\x01cd", in which "bc" is not found.
constexpr char FIELD_SEPARATOR = '\x01';

// Moves A to Z up by 32, so 'K' (75) becomes 'k' (107), and leaves other bytes alone, including
// those from 0x80 that belong to longer UTF-8 characters.
constexpr std::array<unsigned char, 256> make_lower() {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
}
constexpr std::array<unsigned char, 256> LOWER = make_lower();

bool all_ascii(std::string_view text) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the test without the
    // cast.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Appends `text` lower-cased: by table while it is ASCII, through the one
// Unicode lower-casing otherwise.
void append_lower(std::string& out, std::string_view text) {
    if (all_ascii(text)) {
        const std::size_t at = out.size();
        out.resize(at + text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
            out[at + i] = static_cast<char>(LOWER[static_cast<unsigned char>(text[i])]);
        return;
    }
    out += ks_core::lower_case(text);
}

void lower_in_place(std::string& text) {
    // A second string is needed because Unicode lower-casing can change the length in bytes: the
    // Kelvin sign U+212A takes three, its lower case "k" one.
    std::string out;
    out.reserve(text.size());
    append_lower(out, text);
    text.swap(out);
}

std::string_view file_name_of(const std::string& path) {
    // A path without a slash is its own file name. The view points into `path`, which must outlive
    // it.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
}

// The names of the intensity levels in force, lower-cased, looked up once
// per call of filter_and_sort rather than once per track.
class IntensityNames {
  public:
    IntensityNames() {
        for (const auto& level : ks_library::marks::intensity_levels()) {
            // The cast turns a signed code into an index: -1 uses slot 255, so the 256 slots take
            // every code without a range check. The first level listed for a code gives its name.
            auto& slot = names_[static_cast<std::uint8_t>(level.code)];
            if (slot) continue;
            slot.emplace();
            append_lower(*slot, ks_library::marks::shown_intensity_name(level.name));
        }
    }
    // Lower-cased; empty for no level or a level without a name.
    std::string_view name(std::optional<std::int8_t> code) const {
        if (!code) return {};
        const auto& slot = names_[static_cast<std::uint8_t>(*code)];
        return slot ? std::string_view(*slot) : std::string_view();
    }

  private:
    std::array<std::optional<std::string>, 256> names_;
};

// The ten tags of a track a search looks in, in search-text order.
std::array<const std::optional<std::string>*, 10> searched_tags(const Track& t) {
    const auto& m = t.meta;
    return {&m.title,    &m.artist,  &m.album, &m.genre,    &m.album_artist,
            &m.composer, &m.remixer, &m.label, &m.grouping, &m.comment};
}

// Builds a track's whole search text into `out` (reusing its memory).
void build_search_text(const Track& track, const IntensityNames& intensity, std::string& out) {
    out.clear();
    // An absent tag still leaves its separator, so even a track without tags has a text of at
    // least eleven bytes, and two rows in an index never start at the same offset.
    for (const auto* tag : searched_tags(track)) {
        if (*tag) out += **tag;
        out += FIELD_SEPARATOR;
    }
    out += intensity.name(track.meta.intensity);
    out += FIELD_SEPARATOR;
    const std::string_view file = file_name_of(track.path.native());
    if (ks_core::valid_utf8(file))
        out += file;
    else
        out += ks_core::lossy_utf8(file);
    lower_in_place(out);
}

// Looks for a lower-cased needle in the lower-cased texts of tracks. A needle
// without the separator cannot span two texts, so each text is searched on
// its own and in place while it is ASCII (ASCII letters lower-case one for
// one); only texts with other characters are lower-cased first.
class Matcher {
  public:
    explicit Matcher(std::string needle)
        : needle_(std::move(needle)), across_(needle_.find(FIELD_SEPARATOR) != std::string::npos) {}

    // Gives the answer a search through build_search_text's result would give, but builds that
    // text only for a needle that holds the separator. The needle must be lower-cased already and
    // not empty, since ascii_search begins with its first byte.
    bool matches(const Track& track) {
        if (across_) {
            build_search_text(track, names_, scratch_);
            return scratch_.find(needle_) != std::string::npos;
        }
        for (const auto* tag : searched_tags(track))
            if (*tag && in(**tag)) return true;
        if (names_.name(track.meta.intensity).find(needle_) != std::string_view::npos) return true;
        const std::string_view file = file_name_of(track.path.native());
        return ks_core::valid_utf8(file) ? in(file) : in(ks_core::lossy_utf8(file));
    }

  private:
    // 1: found; 0: not found; -1: a character that is not ASCII stands where
    // it matters, so the text has to be lower-cased as a whole.
    int ascii_search(std::string_view text) const {
        const std::size_t m = needle_.size();
        const auto first = static_cast<unsigned char>(needle_[0]);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // Even an ASCII needle cannot pass over such a byte: the Kelvin sign lower-cases to
            // "k", which a comparison byte by byte would miss.
            if (c >= 0x80) return -1;
            // For needle "bc" in "ABC", position 1 matches 'b' and has two bytes left, enough to
            // compare 'c'. Too near the end the loop still runs on, to notice a later byte that is
            // not ASCII.
            if (LOWER[c] != first || text.size() - i < m) continue;
            std::size_t j = 1;
            for (; j < m; ++j) {
                const auto d = static_cast<unsigned char>(text[i + j]);
                if (d >= 0x80) return -1;
                if (LOWER[d] != static_cast<unsigned char>(needle_[j])) break;
            }
            if (j == m) return 1;
        }
        return 0;
    }
    bool in(std::string_view text) {
        const int found = ascii_search(text);
        if (found >= 0) return found == 1;
        scratch_.clear();
        append_lower(scratch_, text);
        return scratch_.find(needle_) != std::string::npos;
    }

    // Must be declared before across_, whose initializer reads it: members are initialized in the
    // order of their declaration.
    std::string needle_;
    bool across_;
    IntensityNames names_;
    std::string scratch_;
};

bool is_text_key(SortKey key) {
    // Title is tested first because it has no column. A format is sorted by its label as text; a
    // key without a column is treated as a number. All sorting code asks here, so a key is never
    // text in one place and a number in another.
    if (key == SortKey::Title) return true;
    const ColumnDef* column = column_of_field(key);
    return column != nullptr && (column->cell == CellKind::Tag || column->cell == CellKind::Format);
}

// The untrimmed text of a text key; `holder` keeps texts made on the way.
std::string_view key_text(const Track& t, SortKey key, std::string& holder) {
    // The view returned points into the track or into `holder`, so it is good only until one of
    // them changes, at the latest the next call with the same holder.
    if (key == SortKey::Title) {
        if (t.meta.title && !t.meta.title->empty()) return *t.meta.title;
        holder = t.display_title();
        return holder;
    }
    const ColumnDef* column = column_of_field(key);
    if (column == nullptr) return {};
    if (column->cell == CellKind::Format) {
        holder = t.format_label();
        return holder;
    }
    if (column->tag == nullptr) return {};
    const std::optional<std::string>& tag = t.meta.*(column->tag);
    return tag ? std::string_view(*tag) : std::string_view();
}

// A number's place in IEEE total order as an unsigned key.
std::uint64_t total_order_key(double v) {
    // Negative numbers have all bits inverted, others get the top bit set, so plain unsigned
    // comparison orders them: -1.0 becomes 0x400FFFFFFFFFFFFF and 1.0 becomes 0xBFF0000000000000.
    // -0.0 comes just before 0.0.
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

struct TextKey {
    // The first sixteen bytes, big-endian, zero-padded: most comparisons end here.
    std::uint64_t head;
    std::uint64_t next;
    // A place in sorted's arena rather than a view, since the arena may move in memory while texts
    // are still being added.
    std::uint32_t offset;
    std::uint32_t length;
    std::size_t position;
};

std::uint64_t eight_bytes(std::string_view text, std::size_t from) {
    // The first byte ends up highest, so comparing the integers compares the bytes in order: "ab"
    // gives 0x6162000000000000, which is below "b" with 0x6200000000000000.
    std::uint64_t v = 0;
    for (std::size_t b = from; b < from + 8; ++b)
        v = (v << 8) | (b < text.size() ? static_cast<unsigned char>(text[b]) : 0u);
    return v;
}

const Track* track_of(const PlaylistEntry& entry, const ks_library::TrackMap& tracks) {
    // Null for a row of another kind and also for a library row whose track is not loaded.
    const auto* row = std::get_if<ks_library::EntryData::LibraryTrack>(&entry.data.value);
    return row ? tracks.get(row->track_id) : nullptr;
}

// The loaded tracks of rows: from the index when there is one, else from the map.
struct Loaded {
    std::span<const PlaylistEntry> entries;
    const ks_library::TrackMap& tracks;
    const SearchIndex* index;
    const Track* operator()(std::size_t i) const {
        return index ? index->tracks[i] : track_of(entries[i], tracks);
    }
};

std::vector<std::size_t> sorted(std::span<const std::size_t> kept, const Loaded& loaded,
                                SortKey key, bool ascending) {
    // Rows without a value are gathered as they come and appended unsorted, so `kept` must be in
    // row order for them to stay in playlist order.
    std::vector<std::size_t> missing;
    std::vector<std::size_t> out;
    out.reserve(kept.size());
    if (!is_text_key(key)) {
        std::vector<KeyedPosition> present;
        present.reserve(kept.size());
        for (const std::size_t i : kept) {
            const Track* t = loaded(i);
            const SortValue v =
                t ? t->field_value(static_cast<ks_library::TrackField>(key)) : SortValue{};
            if (const auto* n = std::get_if<double>(&v)) {
                const std::uint64_t k = total_order_key(*n);
                // Descending inverts the key and not the comparison, so equal values still go by
                // rising position: values 3, 5, 5 in rows 0, 1, 2 give 1, 2, 0.
                present.push_back({ascending ? k : ~k, i});
            } else {
                missing.push_back(i);
            }
        }
        // Equal values stay in playlist order in both directions.
        sort_by_key(present);
        for (const auto& p : present) out.push_back(p.position);
    } else {
        std::string arena;
        std::string holder;
        std::vector<TextKey> present;
        present.reserve(kept.size());
        for (const std::size_t i : kept) {
            const Track* t = loaded(i);
            const std::string_view text =
                t ? ks_core::trim_white_space(key_text(*t, key, holder)) : std::string_view();
            if (text.empty()) {
                missing.push_back(i);
                continue;
            }
            const std::size_t at = arena.size();
            append_lower(arena, text);
            // Good only until the next append, so the sixteen leading bytes are taken at once.
            const std::string_view lowered = std::string_view(arena).substr(at);
            present.push_back({eight_bytes(lowered, 0), eight_bytes(lowered, 8),
                               static_cast<std::uint32_t>(at),
                               static_cast<std::uint32_t>(lowered.size()), i});
        }
        const std::string_view all(arena);
        // Texts by their bytes, a prefix first (zero bytes pad the heads, so
        // the whole texts decide when the heads are equal).
        auto compare = [&](const TextKey& a, const TextKey& b) -> int {
            if (a.head != b.head) return a.head < b.head ? -1 : 1;
            if (a.next != b.next) return a.next < b.next ? -1 : 1;
            return all.substr(a.offset, a.length).compare(all.substr(b.offset, b.length));
        };
        // Positions are unique, so ordering equal values by position is the
        // stable order in both directions.
        std::sort(present.begin(), present.end(), [&](const TextKey& a, const TextKey& b) {
            const int c = compare(a, b);
            if (c != 0) return ascending ? c < 0 : c > 0;
            return a.position < b.position;
        });
        for (const auto& p : present) out.push_back(p.position);
    }
    out.insert(out.end(), missing.begin(), missing.end());
    return out;
}

// The rows whose text holds the needle, in row order: one search through
// all the texts, a match counting only inside one row's text.
std::vector<std::size_t> search_index(const SearchIndex& index, std::string_view needle) {
    // The rows that have a text, in the order of their texts.
    std::vector<std::size_t> owners;
    // NO_TEXT is a mark and not an offset; rows that have it would break the rising order the
    // binary search below needs.
    for (std::size_t i = 0; i < index.starts.size(); ++i)
        if (index.starts[i] != SearchIndex::NO_TEXT) owners.push_back(i);
    std::vector<std::size_t> out;
    const char* texts = index.texts.data();
    const std::size_t size = index.texts.size();
    std::size_t from = 0;
    auto owner = owners.begin();
    while (from < size) {
        const void* hit = ::memmem(texts + from, size - from, needle.data(), needle.size());
        if (!hit) break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - texts);
        // The row whose text holds `at`: texts are in row order, hits go forward.
        owner = std::upper_bound(owner, owners.end(), at,
                                 [&](std::size_t offset, std::size_t row) {
                                     return offset < index.starts[row];
                                 }) -
                1;
        const std::size_t row = *owner;
        // With texts at 0 to 20 and 20 to 45, a four-byte hit at 18 ends at 22, in the next row's
        // text, so it does not count and the search goes on at 19. A hit at 10 counts, and going
        // on at 20 lists the row just once.
        if (at + needle.size() <= index.ends[row]) {
            out.push_back(row);
            from = index.ends[row];
        } else {
            from = at + 1;
        }
    }
    return out;
}

// A row's place under a sort: rows with a value first, by value (reversed
// when descending), then the rows without; equal values by position.
struct RowPlace {
    bool missing = true;
    std::uint64_t number = 0;  // number keys, in total order (negated when descending)
    std::string text;          // text keys, lower-cased
    std::size_t position = 0;
};

// Makes for one row the key that sorted makes for many, with the same trimming, lower-casing and
// inversion. A change to the keys there has to be made here as well.
RowPlace row_place(const Loaded& loaded, std::size_t i, SortKey key, bool ascending) {
    RowPlace place;
    place.position = i;
    const Track* t = loaded(i);
    if (!t) return place;
    if (!is_text_key(key)) {
        const SortValue v = t->field_value(static_cast<ks_library::TrackField>(key));
        if (const auto* n = std::get_if<double>(&v)) {
            place.missing = false;
            place.number = ascending ? total_order_key(*n) : ~total_order_key(*n);
        }
        return place;
    }
    std::string holder;
    const std::string_view text = ks_core::trim_white_space(key_text(*t, key, holder));
    if (text.empty()) return place;
    place.missing = false;
    append_lower(place.text, text);
    return place;
}

bool place_before(const RowPlace& a, const RowPlace& b, bool text, bool ascending) {
    // The row that has a value goes first, whatever the direction.
    if (a.missing != b.missing) return b.missing;
    if (!a.missing) {
        if (text) {
            const int c = a.text.compare(b.text);
            if (c != 0) return ascending ? c < 0 : c > 0;
        } else if (a.number != b.number) {
            // The direction is already in these numbers, as row_place inverts them for a
            // descending sort; texts are stored as they are and need the test above.
            return a.number < b.number;
        }
    }
    return a.position < b.position;
}

}  // namespace

SortDirection first_direction(SortKey key) {
    return key == SortKey::Rating || key == SortKey::Intensity ? SortDirection::Descending
                                                               : SortDirection::Ascending;
}

SortValue sort_value(const Track& track, SortKey key) {
    SortValue v = track.field_value(static_cast<ks_library::TrackField>(key));
    if (auto* text = std::get_if<std::string>(&v)) lower_in_place(*text);
    return v;
}

bool sort_less(const SortValue& a, const SortValue& b) {
    const auto* na = std::get_if<double>(&a);
    const auto* nb = std::get_if<double>(&b);
    // strong_order gives -0.0 and NaN fixed places too, in agreement with total_order_key, where a
    // plain < would leave NaN without one.
    if (na && nb) return std::strong_order(*na, *nb) < 0;
    const auto* ta = std::get_if<std::string>(&a);
    const auto* tb = std::get_if<std::string>(&b);
    if (ta && tb) return *ta < *tb;  // byte order; a prefix comes first
    return ta && nb;                 // a text before a number
}

std::string search_text(const Track& track) {
    // The same text an index stores for the track. The level names are looked up again on each
    // call, so a loop does better with one IntensityNames and build_search_text.
    std::string out;
    build_search_text(track, IntensityNames(), out);
    return out;
}

SearchIndex build_search_index(const ks_library::playlist::Playlist& playlist,
                               const ks_library::TrackMap& tracks) {
    SearchIndex index;
    // The revision, row count and next row id record which state of the map and playlist the index
    // was made from. Its track pointers come from the map and are of use only while the map keeps
    // those tracks in place.
    index.revision = tracks.revision();
    index.rows = playlist.entries.size();
    index.next_row_id = playlist.next_row_id;
    // Each list has one place per entry, so a row number indexes it directly. Rows without a
    // loaded track keep these first values.
    index.starts.assign(playlist.entries.size(), SearchIndex::NO_TEXT);
    index.ends.assign(playlist.entries.size(), 0);
    index.tracks.assign(playlist.entries.size(), nullptr);
    const IntensityNames names;
    std::string text;
    for (std::size_t i = 0; i < playlist.entries.size(); ++i) {
        const auto* row =
            std::get_if<ks_library::EntryData::LibraryTrack>(&playlist.entries[i].data.value);
        const Track* track = row ? tracks.get(row->track_id) : nullptr;
        if (!track) continue;
        index.tracks[i] = track;
        build_search_text(*track, names, text);
        index.starts[i] = index.texts.size();
        index.texts += text;
        index.ends[i] = index.texts.size();
    }
    return index;
}

std::vector<std::size_t> filter_and_sort(std::span<const PlaylistEntry> entries,
                                         const ViewSpec& spec, const ks_library::TrackMap& tracks,
                                         const SearchIndex* index) {
    const std::string_view trimmed = ks_core::trim_white_space(spec.search);
    std::vector<std::size_t> kept;
    // With neither search nor sort, every entry is shown in its own order, label rows too. Past
    // this point only library tracks remain.
    if (spec.sort_direction == SortDirection::Unsorted && trimmed.empty()) {
        kept.resize(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) kept[i] = i;
        return kept;
    }

    // An index of another size would be read at the wrong rows or past its end, so the map is used
    // instead.
    if (index && (index->starts.size() != entries.size() || index->tracks.size() != entries.size()))
        index = nullptr;
    kept.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (std::holds_alternative<ks_library::EntryData::LibraryTrack>(entries[i].data.value))
            kept.push_back(i);
    if (!trimmed.empty()) {
        std::string needle = ks_core::lower_case(trimmed);
        if (index) {
            // The index holds texts only for loaded library tracks, so its rows can replace `kept`
            // outright, already in row order.
            kept = search_index(*index, needle);
        } else {
            Matcher matcher(std::move(needle));
            std::erase_if(kept, [&](std::size_t i) {
                const Track* t = track_of(entries[i], tracks);
                // A track that is not loaded never matches a search. Without a search its row
                // stays and sorts among those without a value.
                return !t || !matcher.matches(*t);
            });
        }
    }
    if (spec.sort_direction == SortDirection::Unsorted) return kept;
    const Loaded loaded{entries, tracks, index};
    return sorted(kept, loaded, spec.sort_key, spec.sort_direction == SortDirection::Ascending);
}

std::vector<std::size_t> refresh_order(std::span<const PlaylistEntry> entries,
                                       const ViewSpec& spec, const ks_library::TrackMap& tracks,
                                       std::span<const std::size_t> before,
                                       std::span<const std::int64_t> changed) {
    // `before` must be an order of these same entries under the same `spec`, in which the
    // unchanged tracks still stand correctly, because the binary searches below rely on it.
    const std::string_view trimmed = ks_core::trim_white_space(spec.search);
    if (spec.sort_direction == SortDirection::Unsorted && trimmed.empty())
        return filter_and_sort(entries, spec, tracks);
    // The rows of the changed tracks, in row order.
    std::vector<std::size_t> moved;
    std::vector<bool> is_moved(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto* row = std::get_if<ks_library::EntryData::LibraryTrack>(&entries[i].data.value);
        // Rows are found by track id, so a track that stands in the playlist several times has all
        // its rows moved.
        if (row && std::find(changed.begin(), changed.end(), row->track_id) != changed.end()) {
            moved.push_back(i);
            is_moved[i] = true;
        }
    }
    std::vector<std::size_t> out;
    out.reserve(before.size() + moved.size());
    // All moved rows are taken out before one is put back: a changed row left at its old place
    // could break the order the searches need.
    for (const std::size_t i : before)
        if (i < entries.size() && !is_moved[i]) out.push_back(i);
    std::optional<Matcher> matcher;
    if (!trimmed.empty()) matcher.emplace(ks_core::lower_case(trimmed));
    const Loaded loaded{entries, tracks, nullptr};
    const bool ascending = spec.sort_direction == SortDirection::Ascending;
    const bool text = is_text_key(spec.sort_key);
    for (const std::size_t i : moved) {
        if (matcher) {
            const Track* t = loaded(i);
            // A row that no longer matches is just not put back, while one that matches now comes
            // in even when `before` did not have it.
            if (!t || !matcher->matches(*t)) continue;
        }
        std::vector<std::size_t>::iterator at;
        if (spec.sort_direction == SortDirection::Unsorted) {
            // A search without a sort keeps row order, so the row number itself is the place: 6
            // goes into 1, 4, 9 between 4 and 9.
            at = std::lower_bound(out.begin(), out.end(), i);
        } else {
            const RowPlace place = row_place(loaded, i, spec.sort_key, ascending);
            // Keys are made only for the rows the binary search visits, about 17 among 100,000.
            // Rows put back earlier in this loop are already in their places and are compared like
            // the others.
            at = std::partition_point(out.begin(), out.end(), [&](std::size_t j) {
                return place_before(row_place(loaded, j, spec.sort_key, ascending), place, text,
                                    ascending);
            });
        }
        out.insert(at, i);
    }
    return out;
}

}  // namespace kestruneplayer::tabs
