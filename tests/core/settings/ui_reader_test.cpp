// Reading the `ui` section and its look records on both routes (the user's
// settings.toml and defaults.toml): the record read, or the exact error text
// and key path.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/settings/read_text.hpp"
#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/storage.hpp"

namespace ks = ks_core::settings;
using ks::Route;

namespace {

// Passes on the helper's result unchanged: a whole settings record, or an error with its message
// and key path. The values are as read, not mended, so a row like `devices_width = -5.5` expects
// the raw number; mending is tested further down through `sanitize`.
auto read(Route route, const std::string& text) { return ks_test::read_settings(route, text); }

// Used in the trace text alone, so that a failing row says which of the two readings broke.
// Route::Value stands for the user's file, and the other route gets the name of the defaults file.
const char* route_name(Route r) { return r == Route::Value ? "settings.toml" : "defaults.toml"; }

// Says on which routes a row runs. Both means one expected result holds for the two of them. Where
// the routes disagree, the same text stands in two rows, one marked Value and one marked Document.
enum class On { Both, Value, Document };

// One input text with its expected outcome. A row is either a success, with `want` set, or a
// failure, with `want` empty and `message` and `path` filled in. The test picks its branch by
// asking whether `want` holds a function, so a lambda that does nothing still marks a success.
struct Row {
    const char* toml;
    On on;
    // Works on a default record and changes just the fields the text should change. A row for
    // `snap = false` therefore also checks that the other fields kept their defaults.
    std::function<void(ks::UiSettings&)> want;  // set: the read succeeds with this record
    // Compared as a whole, not searched for, so a change of one character in the reader's wording
    // has to be repeated here.
    const char* message = "";
    // The keys down to the bad value, joined by dots. For a bad list item the path ends at the
    // list's own key: `columns = ["artist", 3]` expects `ui.columns`, with no index.
    const char* path = "";
};

// Builds a success row. `message` and `path` keep their empty defaults, and the success branch
// doesn't look at them. Pass `[](auto&) {}` for a text that should leave the record at its
// defaults, not an empty function, which would turn the row into a failure.
Row ok(const char* toml, std::function<void(ks::UiSettings&)> want, On on = On::Both) {
    return {toml, on, std::move(want)};
}
// Builds a failure row. The empty braces leave `want` without a target, and that is what sends the
// row to the branch that compares message and path.
Row fails(const char* toml, const char* message, const char* path, On on = On::Both) {
    return {toml, on, {}, message, path};
}

const char* const COLUMN_NAMES =
    "one of `artist`, `album_artist`, `album`, `genre`, `year`, `track_no`, `composer`, "
    "`remixer`, `label`, `grouping`, `comment`, `rating`, `intensity`, `bpm`, `key`, `time`, "
    "`bitrate`, `format`";

using C = ks::PlaylistColumn;

// The rows are independent, since each is read from its own text and compared with a fresh record,
// so new ones can go anywhere. They are grouped by key to make gaps easy to see. When a text gives
// different results on the two routes, add a row for each route instead of loosening the shared
// one.
const Row ROWS[] = {
    // the section as a whole
    ok("", [](auto&) {}),
    ok("[ui]", [](auto&) {}),
    ok("[ui]\ncolour = 3\nTheme = \"x\"\n[ui.future]\na = 1", [](auto&) {}),
    // Keys match in their own case only: this one is skipped, not read.
    ok("[ui]\nKey_Notation = \"musical\"", [](auto&) {}),
    ok("[ui]\ntheme = \"Mono Custom\"", [](auto& u) { u.theme = "Mono Custom"; }),
    fails("ui = 5", "invalid type: integer `5`, expected struct UiSettings", "ui"),
    fails("ui = \"x\"", "invalid type: string \"x\", expected struct UiSettings", "ui"),
    fails("ui = 1979-05-27T07:32:00Z",
          "invalid type: string \"1979-05-27T07:32:00Z\", expected struct UiSettings", "ui",
          On::Value),
    ok("ui = 1979-05-27T07:32:00Z", [](auto&) {}, On::Document),
    ok("ui = [\"musical\", false]", [](auto& u) {
        // An array in place of a table fills the fields by position. The first item goes to the
        // key notation and the second to `snap`; the 21 fields after them get no item and keep
        // their defaults.
        u.key_notation = ks::KeyNotation::Musical;
        u.snap = false;
    }),
    ok("ui = []", [](auto&) {}),
    // all 23 in order; the last ones read too
    ok("ui = [\"camelot\", true, 12.0, \"Midnight\", 4, [\"artist\"], \"auto\", {}, {}, true, "
       "400.0, true, false, 340.0, \"main\", \"main\", 520.0, 460.0, \"playlist\", {}, false, "
       "false, { light = true }]",
       [](auto& u) {
           // Of the 23 items only the 6th, 22nd and 23rd differ from the defaults, so only these
           // are set here. The last two matter most: they would land in the wrong field if the
           // reader's field order slipped anywhere before them.
           u.columns = {C::Artist};
           u.minimize_to_tray = false;
           u.mono.light = true;
       }),
    // one more: refused in the user's file, dropped in defaults.toml
    fails("ui = [\"camelot\", true, 12.0, \"Midnight\", 4, [\"artist\"], \"auto\", {}, {}, true, "
          "400.0, true, false, 340.0, \"main\", \"main\", 520.0, 460.0, \"playlist\", {}, false, "
          "false, { light = true }, \"extra\"]",
          "invalid length 24, expected fewer elements in array", "ui", On::Value),
    ok("ui = [\"camelot\", true, 12.0, \"Midnight\", 4, [\"artist\"], \"auto\", {}, {}, true, "
       "400.0, true, false, 340.0, \"main\", \"main\", 520.0, 460.0, \"playlist\", {}, false, "
       "false, { light = true }, \"extra\"]",
       [](auto& u) {
           // The expected record is the same as for the 23 items above. The 24th item, "extra",
           // must leave no trace on this route, while the user's file is refused with its full
           // length, 24, in the message.
           u.columns = {C::Artist};
           u.minimize_to_tray = false;
           u.mono.light = true;
       },
       On::Document),
    fails("ui = [\"musical\", 1]", "invalid type: integer `1`, expected a boolean", "ui"),
    // the first bad key in byte order is the one reported
    fails("[ui]\nsnap = \"x\"\nchat_width = \"x\"", "invalid type: string \"x\", expected f32",
          "ui.chat_width"),

    // plain values
    ok("[ui]\nsnap = false\nchat_panel = false\nchat_people = false\nlyrics_panel = true\n"
       "lyrics_look_open = true\nminimize_to_tray = false",
       [](auto& u) {
           // Each value is the opposite of its default, so a key that the reader skipped would
           // show up as a difference. A test value equal to the default would prove nothing.
           u.snap = false;
           u.chat_panel = false;
           u.chat_people = false;
           u.lyrics_panel = true;
           u.lyrics_look_open = true;
           u.minimize_to_tray = false;
       }),
    fails("[ui]\nsnap = \"yes\"", "invalid type: string \"yes\", expected a boolean", "ui.snap"),
    fails("[ui]\nminimize_to_tray = 1", "invalid type: integer `1`, expected a boolean",
          "ui.minimize_to_tray"),
    ok("[ui]\nzoom_secs = 8", [](auto& u) { u.zoom_secs = 8.0; }),
    ok("[ui]\nzoom_secs = 0.1", [](auto& u) { u.zoom_secs = 0.1; }),  // f64: no narrowing
    fails("[ui]\nzoom_secs = \"8\"", "invalid type: string \"8\", expected f64", "ui.zoom_secs"),
    ok("[ui]\nchat_width = 300", [](auto& u) { u.chat_width = 300.0f; }),
    ok("[ui]\nlyrics_width = 0.1\nrack_width = 1\ndevices_width = -5.5",
       [](auto& u) {
           // Written as a float literal because the field is single precision: the text 0.1 must
           // be narrowed to 0.1f, unlike `zoom_secs` above, which stays a double. The row also
           // shows that a whole number is accepted for a float and that a negative width passes
           // the read.
           u.lyrics_width = 0.1f;
           u.rack_width = 1.0f;
           u.devices_width = -5.5f;
       }),
    fails("[ui]\ndevices_width = true", "invalid type: boolean `true`, expected f32",
          "ui.devices_width"),
    ok("[ui]\njump_beats = 4294967295", [](auto& u) { u.jump_beats = 4294967295u; }),
    ok("[ui]\njump_beats = 0", [](auto& u) { u.jump_beats = 0; }),
    fails("[ui]\njump_beats = 8.0", "invalid type: floating point `8.0`, expected u32",
          "ui.jump_beats"),
    fails("[ui]\njump_beats = 4.0", "invalid type: floating point `4.0`, expected u32",
          "ui.jump_beats"),
    fails("[ui]\njump_beats = -1", "invalid value: integer `-1`, expected u32", "ui.jump_beats"),
    fails("[ui]\njump_beats = 4294967296", "invalid value: integer `4294967296`, expected u32",
          "ui.jump_beats"),
    ok("[ui]\ntheme = \"\"\nlanguage = \"xx-YY\"", [](auto& u) {
        // An empty text is a value of its own and must not fall back to the default theme name.
        // The language is taken as any text too, with no list of known codes checked during the
        // read.
        u.theme = "";
        u.language = "xx-YY";
    }),
    fails("[ui]\ntheme = 5", "invalid type: integer `5`, expected a string", "ui.theme"),
    fails("[ui]\nlanguage = []", "invalid type: sequence, expected a string", "ui.language"),
    // a date-time where a string is expected: its text in the user's file only
    ok("[ui]\nlanguage = 1979-05-27", [](auto& u) { u.language = "1979-05-27"; }, On::Value),
    fails("[ui]\nlanguage = 1979-05-27", "invalid type: map, expected a string", "ui.language",
          On::Document),

    // key notation
    ok("[ui]\nkey_notation = \"musical\"", [](auto& u) { u.key_notation = ks::KeyNotation::Musical; }),
    ok("[ui]\nkey_notation = { openkey = {} }",
       [](auto& u) { u.key_notation = ks::KeyNotation::OpenKey; }),
    ok("[ui]\nkey_notation = { musical = [] }",
       [](auto& u) { u.key_notation = ks::KeyNotation::Musical; }),
    fails("[ui]\nkey_notation = \"Camelot\"",
          "unknown variant `Camelot`, expected one of `camelot`, `openkey`, `musical`",
          "ui.key_notation"),
    fails("[ui]\nkey_notation = {}", "wanted exactly 1 element, found 0 elements", "ui.key_notation"),
    fails("[ui]\nkey_notation = { openkey = {}, musical = {} }",
          "wanted exactly 1 element, more than 1 element", "ui.key_notation"),
    fails("[ui]\nkey_notation = { openkey = 1 }", "expected table, found integer",
          "ui.key_notation"),
    fails("[ui]\nkey_notation = { openkey = [1] }", "expected empty array", "ui.key_notation"),
    fails("[ui]\nkey_notation = { openkey = { a = 1 } }", "expected empty table",
          "ui.key_notation"),
    fails("[ui]\nkey_notation = 1", "invalid type: unit variant, expected string only",
          "ui.key_notation", On::Value),
    fails("[ui]\nkey_notation = 1", "wanted string or table", "ui.key_notation", On::Document),

    // columns: unknown names are dropped, order and repeats kept
    ok("[ui]\ncolumns = [\"artist\", \"Artist\", \"bpm\", \"nope\", \"bpm\"]",
       [](auto& u) { u.columns = {C::Artist, C::Bpm, C::Bpm}; }),
    ok("[ui]\ncolumns = [\"bpm\", \"title\", \"artist\", \"bpm\"]",
       [](auto& u) { u.columns = {C::Bpm, C::Artist, C::Bpm}; }),
    ok("[ui]\ncolumns = [\"key\", \"bpm\", \"format\", \"album_artist\", \"track_no\"]",
       [](auto& u) { u.columns = {C::Key, C::Bpm, C::Format, C::AlbumArtist, C::TrackNo}; }),
    ok("[ui]\ncolumns = []", [](auto& u) { u.columns.clear(); }),
    ok("[ui]\ncolumns = [\"title\"]", [](auto& u) { u.columns.clear(); }),
    ok("[ui]\ncolumns = [\"\", \" artist\"]", [](auto& u) { u.columns.clear(); }),
    fails("[ui]\ncolumns = \"artist\"", "invalid type: string \"artist\", expected a sequence",
          "ui.columns"),
    fails("[ui]\ncolumns = [1]", "invalid type: integer `1`, expected a string", "ui.columns"),
    fails("[ui]\ncolumns = [\"artist\", 3]", "invalid type: integer `3`, expected a string",
          "ui.columns"),
    fails("[ui]\ncolumns = [\"nope\", [\"artist\"]]",
          "invalid type: sequence, expected a string", "ui.columns"),
    fails("[ui]\ncolumns = {}", "invalid type: map, expected a sequence", "ui.columns"),
    ok("[ui]\ncolumns = [\"artist\", 1979-05-27]", [](auto& u) { u.columns = {C::Artist}; },
       On::Value),
    fails("[ui]\ncolumns = [\"artist\", 1979-05-27]", "invalid type: map, expected a string",
          "ui.columns", On::Document),

    // column widths: strict names, kept in column order
    ok("[ui]\ncolumn_widths = { bpm = 60, artist = 210.5 }",
       [](auto& u) { u.column_widths = {{C::Artist, 210.5f}, {C::Bpm, 60.0f}}; }),
    ok("[ui.column_widths]\nformat = 1\nalbum_artist = 2.25\nkey = 0",
       [](auto& u) { u.column_widths = {{C::AlbumArtist, 2.25f}, {C::Key, 0.0f}, {C::Format, 1.0f}}; }),
    ok("[ui]\ncolumn_widths = {}", [](auto&) {}),
    fails("[ui]\ncolumn_widths = { tempo = 1 }",
          "unknown variant `tempo`, expected one of `artist`, `album_artist`, `album`, `genre`, "
          "`year`, `track_no`, `composer`, `remixer`, `label`, `grouping`, `comment`, `rating`, "
          "`intensity`, `bpm`, `key`, `time`, `bitrate`, `format`",
          "ui.column_widths.tempo"),
    fails("[ui.column_widths]\nartist = 100\nTitle = 50",
          "unknown variant `Title`, expected one of `artist`, `album_artist`, `album`, `genre`, "
          "`year`, `track_no`, `composer`, `remixer`, `label`, `grouping`, `comment`, `rating`, "
          "`intensity`, `bpm`, `key`, `time`, `bitrate`, `format`",
          "ui.column_widths.Title"),
    fails("[ui]\ncolumn_widths = []", "invalid type: sequence, expected a map", "ui.column_widths"),
    fails("[ui]\ncolumn_widths = [{ bpm = 1 }]", "invalid type: sequence, expected a map",
          "ui.column_widths"),
    fails("[ui]\ncolumn_widths = 5", "invalid type: integer `5`, expected a map",
          "ui.column_widths"),
    fails("[ui]\ncolumn_widths = { bpm = true }", "invalid type: boolean `true`, expected f32",
          "ui.column_widths.bpm"),
    fails("[ui]\ncolumn_widths = { bpm = \"60\" }", "invalid type: string \"60\", expected f32",
          "ui.column_widths.bpm"),

    // blocks
    ok("[ui.blocks]\nfilter = false", [](auto& u) { u.blocks.filter = false; }),
    ok("[ui]\nblocks = {}", [](auto&) {}),
    ok("[ui]\nblocks = [false, true, false]", [](auto& u) {
        // The array gives waveform, loops and filter in that order. Its second item is true, which
        // is already the default for loops, so only the first and third need setting. The two
        // blocks without an item stay on.
        u.blocks.waveform = false;
        u.blocks.filter = false;
    }),
    ok("[ui]\nblocks = { playlist = false, tempo = 3 }", [](auto& u) { u.blocks.playlist = false; }),
    fails("[ui]\nblocks = 3", "invalid type: integer `3`, expected struct Blocks", "ui.blocks"),
    fails("[ui]\nblocks = { loops = 1 }", "invalid type: integer `1`, expected a boolean",
          "ui.blocks.loops"),
    fails("[ui]\nblocks = [true, true, true, true, false, true]",
          "invalid length 6, expected fewer elements in array", "ui.blocks", On::Value),
    ok("[ui]\nblocks = [true, true, true, true, false, true]",
       [](auto& u) { u.blocks.playlist = false; }, On::Document),

    // panel key and dock sides
    ok("[ui]\nmain_view = \"drum\"", [](auto& u) { u.main_view = ks::PanelKey::Drum; }),
    ok("[ui]\nmain_view = \"seq\"", [](auto& u) { u.main_view = ks::PanelKey::Seq; }),
    ok("[ui]\nmain_view = { devices = {} }", [](auto& u) { u.main_view = ks::PanelKey::Devices; }),
    fails("[ui]\nmain_view = \"side\"",
          "unknown variant `side`, expected one of `playlist`, `rack`, `devices`, `drum`, "
          "`looper`, `bass`, `synth`, `seq`",
          "ui.main_view"),
    ok("[ui]\nrack_dock = \"side\"\ndevices_dock = \"side\"", [](auto& u) {
        // Both docks change in this row and only the devices dock in the next. The second row is
        // the one that would catch a reader that mixed the two keys up, since here a swap would go
        // unseen.
        u.rack_dock = ks::DockSide::Side;
        u.devices_dock = ks::DockSide::Side;
    }),
    ok("[ui]\ndevices_dock = \"side\"", [](auto& u) { u.devices_dock = ks::DockSide::Side; }),
    fails("[ui]\nrack_dock = \"Side\"", "unknown variant `Side`, expected `main` or `side`",
          "ui.rack_dock"),
    fails("[ui]\nrack_dock = \"left\"", "unknown variant `left`, expected `main` or `side`",
          "ui.rack_dock"),
    fails("[ui]\nrack_dock = \"rack\"", "unknown variant `rack`, expected `main` or `side`",
          "ui.rack_dock"),
    fails("[ui]\ndevices_dock = true", "invalid type: unit variant, expected string only",
          "ui.devices_dock", On::Value),
    fails("[ui]\ndevices_dock = true", "wanted string or table", "ui.devices_dock", On::Document),

    // lyrics look
    ok("[ui.lyrics_look]", [](auto&) {}),
    ok("[ui]\nlyrics_look = { zoom = 2 }", [](auto& u) { u.lyrics_look.zoom = 2.0f; }),
    ok("[ui.lyrics_look]\nalign = \"center\"\nfont = { mono = {} }\ncolor = \"pink\"\n"
       "context = 255\noffset_ms = -250\nuppercase = true\nkaraoke = false\ndim_past = false\n"
       "follow = false\nanchor = 0.25\nemphasis = 2\nspacing = -4",
       [](auto& u) {
           // Together with the `zoom` row above, this one covers the whole lyrics record: the
           // other twelve fields are all given values that differ from their defaults. A new field
           // should be added to the text and to this list.
           auto& l = u.lyrics_look;
           l.align = ks::LyricsAlign::Center;
           l.font = ks::LyricsFont::Mono;
           l.color = ks::LyricsColor::Pink;
           // The largest value an unsigned byte can hold. The rows below go past both ends, with
           // 300 and -1, and must fail with an error instead of wrapping round, which would turn
           // 300 into 44.
           l.context = 255;
           l.offset_ms = -250;
           l.uppercase = true;
           l.karaoke = false;
           l.dim_past = false;
           l.follow = false;
           l.anchor = 0.25f;
           l.emphasis = 2.0f;
           // A negative spacing is a real setting. The read keeps it, and so does the mending step
           // tested later, so a lower limit of zero would break both tests.
           l.spacing = -4.0f;
       }),
    ok("[ui.lyrics_look]\noffset_ms = -2147483648", [](auto& u) { u.lyrics_look.offset_ms = INT32_MIN; }),
    ok("[ui]\nlyrics_look = [1.5, 1.2, 3]", [](auto& u) {
        // By position the record starts with zoom, emphasis and spacing. The third item is written
        // as the integer 3 and still has to arrive as a float.
        u.lyrics_look.zoom = 1.5f;
        u.lyrics_look.emphasis = 1.2f;
        u.lyrics_look.spacing = 3.0f;
    }),
    ok("[ui.lyrics_look]\nshadow = \"x\"", [](auto&) {}),
    fails("[ui.lyrics_look]\ncontext = 300", "invalid value: integer `300`, expected u8",
          "ui.lyrics_look.context"),
    fails("[ui.lyrics_look]\ncontext = -1", "invalid value: integer `-1`, expected u8",
          "ui.lyrics_look.context"),
    fails("[ui.lyrics_look]\ncontext = 2.0", "invalid type: floating point `2.0`, expected u8",
          "ui.lyrics_look.context"),
    fails("[ui.lyrics_look]\noffset_ms = 3000000000",
          "invalid value: integer `3000000000`, expected i32", "ui.lyrics_look.offset_ms"),
    fails("[ui.lyrics_look]\noffset_ms = 1.5", "invalid type: floating point `1.5`, expected i32",
          "ui.lyrics_look.offset_ms"),
    fails("[ui.lyrics_look]\nalign = \"centre\"",
          "unknown variant `centre`, expected `left` or `center`", "ui.lyrics_look.align"),
    fails("[ui.lyrics_look]\nalign = \"Center\"",
          "unknown variant `Center`, expected `left` or `center`", "ui.lyrics_look.align"),
    fails("[ui.lyrics_look]\nfont = { mono = 1 }", "expected table, found integer",
          "ui.lyrics_look.font"),
    fails("[ui.lyrics_look]\ncolor = \"red\"",
          "unknown variant `red`, expected one of `accent`, `white`, `yellow`, `green`, `cyan`, "
          "`pink`",
          "ui.lyrics_look.color"),
    fails("[ui.lyrics_look]\nzoom = \"big\"", "invalid type: string \"big\", expected f32",
          "ui.lyrics_look.zoom"),
    fails("[ui.lyrics_look]\nkaraoke = 0", "invalid type: integer `0`, expected a boolean",
          "ui.lyrics_look.karaoke"),
    fails("[ui]\nlyrics_look = \"x\"", "invalid type: string \"x\", expected struct LyricsLook",
          "ui.lyrics_look"),
    fails("[ui]\nlyrics_look = [1, 1, 1, \"left\", \"sans\", false, \"accent\", true, true, 0, "
          "true, 0.5, 0, 9]",
          "invalid length 14, expected fewer elements in array", "ui.lyrics_look", On::Value),
    ok("[ui]\nlyrics_look = [1, 1, 1, \"left\", \"sans\", false, \"accent\", true, true, 0, "
       "true, 0.5, 7, 9]",
       [](auto& u) {
           // Thirteen fields get an item and the fourteenth item, 9, is dropped. Only three of
           // them move away from the defaults: emphasis from 1.3 to 1, spacing from 6 to 1 and the
           // offset from 0 to 7. The offset is the last field, so it also proves that the items
           // before it lined up.
           u.lyrics_look.emphasis = 1.0f;
           u.lyrics_look.spacing = 1.0f;
           u.lyrics_look.offset_ms = 7;
       },
       On::Document),

    // grey theme
    ok("[ui.mono]\nstyle = \"bars\"", [](auto& u) { u.mono.style = ks::WaveStyle::Bars; }),
    ok("[ui]\nmono = {}", [](auto&) {}),
    ok("[ui]\nmono = []", [](auto&) {}),
    ok("[ui.mono]\nlight = true", [](auto& u) { u.mono.light = true; }),
    ok("[ui.mono]\ntint = \"#000000\"", [](auto& u) { u.mono.tint = "#000000"; }),
    ok("[ui.mono]\ntint_amount = 1", [](auto& u) { u.mono.tint_amount = 1.0f; }),
    ok("[ui.mono]\ntint_amount = 2.5", [](auto& u) { u.mono.tint_amount = 2.5f; }),
    ok("[ui.mono]\naccent = \"#ff8800\"\nplayhead = \"ff8800\"\nwave = \"orange\"\ntint = \"\"",
       [](auto& u) {
           // The reader takes these as plain texts and doesn't judge them as colours: a missing
           // `#`, a colour word and an empty text all survive as typed. Turning them into colours
           // is left to the palette functions tested at the end.
           u.mono.accent = "#ff8800";
           u.mono.playhead = "ff8800";
           u.mono.wave = "orange";
           u.mono.tint = "";
       }),
    ok("[ui.mono]\nstyle = { bars = {} }", [](auto& u) { u.mono.style = ks::WaveStyle::Bars; }),
    ok("[ui.mono]\ncontrast = 2\nlight = true", [](auto& u) { u.mono.light = true; }),
    fails("[ui.mono]\naccent = 5", "invalid type: integer `5`, expected a string", "ui.mono.accent"),
    fails("[ui.mono]\ntint_amount = \"0.5\"", "invalid type: string \"0.5\", expected f32",
          "ui.mono.tint_amount"),
    fails("[ui.mono]\nstyle = \"Bars\"",
          "unknown variant `Bars`, expected one of `bands`, `rgb`, `solid`, `outline`, `bars`",
          "ui.mono.style"),
    fails("[ui]\nmono = 1", "invalid type: integer `1`, expected struct MonoTheme", "ui.mono"),
    fails("[ui]\nmono = [true, \"#111111\", 0.5, \"#222222\", \"#333333\", \"#444444\", "
          "\"rgb\", 8]",
          "invalid length 8, expected fewer elements in array", "ui.mono", On::Value),
    ok("[ui]\nmono = [true, \"#111111\", 0.5, \"#222222\", \"#333333\", \"#444444\", \"rgb\", 8]",
       [](auto& u) {
           // Aggregate order is the order of the array's items: light, tint, tint amount, accent,
           // playhead, wave, style. Moving a field in the struct would change what such an array
           // means and break this row. The eighth item is dropped here but refused in the row
           // above.
           u.mono = {true, "#111111", 0.5f, "#222222", "#333333", "#444444", ks::WaveStyle::Rgb};
       },
       On::Document),
};

}  // namespace

