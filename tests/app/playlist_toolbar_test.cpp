// The playlist toolbar: the summary's counts and texts, the four layouts
// the strip's width chooses (each taken at exactly its width), and headless
// frames that click the switches, the buttons and the menus' entries and
// see what the application then does: the play mode toggled for the tab's
// playlist only, the dialogs asked for, the chosen files and folders put
// into the tab active when the answer comes, the playing row revealed.

#include <gtest/gtest.h>

#include "active_language.hpp"
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/app/logic_ports.hpp"
#include "app/i18n/i18n.hpp"
#include "app/drops/outside.hpp"
#include "app/pump/imports.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/ui/playlist/toolbar.hpp"
#include "app/midi/midi_side.hpp"
#include "app_fixture.hpp"
#include "common/fixture_cache.hpp"
#include "common/ui_fixture.hpp"
#include "hover_map.hpp"
#include "common/wait_until.hpp"
#include "platform/gui/tooltip.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace pl = kestruneplayer::ui::playlist;
namespace files = kestruneplayer::file_dialogs;
using kestruneplayer::playback::PlaySwitch;
using pl::SummaryForm;
using pl::ToolbarAction;
using pl::ToolbarFit;

// --- the summary -------------------------------------------------------------------

TEST(ToolbarSummary, TextsForEachCountAndTime) {
    // The counts are, in order, the tracks, their seconds, the selected tracks and the seconds of
    // those. The three texts are checked side by side, since which of them is drawn is decided
    // elsewhere by the strip's width.
    struct Case {
        pl::SummaryCounts counts;
        const char* plain;
        const char* full;
        const char* brief;
    };
    // The selection enters the full text from two selected tracks on: with one selected the full
    // text equals the plain one. 2823 seconds are 47 minutes and 3 seconds, so "47:03"; 3599 is
    // the last value without an hours part, and 3600 turns into "1:00:00". With no tracks the
    // three forms share one sentence.
    const std::vector<Case> cases{
        {{0, 0, 0, 0}, "No tracks yet", "No tracks yet", "No tracks yet"},
        {{1, 7, 0, 0}, "1 track · 0:07", "1 track · 0:07", "1 · 0:07"},
        {{12, 2823, 1, 200}, "12 tracks · 47:03", "12 tracks · 47:03", "12 · 47:03"},
        {{12, 2823, 2, 65},
         "12 tracks · 47:03",
         "2 selected · 1:05   of   12 tracks · 47:03",
         "12 · 47:03"},
        {{3, 3599, 0, 0}, "3 tracks · 59:59", "3 tracks · 59:59", "3 · 59:59"},
        {{3, 3600, 3, 3600},
         "3 tracks · 1:00:00",
         "3 selected · 1:00:00   of   3 tracks · 1:00:00",
         "3 · 1:00:00"},
    };
    for (const Case& c : cases) {
        const pl::SummaryTexts t = pl::summary_texts(c.counts);
        EXPECT_EQ(t.plain, c.plain);
        EXPECT_EQ(t.full, c.full);
        EXPECT_EQ(t.brief, c.brief);
    }
}

// Durations are doubles that may be nonsense, and casting a NaN, a negative or a too large double
// to an unsigned integer is undefined in C++. So NaN and negative values must give 0, and 1e30,
// which is beyond 64 bits, must give the largest value.
TEST(ToolbarSummary, WholeSecondsRoundHalvesAwayAndSaturate) {
    EXPECT_EQ(pl::whole_seconds(2.5), 3u);
    EXPECT_EQ(pl::whole_seconds(2.49), 2u);
    EXPECT_EQ(pl::whole_seconds(-4.0), 0u);
    EXPECT_EQ(pl::whole_seconds(std::nan("")), 0u);
    EXPECT_EQ(pl::whole_seconds(1e30), std::numeric_limits<std::uint64_t>::max());
}

TEST(ToolbarSummary, CountsTrackRowsOnlyAndTakesMissingDurationsAsZero) {
    ks_library::TrackMap tracks;
    const auto add = [&](std::int64_t id, std::optional<double> secs) {
        ks_library::Track t;
        t.id = id;
        t.meta.duration_secs = secs;
        tracks.insert(t);
    };
    add(1, 60.25);
    add(2, 1.25);
    add(3, std::nullopt);  // no duration
    // Track 4 is not loaded.
    kestruneplayer::tabs::PlaylistTab tab;
    const auto ids = tab.playlist.insert_entries(
        0, {ks_library::EntryData::label("Side A"), ks_library::EntryData::track(1),
            ks_library::EntryData::track(2), ks_library::EntryData::track(3),
            ks_library::EntryData::track(4)});
    // Four of the five rows are tracks: the label is left out, while track 3 without a duration
    // and track 4 missing from the map still count. The seconds are summed before rounding: 60.25
    // + 1.25 = 61.5, which becomes 62. Rounding each track first would give 60 + 1 = 61.
    EXPECT_EQ(pl::summary_counts(tab, tracks), (pl::SummaryCounts{4, 62, 0, 0}));

    // The selected label row is not counted.
    tab.selected = {ids[0], ids[1], ids[2]};
    EXPECT_EQ(pl::summary_counts(tab, tracks), (pl::SummaryCounts{4, 62, 2, 62}));
    // A label, track 2 and the track that is not in the map: two selected tracks, of which one
    // adds time, and 1.25 seconds round to 1.
    tab.selected = {ids[0], ids[2], ids[4]};
    EXPECT_EQ(pl::summary_counts(tab, tracks), (pl::SummaryCounts{4, 62, 2, 1}));
    // Label rows only: no tracks.
    kestruneplayer::tabs::PlaylistTab labels;
    // A row of text alone must not make the playlist look filled, so the sentence for an empty one
    // is expected although there is an entry.
    labels.playlist.insert_entries(0, {ks_library::EntryData::label("Only a heading")});
    EXPECT_EQ(pl::summary_texts(pl::summary_counts(labels, tracks)).brief, "No tracks yet");
}

