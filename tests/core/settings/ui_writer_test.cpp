// Writing the `ui` section: the exact text, the round trip through both
// readers, python's tomllib as an outside reader, and files of older or
// newer versions.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "core/settings/away_ui.hpp"
#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/storage.hpp"

namespace ks = ks_core::settings;
namespace fs = std::filesystem;
using ks::Route;
using C = ks::PlaylistColumn;

namespace {

// The `ui` table alone, as the settings writer lays it out.
std::string ui_text(const ks::UiSettings& ui) {
    // A fresh document for each call, so the text holds the one section and nothing from an
    // earlier call. Whether keys at their default value appear depends on the caller, and the
    // tests that compare exact text create a `WritingDefaults` object first.
    ks::TomlDocument doc;
    auto res = ks::write_value<ks::UiSettings>(doc, ks::TomlDocument::ROOT, "ui", ui);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and can't be
    // used in a function that returns a string.
    EXPECT_TRUE(res.has_value());
    return doc.print();
}

// Parses the text and hands the tree to the reader of the chosen route. Callers get an error back
// instead of a record when either step fails.
std::expected<ks::Settings, ks::ReadError> read_text(Route route, const std::string& text) {
    auto parsed = ks::toml::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    // The line above has already marked the test as failed but doesn't stop it. Returning an error
    // here keeps the next line from dereferencing a parse that didn't succeed.
    if (!parsed) return std::unexpected(ks::ReadError{"parse", {}, {}});
    return route == Route::Value ? ks::deserialize_value(*parsed) : ks::deserialize_document(*parsed);
}

// Plain keys come first and the four nested tables after them. TOML needs this order: a plain key
// written after `[ui.mono]` would belong to that table. So `lyrics_look_open` and
// `minimize_to_tray` stand above the tables, although their positions in the record come after the
// first of these. The empty `[ui.column_widths]` header is part of the expected text.
const char* const DEFAULT_UI_TEXT =
    "[ui]\n"
    "key_notation = \"camelot\"\n"
    "snap = true\n"
    "zoom_secs = 12.0\n"
    "theme = \"Midnight\"\n"
    "jump_beats = 4\n"
    "columns = [\n"
    "    \"artist\",\n"
    "    \"album\",\n"
    "    \"genre\",\n"
    "    \"rating\",\n"
    "    \"intensity\",\n"
    "    \"bpm\",\n"
    "    \"key\",\n"
    "    \"time\",\n"
    "]\n"
    "language = \"auto\"\n"
    "chat_panel = true\n"
    "chat_width = 400.0\n"
    "chat_people = true\n"
    "lyrics_panel = false\n"
    "lyrics_width = 340.0\n"
    "rack_dock = \"main\"\n"
    "devices_dock = \"main\"\n"
    "rack_width = 520.0\n"
    "devices_width = 460.0\n"
    "main_view = \"playlist\"\n"
    "lyrics_look_open = false\n"
    "minimize_to_tray = true\n"
    "\n"
    "[ui.column_widths]\n"
    "\n"
    "[ui.blocks]\n"
    "waveform = true\n"
    "loops = true\n"
    "filter = true\n"
    "effects = true\n"
    "playlist = true\n"
    "\n"
    "[ui.lyrics_look]\n"
    "zoom = 1.0\n"
    "emphasis = 1.3\n"
    "spacing = 6.0\n"
    "align = \"left\"\n"
    "font = \"sans\"\n"
    "uppercase = false\n"
    "color = \"accent\"\n"
    "karaoke = true\n"
    "dim_past = true\n"
    "context = 0\n"
    "follow = true\n"
    "anchor = 0.5\n"
    "offset_ms = 0\n"
    "\n"
    "[ui.mono]\n"
    "light = false\n"
    "tint = \"#7F8FA6\"\n"
    "tint_amount = 0.0\n"
    "accent = \"#FFFFFF\"\n"
    "playhead = \"#FF4D4D\"\n"
    "wave = \"#E6E6E6\"\n"
    "style = \"solid\"\n";

// The expected text of the record made by `away_ui`; change the two together. Apart from differing
// from the defaults, it holds cases that are easy to get wrong: quotes that need escaping and a
// non-ASCII letter in the theme, a column listed twice, a negative spacing and an empty wave
// colour.
const char* const AWAY_UI_TEXT =
    "[ui]\n"
    "key_notation = \"openkey\"\n"
    "snap = false\n"
    "zoom_secs = 7.25\n"
    "theme = \"Dusk \\\"2\\\" \xc3\xa9\"\n"
    "jump_beats = 16\n"
    "columns = [\n"
    "    \"key\",\n"
    "    \"bpm\",\n"
    "    \"album_artist\",\n"
    "    \"key\",\n"
    "]\n"
    "language = \"pt-BR\"\n"
    "chat_panel = false\n"
    "chat_width = 300.5\n"
    "chat_people = false\n"
    "lyrics_panel = true\n"
    "lyrics_width = 512.0\n"
    "rack_dock = \"side\"\n"
    "devices_dock = \"side\"\n"
    "rack_width = 640.0\n"
    "devices_width = 333.25\n"
    "main_view = \"seq\"\n"
    "lyrics_look_open = true\n"
    "minimize_to_tray = false\n"
    "\n"
    "[ui.column_widths]\n"
    "artist = 210.5\n"
    "bpm = 60.0\n"
    "format = 88.25\n"
    "\n"
    "[ui.blocks]\n"
    "waveform = false\n"
    "loops = false\n"
    "filter = false\n"
    "effects = false\n"
    "playlist = false\n"
    "\n"
    "[ui.lyrics_look]\n"
    "zoom = 2.5\n"
    "emphasis = 1.75\n"
    "spacing = -4.0\n"
    "align = \"center\"\n"
    "font = \"mono\"\n"
    "uppercase = true\n"
    "color = \"pink\"\n"
    "karaoke = false\n"
    "dim_past = false\n"
    "context = 5\n"
    "follow = false\n"
    "anchor = 0.25\n"
    "offset_ms = -250\n"
    "\n"
    "[ui.mono]\n"
    "light = true\n"
    "tint = \"#102030\"\n"
    "tint_amount = 0.4\n"
    "accent = \"#ff8800\"\n"
    "playhead = \"#00FF00\"\n"
    "wave = \"\"\n"
    "style = \"bars\"\n";

}  // namespace