// Runs the rows on the routes they ask for. A failed ASSERT leaves the whole test, so the rows
// after it are not run until it is mended, whereas a failed EXPECT lets the loop go on.
TEST(UiSectionReader, TableOfCases) {
    for (const Row& row : ROWS) {
        for (Route route : {Route::Value, Route::Document}) {
            // Skips a route that the row doesn't apply to. A row marked Both passes neither
            // condition and so runs twice.
            if ((row.on == On::Value && route != Route::Value) ||
                (row.on == On::Document && route != Route::Document))
                continue;
            // The trace lives until the end of this pass of the loop, so it is attached to the
            // failures of this row alone. Without it a failure would point at the shared checks
            // below and not say which text caused it.
            SCOPED_TRACE(std::string(route_name(route)) + ":\n" + row.toml);
            auto got = read(route, row.toml);
            // Decides by whether a function is stored, not by what it does. Calling an empty
            // std::function would throw, so the failure rows must not reach the call below.
            if (row.want) {
                // Has to be an ASSERT, because the record is dereferenced a few lines on. It also
                // prints the reader's own error, which usually explains the failure at once.
                ASSERT_TRUE(got.has_value()) << got.error().display();
                // The whole settings record is compared, not just its `ui` part. A read that
                // wrongly changed another section while handling `ui` would fail here too.
                ks::Settings expected;
                row.want(expected.ui);
                EXPECT_EQ(*got, expected);
            } else {
                // Guards the two lines after it, which use the error and need the result to hold
                // one.
                ASSERT_FALSE(got.has_value());
                EXPECT_EQ(got.error().message, row.message);
                EXPECT_EQ(got.error().dotted_path(), row.path);
            }
        }
    }
}