// The counts are kept from frame to frame and taken again when the
// selection, a track's duration (the track map's revision) or the rows (the
// playlists' revision of rows) change.
TEST(ToolbarSummary, TheKeptCountsFollowTheSelectionTheTracksAndTheRows) {
    ks_library::TrackMap tracks;
    for (const auto& [id, secs] : {std::pair{1, 60.0}, std::pair{2, 30.0}}) {
        ks_library::Track t;
        t.id = id;
        t.meta.duration_secs = secs;
        tracks.insert(t);
    }
    kestruneplayer::tabs::PlaylistTab tab;
    tab.playlist.id = 5;
    const auto ids = tab.playlist.insert_entries(
        0, {ks_library::EntryData::track(1), ks_library::EntryData::track(2)});
    std::optional<pl::KeptSummary> kept;
    // The tab belongs to no application here, so the test plays the part of the playlists'
    // revision and has to raise this number itself after each change of the rows.
    std::uint64_t rows_revision = 0;
    // Each call passes the same `kept`, so counts left over from an earlier call would come back
    // and fail the next expectation if a change went unnoticed.
    const auto counts = [&] {
        return pl::kept_summary_counts(kept, pl::rows_stamp(tab, rows_revision), tab, tracks);
    };
    EXPECT_EQ(counts(), (pl::SummaryCounts{2, 90, 0, 0}));
    // Nothing has changed since the call before, so this one may answer from what was kept and
    // must give the same counts.
    EXPECT_EQ(counts(), (pl::SummaryCounts{2, 90, 0, 0}));

    // The selection changes without a new rows revision, so it has to be noticed by itself.
    tab.selected = {ids[1]};
    EXPECT_EQ(counts(), (pl::SummaryCounts{2, 90, 1, 30}));

    // A copy of the track's data is changed and handed back through the map, because the map's
    // revision is what tells the kept counts of a new duration. The total goes from 60 + 30 to 60
    // + 45 = 105, and the selected row follows from 30 to 45.
    ks_library::meta::TrackMeta longer = tracks.get(2)->meta;
    longer.duration_secs = 45.0;
    tracks.apply_meta(2, longer);
    EXPECT_EQ(counts(), (pl::SummaryCounts{2, 105, 1, 45}));

    // Track 1 now stands in two rows, and each row counts: 60 + 45 + 60 = 165 seconds in three
    // tracks.
    tab.playlist.insert_entries(2, {ks_library::EntryData::track(1)});
    ++rows_revision;
    EXPECT_EQ(counts(), (pl::SummaryCounts{3, 165, 1, 45}));

    // The selected row moves to the front and the first row of track 1 goes, which leaves track 2
    // and the later row of track 1: 45 + 60 = 105. The selection holds row ids and not positions,
    // so it still means track 2 with its 45 seconds. Both changes come before one raise of the
    // revision.
    tab.playlist.move_rows({ids[1]}, 0);
    tab.playlist.remove_rows({ids[0]});
    ++rows_revision;
    EXPECT_EQ(counts(), (pl::SummaryCounts{2, 105, 1, 45}));
    tab.selected.clear();
    EXPECT_EQ(counts(), (pl::SummaryCounts{2, 105, 0, 0}));
}

// The toolbar keeps its texts between frames: other counts make the summary
// again, another language every text.
TEST(ToolbarSummary, TheKeptTextsFollowTheCountsAndTheLanguage) {
    ks_test::ActiveLanguage language("en");
    pl::ToolbarTextsCache cache;
    EXPECT_EQ(cache.texts({1, 7, 0, 0}).summary.plain, "1 track · 0:07");
    EXPECT_EQ(cache.texts({1, 7, 0, 0}).labels.repeat, "REPEAT");
    EXPECT_EQ(cache.texts({12, 2823, 0, 0}).summary.plain, "12 tracks · 47:03");
    EXPECT_EQ(cache.texts({12, 2823, 2, 65}).summary.full,
              "2 selected · 1:05   of   12 tracks · 47:03");
    EXPECT_EQ(cache.texts({12, 2823, 2, 65}).tip(pl::ToolbarTip::Reveal), "Show the playing track");

    const auto* german = kestruneplayer::i18n::resolve_setting("de");
    ASSERT_NE(german, nullptr);
    // Comparing the code as well makes sure that German itself was found and not some other
    // language in its place.
    ASSERT_EQ(german->code, "de");
    language.set("de");
    // The counts are the same as in the call before, so the language is the one thing that can
    // make the cache build its texts again.
    const pl::ToolbarTexts& de = cache.texts({12, 2823, 2, 65});
    // If the German label read the same as the English one, the comparison below would pass even
    // with stale texts, so the test stops here in that case.
    ASSERT_NE(pl::toolbar_labels().repeat, "REPEAT");
    EXPECT_EQ(de.labels.repeat, pl::toolbar_labels().repeat);
    EXPECT_EQ(de.summary.full, pl::summary_texts({12, 2823, 2, 65}).full);
    EXPECT_EQ(de.tips, pl::toolbar_tips());
    // Going back to English must renew the texts once more, labels and tooltips alike.
    language.set("en");
    EXPECT_EQ(cache.texts({12, 2823, 2, 65}).labels.repeat, "REPEAT");
    EXPECT_EQ(cache.texts({12, 2823, 2, 65}).tip(pl::ToolbarTip::Random),
              "Play this playlist in a random order (each time it's switched on, another one)");
}

