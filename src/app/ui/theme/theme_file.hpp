#pragma once
// Theme files: one user theme per file in the `themes` folder of the data
// folder, a TOML document with the theme's `name` and its `palette`. The
// reader, the exact text the writer produces, the file-name rule, saving
// and deleting, and the theme list (built-ins, "Mono Custom", the files).

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/theme/palette.hpp"
#include "core/settings/read_error.hpp"
#include "core/settings/toml/toml_value.hpp"

namespace kestruneplayer::ui::theme {

using ThemeReadError = ks_core::settings::ReadError;
using TomlValue = ks_core::settings::toml::Value;

// A colour value: a string "#RRGGBB" (see parse_hex_colour); any other
// string is refused with "not a colour: " and the string as written.
std::expected<Colour, ThemeReadError> deserialize_colour(const TomlValue& value);
// A wave style: one of "bands", "rgb", "solid", "outline", "bars", or a
// table holding exactly one of those keys with an empty table or array.
std::expected<WaveStyle, ThemeReadError> deserialize_wave_style(const TomlValue& value);
// A parsed theme file (its root table) as a theme with `built_in` false.
std::expected<Theme, ThemeReadError> parse_theme_file(const TomlValue& document);
// A theme file is a few hundred bytes; one over this is not read.
inline constexpr std::size_t MAX_THEME_FILE_BYTES = 1u << 20;
// Reads, parses and checks one file (only a regular file of at most
// MAX_THEME_FILE_BYTES); the theme remembers the file as its source. The
// error's display_in(text) places it in the text when it can.
std::expected<Theme, ThemeReadError> read_theme_file(const std::filesystem::path& path);

// `key = "#RRGGBB"` and a line feed.
void write_colour(std::string& out, std::string_view key, Colour colour);
// `wave_style = "<name>"` and a line feed.
void write_wave_style(std::string& out, WaveStyle style);
// The whole text of a theme's file.
std::string theme_file_text(const Theme& theme);

// The file name a theme is saved under: letters and digits of any script,
// spaces and hyphens stay, every other character becomes "_", spaces at
// both ends go, ".toml" is appended. "Late Night / 2" gives
// "Late Night _ 2.toml".
std::string theme_file_name(std::string_view name);

struct ThemeFileError {
    enum class Kind : std::uint8_t {
        Io,         // the folder or the file could not be made, written or removed
        NameTaken,  // another theme's file has the name this save needs
        NoFile,     // the theme was not read from a file
    };
    Kind kind = Kind::Io;
    std::filesystem::path file;
    std::string detail;  // the system's description of an I/O failure

    // The sentence the user sees after "Could not save the theme: " (or in
    // the delete notice).
    std::string display() const;
};

// Writes the theme into `folder` (made with its parents when missing)
// under theme_file_name of its name and returns the file. A file already
// there is replaced only when it is the theme's own source or holds a theme
// of the same name; any other file (another theme whose name maps to the
// same file name, a damaged or foreign file) is left alone and the save
// fails with NameTaken, so that the caller can ask for another name.
std::expected<std::filesystem::path, ThemeFileError> palette_to_toml(
    const std::filesystem::path& folder, const Theme& theme);

// Removes the file the theme was read from.
std::expected<void, ThemeFileError> delete_theme_file(const Theme& theme);

}  // namespace kestruneplayer::ui::theme

namespace kestruneplayer {

// The themes of the files in `folder` with the extension "toml" (exactly),
// in the order the system lists them; files that cannot be read or parsed,
// and themes named like a built-in theme or "Mono Custom", are left out
// without a word. A missing or unreadable folder gives none.
std::vector<ui::theme::Theme> list_theme_files(const std::filesystem::path& folder);

}  // namespace kestruneplayer

namespace kestruneplayer::ui::theme {

// The 22 built-in themes, "Mono Custom" made from `mono`, then the theme
// files of `folder` sorted by name without regard to case (stable). Built
// anew on every call.
std::vector<Theme> list_themes(const std::filesystem::path& folder, const MonoTheme& mono);

// The first theme whose name is `name`, byte for byte; none when no theme
// has it.
const Theme* find_theme(std::span<const Theme> themes, std::string_view name);

}  // namespace kestruneplayer::ui::theme
