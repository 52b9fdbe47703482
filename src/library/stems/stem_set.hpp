#pragma once
// A track's stems folder and the stem set it holds (stems.json: the track it
// was made from and its stems), the tools' installed.json, and the lookup
// of a track's folder among "Name", "Name (2)" … "Name (999)".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ks_library::stems {

struct StemFile {
    std::string name;  // "vocals", "drums", "bass", "other", "guitar", "piano", "instrumental"
    std::filesystem::path path;
    bool operator==(const StemFile&) const = default;
};

struct StemSet {
    std::filesystem::path source;  // the separated track's file
    std::vector<StemFile> stems;
    bool operator==(const StemSet&) const = default;
};

struct Installed {
    std::string torch;
    bool cuda = false;
    std::string device;
    bool midi = false;
    bool lyrics = false;
    bool operator==(const Installed&) const = default;
};

inline constexpr std::size_t MAX_STEMS = 6;
inline constexpr int MAX_CANDIDATES = 999;

// Why a folder has no stem set: no stems.json at all, or one that can't be
// read or is malformed (whose track is then unknown).
struct NoStemSet {
    enum class Kind : std::uint8_t { Missing, Unreadable };
    Kind kind = Kind::Missing;
    std::string why;
};

// Reads "stems.json" in the folder; the stems come out in the fixed order
// (vocals, drums, bass, other, guitar, piano, instrumental, then any other
// name; the file's order among equals), at most 6 of them.
std::expected<StemSet, NoStemSet> load_stem_set(const std::filesystem::path& folder);
std::expected<StemSet, std::string> parse_stem_set(std::string_view text);
// The pretty two-space text; fails when a path is not valid Unicode.
std::expected<std::string, std::error_code> stem_set_json(const StemSet& set);
// Writes "stems.json" into the folder through a temporary file, flushed and
// renamed over the old one; nothing is written when a path is not valid
// Unicode (EILSEQ).
std::expected<void, std::error_code> save_stem_set(const std::filesystem::path& folder, const StemSet& set);

std::expected<Installed, std::string> parse_installed(std::string_view text);
std::expected<Installed, std::string> read_installed(const std::filesystem::path& file);

// A safe file or folder name made from a title: control characters, '"'
// and * / : < > ? \ | become '_', white space at both ends and trailing dots
// go, an empty result is "Track", at most 120 characters.
std::string file_name_from_title(std::string_view title);

// The safe name of a track's stems folder: its file name without the last
// extension; none for a path without a file name.
std::optional<std::string> stems_folder_name(const std::filesystem::path& track);

// The track's stems folder under `base`: the first of the numbered
// candidates whose stem set names the track (paths compared exactly), else
// the plain-name folder when it exists without any stems.json, else none.
// The search stops at the first candidate that is not a folder.
std::optional<std::filesystem::path> find_stems_folder(const std::filesystem::path& base,
                                                        const std::filesystem::path& track);

// Every candidate folder already belongs to another track (or holds a stem
// set that can't be read, whose track is unknown).
struct StemsFolderError {
    std::string name;
    std::string display() const;
};

// The folder a track's stems, MIDI parts or lyrics go into when it has none
// yet: the first candidate that does not exist, exists without a stems.json
// and without WAV or FLAC files, or holds the track's own stem set, and is
// not among `held` (folders other tracks hold though nothing on disk says so
// yet). Creates nothing.
std::expected<std::filesystem::path, StemsFolderError> claim_stems_folder(
    const std::filesystem::path& base, std::string_view name, const std::filesystem::path& track,
    std::span<const std::filesystem::path> held = {});

}  // namespace ks_library::stems