// --- the fit rule ------------------------------------------------------------------

TEST(ToolbarFitRule, WidthsAddChipMarginsMarkersAndGaps) {
    const pl::ToolbarLabels labels = pl::toolbar_labels();
    pl::SummaryTexts texts{"plain", "full summary", "brief"};
    // Simple measures keep the sums readable: a chip text is 10 wide whatever it says, and a
    // summary is as wide as its number of bytes, so "full summary" gives 12 and "brief" gives 5.
    const auto ten = [](std::string_view) { return 10.0f; };
    const auto summary = [](std::string_view t) { return static_cast<float>(t.size()); };
    const pl::ToolbarWidths w = pl::toolbar_widths(labels, texts, ten, summary);
    EXPECT_EQ(w.full_summary, 12.0f);
    EXPECT_EQ(w.brief_summary, 5.0f);
    // A chip is its text and 18 of margins, so 10 + 18 = 28. Three switches have two gaps of 4
    // between them, which makes the 8.
    EXPECT_EQ(w.switches, 3 * 28.0f + 8.0f);
    // Add files, Add folder, Import and Export with markers, four gaps, the
    // space and the chip of "◎".
    EXPECT_EQ(w.wide_buttons, 28.0f + 28.0f + 42.0f + 42.0f + 16.0f + 34.0f);
    // The compact group holds the "◎" chip with its space (28 + 6 = 34), then Add and Export, each
    // with a menu marker that adds 14 (28 + 14 = 42), and two gaps of 4.
    EXPECT_EQ(w.compact_buttons, 34.0f + 42.0f + 42.0f + 8.0f);
}

TEST(ToolbarFitRule, EachLayoutHoldsFromExactlyItsWidth) {
    // The widths are multiples of a quarter, which a float holds exactly. The sums below therefore
    // carry no rounding error, and the test can tell "at least this wide" from "wider than this".
    pl::ToolbarWidths w;
    w.full_summary = 200.5f;
    w.brief_summary = 50.25f;
    w.switches = 92.0f;
    w.wide_buttons = 190.0f;
    w.compact_buttons = 126.0f;
    // A layout needs its blocks and a distance of 14 between neighbours; the summary, the switches
    // and the buttons make three blocks and so two distances. Without the summary one distance is
    // left, as in `reveal`.
    const float case1 = 200.5f + 14 + 92 + 14 + 190;  // 510.5
    const float case2 = 50.25f + 14 + 92 + 14 + 190;  // 360.25
    const float case3 = 50.25f + 14 + 92 + 14 + 126;  // 296.25
    const float reveal = 92.0f + 14 + 126;            // 232
    const float below = 0.25f;
    struct Case {
        float width;
        ToolbarFit fit;
    };
    // The fit names the summary's form, whether the buttons are compact and whether the reveal
    // button is shown. As the strip narrows, the full summary gives way first, then the wide
    // buttons, then the brief summary and last the reveal button. Each boundary is tried at its
    // width and a quarter below: 360.25 still holds the wide buttons, 360 does not.
    const std::vector<Case> cases{
        {2000.0f, {SummaryForm::Full, false, true}},
        {case1, {SummaryForm::Full, false, true}},
        {case1 - below, {SummaryForm::Brief, false, true}},
        {case2, {SummaryForm::Brief, false, true}},
        {case2 - below, {SummaryForm::Brief, true, true}},
        {case3, {SummaryForm::Brief, true, true}},
        {case3 - below, {SummaryForm::None, true, true}},
        {reveal, {SummaryForm::None, true, true}},
        {reveal - below, {SummaryForm::None, true, false}},
        {0.0f, {SummaryForm::None, true, false}},
    };
    for (const Case& c : cases) EXPECT_EQ(pl::choose_fit(c.width, w), c.fit) << c.width;
}

// --- the row in headless frames ------------------------------------------------

// Where each described widget lay in the last frame, by its label.
std::optional<gui::Rect> drawn(const gui::Context& ctx, std::string_view label) {
    // The whole label has to match, so "Add" does not find "Add files…". If several widgets carry
    // the same label, the one described first is returned.
    for (const auto& w : ctx.described())
        if (w.label == label) return w.rect;
    return std::nullopt;
}