TEST(UiSectionWriter, GoldenText) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    // Compares byte for byte, so key order, blank lines and the form of numbers, such as `12.0`
    // and not `12`, are all fixed by this test.
    EXPECT_EQ(ui_text(ks::UiSettings{}), DEFAULT_UI_TEXT);
    EXPECT_EQ(ui_text(ks_test::away_ui()), AWAY_UI_TEXT);
}

TEST(UiSectionWriter, AwayRecordDiffersFromTheDefaultInEveryField) {
    // Each of the 23 keys, and each key of the nested records, must be written
    // differently from the default, or a lost field would go unnoticed.
    auto away = ks::toml::parse(AWAY_UI_TEXT);
    // Both constants are parsed, not written anew, so this test says something about the texts
    // themselves. The test above ties them to the writer.
    auto home = ks::toml::parse(DEFAULT_UI_TEXT);
    ASSERT_TRUE(away && home);
    // These are references into the two parsed documents, which must stay alive for the rest of
    // the test.
    const auto& a = *away->table()->at("ui").table();
    const auto& h = *home->table()->at("ui").table();
    // 19 plain keys and 4 nested tables. A new setting has to raise this number and be given a
    // value in the away record.
    ASSERT_EQ(a.size(), 23u);
    for (const auto& [key, value] : h) {
        // The default table of widths is empty, so going through its entries would check nothing.
        // It is compared as a whole instead.
        if (key == "column_widths") {
            EXPECT_NE(a.at(key), value);
            continue;
        }
        if (const auto* inner = value.table()) {
            // Goes one level down and compares key by key. Comparing the nested tables whole would
            // pass as soon as a single key differed and hide the others.
            for (const auto& [k, v] : *inner) EXPECT_NE(a.at(key).table()->at(k), v) << key << "." << k;
            continue;
        }
        EXPECT_NE(a.at(key), value) << key;
    }
}

