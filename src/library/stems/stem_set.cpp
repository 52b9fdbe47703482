/*
 * Ties folders on disk to tracks through the stems.json inside them. The Codec specialisations
 * turn JSON into the records, and loading a set adds the fixed order, the limit on stems and the
 * reason for a failure. That reason steers the folder lookup: a folder without a set may still be
 * used, one with a broken set may not. Finding and claiming walk the same numbered names and
 * compare each set's source with the track; the first looks for a folder already in use, the
 * second for one to write into. Neither keeps anything between calls, so a new stems.json counts
 * from the next lookup on.
 */
#include "library/stems/stem_set.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "library/files/compile.hpp"

namespace ks_core::json {

using ks_library::stems::Installed;
using ks_library::stems::StemFile;
using ks_library::stems::StemSet;

// The decoded string becomes the path as it stands, without normalising, because tracks are later
// matched by their exact path text.
template <>
struct Codec<std::filesystem::path> {
    static Status read(const Value& v, std::filesystem::path& out) {
        std::string text;
        if (auto r = Codec<std::string>::read(v, text); !r) return r;
        out = std::move(text);
        return {};
    }
};

template <>
struct Codec<StemFile> {
    static Status read(const Value& v, StemFile& out) {
        static constexpr Field<StemFile> FIELDS[] = {
            field<StemFile, &StemFile::name>("name", true),
            field<StemFile, &StemFile::path>("path", true),
        };
        return read_record(v, RecordShape{"struct StemFile", true}, FIELDS, out);
    }
};

template <>
struct Codec<StemSet> {
    static Status read(const Value& v, StemSet& out) {
        static constexpr Field<StemSet> FIELDS[] = {
            field<StemSet, &StemSet::source>("source", true),
            field<StemSet, &StemSet::stems>("stems", true),
        };
        return read_record(v, RecordShape{"struct StemSet", true}, FIELDS, out);
    }
};

template <>
struct Codec<Installed> {
    static Status read(const Value& v, Installed& out) {
        static constexpr Field<Installed> FIELDS[] = {
            field<Installed, &Installed::torch>("torch", true),
            field<Installed, &Installed::cuda>("cuda", true),
            field<Installed, &Installed::device>("device", true),
            field<Installed, &Installed::midi>("midi", false),
            field<Installed, &Installed::lyrics>("lyrics", false),
        };
        return read_record(v, RecordShape{"struct Installed", true}, FIELDS, out);
    }
};

}  // namespace ks_core::json

