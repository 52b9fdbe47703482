/*
 * Reads theme files into Theme values, writes them back, and builds the list of themes to choose
 * from. Reading goes from bytes through a UTF-8 check and the TOML parser to parse_theme_file,
 * which takes the palette as a table or as an array; errors gain their key path and position on
 * the way out. Writing makes the whole text first, and palette_to_toml then checks whose file it
 * would replace. Reader and writer share COLOUR_KEYS and colour_field, whose orders must stay the
 * same. A theme's source path links the two sides: reading sets it, saving and deleting rely on
 * it.
 */
#include "app/ui/theme/theme_file.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <system_error>

#include "core/folder_walk.hpp"
#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/settings/enum_keys.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "core/settings/toml/toml_writer.hpp"
#include "core/sort_orders.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace kestruneplayer::ui::theme {

namespace fs = std::filesystem;
namespace toml = ks_core::settings::toml;
using ks_core::settings::ReadError;
using ks_core::settings::Route;

namespace {

// The index of a key here is also its index in colour_field, its place in the written file and,
// plus one for the flag, its place in the array form: "panel_hi" is index 2 and array element 3.
// Moving a key changes the meaning of array palettes.
constexpr std::string_view COLOUR_KEYS[] = {
    "bg",       "panel",  "panel_hi", "line",     "text",     "text_dim",  "accent",
    "playhead", "danger", "ok",       "wave_low", "wave_mid", "wave_high",
};

// Points into `p`, so it serves both to read and to set a colour. `i` is not checked and must be
// below the size of COLOUR_KEYS.
Colour* colour_field(Palette& p, std::size_t i) {
    Colour* fields[] = {&p.bg,       &p.panel,    &p.panel_hi, &p.line,   &p.text,
                        &p.text_dim, &p.accent,   &p.playhead, &p.danger, &p.ok,
                        &p.wave_low, &p.wave_mid, &p.wave_high};
    return fields[i];
}

std::string found(const TomlValue& v) {
    return ks_core::settings::found_text(v, Route::Value);
}

// The error, placed at `v` and under `path` (innermost key first pushed last).
ReadError at(ReadError e, const TomlValue& v, std::vector<std::string> path) {
    // What an inner call has already filled in is kept. A bad "bg" thus keeps the path palette, bg
    // when parse_theme_file passes the error through here again with only "palette".
    if (!e.where) e.where = v.position();
    if (e.path.empty()) e.path = std::move(path);
    return e;
}

constexpr std::string_view STYLE_NAMES = "one of `bands`, `rgb`, `solid`, `outline`, `bars`";

std::expected<bool, ReadError> read_bool(const TomlValue& v) {
    if (const bool* b = v.boolean()) return *b;
    return std::unexpected(ReadError::invalid_type(found(v), "a boolean"));
}

// Keys may come in any order. The flag and all thirteen colours are required, and only the style
// may be missing. The first bad value ends the reading.
std::expected<Palette, ReadError> read_palette_table(const toml::Table& table) {
    Palette p;
    bool dark_seen = false;
    // Needed because a Palette has usable defaults (dark is true), so its values alone can't show
    // that a key was absent.
    bool colour_seen[std::size(COLOUR_KEYS)] = {};
    // The style when the table has no "wave_style" key.
    p.wave_style = WaveStyle::Bands;
    for (const auto& [key, value] : table) {
        if (key == "dark") {
            auto b = read_bool(value);
            if (!b) return std::unexpected(at(b.error(), value, {"palette", key}));
            p.dark = *b;
            dark_seen = true;
        } else if (key == "wave_style") {
            auto s = deserialize_wave_style(value);
            if (!s) return std::unexpected(at(s.error(), value, {"palette", key}));
            p.wave_style = *s;
        } else {
            const auto it = std::find(std::begin(COLOUR_KEYS), std::end(COLOUR_KEYS), key);
            if (it == std::end(COLOUR_KEYS)) continue;  // read over
            auto c = deserialize_colour(value);
            if (!c) return std::unexpected(at(c.error(), value, {"palette", key}));
            const auto i = static_cast<std::size_t>(it - std::begin(COLOUR_KEYS));
            *colour_field(p, i) = *c;
            colour_seen[i] = true;
        }
    }
    if (!dark_seen) {
        auto e = ReadError::missing_field("dark");
        e.path = {"palette"};
        return std::unexpected(e);
    }
    // Names the first missing colour in the order of COLOUR_KEYS, whatever the order in the file:
    // without "ok" and "panel", the error is about "panel".
    for (std::size_t i = 0; i < std::size(COLOUR_KEYS); ++i)
        if (!colour_seen[i]) {
            auto e = ReadError::missing_field(COLOUR_KEYS[i]);
            e.path = {"palette"};
            return std::unexpected(e);
        }
    return p;
}

// The palette's values in field order: the flag, thirteen colours, the
// style (optional); later values are read over.
std::expected<Palette, ReadError> read_palette_array(const toml::Array& values) {
    constexpr std::string_view EXPECTED = "struct Palette with 15 elements";
    // Fourteen values are enough, since the style may be left out; the message counts the style
    // too and so says 15.
    if (values.size() < 1 + std::size(COLOUR_KEYS))
        return std::unexpected(ReadError::invalid_length(values.size(), EXPECTED));
    Palette p;
    auto b = read_bool(values[0]);
    if (!b) return std::unexpected(at(b.error(), values[0], {"palette", "0"}));
    p.dark = *b;
    for (std::size_t i = 0; i < std::size(COLOUR_KEYS); ++i) {
        const TomlValue& v = values[1 + i];
        auto c = deserialize_colour(v);
        // The path holds the element's index in the array, not the colour's: "bg" is colour 0 and
        // is reported as "1".
        if (!c) return std::unexpected(at(c.error(), v, {"palette", std::to_string(1 + i)}));
        *colour_field(p, i) = *c;
    }
    p.wave_style = WaveStyle::Bands;
    // Element 14 is the style: one flag and thirteen colours take 0 to 13. The size must be
    // checked before the element is touched.
    if (values.size() > 14) {
        auto s = deserialize_wave_style(values[14]);
        if (!s) return std::unexpected(at(s.error(), values[14], {"palette", "14"}));
        p.wave_style = *s;
    }
    return p;
}

}  // namespace