TEST(UiSectionWriter, ItemEdgeCases) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    // One change to a default record and the piece of text that it must produce.
    struct WriteRow {
        std::function<void(ks::UiSettings&)> set;
        const char* text;  // found in the written section
    };
    // Most pieces begin and end with a line break. That ties the key to the start of its line and
    // the value to its end, so `tint = ""` can't be found inside a longer line.
    const WriteRow rows[] = {
        // widths in column order, not the order they were added
        {[](auto& u) {
             // Added in the opposite order on purpose: bpm goes in first, but artist must be
             // written first.
             u.column_widths[C::Bpm] = 60.0f;
             u.column_widths[C::Artist] = 210.0f;
         },
         "\n[ui.column_widths]\nartist = 210.0\nbpm = 60.0\n\n[ui.blocks]\n"},
        // no widths: the header alone
        {[](auto&) {}, "\n[ui.column_widths]\n\n[ui.blocks]\n"},
        // the list's own order, one name a line from two on
        {[](auto& u) { u.columns = {C::Key, C::Bpm}; },
         "\ncolumns = [\n    \"key\",\n    \"bpm\",\n]\nlanguage = "},
        {[](auto& u) { u.columns = {C::TrackNo}; }, "\ncolumns = [\"track_no\"]\n"},
        {[](auto& u) { u.columns.clear(); }, "\ncolumns = []\n"},
        {[](auto& u) { u.key_notation = ks::KeyNotation::Musical; },
         "[ui]\nkey_notation = \"musical\"\n"},
        {[](auto& u) { u.lyrics_look.align = ks::LyricsAlign::Center; }, "\nalign = \"center\"\n"},
        {[](auto& u) { u.lyrics_look.font = ks::LyricsFont::Mono; }, "\nfont = \"mono\"\n"},
        {[](auto& u) { u.lyrics_look.color = ks::LyricsColor::Cyan; }, "\ncolor = \"cyan\"\n"},
        {[](auto& u) { u.lyrics_look.offset_ms = -250; }, "\noffset_ms = -250\n"},
        {[](auto& u) { u.lyrics_look.context = 0; }, "\ncontext = 0\n"},
        {[](auto& u) { u.mono.tint = ""; }, "\ntint = \"\"\n"},
        {[](auto& u) { u.mono.accent = "not a colour"; }, "\naccent = \"not a colour\"\n"},
        {[](auto& u) { u.mono.style = ks::WaveStyle::Outline; }, "\nstyle = \"outline\"\n"},
        {[](auto& u) { u.main_view = ks::PanelKey::Seq; }, "\nmain_view = \"seq\"\n"},
        {[](auto& u) { u.main_view = ks::PanelKey::Devices; }, "\nmain_view = \"devices\"\n"},
        {[](auto& u) { u.devices_dock = ks::DockSide::Side; },
         "\nrack_dock = \"main\"\ndevices_dock = \"side\"\n"},
        {[](auto& u) { u.rack_dock = ks::DockSide::Side; },
         "\nrack_dock = \"side\"\ndevices_dock = \"main\"\n"},
        // values are written as held: the loader mends them, not the writer
        {[](auto& u) { u.chat_width = 1.0f; }, "\nchat_width = 1.0\n"},
        {[](auto& u) { u.jump_beats = 4294967295u; }, "\njump_beats = 4294967295\n"},
        {[](auto& u) { u.blocks.effects = false; },
         "[ui.blocks]\nwaveform = true\nloops = true\nfilter = true\neffects = false\n"
         "playlist = true\n"},
    };
    for (const WriteRow& row : rows) {
        ks::UiSettings u;
        row.set(u);
        const std::string t = ui_text(u);
        // Prints both the piece and the whole section on failure, as the missing piece alone
        // wouldn't show what was written in its place.
        EXPECT_NE(t.find(row.text), std::string::npos) << row.text << "\nin\n" << t;
    }

    // key notation in the tags section is written by the same rule
    ks::Settings s;
    // Uses the whole settings writer, because `ui_text` writes nothing but the `ui` section.
    s.tags.notation = ks::KeyNotation::OpenKey;
    auto whole = ks::serialize_settings(s);
    ASSERT_TRUE(whole);
    EXPECT_NE(whole->find("[tags]\nwrite = true\nnotation = \"openkey\"\n"), std::string::npos);
}

