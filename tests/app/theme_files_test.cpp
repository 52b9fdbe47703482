// Theme files: the written text, reading it back, damaged files, the file
// name rule, saving without replacing another theme's file, deleting, and
// the theme list.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/theme/theme_file.hpp"
#include "common/file_size_limit.hpp"
#include "common/memory_limit.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "core/settings/records/ui_settings.hpp"

namespace theme = kestruneplayer::ui::theme;
namespace fs = std::filesystem;
using theme::Theme;

namespace {

// The exact text the writer gives for Midnight, 18 lines with the empty one counted. Key order,
// upper-case hex digits and quoting are all part of the comparison, so a change to the written
// format has to be made here too. Most other tests cut their input out of it through
// palette_lines().
const char* const MIDNIGHT_TEXT =
    "name = \"Midnight\"\n"
    "\n"
    "[palette]\n"
    "dark = true\n"
    "bg = \"#111111\"\n"
    "panel = \"#1A1A1A\"\n"
    "panel_hi = \"#242424\"\n"
    "line = \"#2E2E2E\"\n"
    "text = \"#E8E8E8\"\n"
    "text_dim = \"#909090\"\n"
    "accent = \"#F5A524\"\n"
    "playhead = \"#3FD0E0\"\n"
    "danger = \"#E5484D\"\n"
    "ok = \"#3CC86E\"\n"
    "wave_low = \"#E84E3A\"\n"
    "wave_mid = \"#4CC76A\"\n"
    "wave_high = \"#55A4FF\"\n"
    "wave_style = \"bands\"\n";

// The palette keys in a file of Midnight's colours, to be edited per case.
std::string palette_lines() {
    // Cuts from the table header to the end, leaving out the name and the empty line. A case puts
    // its own name line in front, or uses the result alone to get a file without a name. A key
    // appended after it falls into [palette], since that table is the last one open.
    std::string text = MIDNIGHT_TEXT;
    return text.substr(text.find("[palette]"));
}

// Runs both stages, TOML syntax and then the theme's fields, and folds a syntax error into
// ThemeReadError with its message alone. Cases can so expect either kind of failure in the same
// way; the nesting limit, for one, is reported by the first stage or the second without the test
// having to know which.
std::expected<Theme, theme::ThemeReadError> parse_text(const std::string& text) {
    auto doc = ks_core::settings::toml::parse(text);
    if (!doc) return std::unexpected(theme::ThemeReadError{doc.error().message, {}, {}});
    return theme::parse_theme_file(*doc);
}

// A theme as an editor would hold it before its first save: not built in and with an empty source.
// Without a source, a save has only the name to go by when it decides whether an existing file may
// be replaced.
Theme file_theme(std::string name, const theme::Palette& p = theme::midnight()) {
    return Theme{std::move(name), p, false, {}};
}

std::string repeated(std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// Swaps one whole key line for another. The search starts with a newline and ends with " = ", so
// "text" does not match "text_dim" and "panel" does not match "panel_hi". The key must be present
// and must not stand on the first line, which has no newline before it; the result of find is not
// checked.
std::string replace_line(std::string text, const std::string& key, const std::string& line) {
    const auto at = text.find("\n" + key + " = ");
    const auto end = text.find('\n', at + 1);
    // Starts after the newline found and stops before the next one, so the number of lines stays
    // the same. The line number checked in the damaged files test depends on this.
    return text.replace(at + 1, end - at - 1, line);
}

std::string remove_line(std::string text, const std::string& key) {
    const auto at = text.find("\n" + key + " = ");
    const auto end = text.find('\n', at + 1);
    // One character more than replace_line takes: the key's own newline goes too, so no empty line
    // is left. With the newlines at 10 and 20, the ten characters 11 to 20 are erased.
    return text.erase(at + 1, end - at);
}

}  // namespace

TEST(ThemeFile, WrittenTextOfMidnight) {
    EXPECT_EQ(theme::theme_file_text(file_theme("Midnight")), MIDNIGHT_TEXT);
}

TEST(ThemeFile, EveryBuiltInThemeReadsBackAndWritesTheSameText) {
    for (const auto& t : theme::BUILT_IN_THEMES) {
        // Marked as built in on purpose: the flag is not written to the text, so the theme read
        // back below must have it false.
        const Theme written{std::string(t.name), t.palette, true, {}};
        const std::string text = theme::theme_file_text(written);
        const auto read = parse_text(text);
        ASSERT_TRUE(read) << t.name << ": " << read.error().display();
        EXPECT_EQ(read->name, t.name);
        EXPECT_EQ(read->palette, t.palette);
        EXPECT_FALSE(read->built_in);
        // Writing what was read catches a value that changes on the way but still compares equal,
        // and shows that repeated saves do not alter a file.
        EXPECT_EQ(theme::theme_file_text(*read), text);
        // Sixteen key lines, an empty line and the table header.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 18) << t.name;
    }
}

TEST(ThemeFile, NamesThatNeedQuotingReadBackUnchanged) {
    // Each name holds something a quoted TOML string must escape or carry through: quotes, a
    // backslash, a line break, a tab, letters beyond ASCII. The empty name is valid here too; it
    // must read back as empty, not as missing.
    for (const std::string name : {"Late/Night: blue", "say \"hi\"", "back\\slash", "two\nlines",
                                   "tab\there", "日本の夜", ""}) {
        const std::string text = theme::theme_file_text(file_theme(name));
        const auto read = parse_text(text);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(read->name, name);
        EXPECT_EQ(theme::theme_file_text(*read), text);
    }
    // 26 is the length of the whole first line: 7 for "name = ", 16 for the name, 2 quotes and the
    // newline. The slash and colon stay in the stored name; they are replaced only in the file
    // name.
    EXPECT_EQ(theme::theme_file_text(file_theme("Late/Night: blue")).substr(0, 26),
              "name = \"Late/Night: blue\"\n");
}

TEST(ThemeFile, FileNames) {
    // Letters and numbers of any script, spaces inside the name and dashes stay; other characters
    // become one underscore each, counted by character and not by byte, so the four-byte emoji
    // gives a single one. Dots and slashes are replaced as well, which turns "../up" into "___up"
    // and keeps the file inside the themes folder. Spaces at the ends are dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"Late Night / 2", "Late Night _ 2.toml"},
        {"Late/Night: blue", "Late_Night_ blue.toml"},
        {"a/b", "a_b.toml"},
        {"  spaced  ", "spaced.toml"},
        {"-dash-", "-dash-.toml"},
        {"日本の夜", "日本の夜.toml"},
        {"Ünïcode ½ Ⅻ ٣", "Ünïcode ½ Ⅻ ٣.toml"},  // letters and numbers of any script
        {"tab\tand\u00A0nbsp", "tab_and_nbsp.toml"},
        {"../up", "___up.toml"},
        {"dot.name", "dot_name.toml"},
        {"emoji \U0001F3B5", "emoji _.toml"},
        {"", ".toml"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(theme::theme_file_name(name), file) << name;
}

TEST(ThemeFile, WhatTheReaderAccepts) {
    const std::string base = "name = \"T\"\n" + palette_lines();
    // Only the background and the wave style differ between cases, so these two stand for the
    // whole palette in the checks.
    struct Case {
        const char* what;
        std::string text;
        theme::Colour bg;
        theme::WaveStyle style;
    };
    const theme::Colour midnight_bg = theme::Colour::hex(0x111111);
    using WS = theme::WaveStyle;
    // In the case with other keys, "extra" stands at the top level, "odd" falls inside [palette]
    // because it follows that table's lines, and [more] is a table of its own: unknown keys are
    // passed over in all three places. A missing wave style means bands.
    const Case cases[] = {
        {"as written", base, midnight_bg, WS::Bands},
        {"no wave style", remove_line(base, "wave_style"), midnight_bg, WS::Bands},
        {"colour with spaces and two number signs",
         replace_line(base, "bg", "bg = \"  ##a1B2c3 \""), theme::Colour::hex(0xA1B2C3), WS::Bands},
        {"colour without a number sign", replace_line(base, "bg", "bg = \"A1B2C3\""),
         theme::Colour::hex(0xA1B2C3), WS::Bands},
        {"other keys of any type", "extra = 5\n" + base + "odd = { a = 1 }\n[more]\nx = [1, 2]\n",
         midnight_bg, WS::Bands},
        {"style as a one-entry table",
         replace_line(base, "wave_style", "wave_style = { outline = {} }"), midnight_bg,
         WS::Outline},
        {"style as a one-entry table holding an array",
         replace_line(base, "wave_style", "wave_style = { bars = [] }"), midnight_bg, WS::Bars},
        {"inline palette table",
         "name = \"T\"\npalette = { dark = false, bg = \"#000001\", panel = \"#000000\", panel_hi "
         "= "
         "\"#000000\", line = \"#000000\", text = \"#000000\", text_dim = \"#000000\", accent = "
         "\"#000000\", playhead = \"#000000\", danger = \"#000000\", ok = \"#000000\", wave_low = "
         "\"#000000\", wave_mid = \"#000000\", wave_high = \"#000000\", wave_style = \"rgb\" }\n",
         theme::Colour::hex(0x000001), WS::Rgb},
        {"dotted keys",
         "name = \"T\"\npalette.dark = true\n" +
             [&] {
                 // Thirteen colour keys, which with "dark" make fourteen. The wave style is left
                 // out, so this case also relies on the default.
                 std::string s;
                 for (const char* k :
                      {"bg", "panel", "panel_hi", "line", "text", "text_dim", "accent", "playhead",
                       "danger", "ok", "wave_low", "wave_mid", "wave_high"})
                     s += std::string("palette.") + k + " = \"#111111\"\n";
                 return s;
             }(),
         midnight_bg, WS::Bands},
        {"array form without style",
         "name = \"T\"\npalette = [true, \"#111111\", \"#1\", \"#2\", \"#3\", \"#4\", \"#5\", "
         "\"#6\", \"#7\", \"#8\", \"#9\", \"#A\", \"#B\", \"#C\"]\n",
         midnight_bg, WS::Bands},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        // The case is picked by the start of its description, so the wording of "array form
        // without style" matters: under another name its short placeholders would reach the reader
        // and be refused as colours.
        if (std::string(c.what).starts_with("array")) {
            // Six-digit colours for the placeholders.
            for (const char* d : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C"}) {
                // Both quotes belong to the pattern, so "#1" is not found inside "#111111", the
                // background that stands earlier in the array. The placeholder "#1" becomes
                // "#000001" and "#A" becomes "#00000A".
                const std::string from = std::string("\"#") + d + "\"";
                text.replace(text.find(from), from.size(), std::string("\"#00000") + d + "\"");
            }
        }
        const auto read = parse_text(text);
        ASSERT_TRUE(read) << c.what << ": " << read.error().display();
        EXPECT_EQ(read->name, "T") << c.what;
        EXPECT_EQ(read->palette.bg, c.bg) << c.what;
        EXPECT_EQ(read->palette.wave_style, c.style) << c.what;
        // The file gives six digits and no alpha, so the reader has to fill in full opacity
        // itself.
        EXPECT_EQ(read->palette.bg.a, 255);
    }
}

TEST(ThemeFile, ArrayFormLengths) {
    std::string values = "true";
    // With "dark" in front this makes fourteen values, the shortest array accepted: the fields
    // come in written order and only the fifteenth, the wave style, may be missing.
    for (int i = 0; i < 13; ++i) values += ", \"#123456\"";
    EXPECT_TRUE(parse_text("name = \"T\"\npalette = [" + values + "]\n"));
    // Seventeen values: the fifteenth is the style, and the two after it are ignored whatever
    // their type, as unknown keys are in a table.
    EXPECT_EQ(parse_text("name = \"T\"\npalette = [" + values + ", \"solid\", 7, \"x\"]\n")
                  ->palette.wave_style,
              theme::WaveStyle::Solid);
    // Two values stop at the background. The message names the full count of 15, although 14 are
    // enough.
    const auto short_array = parse_text("name = \"T\"\npalette = [true, \"#123456\"]\n");
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().message,
              "invalid length 2, expected struct Palette with 15 elements");
}

TEST(ThemeFile, DamagedFilesAreRefusedWithTheReadersTexts) {
    const std::string base = "name = \"T\"\n" + palette_lines();
    // The messages are compared whole. A refused colour is quoted as it stands in the file, before
    // trimming, hence the two spaces ahead of #GG0000. The integer 1118481 equals 0x111111,
    // Midnight's own background, and is still refused because a colour must be a string. Style
    // names are case-sensitive, and a style given as a table must have exactly one entry: none and
    // two both fail.
    const std::pair<std::string, std::string> cases[] = {
        {replace_line(base, "bg", "bg = \"#FFFFF\""), "not a colour: #FFFFF"},
        {replace_line(base, "bg", "bg = \"#FFFFFFF\""), "not a colour: #FFFFFFF"},
        {replace_line(base, "text", "text = \" #GG0000\""), "not a colour:  #GG0000"},
        {replace_line(base, "bg", "bg = 1118481"),
         "invalid type: integer `1118481`, expected a string"},
        {remove_line(base, "wave_mid"), "missing field `wave_mid`"},
        {remove_line(base, "dark"), "missing field `dark`"},
        {replace_line(base, "dark", "dark = \"yes\""),
         "invalid type: string \"yes\", expected a boolean"},
        {palette_lines(), "missing field `name`"},
        {"name = \"T\"\n", "missing field `palette`"},
        {"name = 3\n" + palette_lines(), "invalid type: integer `3`, expected a string"},
        {replace_line(base, "wave_style", "wave_style = \"Bands\""),
         "unknown variant `Bands`, expected one of `bands`, `rgb`, `solid`, `outline`, `bars`"},
        {replace_line(base, "wave_style", "wave_style = {}"),
         "invalid value: map, expected enum WaveStyle"},
        {replace_line(base, "wave_style", "wave_style = { bands = {}, rgb = {} }"),
         "invalid value: map, expected enum WaveStyle"},
        {replace_line(base, "wave_style", "wave_style = { stripes = {} }"),
         "unknown variant `stripes`, expected one of `bands`, `rgb`, `solid`, `outline`, `bars`"},
        {replace_line(base, "wave_style", "wave_style = 2"),
         "invalid type: integer `2`, expected enum WaveStyle"},
        {"name = \"T\"\npalette = 5\n", "invalid type: integer `5`, expected struct Palette"},
        // A table header of 10,000 parts (20 KB).
        {base + "[a" + repeated(".a", 9'999) + "]\n", "nested more than 128 levels deep"},
    };
    for (const auto& [text, message] : cases) {
        const auto read = parse_text(text);
        ASSERT_FALSE(read) << message;
        EXPECT_EQ(read.error().message, message);
    }
    // The error says where.
    const auto bad = parse_text(replace_line(base, "ok", "ok = \"green\""));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().dotted_path(), "palette.ok");
    ASSERT_TRUE(bad.error().where);
    EXPECT_EQ(bad.error().where->line, 13u);
}

TEST(ThemeFile, SavingWritesTheTextUnderItsFileName) {
    ks_test::TempDir dir;
    const fs::path folder = dir.path() / "data" / "themes";  // made with its parents
    const Theme t = file_theme("Late/Night: blue", theme::BUILT_IN_THEMES[5].palette);
    const auto file = theme::palette_to_toml(folder, t);
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_EQ(*file, folder / "Late_Night_ blue.toml");
    EXPECT_EQ(ks_test::read_file(*file), theme::theme_file_text(t));
    const auto read = theme::read_theme_file(*file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, t.name);
    EXPECT_EQ(read->palette, t.palette);
    // The path comes from reading the file, not from its text. Saving and deleting use it later to
    // tell which file a theme belongs to.
    EXPECT_EQ(read->source, *file);
    // Nothing else is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // Saving again under the same name replaces the file.
    const Theme changed = file_theme("Late/Night: blue", theme::BUILT_IN_THEMES[6].palette);
    // This theme has no source either. The save may replace the file because the theme stored
    // there has the same name, byte for byte; compare the "a_b" case further down.
    ASSERT_TRUE(theme::palette_to_toml(folder, changed));
    EXPECT_EQ(theme::read_theme_file(*file)->palette, changed.palette);
}

TEST(ThemeFile, ASavedFileIsReadableByAllAndAFailedSaveLeavesTheOldFile) {
    ks_test::TempDir dir;
    const fs::path folder = dir.path();
    // Under this mask a file created with mode 0644 would end up as 0600, so the check below
    // passes only if the save sets the mode itself. The mask belongs to the whole process, so it
    // is put back before the first ASSERT, which could leave the test early.
    const mode_t old_mask = ::umask(077);
    const auto file = theme::palette_to_toml(folder, file_theme("Dusk"));
    ::umask(old_mask);
    ASSERT_TRUE(file);
    struct stat st {};
    ASSERT_EQ(::stat(file->c_str(), &st), 0);
    // 07777 drops the file type bits from st_mode and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // The disk fills up part-way through the next save.
    const std::string before = ks_test::read_file(*file);
    {
        // Sixteen bytes are fewer than any theme's text, so the write begins and then fails. The
        // limit lives only in this block, so the checks after it run without it.
        ks_test::FileSizeLimit limit(16);
        const auto failed =
            theme::palette_to_toml(folder, file_theme("Dusk", theme::BUILT_IN_THEMES[4].palette));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, theme::ThemeFileError::Kind::Io);
    }
    EXPECT_EQ(ks_test::read_file(*file), before);
    // One entry means that the half-written file was cleared away as well, not only that the old
    // one survived.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(ThemeFile, ASaveNeverReplacesAnotherThemesFile) {
    ks_test::TempDir dir;
    const fs::path folder = dir.path();
    // The slash becomes an underscore, so "a/b" is stored in a_b.toml, the very file that a theme
    // named "a_b" asks for next.
    ASSERT_TRUE(theme::palette_to_toml(folder, file_theme("a/b")));
    const std::string before = ks_test::read_file(folder / "a_b.toml");

    // "a_b" maps to the same file, which holds "a/b".
    const auto taken =
        theme::palette_to_toml(folder, file_theme("a_b", theme::BUILT_IN_THEMES[3].palette));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, theme::ThemeFileError::Kind::NameTaken);
    // The error carries the full path, while its text shows only the file name.
    EXPECT_EQ(taken.error().file, folder / "a_b.toml");
    EXPECT_EQ(taken.error().display(),
              "the file a_b.toml already holds another theme: choose another name");
    EXPECT_EQ(ks_test::read_file(folder / "a_b.toml"), before);