// Draws the row by itself, with no application behind it: a test sets `in` and `strip`, draws
// frames and reads `out`. The row reports what was clicked and changes nothing in `in`, so a mode
// stays as the test set it.
struct RowRig : ::testing::Test {
    ks_test::UiFixture ui{{1400.0f, 300.0f}};
    pl::ToolbarInputs in;
    pl::ToolbarOutcome out;
    gui::Rect strip{{20.0f, 40.0f}, {1220.0f, 76.0f}};

    // Two selected tracks make the full summary differ from the plain one, so the tests can see
    // which form was drawn.
    RowRig() { in.counts = {12, 2823, 2, 65}; }
    // Each drawn frame overwrites `out`, so it has to be read before another frame is drawn; a
    // later frame without a click would replace the outcome.
    void draw(gui::Ui& u) { out = pl::toolbar_row(u, strip, in); }
    void frame() {
        ui.frame([this](gui::Ui& u) { draw(u); });
    }
    // Clicks the middle of what was drawn with `label`; the outcome of the
    // release frame.
    pl::ToolbarOutcome click(std::string_view label) {
        // This frame brings the described widgets up to date with `in` and `strip`, which the test
        // may have changed since the last one; without it the click could land where the widget
        // used to be.
        frame();
        const auto at = drawn(ui.ctx(), label);
        // The ASSERT macros of GoogleTest return without a value and can't be used in a function
        // that returns one, so the failure is recorded here and the empty outcome is returned on
        // the next line.
        EXPECT_TRUE(at.has_value()) << label;
        if (!at) return {};
        ui.click(at->center(), [this](gui::Ui& u) { draw(u); });
        return out;
    }
    // The widths of the layouts as the row measures them.
    pl::ToolbarWidths widths() {
        pl::ToolbarWidths w;
        // Dear ImGui measures text with its current font and size, which are set up inside a
        // frame, so the widths are taken there and copied out.
        ui.frame([&](gui::Ui&) {
            w = pl::toolbar_widths(
                pl::toolbar_labels(), pl::summary_texts(in.counts),
                [](std::string_view t) {
                    // Chip texts are measured in their own font and rounded to whole points, while
                    // the summary below is measured unrounded in the current font. Other measures
                    // here would shift the boundaries that the tests compute from these widths.
                    return std::round(gui::Painter::text_size({gui::SEMIBOLD, 11.5f}, t).x);
                },
                [](std::string_view t) {
                    return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
                });
        });
        return w;
    }
};

TEST_F(RowRig, EachWidthDrawsItsLayoutWithExportAtTheRightEdge) {
    // The boundaries are built from measured text and not from fixed numbers, so the test follows
    // the fonts. The sums are the same as those of the fit rule: the blocks and 14 between them.
    const pl::ToolbarWidths w = widths();
    const float case1 = w.full_summary + 14 + w.switches + 14 + w.wide_buttons;
    const float case2 = w.brief_summary + 14 + w.switches + 14 + w.wide_buttons;
    const float case3 = w.brief_summary + 14 + w.switches + 14 + w.compact_buttons;
    const float reveal = w.switches + 14 + w.compact_buttons;
    struct Case {
        float width;
        std::vector<std::string> shown;  // from the left, the switches left out
        std::vector<std::string> absent;
    };
    const std::string full = "2 selected · 1:05   of   12 tracks · 47:03";
    // Each boundary is drawn at its width and half a point below. What drops out must be named as
    // absent, since a wide button drawn beside the compact ones would otherwise pass unnoticed.
    const std::vector<Case> cases{
        {case1, {full, "◎", "Add files…", "Add folder…", "Import", "Export"}, {"Add"}},
        {case1 - 0.5f,
         {"12 · 47:03", "◎", "Add files…", "Add folder…", "Import", "Export"},
         {full, "Add"}},
        {case2, {"12 · 47:03", "◎", "Add files…", "Import", "Export"}, {"Add"}},
        {case2 - 0.5f, {"12 · 47:03", "◎", "Add", "Export"}, {"Import", "Add files…"}},
        {case3, {"12 · 47:03", "◎", "Add", "Export"}, {"Import"}},
        {case3 - 0.5f, {"◎", "Add", "Export"}, {"12 · 47:03", full}},
        {reveal, {"◎", "Add", "Export"}, {"12 · 47:03"}},
        {reveal - 0.5f, {"Add", "Export"}, {"◎", "12 · 47:03"}},
    };
    for (const Case& c : cases) {
        strip = {{20.0f, 40.0f}, {20.0f + c.width, 76.0f}};
        frame();
        SCOPED_TRACE(c.width);
        // Starts left of the strip, whose left edge is at 20, so the first label passes and each
        // one after it has to begin further right than the one before.
        float x = -1.0f;
        for (const std::string& label : c.shown) {
            const auto at = drawn(ui.ctx(), label);
            // The position is read on the next line, so a missing label has to end the test here.
            ASSERT_TRUE(at.has_value()) << label;
            EXPECT_GT(at->min.x, x) << label;  // left to right in this order
            x = at->min.x;
        }
        for (const std::string& label : c.absent) EXPECT_FALSE(drawn(ui.ctx(), label)) << label;
        for (const char* label : {"STOP AFTER", "REPEAT", "RANDOM"})
            EXPECT_TRUE(drawn(ui.ctx(), label).has_value()) << label;
        // The left edge stays put while the width changes, so this shows that the buttons hang on
        // the right edge in each layout, whatever was left out.
        EXPECT_FLOAT_EQ(drawn(ui.ctx(), "Export")->max.x, strip.max.x);
        // Vertically centred in the 36-point strip.
        EXPECT_FLOAT_EQ(drawn(ui.ctx(), "Export")->center().y, strip.center().y);
    }
}

