// The playlist table's one column table: every column kind has its entry,
// and the field a column shows is the one it sorts by and the one its
// inline editor writes.

#include "app/tabs/columns.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

#include "app/tabs/sort.hpp"
#include "app/ui/playlist/cell_editor.hpp"
#include "app/ui/playlist/cells.hpp"
#include "app/ui/playlist/header.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/analysis.hpp"

namespace {

namespace tabs = kestruneplayer::tabs;
namespace pl = kestruneplayer::ui::playlist;
using ks_core::settings::KeyNotation;
using ks_core::settings::PlaylistColumn;
using ks_library::TrackField;
using ks_library::meta::TagField;

// A track with every tag, number and analysis value present.
ks_library::Track full_track() {
    // The values are chosen so that no optional column is empty. The tests read a column without
    // text, or with an empty sort value, as a missing case in the code and not as missing data.
    ks_library::Track t;
    // The tempo maps in the last test are keyed by this id. If the two numbers differ, the narrow
    // and wide map rows find no range for the track.
    t.id = 7;
    t.path = "/music/Song.flac";
    auto& m = t.meta;
    m.title = "Title";
    m.artist = "Artist";
    m.album = "Album";
    m.album_artist = "Album Artist";
    m.genre = "Genre";
    m.composer = "Composer";
    m.remixer = "Remixer";
    m.label = "Label";
    m.grouping = "Grouping";
    m.comment = "Comment";
    m.year = 1999;
    m.track_no = 4;
    m.bitrate = 320;
    // 125 seconds is 2 minutes and 5 seconds, so the Time cell must read "2:05".
    m.duration_secs = 125.0;
    m.rating = 3;
    m.intensity = 2;
    ks_library::TrackAnalysis analysis;
    analysis.bpm = 128.0;
    // The second number is the length of a beat in seconds, 60 / 128 = 0.46875, and so agrees with
    // the tempo above. Having a grid is what gives the BPM cell two decimals, "128.00".
    analysis.grid = std::pair{0.1, 60.0 / 128.0};
    analysis.key = 9;
    t.analysis = analysis;
    return t;
}

// Draws the cell as an ordinary row would: the palette's text colour, not dimmed, and no tempo
// ranges, so the BPM text comes from the track's analysis alone. The track is passed on by address
// and must live through the call, which a temporary in the caller's expression does.
pl::CellText text_of(PlaylistColumn column, const ks_library::Track& track) {
    const auto& palette = kestruneplayer::ui::theme::midnight();
    return pl::cell_text(column, &track, palette.text, false, {}, {}, palette);
}

// Turns a loop index into a column. This relies on the enum's values running from 0 to
// COLUMN_KINDS - 1 without a gap; comparing def.kind with the index below also proves that the
// table lies in that order.
PlaylistColumn kind(std::size_t k) {
    return static_cast<PlaylistColumn>(k);
}

TEST(ColumnTable, EveryKindHasItsOwnEntryAndField) {
    std::set<TrackField> fields;
    for (std::size_t k = 0; k < tabs::COLUMN_KINDS; ++k) {
        const tabs::ColumnDef& def = tabs::column_def(kind(k));
        EXPECT_EQ(def.kind, kind(k)) << k;
        EXPECT_NE(def.field, TrackField::Title) << "the title is not an optional column";
        // insert reports false for a field that is there already, so two columns sharing a field
        // fail at the second one.
        EXPECT_TRUE(fields.insert(def.field).second) << "two columns show one field";
        // The pointers are compared, so the lookup by field must lead back to the same table entry
        // and not to an equal copy.
        EXPECT_EQ(tabs::column_of_field(def.field), &def);
        // This holds both ways: a Tag cell must name its tag, and a cell of another kind must not
        // have one.
        EXPECT_EQ(def.cell == tabs::CellKind::Tag, def.tag != nullptr) << k;
        // The header sorts by the column's field and aligns as its cells do.
        EXPECT_EQ(pl::column_sort_key(kind(k)), def.field);
        EXPECT_EQ(pl::right_aligned(def.field), def.right);
        EXPECT_EQ(text_of(kind(k), full_track()).right, def.right) << k;
        // The inline editor writes the column's tag.
        EXPECT_EQ(pl::column_field(kind(k)), def.editor);
    }
    // The title can be sorted by but has no entry in the table, so the lookup gives null. The
    // count below adds 1 for it; a sort key added without a column breaks that sum.
    EXPECT_EQ(tabs::column_of_field(TrackField::Title), nullptr);
    EXPECT_EQ(fields.size() + 1, tabs::SORT_KEY_COUNT) << "every sort key but the title is a column";
}

TEST(ColumnTable, EveryColumnShowsAndSortsItsFieldAndControlsShowNoText) {
    const ks_library::Track track = full_track();
    for (const tabs::ColumnDef& def : tabs::column_table()) {
        const pl::CellText cell = text_of(def.kind, track);
        const bool control =
            def.cell == tabs::CellKind::Rating || def.cell == tabs::CellKind::Intensity;
        // Rating and Intensity are drawn as controls, so their text must be empty. For the other
        // kinds an empty text on a fully filled track is a failure.
        EXPECT_EQ(cell.text.empty(), control) << static_cast<int>(def.kind) << " " << cell.text;
        // monostate is the sort value that holds nothing. The track has all its values, so getting
        // it here means that sort_value did not read the field.
        EXPECT_FALSE(std::holds_alternative<std::monostate>(tabs::sort_value(track, def.field)))
            << static_cast<int>(def.kind);
    }
    EXPECT_EQ(text_of(PlaylistColumn::Time, track).text, "2:05");
    EXPECT_EQ(text_of(PlaylistColumn::Year, track).text, "1999");
    EXPECT_EQ(text_of(PlaylistColumn::Bitrate, track).text, "320");
    EXPECT_EQ(text_of(PlaylistColumn::Format, track).text, track.format_label());
    EXPECT_EQ(text_of(PlaylistColumn::Bpm, track).text, "128.00");
}

TEST(ColumnTable, AnEditShowsInTheCellAndInTheSortOfItsColumn) {
    for (const tabs::ColumnDef& def : tabs::column_table()) {
        // Columns without an inline editor have no tag to write and are passed over.
        if (!def.editor) continue;
        ks_library::Track track = full_track();
        const bool number = def.cell == tabs::CellKind::Number;
        // The number must fit each editable number column. The text has capitals and an accented
        // letter, so the sort check below also proves that É is lowered to é, not just the ASCII
        // letters.
        const std::string typed = number ? "2024" : "Zed Édition";
        // set_field gives a value that tests false when the edit was taken. A refused edit ends
        // the test here, as the cell and sort checks would then compare old data.
        ASSERT_FALSE(track.meta.set_field(*def.editor, typed)) << static_cast<int>(def.kind);
        EXPECT_EQ(text_of(def.kind, track).text, typed) << static_cast<int>(def.kind);
        // std::get throws when the variant holds another type, so these checks also fix that
        // numbers sort as double and text as lower-case string.
        const auto sorted = tabs::sort_value(track, def.field);
        if (number)
            EXPECT_EQ(std::get<double>(sorted), 2024.0);
        else
            EXPECT_EQ(std::get<std::string>(sorted), "zed édition");
    }
}

TEST(ColumnTable, ColumnsWithoutATrackShowNothing) {
    const auto& palette = kestruneplayer::ui::theme::midnight();
    for (const tabs::ColumnDef& def : tabs::column_table()) {
        // Without a track these two show three dots in place of an empty text; the next test
        // covers them.
        if (def.cell == tabs::CellKind::Bpm || def.cell == tabs::CellKind::Key) continue;
        EXPECT_EQ(pl::cell_text(def.kind, nullptr, palette.text, false, {}, {}, palette).text, "")
            << static_cast<int>(def.kind);
    }
}

// The BPM and key cells choose their text and colour by what the analysis
// found; the artist follows the row's state, the other tags stay dim.
TEST(ColumnTable, BpmKeyAndArtistCellsTakeTheirFormAndColourFromTheRow) {
    const auto& p = kestruneplayer::ui::theme::midnight();
    namespace th = kestruneplayer::ui::theme;
    // Replaces the whole analysis of a full track, so a value that is not passed is really absent.
    // The beat length matches 124 BPM, the tempo used with a grid below.
    const auto analysed = [](std::optional<double> bpm, bool grid, std::optional<std::uint8_t> key) {
        ks_library::Track t = full_track();
        ks_library::TrackAnalysis a;
        a.bpm = bpm;
        if (grid) a.grid = std::pair{0.1, 60.0 / 124.0};
        a.key = key;
        t.analysis = a;
        return t;
    };
    ks_library::Track unanalysed = full_track();
    unanalysed.analysis.reset();
    // Both ranges belong to track 7. They are 0.8 and 8 BPM wide: the first still shows a single
    // tempo, the second its two ends as "118–126". Where between those widths the change comes is
    // not fixed here.
    const kestruneplayer::playback::TempoRanges narrow{{7, {119.6f, 120.4f}}};
    const kestruneplayer::playback::TempoRanges wide{{7, {118.0f, 126.0f}}};
    const kestruneplayer::playback::TempoRanges none;
    // A row keeps pointers to its track and ranges, so these must be declared before the table and
    // outlive it.
    struct Case {
        const char* what;
        PlaylistColumn column;
        const ks_library::Track* track;
        ks_platform::gui::Colour row_colour;
        bool dimmed;
        const kestruneplayer::playback::TempoRanges* ranges;
        std::string text;
        ks_platform::gui::Colour colour;
    };
    // gridded has a tempo, a grid and a key. loose has only a tempo, 124.04, which shows as
    // "~124.0" without a grid or map. silent was analysed but nothing was found, which gives a
    // dash, not the dots of a track without an analysis.
    const ks_library::Track gridded = analysed(124.0, true, 9);
    const ks_library::Track loose = analysed(124.04, false, std::nullopt);
    const ks_library::Track silent = analysed(std::nullopt, false, std::nullopt);
    const std::vector<Case> cases{
        {"bpm, no track", PlaylistColumn::Bpm, nullptr, p.text, true, &none, "\u00B7\u00B7\u00B7", th::muted_text(p)},
        {"bpm, not analysed", PlaylistColumn::Bpm, &unanalysed, p.text, false, &none, "\u00B7\u00B7\u00B7",
         th::muted_text(p)},
        {"bpm, no tempo", PlaylistColumn::Bpm, &silent, p.text, false, &none, "\u2014", p.text_dim},
        {"bpm, gridded, playing", PlaylistColumn::Bpm, &gridded, p.accent, false, &none, "124.00", p.accent},
        {"bpm, gridded, unplayable", PlaylistColumn::Bpm, &gridded, p.text_dim, true, &none, "124.00", p.text_dim},
        {"bpm, a narrow tempo map", PlaylistColumn::Bpm, &loose, p.text, false, &narrow, "124.0", p.text},
        {"bpm, a wide tempo map", PlaylistColumn::Bpm, &loose, p.text, false, &wide, "118\u2013126", p.text},
        {"bpm, no grid, no map", PlaylistColumn::Bpm, &loose, p.accent, false, &none, "~124.0", p.text_dim},
        {"key, no track", PlaylistColumn::Key, nullptr, p.text, true, &none, "\u00B7\u00B7\u00B7", th::muted_text(p)},
        {"key, none found", PlaylistColumn::Key, &silent, p.text, false, &none, "\u2014", p.text_dim},
        {"key, found", PlaylistColumn::Key, &gridded, p.accent, false, &none,
         std::string(ks_core::analysis::key_name(9, KeyNotation{})), th::key_colour(p, 9)},
        {"artist, playing", PlaylistColumn::Artist, &gridded, p.accent, false, &none, "Artist", p.text},
        {"artist, unplayable", PlaylistColumn::Artist, &gridded, p.text_dim, true, &none, "Artist", p.text_dim},
        {"album", PlaylistColumn::Album, &gridded, p.text, false, &none, "Album", p.text_dim},
        {"format", PlaylistColumn::Format, &gridded, p.text, false, &none, gridded.format_label(), p.text_dim},
    };
    for (const Case& c : cases) {
        // The ranges are dereferenced for each row, so a case without a tempo map points to the
        // empty map and never to null.
        const pl::CellText cell = pl::cell_text(c.column, c.track, c.row_colour, c.dimmed, *c.ranges, {}, p);
        EXPECT_EQ(cell.text, c.text) << c.what;
        EXPECT_EQ(cell.colour, c.colour) << c.what;
    }
}

}  // namespace