// The other tests check message and path; this one checks the place in the text. It calls the
// parser and the document reader itself, since it needs the same text again to print the error
// against it.
TEST(UiSectionReader, ErrorInsideDefaultsTomlNamesItsLine) {
    const std::string text = "[ui]\ntheme = \"x\"\n\n[ui.mono]\nlight = true\nstyle = \"Bars\"\n";
    auto parsed = ks::toml::parse(text);
    ASSERT_TRUE(parsed);
    auto got = ks::deserialize_document(*parsed);
    ASSERT_FALSE(got);
    // The place is optional, so its presence is checked before it is used on the next line.
    ASSERT_TRUE(got.error().where.has_value());
    // Lines are counted from 1, as an editor shows them.
    EXPECT_EQ(got.error().where->line, 6u);
    EXPECT_EQ(got.error().dotted_path(), "ui.mono.style");
    // Looks for the line number inside the printed message rather than comparing it whole, so the
    // rest of the layout can change freely.
    EXPECT_NE(got.error().display_in(text).find("line 6"), std::string::npos)
        << got.error().display_in(text);
}

// The rack's machine views are read by the same record rules.
TEST(MachineViewReader, TableOfCases) {
    // The same idea as the row type at the top, but for a single machine view and filled by plain
    // braces. The order of the members therefore matters to the rows below, with `want` left as
    // `{}` for a failure.
    struct ViewRow {
        const char* toml;  // the value of `v`
        On on;
        std::function<void(ks::MachineView&)> want;
        const char* message = "";
        // Counted from the view itself, because the view is read on its own: a bad place gives
        // `place`, not `v.place`. It is empty when the value as a whole has the wrong type or
        // length.
        const char* path = "";
    };
    // Seven items against six fields show the split between the routes once more: defaults.toml
    // drops the last one, the user's file is refused. A bare date splits them too, being read as
    // an empty record on one route and as a string on the other.
    const ViewRow rows[] = {
        {"{}", On::Both, [](auto&) {}},
        {"[]", On::Both, [](auto&) {}},
        {"{ place = \"side\", width = 500 }", On::Both,
         [](auto& v) {
             v.place = ks::PanelPlace::Side;
             v.width = 500.0f;
         }},
        {"{ width = 20.5 }", On::Both, [](auto& v) { v.width = 20.5f; }},
        {"{ place = { main = {} } }", On::Both, [](auto& v) { v.place = ks::PanelPlace::Main; }},
        {"{ color = 3, folded = true }", On::Both, [](auto& v) { v.folded = true; }},
        {"[false, \"side\"]", On::Both,
         [](auto& v) {
             // The first two positions are `open` and `place`. The width and the three switches
             // have no item and keep their defaults.
             v.open = false;
             v.place = ks::PanelPlace::Side;
         }},
        {"[true, \"main\", 100, true, true, true]", On::Both,
         [](auto& v) {
             // All six positions are filled, but `open` is given its default, true, and so isn't
             // set here. The integer 100 must become a float.
             v.place = ks::PanelPlace::Main;
             v.width = 100.0f;
             v.chain = v.chain_below = v.folded = true;
         }},
        {"[true, \"rack\", 760, false, false, false, 1]", On::Document, [](auto&) {}},
        {"[true, \"rack\", 760, false, false, false, 1]", On::Value, {},
         "invalid length 7, expected fewer elements in array", ""},
        {"1979-05-27", On::Document, [](auto&) {}},
        {"1979-05-27", On::Value, {},
         "invalid type: string \"1979-05-27\", expected struct MachineView", ""},
        {"\"rack\"", On::Both, {}, "invalid type: string \"rack\", expected struct MachineView", ""},
        {"{ place = \"Side\" }", On::Both, {},
         "unknown variant `Side`, expected one of `rack`, `main`, `side`", "place"},
        {"{ place = \"dock\" }", On::Both, {},
         "unknown variant `dock`, expected one of `rack`, `main`, `side`", "place"},
        {"{ place = { main = 1 } }", On::Both, {}, "expected table, found integer", "place"},
        {"{ open = 1 }", On::Both, {}, "invalid type: integer `1`, expected a boolean", "open"},
        {"{ open = \"yes\" }", On::Both, {}, "invalid type: string \"yes\", expected a boolean",
         "open"},
        {"{ width = \"wide\" }", On::Both, {}, "invalid type: string \"wide\", expected f32",
         "width"},
    };
    for (const ViewRow& row : rows) {
        for (Route route : {Route::Value, Route::Document}) {
            if ((row.on == On::Value && route != Route::Value) ||
                (row.on == On::Document && route != Route::Document))
                continue;
            SCOPED_TRACE(std::string(route_name(route)) + ": v = " + row.toml);
            // TOML has no bare top-level values, so the row's value is put under a key of its own,
            // `v`, and taken out again below.
            auto parsed = ks::toml::parse(std::string("v = ") + row.toml);
            ASSERT_TRUE(parsed);
            // Reads the view directly from its value, without any settings around it. The route
            // has to be passed by hand here, as it decides how extra items and dates are treated.
            auto got = ks::deserialize<ks::MachineView>(parsed->table()->at("v"), route);
            if (row.want) {
                ASSERT_TRUE(got.has_value()) << got.error().display();
                // A new default view for each pass; changes made for one row must not carry over
                // to the next.
                ks::MachineView expected;
                row.want(expected);
                EXPECT_EQ(*got, expected);
            } else {
                ASSERT_FALSE(got.has_value());
                EXPECT_EQ(got.error().message, row.message);
                EXPECT_EQ(got.error().dotted_path(), row.path);
            }
        }
    }
}