TEST_F(RowRig, SwitchesAreLitByTheModesAndAClickRecordsTheSwitch) {
    // One mode is on and the others are off, so a switch lit by the wrong mode would show.
    in.modes.repeat = true;
    frame();
    for (const auto& wi : ui.ctx().described()) {
        if (wi.label == "REPEAT") {
            EXPECT_EQ(wi.selected, std::optional<bool>(true));
        }
        if (wi.label == "RANDOM") {
            EXPECT_EQ(wi.selected, std::optional<bool>(false));
        }
    }
    const struct {
        const char* label;
        PlaySwitch which;
    } switches[] = {{"STOP AFTER", PlaySwitch::StopAfter},
                    {"REPEAT", PlaySwitch::Repeat},
                    {"RANDOM", PlaySwitch::Random}};
    for (const auto& s : switches) {
        const pl::ToolbarOutcome o = click(s.label);
        // The outcome has separate places for a switch and for an action; a click on a switch must
        // fill the first and leave the second empty.
        EXPECT_EQ(o.switch_clicked, s.which) << s.label;
        EXPECT_FALSE(o.action.has_value());
    }
}

// Each switch explains itself in a tooltip while the pointer rests on it.
// The texts are made in the frame that draws the row and read when the
// chip draws its tooltip; a text freed in between is a use of freed memory
// that the AddressSanitizer run of these tests reports.
TEST_F(RowRig, EachSwitchShowsItsOwnTooltipWhilePointedAt) {
    const struct {
        const char* label;
        const char* tooltip;
    } switches[] = {
        {"STOP AFTER", "Pause at the end of each track of this playlist"},
        {"REPEAT", "After the last track of this playlist, the first again"},
        {"RANDOM",
         "Play this playlist in a random order (each time it's switched on, another one)"},
    };
    // A first frame is needed before the loop, since the positions are looked up in what the last
    // frame described.
    frame();
    for (const auto& s : switches) {
        SCOPED_TRACE(s.label);
        const auto at = drawn(ui.ctx(), s.label);
        ASSERT_TRUE(at.has_value());
        ui.move_to(at->center());
        // The pointer rests for several frames before the tooltip's window is looked for, as the
        // tooltip belongs to a resting pointer.
        ui.frames(3, [this](gui::Ui& u) { draw(u); });
        const ImGuiWindow* tip = ks_test::top_window(ImGuiWindowFlags_Tooltip);
        ASSERT_NE(tip, nullptr);
        // Its one line is as wide as the switch's own text; a text wider
        // than a tooltip may be wraps onto more lines.
        const float width = ImGui::CalcTextSize(s.tooltip).x;
        // A text that fits must give exactly its own width, which also tells the three tooltips
        // apart. A longer one is held to the largest width and must then be taller than one line.
        if (width <= gui::TOOLTIP_WIDTH) {
            EXPECT_FLOAT_EQ(tip->ContentSize.x, width);
        } else {
            EXPECT_LE(tip->ContentSize.x, gui::TOOLTIP_WIDTH);
            EXPECT_GT(tip->ContentSize.y, ImGui::GetTextLineHeight());
        }
    }
    // With the pointer gone the tooltip must go as well; two frames give the row time to stop
    // drawing it.
    ui.leave();
    ui.frames(2, [this](gui::Ui& u) { draw(u); });
    EXPECT_EQ(ks_test::top_window(ImGuiWindowFlags_Tooltip), nullptr);
}

TEST_F(RowRig, TheRevealButtonTakesClicksOnlyWhileARowPlays) {
    // The button is drawn even when nothing plays: `click` reports a failure if it can't find the
    // label. So it must be present and yet record no action.
    in.playing = false;
    EXPECT_FALSE(click("◎").action.has_value());
    in.playing = true;
    EXPECT_EQ(click("◎").action, ToolbarAction::ShowPlaying);
    EXPECT_EQ(click("Add files…").action, ToolbarAction::AddFiles);
    EXPECT_EQ(click("Add folder…").action, ToolbarAction::AddFolder);
}