TEST(UiSectionWriter, MachineViewTable) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::TomlDocument doc;
    // The two views are written below this table. Since `rack` gets no plain key here, the
    // expected text has no `[rack]` header of its own, just those of the views.
    const auto rack = doc.open_table(ks::TomlDocument::ROOT, "rack");
    ks::MachineView v;
    ASSERT_TRUE(ks::write_value<ks::MachineView>(doc, rack, "drum_view", v));
    // Every field differs from the default view written just before, so a field that was lost or
    // swapped with one of another value shows up in the text.
    v = {false, ks::PanelPlace::Side, 500.5f, true, true, true};
    ASSERT_TRUE(ks::write_value<ks::MachineView>(doc, rack, "seq_view", v));
    const std::string t = doc.print();
    EXPECT_EQ(t,
              "[rack.drum_view]\nopen = true\nplace = \"rack\"\nwidth = 760.0\nchain = false\n"
              "chain_below = false\nfolded = false\n\n"
              "[rack.seq_view]\nopen = false\nplace = \"side\"\nwidth = 500.5\nchain = true\n"
              "chain_below = true\nfolded = true\n");
    for (Route route : {Route::Value, Route::Document}) {
        auto parsed = ks::toml::parse(t);
        ASSERT_TRUE(parsed);
        const auto& r = *parsed->table()->at("rack").table();
        // Reads the changed view first and then the default one from the same text, to show that
        // neither takes values from its neighbour.
        auto back = ks::deserialize<ks::MachineView>(r.at("seq_view"), route);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v);
        back = ks::deserialize<ks::MachineView>(r.at("drum_view"), route);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, ks::MachineView{});
    }
}

TEST(UiSectionWriter, WriteReadWriteIsByteIdentical) {
    ks::UiSettings widths_only;
    // A very small and a fairly large float. Their text must carry enough digits to give back
    // exactly the same single-precision value, or the second writing would differ from the first.
    widths_only.column_widths = {{C::Time, 1e-7f}, {C::Year, 123456.79f}};
    // An empty list must stay empty after reading. If the writer left it out, the reader would
    // bring back the default columns.
    widths_only.columns.clear();
    for (const ks::UiSettings& ui : {ks::UiSettings{}, ks_test::away_ui(), widths_only}) {
        ks::Settings s;
        s.ui = ui;
        auto first = ks::serialize_settings(s);
        ASSERT_TRUE(first);
        for (Route route : {Route::Value, Route::Document}) {
            auto back = read_text(route, *first);
            ASSERT_TRUE(back) << back.error().display();
            // Checked before the whole record, so that a failure here points to the `ui` section,
            // while a failure of the next line alone points to another one.
            EXPECT_EQ(back->ui, ui);
            EXPECT_EQ(*back, s);
            auto second = ks::serialize_settings(*back);
            ASSERT_TRUE(second);
            // Equal bytes mean that loading and saving an unchanged file doesn't alter it,
            // whichever reader was used.
            EXPECT_EQ(*second, *first);
        }
    }
}