// The error carries no key path, as this function doesn't know which key it reads; the palette
// readers add it with at().
std::expected<Colour, ThemeReadError> deserialize_colour(const TomlValue& value) {
    const std::string* text = value.string();
    if (text == nullptr) return std::unexpected(ReadError::invalid_type(found(value), "a string"));
    if (auto c = parse_hex_colour(*text)) return *c;
    return std::unexpected(
        ReadError{ks_core::text::tr("not a colour: {text}", {{"text", *text}}), {}, {}});
}

// Takes the style as a string, "rgb", or as a table with one key and an empty value, { rgb = {} }
// or { rgb = [] }. A value that holds something, as in { rgb = 1 }, is an error.
std::expected<WaveStyle, ThemeReadError> deserialize_wave_style(const TomlValue& value) {
    using ks_core::settings::from_key;
    if (const std::string* name = value.string()) {
        if (auto s = from_key<WaveStyle>(*name)) return *s;
        return std::unexpected(ReadError::unknown_variant(*name, STYLE_NAMES));
    }
    if (const toml::Table* table = value.table()) {
        if (table->size() != 1)
            return std::unexpected(ReadError::invalid_value(found(value), "enum WaveStyle"));
        // Taking the first entry is valid because the size was just found to be 1.
        const auto& [name, inner] = *table->begin();
        const auto s = from_key<WaveStyle>(name);
        if (!s) return std::unexpected(ReadError::unknown_variant(name, STYLE_NAMES));
        const bool empty = (inner.table() != nullptr && inner.table()->empty()) ||
                           (inner.array() != nullptr && inner.array()->empty());
        if (!empty) return std::unexpected(ReadError::invalid_type(found(inner), "unit variant"));
        return *s;
    }
    return std::unexpected(ReadError::invalid_type(found(value), "enum WaveStyle"));
}

// Works on a parsed document without touching the disk. Keys other than "name" and "palette" are
// passed over, and the name is taken as it stands, even when it is empty or reserved;
// list_theme_files drops the reserved ones.
std::expected<Theme, ThemeReadError> parse_theme_file(const TomlValue& document) {
    const toml::Table* root = document.table();
    if (root == nullptr)
        return std::unexpected(ReadError::invalid_type(found(document), "struct Theme"));
    // Both stay empty until their key is met, so the two may come in either order and absence is
    // judged only after the loop.
    std::optional<std::string> name;
    std::optional<Palette> palette;
    for (const auto& [key, value] : *root) {
        if (key == "name") {
            const std::string* s = value.string();
            if (s == nullptr)
                return std::unexpected(
                    at(ReadError::invalid_type(found(value), "a string"), value, {key}));
            name = *s;
        } else if (key == "palette") {
            std::expected<Palette, ReadError> p;
            if (const toml::Table* t = value.table())
                p = read_palette_table(*t);
            else if (const toml::Array* a = value.array())
                p = read_palette_array(*a);
            else
                p = std::unexpected(ReadError::invalid_type(found(value), "struct Palette"));
            // Adds the palette's position and key only where the palette readers left them open,
            // as for a palette that is neither table nor array.
            if (!p) return std::unexpected(at(p.error(), value, {key}));
            palette = *p;
        }
    }
    if (!name) return std::unexpected(ReadError::missing_field("name"));
    if (!palette) return std::unexpected(ReadError::missing_field("palette"));
    // The source stays empty here, and delete_theme_file refuses a theme without one;
    // read_theme_file fills it in.
    return Theme{*name, *palette, false, {}};
}