TEST_F(RowRig, MenuEntriesRecordTheirActions) {
    const pl::ToolbarWidths w = widths();
    // The narrowest strip that shows the brief summary beside the compact buttons. The cases need
    // both layouts, because Import is a button in the wide one and Add in the compact one.
    const float compact = w.brief_summary + 14 + w.switches + 14 + w.compact_buttons;
    struct Case {
        bool compact;
        const char* button;
        const char* entry;
        ToolbarAction action;
    };
    const std::vector<Case> cases{
        {false, "Export", "Export this tab with its music…", ToolbarAction::ExportWithMusic},
        {false, "Export", "Export this tab for Traktor (.nml)…", ToolbarAction::ExportTabAsNml},
        {false, "Export", "Export all tabs for Traktor (.nml)…", ToolbarAction::ExportAllTabsAsNml},
        {false, "Import", "Import playlist file into this tab…",
         ToolbarAction::ImportPlaylistIntoTab},
        {false, "Import", "Open playlist file…  (new tab)", ToolbarAction::OpenPlaylistAsNewTab},
        {true, "Add", "Add files…", ToolbarAction::AddFiles},
        {true, "Add", "Add folder…", ToolbarAction::AddFolder},
        {true, "Add", "Import playlist file into this tab…", ToolbarAction::ImportPlaylistIntoTab},
        {true, "Add", "Open playlist file…  (new tab)", ToolbarAction::OpenPlaylistAsNewTab},
    };
    // Each pass ends with its menu closed, which the next one relies on: a click on the button of
    // an open menu would close it and not open it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        strip = {{20.0f, 40.0f}, {20.0f + (c.compact ? compact : 1200.0f), 76.0f}};
        // Opening a menu is not an action yet; the action comes with the entry.
        EXPECT_FALSE(click(c.button).action.has_value());
        // The menu lies below its button.
        frame();
        // The entries are described in the frame after the click, so they are looked up after one
        // more frame.
        const auto entry = drawn(ui.ctx(), c.entry);
        ASSERT_TRUE(entry.has_value());
        EXPECT_GT(entry->min.y, drawn(ui.ctx(), c.button)->center().y) << entry->min.y;
        ui.click(entry->center(), [this](gui::Ui& u) { draw(u); });
        EXPECT_EQ(out.action, c.action);
        // The click closed the menu.
        frame();
        EXPECT_FALSE(drawn(ui.ctx(), c.entry).has_value());
    }
}

TEST_F(RowRig, AClickOnTheButtonOfAnOpenMenuClosesIt) {
    // The first click opens the menu and the second must close it. A frame is drawn after each
    // before looking, so a menu that closed on the press and opened again on the release would be
    // found open and fail.
    click("Export");
    frame();
    ASSERT_TRUE(drawn(ui.ctx(), "Export this tab with its music…"));
    click("Export");
    frame();
    EXPECT_FALSE(drawn(ui.ctx(), "Export this tab with its music…"));
}

// --- the toolbar over an application -------------------------------------------

// A file dialog that answers at once with nothing; the test hands the
// pending dialog its answer itself.
class NoAnswer final : public files::DialogBackend {
  public:
    std::optional<files::DialogPaths> show(const files::DialogRequest&,
                                           files::DialogKind) const override {
        return files::DialogPaths{};
    }
};

// Draws the toolbar over a whole application with two tabs, so a click runs through to the model,
// the dialogs and the imports.
struct AppRig : ::testing::Test, ks_test::app::AppWorld {
    ks_test::UiFixture ui{{1400.0f, 300.0f}};
    std::size_t a = 0;
    // The base classes are constructed before the members, so the model already exists when this
    // initializer adds the second tab. Tab `a` is the one at index 0.
    std::size_t b = model().new_tab("B").value();

    AppRig() {
        // Set before any click, so that no test opens a dialog of the system.
        app->dialog_backend = std::make_shared<NoAnswer>();
        // The tests start from tab `a`, whichever tab is active after the second one was added.
        model().active_tab = a;
    }
    void draw(gui::Ui& u) {
        // The child window has the place and size of the strip in the row's own tests, 1200 by 36
        // points. The toolbar gets a Ui made after BeginChild, and Dear ImGui wants EndChild
        // called whatever BeginChild returned.
        ImGui::SetCursorScreenPos({20.0f, 40.0f});
        ImGui::BeginChild("playlist-bar", {1200.0f, 36.0f});
        gui::Ui bar(u.ctx());
        pl::show_toolbar(*app, bar);
        ImGui::EndChild();
    }
    void frame() {
        ui.frame([this](gui::Ui& u) { draw(u); });
    }
    void click(std::string_view label) {
        frame();
        const auto at = drawn(ui.ctx(), label);
        // ASSERT leaves this helper and not the test that called it: the failure is recorded and
        // the test goes on with its next line.
        ASSERT_TRUE(at.has_value()) << label;
        ui.click(at->center(), [this](gui::Ui& u) { draw(u); });
    }
    // Opens a menu and clicks its entry.
    void choose(std::string_view button, std::string_view entry) {
        // The second click begins with a frame of its own, which draws the opened menu and so
        // makes the entry findable.
        click(button);
        click(entry);
    }
    const files::DialogRequest* asked() const {
        // The pointer leads into the pending dialog, so it holds until that dialog is finished;
        // ask again afterwards. It is null when no dialog is pending.
        return app->pending_dialog ? &app->pending_dialog->request : nullptr;
    }
    // Files dropped at the end of `tab`, in the library and the tab.
    void drops_into(std::size_t tab, std::vector<fs::path> paths) {
        // A drop goes to the active tab, so `tab` is made active for it and the earlier one
        // restored at the end. The switch back has to wait until the imports are placed.
        const std::size_t was = model().active_tab;
        model().active_tab = tab;
        kestruneplayer::drops::handle_dropped_paths(
            *app, kestruneplayer::drops::DropPlacement::Append, 0, std::move(paths));
        finish_tasks();
        apply_imports(1);
        model().active_tab = was;
        app->toast_list.clear();
    }
    // Places what the scans in flight found and the `batches` batches of
    // files the background jobs answer.
    void apply_imports(std::size_t batches) {
        // The results are taken inside the condition, so the main thread's side keeps working
        // while the scans run in the background.
        ASSERT_TRUE(ks_test::wait_until([&] {
            kestruneplayer::app::take_scan_results(*app);
            return app->import_workers.scan_in_flight->load() == 0;
        }));
        // A scan may deliver between the last take and the moment its counter is read as zero, so
        // the results are taken once more.
        kestruneplayer::app::take_scan_results(*app);
        // Files are handed on in portions, and the loop goes on until a call reports that there is
        // nothing more to hand on.
        while (kestruneplayer::app::hand_on_imports(*app, AppWorld::frame())) {
        }
        settle_imports(batches);
    }
};