// Keeps the away record inside the limits that mending applies. Its `chat_width` of 300.5, for
// example, lies between 40 and 8000. A value beyond a limit would be changed by `sanitize` and
// fail here.
TEST(UiSectionWriter, SanitisingKeepsTheAwayRecord) {
    ks::Settings s;
    s.ui = ks_test::away_ui();
    ks::sanitize(s);
    EXPECT_EQ(s.ui, ks_test::away_ui());
}

TEST(UiSectionWriter, PythonTomllibReadsTheWrittenValues) {
    ks_test::TempDir dir("ks-ui-tomllib");
    const fs::path file = dir / "settings.toml";
    ks::Settings s;
    s.ui = ks_test::away_ui();
    auto text = ks::serialize_settings(s);
    ASSERT_TRUE(text);
    ks_test::write_file(file, *text);
    // The path goes in as an argument and is quoted for the shell, so it isn't mixed into the
    // Python code. tomllib wants the file opened in binary mode, and `ensure_ascii=False` leaves
    // the accented letter in the theme as UTF-8.
    const auto py = ks_test::run_command(
        "/usr/bin/python3 -c 'import sys, tomllib, json; "
        "print(json.dumps(tomllib.load(open(sys.argv[1], \"rb\"))[\"ui\"], ensure_ascii=False))' " +
        ks_test::sh_quote(file.string()));
    // Also fails when Python or its tomllib module isn't there; the printed output tells this
    // apart from a file that couldn't be parsed.
    ASSERT_EQ(py.status, 0) << py.output;
    const auto ui = nlohmann::json::parse(py.output);
    // Written by hand as JSON, independent of the project's own readers. `tint_amount` is left out
    // because it is compared on its own below. The order of the keys doesn't matter to the
    // comparison.
    const nlohmann::json want = nlohmann::json::parse(R"({
        "key_notation": "openkey", "snap": false, "zoom_secs": 7.25,
        "theme": "Dusk \"2\" \u00e9", "jump_beats": 16,
        "columns": ["key", "bpm", "album_artist", "key"], "language": "pt-BR",
        "column_widths": {"artist": 210.5, "bpm": 60.0, "format": 88.25},
        "blocks": {"waveform": false, "loops": false, "filter": false, "effects": false,
                   "playlist": false},
        "chat_panel": false, "chat_width": 300.5, "chat_people": false, "lyrics_panel": true,
        "lyrics_width": 512.0, "rack_dock": "side", "devices_dock": "side", "rack_width": 640.0,
        "devices_width": 333.25, "main_view": "seq",
        "lyrics_look": {"zoom": 2.5, "emphasis": 1.75, "spacing": -4.0, "align": "center",
                        "font": "mono", "uppercase": true, "color": "pink", "karaoke": false,
                        "dim_past": false, "context": 5, "follow": false, "anchor": 0.25,
                        "offset_ms": -250},
        "lyrics_look_open": true, "minimize_to_tray": false,
        "mono": {"light": true, "tint": "#102030", "accent": "#ff8800", "playhead": "#00FF00",
                 "wave": "", "style": "bars"}
    })");
    nlohmann::json got = ui;
    // 0.4 as a single-precision value: python holds the double nearest to the text
    ASSERT_TRUE(got["mono"].contains("tint_amount"));
    // Narrowing to float before comparing is needed: the double 0.4 and the float 0.4f are not
    // equal when compared directly.
    EXPECT_EQ(static_cast<float>(got["mono"]["tint_amount"].get<double>()), 0.4f);
    // Takes out the value just checked, so that what is left can be compared whole and an
    // unexpected extra key would still be noticed.
    got["mono"].erase("tint_amount");
    EXPECT_EQ(got, want) << got.dump(2);
}