namespace ks_library::stems {

namespace {

namespace fs = std::filesystem;
namespace json = ks_core::json;

// 1 MiB (1,048,576 bytes), the limit for both stems.json and installed.json.
constexpr std::size_t MAX_FILE = 1u << 20;
constexpr std::array<std::string_view, 7> ORDER = {"vocals", "drums", "bass", "other", "guitar", "piano", "instrumental"};

// Stem names compare without regard to ASCII case: the runner names its
// files "Title (Vocals).wav".
std::size_t rank_of(std::string_view name) {
    // A name's place in ORDER is its rank: "Drums" gives 1. An unknown name gives 7, the end of
    // the array, and so sorts behind every known one.
    const auto it = std::find_if(ORDER.begin(), ORDER.end(),
                                 [name](std::string_view known) { return ks_core::equal_ascii_case(known, name); });
    return static_cast<std::size_t>(it - ORDER.begin());
}

// A folder without a manifest that holds stem audio (WAV or FLAC) belongs
// to a track nobody knows: it is not handed to another.
bool holds_audio(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // Only direct entries are looked at, by extension and without opening them. increment(ec) ends
    // the loop on a listing fault where ++ would throw.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string ext = it->path().extension().string();
        if (ks_core::equal_ascii_case(ext, ".wav") || ks_core::equal_ascii_case(ext, ".flac")) return true;
    }
    return false;
}

// The first candidate is the bare name and numbering starts at 2: "Song", "Song (2)", "Song (3)".
fs::path candidate(const fs::path& base, std::string_view name, int n) {
    return base / (n == 1 ? std::string(name) : fmt::format("{} ({})", name, n));
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Compares the text of the paths. "/m/a.wav" and "/m//a.wav" are two tracks here, though the path
// type's own == would call them equal.
bool same_track(const fs::path& a, const fs::path& b) { return a.native() == b.native(); }

}  // namespace

std::expected<StemSet, std::string> parse_stem_set(std::string_view text) {
    auto set = json::read_document<StemSet>(text);
    if (!set) return std::unexpected(set.error().display());
    // Sorting comes before the cut, so the stems dropped are the last in rank, not the last in the
    // file. With all seven known names present, "instrumental" goes.
    std::stable_sort(set->stems.begin(), set->stems.end(),
                     [](const StemFile& a, const StemFile& b) { return rank_of(a.name) < rank_of(b.name); });
    if (set->stems.size() > MAX_STEMS) set->stems.resize(MAX_STEMS);
    return std::move(*set);
}

std::expected<StemSet, NoStemSet> load_stem_set(const fs::path& folder) {
    auto text = ks_core::file_io::read_regular_file(folder / "stems.json", MAX_FILE);
    if (!text) {
        // Only "no such file" counts as Missing. Any other refusal, such as a file over the limit
        // or one without read permission, is Unreadable, which keeps the folder from being taken
        // for another track.
        const bool missing = text.error() == std::errc::no_such_file_or_directory;
        return std::unexpected(NoStemSet{missing ? NoStemSet::Kind::Missing : NoStemSet::Kind::Unreadable,
                                         ks_core::file_io::refusal_text(text.error(), MAX_FILE)});
    }
    auto set = parse_stem_set(*text);
    // Malformed text is Unreadable as well: the folder has an owner, but it can't be told which.
    if (!set) return std::unexpected(NoStemSet{NoStemSet::Kind::Unreadable, std::move(set.error())});
    return std::move(*set);
}

std::expected<std::string, std::error_code> stem_set_json(const StemSet& set) {
    // A path on disk may hold any bytes, but JSON text must be Unicode. Checking first means that
    // a path is refused rather than written in a form that would no longer match its track.
    auto unicode = [](const fs::path& p) { return ks_core::valid_utf8(p.native()); };
    if (!unicode(set.source) ||
        !std::all_of(set.stems.begin(), set.stems.end(), [&](const StemFile& s) { return unicode(s.path); }))
        return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    json::Writer w;
    w.begin_object();
    w.key("source");
    w.string(set.source.native());
    w.key("stems");
    w.begin_array();
    for (const StemFile& stem : set.stems) {
        w.begin_object();
        w.key("name");
        w.string(stem.name);
        w.key("path");
        w.string(stem.path.native());
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

std::expected<void, std::error_code> save_stem_set(const fs::path& folder, const StemSet& set) {
    auto text = stem_set_json(set);
    if (!text) return std::unexpected(text.error());
    return ks_core::file_io::replace_file(folder / "stems.json", *text);
}

std::expected<Installed, std::string> parse_installed(std::string_view text) {
    auto installed = json::read_document<Installed>(text);
    if (!installed) return std::unexpected(installed.error().display());
    return std::move(*installed);
}

std::expected<Installed, std::string> read_installed(const fs::path& file) {
    auto text = ks_core::file_io::read_regular_file(file, MAX_FILE);
    if (!text) return std::unexpected(ks_core::file_io::refusal_text(text.error(), MAX_FILE));
    return parse_installed(*text);
}

std::string file_name_from_title(std::string_view title) {
    std::string name = compile::safe_name(title);
    if (name.empty()) return "Track";
    // At most 120 characters, cut at a character's start.
    std::size_t at = 0;
    // Counts characters, not bytes: 200 letters of two bytes each are cut to 120 letters, 240
    // bytes.
    for (int count = 0; at < name.size() && count < 120; ++count) {
        const ks_core::Utf8Char c = ks_core::decode_utf8(name, at);
        // A decoded length of 0 still moves on by one byte, or the loop would spend its remaining
        // count on the same spot.
        at += c.length == 0 ? 1 : c.length;
    }
    name.resize(at);
    return name;
}

std::optional<std::string> stems_folder_name(const fs::path& track) {
    if (!track.has_filename()) return std::nullopt;
    // Different tracks may share a name: "/x/Song.flac" and "/y/Song.mp3" both give "Song". The
    // stem set's source tells their folders apart.
    return file_name_from_title(ks_core::lossy_utf8(track.stem().native()));
}

std::optional<fs::path> find_stems_folder(const fs::path& base, const fs::path& track) {
    const std::optional<std::string> name = stems_folder_name(track);
    if (!name) return std::nullopt;
    // The plain folder without a set is only remembered, not returned at once, because a numbered
    // folder further on may name the track outright.
    std::optional<fs::path> fallback;
    for (int n = 1; n <= MAX_CANDIDATES; ++n) {
        const fs::path folder = candidate(base, *name, n);
        // Candidates are expected without gaps: if "Song (2)" is missing, "Song (3)" is not looked
        // at.
        if (!is_folder(folder)) return fallback;
        const auto set = load_stem_set(folder);
        if (!set) {
            // A broken stem set names no track: its folder is nobody's to take.
            if (n == 1 && set.error().kind == NoStemSet::Kind::Missing) fallback = folder;
            continue;
        }
        if (same_track(set->source, track)) return folder;
    }
    return fallback;
}

std::string StemsFolderError::display() const {
    // The template is translated first and filled afterwards, so the lookup key is the same for
    // every name.
    return ks_core::text::fill(
        ks_core::text::translate("every folder named after “{name}” belongs to another track"), {{"name", name}});
}

// Unlike the search above, this goes on past a candidate it can't use, up to the last number. If
// "Song" has another track's set and "Song (2)" has a WAV file but no set, a free "Song (3)" is
// returned.
std::expected<fs::path, StemsFolderError> claim_stems_folder(const fs::path& base, std::string_view name,
                                                              const fs::path& track, std::span<const fs::path> held) {
    for (int n = 1; n <= MAX_CANDIDATES; ++n) {
        const fs::path folder = candidate(base, name, n);
        // Tested before the disk, since a held folder may not exist yet and would otherwise look
        // free.
        if (std::find(held.begin(), held.end(), folder) != held.end()) continue;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(folder, ec))) return folder;
        const auto set = load_stem_set(folder);
        // With a readable set only its source decides, and audio beside it does not matter.
        // Without one, the set must be missing, not broken, and the folder free of stem audio.
        if (set ? same_track(set->source, track)
                : set.error().kind == NoStemSet::Kind::Missing && !holds_audio(folder))
            return folder;
    }
    return std::unexpected(StemsFolderError{std::string(name)});
}

}  // namespace ks_library::stems