// What the loader does after reading: the values it mends, the values it keeps.
TEST(UiSectionReader, SanitisingAfterTheRead) {
    // Has no place for an error, since each of these texts must be readable. `want` describes the
    // record after mending, not the one the reader returned.
    struct SanRow {
        const char* toml;
        std::function<void(ks::UiSettings&)> want;
    };
    // Serves as an input for the rack widths at the end. It could not be an expected value,
    // because NaN is unequal even to itself and the comparison would fail.
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    // Two kinds of mending show here. A finite number out of range moves to the nearest limit: a
    // zoom of 10 becomes 3 and 0.2 becomes 0.6. A number that isn't finite goes back to the
    // default, so a NaN zoom needs no change in `want`. A `zoom_secs` of 0 also returns to its
    // default instead of a limit.
    const SanRow rows[] = {
        {"[ui.lyrics_look]\nzoom = 10", [](auto& u) { u.lyrics_look.zoom = 3.0f; }},
        {"[ui.lyrics_look]\nzoom = 0.2", [](auto& u) { u.lyrics_look.zoom = 0.6f; }},
        {"[ui.lyrics_look]\nzoom = nan", [](auto&) {}},
        {"[ui.lyrics_look]\nemphasis = 0.5", [](auto& u) { u.lyrics_look.emphasis = 1.0f; }},
        {"[ui.lyrics_look]\nanchor = 1.5", [](auto& u) { u.lyrics_look.anchor = 1.0f; }},
        {"[ui.lyrics_look]\nspacing = -4", [](auto& u) { u.lyrics_look.spacing = -4.0f; }},
        {"[ui.lyrics_look]\nspacing = inf", [](auto&) {}},
        {"[ui.lyrics_look]\ncontext = 200\noffset_ms = -99999",
         [](auto& u) {
             // Neither value is touched, however large, so mending must not bring in limits for
             // these two fields without this row being changed.
             u.lyrics_look.context = 200;
             u.lyrics_look.offset_ms = -99999;
         }},
        {"[ui.mono]\ntint_amount = 2.5", [](auto& u) { u.mono.tint_amount = 1.0f; }},
        {"[ui.mono]\ntint_amount = -0.3", [](auto&) {}},
        {"[ui.mono]\ntint_amount = -nan", [](auto&) {}},
        {"[ui]\nzoom_secs = 0", [](auto&) {}},
        {"[ui]\nzoom_secs = -inf", [](auto&) {}},
        {"[ui]\nzoom_secs = 0.5", [](auto& u) { u.zoom_secs = 0.5; }},
        {"[ui]\nchat_width = 10\nlyrics_width = 9000\nrack_width = nan\ndevices_width = 41",
         [](auto& u) {
             // 10 rises to the lower limit of 40, 9000 falls to the upper limit of 8000, and 41 is
             // inside and stays. `rack_width` is NaN in the text and isn't set here because it
             // must return to its default.
             u.chat_width = 40.0f;
             u.lyrics_width = 8000.0f;
             u.devices_width = 41.0f;
         }},
        {"[ui.column_widths]\nartist = 0\nbpm = -1\nkey = nan\ntime = inf\nformat = 0.5\n",
         [](auto& u) { u.column_widths = {{C::Format, 0.5f}}; }},
        {"[ui]\ncolumns = []", [](auto& u) { u.columns.clear(); }},  // kept empty
    };
    for (const SanRow& row : rows) {
        SCOPED_TRACE(row.toml);
        auto got = read(Route::Value, row.toml);
        ASSERT_TRUE(got) << got.error().display();
        // Changes the record in place, so it must come after the check that there is one. The read
        // alone leaves such values as they are: the first table expects a tint amount of 2.5 to
        // survive, while here it ends at 1.
        ks::sanitize(*got);
        ks::UiSettings expected;
        row.want(expected);
        EXPECT_EQ(got->ui, expected);
    }
    // the rack's views: width 40 to 8000, not finite 760
    for (const auto& [in, out] : {std::pair{20.5f, 40.0f}, std::pair{12000.0f, 8000.0f},
                                  std::pair{NaN, 760.0f}, std::pair{500.0f, 500.0f}}) {
        // Starts from fresh settings for each pair, so the width being tested is the only one that
        // differs from the defaults.
        ks::Settings s;
        s.rack.seq_view.width = in;
        ks::sanitize(s);
        // Prints the input width on failure, since the loop has no trace and the expected value
        // alone wouldn't tell which pair it was.
        EXPECT_EQ(s.rack.seq_view.width, out) << in;
    }
}

