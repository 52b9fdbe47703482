#pragma once
// The user's two marks of a track (rating and intensity), the process-wide
// table of intensity levels, the kinds of audio file the tag code knows, and
// reading and writing the marks in each kind's own tag.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ks_core::settings {
struct IntensityLevel;
}

namespace ks_library::tags {
class TaggedFile;
struct TagError;
}  // namespace ks_library::tags

namespace ks_library::marks {

// The kind of an audio file, recognised from its content.
enum class FileKind : std::uint8_t { Aac, Aiff, Ape, Flac, Mpeg, Mp4, Mpc, Opus, Vorbis, Speex, Wav, WavPack, Custom };

// "Mpeg", "WavPack"... as messages show it.
std::string_view file_kind_name(FileKind kind);

struct Marks {
    std::optional<std::uint8_t> rating;    // stars, 1-5
    std::optional<std::int8_t> intensity;  // intensity code

    // Marks { rating: Some(4), intensity: None }
    std::string to_text() const;
    bool operator==(const Marks&) const = default;
};

struct Level {
    std::int8_t code = 0;
    std::string name;
    bool operator==(const Level&) const = default;
};

// The fourteen levels that apply while no table is installed.
std::span<const Level> builtin_levels();
// A copy of the installed table, or of the built-in levels.
std::vector<Level> intensity_levels();
// Installs the table (sorted from the highest code down, the first of each
// code kept); none brings back the built-in levels.
void set_intensity_levels(std::optional<std::vector<Level>> levels);
// The levels of the tag settings, names trimmed; an empty list installs none.
// A stored code byte is read as a signed code (255 is -1).
void set_intensity_levels(std::span<const ks_core::settings::IntensityLevel> levels);

std::optional<std::string> intensity_name(std::int8_t code);
// "(7) Groovy", or "(42)" for a code without a name: the label files are
// written with, the step's name as the table holds it.
std::string intensity_label(std::int8_t code);

// The name a step is shown with: a built-in step's English name (as the
// built-in table, or a table of the settings that kept it, holds it) in the
// language shown, so that a name the person never changed follows the
// language; any other name as it stands.
std::string shown_intensity_name(std::string_view name);
// The name to keep for one shown in the language: the built-in step's
// English name it shows, or the name itself.
std::string stored_intensity_name(std::string_view shown);
// "(7) Groovy" as the language shows it (shown_intensity_name).
std::string shown_intensity_label(std::int8_t code);

// The readers of the three stored forms; a malformed value is none.
std::optional<std::uint8_t> parse_rating(std::string_view text);
std::optional<std::int8_t> parse_intensity(std::string_view text);
std::optional<std::uint8_t> popm_stars(std::uint8_t byte, std::string_view email);

// The POPM byte written for a number of stars (above 5 counts as 5; 0 is 0).
std::uint8_t popm_byte(std::uint8_t stars);

// The e-mail of the popularimeter frames this program writes.
inline constexpr std::string_view POPM_EMAIL = "Windows Media Player 9 Series";

// Reads the file and the marks in its kind's own tag.
std::expected<std::pair<tags::TaggedFile, Marks>, tags::TagError> read_with_marks(const std::filesystem::path& path);
std::expected<Marks, tags::TagError> read_file_marks(const std::filesystem::path& path);

// Puts the marks into the file in place and reads them back.
std::expected<void, tags::TagError> write_marks(const std::filesystem::path& path, const Marks& marks);
// Writes the marks through a verified copy that then replaces the file.
std::expected<void, tags::TagError> save_marks(const std::filesystem::path& path, const Marks& marks);

}  // namespace ks_library::marks