    // A file of someone else's making, damaged or not a theme at all.
    ks_test::write_file(folder / "Mine.toml", "name = \"Mine\"\npalette = 1\n");
    ks_test::write_file(folder / "notes.toml", "just some words");
    for (const char* name : {"Mine", "notes"}) {
        const auto r = theme::palette_to_toml(folder, file_theme(name));
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind, theme::ThemeFileError::Kind::NameTaken);
    }
    EXPECT_EQ(ks_test::read_file(folder / "notes.toml"), "just some words");

    // A theme read from a file saves into that file whatever it holds.
    ks_test::write_file(folder / "Hand made.toml", theme::theme_file_text(file_theme("Hand made")));
    auto own = theme::read_theme_file(folder / "Hand made.toml");
    ASSERT_TRUE(own);
    // Only the palette changes; name and source stay as they were read, so the save goes back to
    // the same file.
    own->palette = theme::BUILT_IN_THEMES[9].palette;
    ASSERT_TRUE(theme::palette_to_toml(folder, *own));
    EXPECT_EQ(theme::read_theme_file(folder / "Hand made.toml")->palette, own->palette);
}

TEST(ThemeFile, SavingIntoAFolderThatCannotBeMadeFails) {
    ks_test::TempDir dir;
    // A plain file stands where a parent folder is needed. That fails for every user, root
    // included, which a folder without write permission would not.
    ks_test::write_file(dir.path() / "file", "x");
    const auto r = theme::palette_to_toml(dir.path() / "file" / "themes", file_theme("T"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, theme::ThemeFileError::Kind::Io);
    EXPECT_FALSE(r.error().display().empty());
}

TEST(ThemeFile, DeletingRemovesTheFileTheThemeCameFrom) {
    ks_test::TempDir dir;
    const fs::path folder = dir.path();
    // "x.toml" holds "Bar"; "Bar.toml", the file "Bar" would be saved
    // under, holds another theme.
    ks_test::write_file(folder / "x.toml", theme::theme_file_text(file_theme("Bar")));
    ks_test::write_file(folder / "Bar.toml", theme::theme_file_text(file_theme("Bar?")));
    const auto bar = theme::read_theme_file(folder / "x.toml");
    ASSERT_TRUE(bar);
    // Goes by the source path of the theme. A path worked out from its name would hit Bar.toml and
    // delete the wrong theme.
    ASSERT_TRUE(theme::delete_theme_file(*bar));
    EXPECT_FALSE(fs::exists(folder / "x.toml"));
    EXPECT_TRUE(fs::exists(folder / "Bar.toml"));

    // The theme still carries its old path after the delete. A file that is no longer there counts
    // as an error, not as a delete that had nothing to do.
    const auto again = theme::delete_theme_file(*bar);  // already gone
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, theme::ThemeFileError::Kind::Io);
    // A built-in theme has an empty source, and the answer is NoFile instead of Io: there was
    // nothing on disk to try.
    const auto builtin = theme::delete_theme_file(Theme{"Midnight", theme::midnight(), true, {}});
    ASSERT_FALSE(builtin);
    EXPECT_EQ(builtin.error().kind, theme::ThemeFileError::Kind::NoFile);
}