std::expected<Theme, ThemeReadError> read_theme_file(const fs::path& path) {
    // Only a regular file of a theme's size is read: a pipe or a device in
    // the folder is refused without waiting on it or reading it.
    auto bytes = ks_core::file_io::read_regular_file(path, MAX_THEME_FILE_BYTES);
    if (!bytes)
        return std::unexpected(
            ReadError{ks_core::file_io::refusal_text(bytes.error(), MAX_THEME_FILE_BYTES), {}, {}});
    const std::string text = std::move(*bytes);
    if (!ks_core::valid_utf8(text))
        return std::unexpected(ReadError::custom("stream did not contain valid UTF-8"));
    auto document = toml::parse(text);
    if (!document) {
        return std::unexpected(ReadError{document.error().message, {}, document.error().where});
    }
    auto theme = parse_theme_file(*document);
    // palette_to_toml compares this path to recognise the theme's own file, and delete_theme_file
    // unlinks it.
    if (theme) theme->source = path;
    return theme;
}

// --- writing ---------------------------------------------------------------

void write_colour(std::string& out, std::string_view key, Colour colour) {
    out += key;
    out += " = \"";
    out += hex_colour_text(colour);
    out += "\"\n";
}

void write_wave_style(std::string& out, WaveStyle style) {
    out += "wave_style = \"";
    out += ks_core::settings::key_of(style);
    out += "\"\n";
}

// The name has to come before the [palette] header, or TOML would read it as a key of the palette.
// built_in and source are not written.
std::string theme_file_text(const Theme& theme) {
    std::string out = "name = ";
    out += ks_core::settings::toml_text::string(theme.name);
    out += "\n\n[palette]\n";
    out += theme.palette.dark ? "dark = true\n" : "dark = false\n";
    // A copy, because colour_field needs a palette it may change.
    Palette p = theme.palette;
    for (std::size_t i = 0; i < std::size(COLOUR_KEYS); ++i)
        write_colour(out, COLOUR_KEYS[i], *colour_field(p, i));
    write_wave_style(out, theme.palette.wave_style);
    return out;
}

// Keeps letters, digits and other numbers, spaces and hyphens, and puts one "_" for each other
// character: "AC/DC 2" gives "AC_DC 2.toml" and "../x" gives "___x.toml". Separators and dots
// never get through, so the result stays a single name inside the folder. Different names can give
// the same result, which palette_to_toml has to deal with.
std::string theme_file_name(std::string_view name) {
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Moves `i` past the whole character and makes `c` negative for malformed bytes, which is
        // why `c` is tested before its properties are asked for.
        U8_NEXT(bytes, i, length, c);
        const int type = c < 0 ? static_cast<int>(U_UNASSIGNED) : u_charType(c);
        const bool keep =
            c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                       type == U_LETTER_NUMBER || type == U_OTHER_NUMBER || c == ' ' || c == '-');
        if (keep)
            out.append(
                name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            out += '_';
    }
    const auto first = out.find_first_not_of(' ');
    const auto last = out.find_last_not_of(' ');
    // Trims spaces at both ends. A name of nothing but spaces has no first position, and substr
    // would throw on npos.
    out = first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
    return out + ".toml";
}

std::string ThemeFileError::display() const {
    using ks_core::text::tr;
    switch (kind) {
        case Kind::NameTaken:
            return tr("the file {file} already holds another theme: choose another name",
                      {{"file", file.filename().string()}});
        case Kind::NoFile:
            return tr("this theme was not read from a file", {});
        // Io has no sentence of its own: the system's message in `detail` is returned as it is.
        case Kind::Io:
            break;
    }
    return detail;
}