TEST_F(AppRig, ASwitchTogglesThePlayModeOfTheActiveTabsPlaylistOnly) {
    // Play modes are looked up by the playlist's id and not by the tab's index, so both ids are
    // kept for the comparison.
    const std::int64_t pa = model().tabs[a].playlist.id;
    const std::int64_t pb = model().tabs[b].playlist.id;
    click("RANDOM");
    EXPECT_TRUE(model().play_modes(pa).random);
    EXPECT_FALSE(model().play_modes(pb).random);
    // The modes are part of what is saved, so a click has to mark the settings as changed.
    EXPECT_TRUE(app->settings_changed);
    // The next frame must show the switch lit, which proves that the row reads its modes back from
    // the model.
    frame();
    for (const auto& w : ui.ctx().described()) {
        if (w.label == "RANDOM") {
            EXPECT_EQ(w.selected, std::optional<bool>(true));
        }
    }
    click("STOP AFTER");
    EXPECT_TRUE(model().play_modes(pa).stop_after);
    EXPECT_FALSE(model().play_modes(pb).stop_after);
}

TEST_F(AppRig, TheSwitchesAndTheRevealButtonLearnTheirMidiControls) {
    using ks_core::settings::MidiTarget;
    using ks_core::settings::MidiTargetKind;
    // Press and release get frames of their own, so Dear ImGui sees the button go down and come up
    // again; button 1 is the right one.
    const auto right_click = [&](std::string_view label) {
        frame();
        const auto at = drawn(ui.ctx(), label);
        ASSERT_TRUE(at.has_value()) << label;
        ui.move_to(at->center());
        frame();
        ui.press(1);
        frame();
        ui.release(1);
        frame();
    };
    const std::vector<std::pair<std::string, MidiTargetKind>> cases{
        {"STOP AFTER", MidiTargetKind::StopAfterTrack},
        {"REPEAT", MidiTargetKind::RepeatPlaylist},
        {"RANDOM", MidiTargetKind::RandomPlaylist},
        {"\u25CE", MidiTargetKind::ShowPlaying},
    };
    for (const auto& [label, kind] : cases) {
        right_click(label);
        click("MIDI learn");
        // The entry must start learning for the control under the pointer, so each label is paired
        // with its own target.
        EXPECT_EQ(app->midi->dispatch.learn_target(), MidiTarget::of(kind)) << label;
        EXPECT_FALSE(model().play_modes(model().tabs[a].playlist.id).repeat) << "nothing switched";
    }
}