TEST(ThemeList, WithoutAFolderTheBuiltInsAndMonoCustom) {
    ks_test::TempDir dir;
    ks_core::settings::MonoTheme mono;
    mono.tint_amount = 0.0f;
    const auto themes = theme::list_themes(dir.path() / "missing", mono);
    // 22 built-in themes and Mono Custom. A folder that does not exist is no error and simply adds
    // nothing.
    ASSERT_EQ(themes.size(), 23u);
    for (std::size_t i = 0; i < 22; ++i) {
        EXPECT_EQ(themes[i].name, theme::BUILT_IN_THEMES[i].name);
        EXPECT_EQ(themes[i].palette, theme::BUILT_IN_THEMES[i].palette);
        EXPECT_TRUE(themes[i].built_in);
    }
    EXPECT_EQ(themes[22].name, "Mono Custom");
    EXPECT_TRUE(themes[22].built_in);
    // The entry is worked out from the settings passed in, so it changes with them, unlike the
    // fixed palettes before it.
    EXPECT_EQ(themes[22].palette, theme::palette_from_mono(mono));
}

TEST(ThemeList, FileThemesAfterMonoCustomSortedWithoutRegardToCase) {
    ks_test::TempDir dir;
    const fs::path folder = dir.path();
    auto put = [&](const std::string& file, const std::string& name) {
        ks_test::write_file(folder / file, theme::theme_file_text(file_theme(name)));
    };
    put("b.toml", "beta");
    put("A1.toml", "Alpha");
    put("a2.toml", "alpha");
    put("m.toml", "Midnight");       // a built-in name: left out
    put("mc.toml", "Mono Custom");   // reserved too
    put("lower.toml", "midnight");   // not the same name
    put("caps.TOML", "Capitals");    // wrong extension
    put(".toml", "Hidden");          // no extension at all
    put("sub/inner.toml", "Inner");  // not in the folder itself
    // Valid TOML, but the colours are missing, so it fails as a theme and is left out without
    // stopping the list.
    ks_test::write_file(folder / "broken.toml", "name = \"Broken\"\n[palette]\ndark = true\n");
    // The byte E9 is é in Latin-1 but is not valid UTF-8 here, and TOML text must be UTF-8. The
    // palette after it is complete, so the name alone rules the file out.
    ks_test::write_file(folder / "latin1.toml",
                        std::string("name = \"caf\xE9\"\n") + palette_lines());

    const auto themes = theme::list_themes(folder, ks_core::settings::MonoTheme{});
    std::vector<std::string> names;
    // File themes start at 23, after the 22 built-in ones and Mono Custom.
    for (std::size_t i = 23; i < themes.size(); ++i) {
        names.push_back(themes[i].name);
        EXPECT_FALSE(themes[i].built_in);
        EXPECT_EQ(themes[i].source.parent_path(), folder);
    }
    // Alpha and alpha compare equal and keep the order the folder lists them in.
    std::vector<std::string> alphas;
    // The order of a directory iterator is unspecified, so the test asks the folder instead of
    // assuming one. It holds because nothing is written to the folder between the listing and this
    // loop.
    for (const auto& e : fs::directory_iterator(folder)) {
        const auto f = e.path().filename();
        if (f == "A1.toml") alphas.push_back("Alpha");
        if (f == "a2.toml") alphas.push_back("alpha");
    }
    // Sorted by theme name, not by file name: "midnight" comes last although its file is
    // lower.toml. It is kept because only the exact spelling "Midnight" is reserved.
    const std::vector<std::string> want{alphas[0], alphas[1], "beta", "midnight"};
    EXPECT_EQ(names, want);

    // Choosing by name takes the first byte-for-byte match.
    EXPECT_EQ(theme::find_theme(themes, "midnight")->source, folder / "lower.toml");
    // The result points into the list itself, so it is valid only as long as the list is alive and
    // unchanged.
    EXPECT_EQ(theme::find_theme(themes, "Midnight"), &themes[0]);
    EXPECT_EQ(theme::find_theme(themes, "Capitals"), nullptr);
}