namespace {

ThemeFileError io_error(const fs::path& file, int error) {
    return {ThemeFileError::Kind::Io, file, std::generic_category().message(error)};
}

// Replaces the file whole (the old file or the whole new one, never a part),
// readable by everyone like any other file the user keeps.
std::expected<void, ThemeFileError> replace_file(const fs::path& path, std::string_view text) {
    ks_core::file_io::ReplaceOptions options;
    options.mode = 0644;
    if (auto written = ks_core::file_io::replace_file(path, text, options); !written)
        return std::unexpected(
            ThemeFileError{ThemeFileError::Kind::Io, path, written.error().message()});
    return {};
}

}  // namespace

// Returns the path written, but leaves theme.source alone, so the caller has to take over the new
// path. A theme saved under a changed name normally gets a new file, and the old one stays.
std::expected<fs::path, ThemeFileError> palette_to_toml(const fs::path& folder,
                                                        const Theme& theme) {
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ThemeFileError{ThemeFileError::Kind::Io, folder, ec.message()});
    const std::string text = theme_file_text(theme);
    const fs::path file = folder / theme_file_name(theme.name);

    // A file of that name that is not this theme's own is never replaced:
    // two names can map to one file name ("a/b" and "a_b").
    const bool own =
        !theme.source.empty() && theme.source.lexically_normal() == file.lexically_normal();
    // Looks at a link itself, not its target, so a dangling link counts as present. If the status
    // can't be had, the type is not not_found either, and the file still gets checked.
    if (!own && fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
        const auto there = read_theme_file(file);
        // A file that can't be read as a theme counts as taken too. Saving "a/b" over a file that
        // holds "a_b" is refused, but a file already holding "a/b" is replaced even when this
        // theme wasn't read from it.
        if (!there || there->name != theme.name)
            return std::unexpected(ThemeFileError{ThemeFileError::Kind::NameTaken, file, {}});
    }
    auto written = replace_file(file, text);
    if (!written) return std::unexpected(written.error());
    return file;
}

std::expected<void, ThemeFileError> delete_theme_file(const Theme& theme) {
    if (theme.built_in || theme.source.empty())
        return std::unexpected(ThemeFileError{ThemeFileError::Kind::NoFile, {}, {}});
    // A file that is already gone is reported as an Io error, not as success.
    if (::unlink(theme.source.c_str()) != 0) return std::unexpected(io_error(theme.source, errno));
    ks_core::file_io::sync_folder(theme.source);
    return {};
}

// The order is fixed: the built-ins, then "Mono Custom", then the themes of the folder, sorted
// among themselves only. The files are read again on each call.
std::vector<Theme> list_themes(const fs::path& folder, const MonoTheme& mono) {
    std::vector<Theme> out;
    for (const BuiltInTheme& t : BUILT_IN_THEMES)
        out.push_back({std::string(t.name), t.palette, true, {}});
    out.push_back({std::string(MONO_CUSTOM), palette_from_mono(mono), true, {}});
    std::vector<Theme> files = list_theme_files(folder);
    // Stable, so files whose names compare equal keep the order in which the folder walk gave
    // them.
    std::stable_sort(files.begin(), files.end(), [](const Theme& a, const Theme& b) {
        return ks_core::cmp_lowercase_lt(a.name, b.name);
    });
    std::move(files.begin(), files.end(), std::back_inserter(out));
    return out;
}

// Compares byte for byte and returns the first match, so of two files with the same theme name the
// later one is not reachable by name. The pointer goes into `themes` and lasts only as long as
// that storage is unchanged.
const Theme* find_theme(std::span<const Theme> themes, std::string_view name) {
    for (const Theme& t : themes)
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace kestruneplayer::ui::theme

namespace kestruneplayer {

std::vector<ui::theme::Theme> list_theme_files(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // The result of the walk is dropped, so a walk that fails gives the themes gathered until
    // then, possibly none, and no error.
    std::vector<ui::theme::Theme> out;
    (void)ks_core::file_io::walk_folder(folder, [&](const fs::directory_entry& entry) {
        const fs::path& path = entry.path();
        // "x.toml" only: not "x.TOML", and ".toml" alone has no extension.
        if (path.extension() != ".toml") return true;
        auto theme = ui::theme::read_theme_file(path);
        // A file that can't be read, or whose theme uses a reserved name, is left out without a
        // message. The names of the program's own themes therefore stay unique in list_themes.
        if (theme && !ui::theme::is_reserved_theme_name(theme->name)) out.push_back(std::move(*theme));
        return true;
    });
    return out;
}

}  // namespace kestruneplayer