// A file written before some keys existed (or by a version with more keys)
// keeps every key both versions know.
TEST(UiSectionWriter, OlderAndNewerFilesKeepTheKeysBothKnow) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::Settings away_settings;
    away_settings.ui = ks_test::away_ui();
    auto away_text = ks::serialize_settings(away_settings);
    auto home_text = ks::serialize_settings(ks::Settings{});
    ASSERT_TRUE(away_text && home_text);
    auto away_doc = ks::toml::parse(*away_text);
    auto home_doc = ks::toml::parse(*home_text);
    ASSERT_TRUE(away_doc && home_doc);
    const ks::toml::Table& away_ui = *away_doc->table()->at("ui").table();
    const ks::toml::Table& home_ui = *home_doc->table()->at("ui").table();

    // Removes one key from the away file, reads and rewrites it, and expects that key at its
    // default with the rest unchanged. An empty `inner` removes a key of `ui` itself, otherwise a
    // key of the nested table `key`.
    auto check_without = [&](const std::string& key, const std::string& inner) {
        SCOPED_TRACE(inner.empty() ? key : key + "." + inner);
        // A copy, so that each call starts from the complete file and `away_ui`, which refers to
        // the original, stays whole.
        ks::toml::Value older = *away_doc;
        ks::toml::Table& ui = *older.table()->at("ui").table();
        ks::toml::Value want_ui = away_ui;
        if (inner.empty()) {
            // For example, without `snap` the rewritten file must say true, the default, although
            // the away record had false.
            ui.erase(key);
            (*want_ui.table())[key] = home_ui.at(key);
        } else {
            ui.at(key).table()->erase(inner);
            (*want_ui.table()->at(key).table())[inner] = home_ui.at(key).table()->at(inner);
        }
        for (Route route : {Route::Value, Route::Document}) {
            auto back = route == Route::Value ? ks::deserialize_value(older)
                                              : ks::deserialize_document(older);
            // Inside a lambda an ASSERT leaves just the lambda, so the remaining keys are still
            // tried after a failure.
            ASSERT_TRUE(back) << back.error().display();
            auto rewritten = ks::serialize_settings(*back);
            ASSERT_TRUE(rewritten);
            auto parsed = ks::toml::parse(*rewritten);
            ASSERT_TRUE(parsed);
            // Compares parsed tables rather than text, as the expected table was put together in
            // memory and has no text of its own.
            EXPECT_EQ(parsed->table()->at("ui"), want_ui);
        }
    };
    for (const auto& [key, value] : away_ui) {
        check_without(key, "");
        // Widths are left out of the inner loop: their entries are columns the user has set, and
        // the default table has no entry to expect in their place. Removing the table as a whole
        // is still tested by the call above.
        if (key != "column_widths" && value.table())
            for (const auto& [inner, v] : *value.table()) check_without(key, inner);
    }

    // keys of a newer version are skipped; the known ones stay
    std::string newer = *away_text;
    const std::string mono_header = "[ui.mono]\n";
    // Goes directly below the header, so the new key belongs to `mono`. The header must be present
    // in the text for the position to be right.
    newer.insert(newer.find(mono_header) + mono_header.size(), "contrast = 2\n");
    // 5 is the length of `[ui]` with its line break, and 12 below is that of `[ui.blocks]`. The
    // unknown keys differ in kind: a string, an inline table, a boolean in a nested record and, at
    // the end, a table of its own.
    newer.insert(newer.find("[ui]\n") + 5, "sidebar = \"left\"\nfuture = { a = [1, 2] }\n");
    newer.insert(newer.find("[ui.blocks]\n") + 12, "meters = false\n");
    newer += "\n[ui.future_table]\nx = 1\n";
    for (Route route : {Route::Value, Route::Document}) {
        auto back = read_text(route, newer);
        ASSERT_TRUE(back) << back.error().display();
        // Skipping the unknown keys must not cost a known one, so the full away record is expected
        // on both routes.
        EXPECT_EQ(back->ui, ks_test::away_ui());
    }
}