TEST_F(AppRig, TheDialogsAskedForByTheButtonsAndMenus) {
    struct Case {
        const char* button;
        const char* entry;  // none: the button itself
        const char* title;
        files::DialogKind kind;
        std::vector<files::DialogFilter> filters;
        std::optional<std::string> file_name;
    };
    const std::vector<files::DialogFilter> playlists{
        {"Playlists (M3U, M3U8, PLS, Traktor NML)", {"m3u", "m3u8", "pls", "nml"}}};
    // The dialogs that open something propose no file name; the two that save do, each with the
    // extension of its single filter.
    const std::vector<Case> cases{
        {"Add files…",
         nullptr,
         "Add music files",
         files::DialogKind::OpenFiles,
         {{"Audio files", {"mp3", "flac", "wav", "aif", "aiff", "m4a", "mp4", "ogg", "oga"}}},
         std::nullopt},
        {"Add folder…",
         nullptr,
         "Add a folder of music",
         files::DialogKind::PickFolder,
         {},
         std::nullopt},
        {"Import", "Import playlist file into this tab…", "Import a playlist into this tab",
         files::DialogKind::OpenFile, playlists, std::nullopt},
        {"Import", "Open playlist file…  (new tab)", "Open a playlist", files::DialogKind::OpenFile,
         playlists, std::nullopt},
        {"Export",
         "Export this tab for Traktor (.nml)…",
         "Export the playlist",
         files::DialogKind::SaveFile,
         {{"Traktor playlist (NML)", {"nml"}}},
         "Playlist 1.nml"},
        {"Export",
         "Export all tabs for Traktor (.nml)…",
         "Export all tabs for Traktor",
         files::DialogKind::SaveFile,
         {{"Traktor playlists (NML)", {"nml"}}},
         "KestrunePlayer playlists.nml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.entry)
            choose(c.button, c.entry);
        else
            click(c.button);
        // The lines below follow this pointer, so a button that asked for nothing has to end the
        // test here.
        ASSERT_NE(asked(), nullptr);
        EXPECT_EQ(asked()->title, c.title);
        EXPECT_EQ(app->pending_dialog->kind, c.kind);
        EXPECT_EQ(asked()->filters, c.filters);
        EXPECT_EQ(asked()->file_name, c.file_name);
        EXPECT_EQ(asked()->start_folder(), nullptr);
        // While it is pending another button asks for nothing.
        click("Add files…");
        EXPECT_EQ(asked()->title, c.title);
        // Finishing with no paths counts as cancelling and clears the pending dialog; without it
        // the next case could not ask for its own.
        files::finish_dialog(*app, {});
    }
    // "Export this tab with its music…" opens the export window instead.
    choose("Export", "Export this tab with its music…");
    EXPECT_EQ(asked(), nullptr);
    // The export window is drawn by the application itself, so it is held in `dialog` and not in
    // the pending file dialog.
    EXPECT_TRUE(std::holds_alternative<kestruneplayer::ui::Dialog::Export>(app->dialog.value));
}

TEST_F(AppRig, ChosenFilesGoToTheEndOfTheTabActiveWhenTheAnswerComes) {
    // Here `files` is the fixture's function that makes the files; before `::` it is the
    // namespace, because C++ skips functions when it looks up a name in front of `::`.
    const auto music = files("music", {"b.mp3", "a.mp3", "notes.txt"});
    drops_into(a, {music[0]});
    click("Add files…");
    // Another tab is made active while the dialog is open.
    model().active_tab = b;
    files::finish_dialog(*app, {music[0], music[1], music[2]});
    finish_tasks();
    apply_imports(1);
    // The files were chosen as b, a and a text file. They arrive sorted by name and without the
    // text file, and b.mp3 is added although tab `a` already has it.
    EXPECT_EQ(rows(b), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(rows(a), (std::vector<std::string>{"b.mp3"}));
    EXPECT_FALSE(model().current.has_value()) << "nothing plays";

    // A cancelled dialog, or one answered without a tab, adds nothing.
    pl::add_files_done(*app, {});
    // There are two tabs, so index 7 is none: the answers that follow have nowhere to go and must
    // be dropped.
    model().active_tab = 7;
    pl::add_files_done(*app, {music[1]});
    pl::add_folder_done(*app, {dir.path() / "music"});
    finish_tasks();
    // No batch is expected, so there is none to wait for.
    apply_imports(0);
    EXPECT_EQ(rows(b).size(), 2u);
}

TEST_F(AppRig, TheLastChosenFolderIsScannedIntoTheActiveTab) {
    const auto first = files("one", {"x.mp3"});
    const auto second = files("two", {"y.mp3", "z.mp3"});
    click("Add folder…");
    files::finish_dialog(*app, {dir.path() / "one", dir.path() / "two"});
    apply_imports(1);
    // Two folders are answered and the last one counts: x.mp3 of the first is absent. The folder's
    // name becomes a label row, shown in brackets, above its files.
    EXPECT_EQ(rows(a), (std::vector<std::string>{"[two]", "y.mp3", "z.mp3"}));
    EXPECT_FALSE(model().current.has_value());
}

TEST_F(AppRig, TheRevealButtonShowsThePlayingRowInItsTab) {
    const auto music = files("music", {"a.mp3", "b.mp3"});
    drops_into(b, music);
    const auto& rows_b = model().tabs[b].playlist.entries;
    // The second row is made the playing one, so a reveal that simply took the first row would
    // fail.
    const std::uint64_t playing = rows_b[1].row_id;
    model().set_current(kestruneplayer::playback::RowRef{
        model().tabs[b].playlist.id, playing,
        std::get<ks_library::EntryData::LibraryTrack>(rows_b[1].data.value).track_id});
    // The playing row's tab is in the background, so the click has to change the active tab,
    // select the row and ask for scrolling to it.
    model().active_tab = a;
    click("◎");
    EXPECT_EQ(model().active_tab, b);
    EXPECT_EQ(model().tabs[b].selected, (std::unordered_set<std::uint64_t>{playing}));
    EXPECT_EQ(model().tabs[b].scroll_to, playing);
}

TEST_F(AppRig, WithoutAnActiveTabOnlyTheBackgroundIsDrawn) {
    // With two tabs, index 5 is out of range; drawing must cope with that and show no controls.
    model().active_tab = 5;
    frame();
    EXPECT_FALSE(drawn(ui.ctx(), "Export").has_value());
    EXPECT_FALSE(drawn(ui.ctx(), "STOP AFTER").has_value());
}

}  // namespace