// A themes folder holding what a theme file never is: a pipe nobody writes
// (opening it for reading used to wait for ever), a link to /dev/zero (read
// without end), a 50 MB file and a folder named like a theme. The list is
// made in a child that may take at most 128 MiB more address space: each of
// them is left out at once and the real theme beside them is listed.
TEST(ThemeList, PipesDevicesAndHugeFilesAreLeftOutInBoundedMemory) {
    ks_test::TempDir dir;
    const fs::path folder = dir.path();
    ks_test::write_file(folder / "good.toml", theme::theme_file_text(file_theme("Good")));
    ASSERT_EQ(::mkfifo((folder / "pipe.toml").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "zero.toml");
    {
        // The text ends in the start of a TOML comment, so the filler added next belongs to that
        // comment. The file stays a valid theme and only its size can rule it out. The block also
        // frees the 50 MB string before the child is started.
        std::string big = "name = \"Big\"\n" + palette_lines() + "# ";
        big.resize(50u << 20, 'x');
        ks_test::write_file(folder / "big.toml", big);
    }
    fs::create_directory(folder / "folder.toml");

    const auto run = ks_test::with_memory_limit(
        128u << 20,
        [&] {
            const auto themes = kestruneplayer::list_theme_files(folder);
            // The child's memory is not shared with the test, so the outcome has to travel back as
            // a status: 0 only if the good theme is the single entry, 1 for anything else.
            return themes.size() == 1 && themes[0].name == "Good" ? 0 : 1;
        },
        std::chrono::seconds(120));
    EXPECT_FALSE(run.timed_out) << "the pipe was waited on";
    EXPECT_EQ(run.status, 0) << "105: out of memory; signal " << run.signal;

    // Each is refused with its reason in the program's words.
    EXPECT_EQ(theme::read_theme_file(folder / "pipe.toml").error().message, "it is not a regular file");
    // The link is judged by what it leads to, a device, and so gets the same reason as the pipe.
    EXPECT_EQ(theme::read_theme_file(folder / "zero.toml").error().message, "it is not a regular file");
    EXPECT_EQ(theme::read_theme_file(folder / "big.toml").error().message, "it is larger than 1 MB");
}