// The palette's reading of the grey theme's colour texts, which the settings
// keep as written.
TEST(MonoThemeColours, TextsAndTheirColours) {
    using Rgb = ks::RgbColour;
    // An empty `colour` means that the text can't be read as a colour, which is different from
    // black: `#000000` must give a colour whose parts are all zero.
    struct ColourRow {
        const char* text;
        std::optional<Rgb> colour;
    };
    const Rgb orange{0xFF, 0x88, 0x00};
    // The rows fix the accepted form: blanks around the text are ignored, leading `#` signs are
    // optional and may be doubled, and then come exactly six hex digits in either case. Five or
    // seven digits fail, as does a blank between the `#` and the digits or among them. The
    // no-break spaces are two bytes each in UTF-8, so a trim that knows ASCII blanks alone would
    // not pass.
    const ColourRow rows[] = {
        {"#ff8800", orange},
        {"ff8800", orange},
        {"#FF8800", orange},
        {"  #Ff8800\t\n", orange},
        {"##ff8800", orange},
        {"\xc2\xa0#ff8800\xc2\xa0", orange},  // no-break spaces around it
        {"#000000", Rgb{0, 0, 0}},
        {"orange", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"#ff880", std::nullopt},
        {"#ff88001", std::nullopt},
        {"# ff8800", std::nullopt},
        {"ff 8800", std::nullopt},
        {"#gg8800", std::nullopt},
        {"0xff8800", std::nullopt},
        {"ff8800#", std::nullopt},
    };
    // Uses EXPECT, so one bad spelling doesn't hide the others. The quotes in the message make
    // blanks at the ends of the text visible.
    for (const ColourRow& row : rows)
        EXPECT_EQ(ks::parse_colour_text(row.text), row.colour) << '"' << row.text << '"';

    // One theme is used for all the checks that follow, and it is changed step by step. Their
    // order matters: each expectation relies on the texts set up to that point.
    ks::MonoTheme m;
    EXPECT_EQ(m.tint_colour(), (Rgb{0x7F, 0x8F, 0xA6}));
    EXPECT_EQ(m.accent_colour(), (Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(m.playhead_colour(), (Rgb{0xFF, 0x4D, 0x4D}));
    EXPECT_EQ(m.wave_colour(), (Rgb{0xE6, 0xE6, 0xE6}));
    m.accent = "#ff8800";
    EXPECT_EQ(m.accent_colour(), orange);
    m.accent = "ff8800";
    EXPECT_EQ(m.accent_colour(), orange);
    m.accent = "orange";  // kept as written; the palette uses the default white
    EXPECT_EQ(m.accent_colour(), (Rgb{0xFF, 0xFF, 0xFF}));
    // An empty text falls back to the same grey that an untouched theme gives, so clearing the
    // field never leaves the wave without a colour.
    m.wave = "";
    EXPECT_EQ(m.wave_colour(), (Rgb{0xE6, 0xE6, 0xE6}));
    // A readable text that differs from the default, to prove that the playhead looks at its own
    // field and doesn't simply return its fallback.
    m.playhead = "#00ff00";
    EXPECT_EQ(m.playhead_colour(), (Rgb{0, 0xFF, 0}));
    // Each field has its own fallback: the unreadable tint gives the default tint again, not the
    // white that the unreadable accent gave above.
    m.tint = "nope";
    EXPECT_EQ(m.tint_colour(), (Rgb{0x7F, 0x8F, 0xA6}));
}
