// Edits of a tab's rows: copy (paths joined by CR LF) and paste of rows or of
// pasted file paths, files that cannot be added, dragging rows to another
// tab (a move is two undo steps), removing, and the engine's next track
// following the edits of the playing tab.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>

#include "app/ui/playlist/rows.hpp"
#include "app/ui/theme/fonts.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "core/folder_walk.hpp"
#include "core/logging.hpp"
#include "platform/gui/painter.hpp"
#include "playlists_fixture.hpp"

namespace {

using namespace ks_test::playlists;
namespace fs = std::filesystem;

using PlaylistRows = PlaylistFixture;

void touch(const fs::path& p) {
    std::ofstream(p) << "x";
}

TEST_F(PlaylistRows, CopyGivesPathsJoinedByCrLfAndPasteInsertsEveryRowAfterTheSelection) {
    add_track(1);
    add_track(2);
    const auto t = make_tab("A", {EntryData::track(1), EntryData::label("side B"),
                                  EntryData::track(2), EntryData::track(404), EntryData::track(1)});
    const auto ids = row_ids(t);
    auto& tab = p.tabs[t];
    tab.selected = {ids[0], ids[1], ids[2], ids[3]};
    EXPECT_EQ(p.copy_selected_rows(), 4u);
    EXPECT_EQ(neighbours.clipboard, "/m/t1.mp3\r\n/m/t2.mp3")
        << "labels and tracks not loaded give no line";
    EXPECT_EQ(p.copied_text, neighbours.clipboard);
    EXPECT_EQ(p.copied_rows.size(), 4u);

    tab.selected = {ids[2]};
    p.paste_rows(std::nullopt);
    ASSERT_EQ(tab.playlist.entries.size(), 9u);
    EXPECT_EQ(tab.playlist.entries[3].data, EntryData::track(1));
    EXPECT_EQ(tab.playlist.entries[4].data, EntryData::label("side B"));
    EXPECT_EQ(tab.playlist.entries[6].data, EntryData::track(404));
    const std::unordered_set<std::uint64_t> pasted = {
        tab.playlist.entries[3].row_id, tab.playlist.entries[4].row_id,
        tab.playlist.entries[5].row_id, tab.playlist.entries[6].row_id};
    EXPECT_EQ(tab.selected, pasted);
    EXPECT_EQ(tab.anchor, tab.playlist.entries[3].row_id);
    EXPECT_EQ(tab.cursor, tab.playlist.entries[6].row_id);
    EXPECT_EQ(notice_texts().back(), "Pasted 4 rows · Ctrl+Z to undo");

    // Pasting the same text the copy made pastes the rows again, not files.
    p.paste_rows(std::string_view(p.copied_text));
    EXPECT_EQ(tab.playlist.entries.size(), 13u);

    // A sorted tab gets the rows at the end.
    tab.sort_direction = kestruneplayer::tabs::SortDirection::Ascending;
    tab.selected = {ids[0]};
    p.paste_rows(std::nullopt);
    EXPECT_EQ(tab.playlist.entries[13].data, EntryData::track(1));
    EXPECT_EQ(tab.playlist.entries.back().data, EntryData::track(404));

    // Nothing selected: copying gives 0 and keeps the row clipboard.
    tab.selected.clear();
    EXPECT_EQ(p.copy_selected_rows(), 0u);
    EXPECT_EQ(p.copied_rows.size(), 4u);
}

TEST_F(PlaylistRows, PastedFilePathsAddOnlyAudioFiles) {
    ks_test::TempDir dir;
    touch(dir / "song.flac");
    touch(dir / "notes.pdf");
    const auto t = make_tab("A");
    const std::string text =
        "\"" + (dir / "song.flac").string() + "\"\r\n\"" + (dir / "notes.pdf").string() + "\"";
    p.paste_rows(std::string_view(text));
    EXPECT_TRUE(p.tabs[t].playlist.entries.empty()) << "the background jobs add them";
    ASSERT_EQ(neighbours.added.size(), 1u);
    EXPECT_EQ(neighbours.added[0].paths, std::vector<fs::path>{dir / "song.flac"});
    answer_pastes();
    ASSERT_EQ(p.tabs[t].playlist.entries.size(), 1u);
    const auto* row =
        std::get_if<EntryData::LibraryTrack>(&p.tabs[t].playlist.entries[0].data.value);
    ASSERT_TRUE(row);
    ASSERT_TRUE(tracks.get(row->track_id));
    EXPECT_EQ(tracks.get(row->track_id)->path, dir / "song.flac");
    EXPECT_EQ(notice_texts().back(), "Pasted 1 row · Ctrl+Z to undo");
    EXPECT_EQ(neighbours.calls,
              (std::vector<std::string>{fmt::format("read_tags {}", row->track_id),
                                        fmt::format("analyse {}", row->track_id)}));
    EXPECT_EQ(p.tabs[t].selected,
              (std::unordered_set<std::uint64_t>{p.tabs[t].playlist.entries[0].row_id}));
    EXPECT_FALSE(p.tabs[t].anchor);

    // Text naming no usable file: nothing happens.
    notices.notices.clear();
    p.paste_rows(std::string_view("no such file\nsong.flac"));
    answer_pastes();
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_EQ(p.tabs[t].playlist.entries.size(), 1u);
}

TEST_F(PlaylistRows, FilesThatCannotBeAddedAreNamedUpToThree) {
    // The library's add skipped five files (gone, or no longer regular files
    // by the time they were added); a name that is not UTF-8 is kept now.
    const auto t = make_tab("A", tracks_of({1}));
    ks_library::AddedTracks result;
    for (int i = 1; i <= 5; ++i) result.skipped.push_back(fmt::format("/gone/bad{}.mp3", i));
    p.tabs[t].selected = {row_ids(t)[0]};
    const auto none = p.finish_add_files(result);
    EXPECT_TRUE(none.empty());
    // The paste they came from lands nothing and leaves nothing selected.
    p.paste_tracks(t, 1, none);
    EXPECT_TRUE(p.tabs[t].selected.empty());
    EXPECT_EQ(notice_texts(),
              (std::vector<std::string>{
                  "error: Couldn't add 5 files (they can't be read, or their names have "
                  "characters the library can't keep): bad1.mp3, bad2.mp3, "
                  "bad3.mp3 …"}));
    EXPECT_EQ(p.tabs[t].playlist.entries.size(), 1u);
    EXPECT_TRUE(p.undo_stack.empty());

    // Pasted, a name that is not UTF-8 becomes a row of its own bytes.
    ks_test::TempDir dir;
    const fs::path latin = dir.path() / "caf\xe9.mp3";
    touch(latin);
    notices.notices.clear();
    p.tabs[t].selected = {row_ids(t)[0]};
    p.paste_rows(std::string_view(latin.string()));
    answer_pastes();
    ASSERT_EQ(p.tabs[t].playlist.entries.size(), 2u);
    const auto* row = std::get_if<EntryData::LibraryTrack>(&p.tabs[t].playlist.entries[1].data.value);
    ASSERT_TRUE(row);
    ASSERT_TRUE(tracks.get(row->track_id));
    EXPECT_EQ(tracks.get(row->track_id)->path.native(), latin.native());
    EXPECT_EQ(notice_texts().back(), "Pasted 1 row · Ctrl+Z to undo");

    // A library that fails says so and gives no tracks.
    ks_library::AddedTracks failed;
    failed.error = "database error: disk I/O error";
    EXPECT_TRUE(p.finish_add_files(failed).empty());
    EXPECT_EQ(notice_texts().back(),
              "error: Could not add the files: database error: disk I/O error");
}

// A flood of paths that cannot be added (a second start handing over a
// huge message) is logged by name for the first few and then once with a
// count, not a line per path.
TEST_F(PlaylistRows, AFloodOfFilesThatCannotBeAddedIsLoggedOnceWithACount) {
    ks_test::TempDir dir;
    std::optional<ks_core::logging::LogGuard> log;
    {
        auto guard = ks_core::logging::init(dir / "logs");
        ASSERT_TRUE(guard.has_value());
        log.emplace(std::move(*guard));
    }
    ks_library::AddedTracks result;
    for (int i = 0; i < 5000; ++i) result.skipped.push_back(fmt::format("/gone/{}.mp3", i));
    EXPECT_TRUE(p.finish_add_files(result).empty());
    log.reset();
    std::string text;
    const auto files = ks_core::file_io::folder_entries(dir / "logs");
    ASSERT_TRUE(files.has_value());
    for (const auto& path : *files) text += ks_test::read_file(path);
    std::size_t named = 0;
    for (auto at = text.find("could not add /gone/"); at != std::string::npos;
         at = text.find("could not add /gone/", at + 1))
        ++named;
    EXPECT_EQ(named, 20u);
    EXPECT_NE(text.find("could not add 4980 more files"), std::string::npos) << text.substr(0, 400);
}

TEST_F(PlaylistRows, DraggingRowsToAnotherTabCopiesOrMovesWithTwoUndoSteps) {
    const auto a = make_tab("A", tracks_of({1, 2, 3}));
    const auto b = make_tab("B", tracks_of({9}));
    const auto ids = row_ids(a);
    const auto a_id = p.tabs[a].playlist.id;
    p.active_tab = a;
    p.tabs[a].selected = {ids[0], ids[2]};

    // An unselected row goes alone.
    p.copy_rows_to_tab(a_id, ids[1], b, std::nullopt, false);
    EXPECT_EQ(p.tabs[b].playlist.entries.back().data, EntryData::track(2));
    EXPECT_EQ(p.tabs[a].playlist.entries.size(), 3u);
    EXPECT_EQ(notice_texts().back(), "Copied 1 row to B · hold Shift to move instead");
    EXPECT_EQ(p.active_tab, a) << "the active tab stays";

    // A selected row takes the selection along; with Shift they move.
    p.undo_stack.clear();
    p.copy_rows_to_tab(a_id, ids[2], b, 0, true);
    EXPECT_EQ(p.tabs[b].playlist.entries[0].data, EntryData::track(1));
    EXPECT_EQ(p.tabs[b].playlist.entries[1].data, EntryData::track(3));
    ASSERT_EQ(p.tabs[a].playlist.entries.size(), 1u);
    EXPECT_TRUE(p.tabs[a].selected.empty());
    EXPECT_EQ(notice_texts().back(), "Moved 2 rows to B");
    ASSERT_EQ(p.undo_stack.size(), 2u);

    p.undo();
    EXPECT_EQ(p.tabs[a].playlist.entries.size(), 3u)
        << "first undo: the rows are back in the source";
    EXPECT_EQ(p.tabs[b].playlist.entries.size(), 4u);
    p.undo();
    EXPECT_EQ(p.tabs[b].playlist.entries.size(), 2u) << "second undo: they leave the target";

    // Onto their own tab: nothing here.
    p.copy_rows_to_tab(a_id, ids[0], a, std::nullopt, true);
    EXPECT_EQ(p.tabs[a].playlist.entries.size(), 3u);
}

TEST_F(PlaylistRows, RemovingTakesHiddenSelectedRowsTooAndTheEngineFollows) {
    for (std::int64_t id : {1, 2, 3}) add_track(id, id == 3 ? "hidden" : "shown");
    const auto t = make_tab("A", tracks_of({1, 2, 3}));
    const auto ids = row_ids(t);
    p.play_row(t, ids[0], true, 0.0);
    p.queue_next_track();
    engine.take();

    p.tabs[t].search = "shown";
    p.tabs[t].selected = {ids[1], ids[2]};
    p.remove_selected_rows();
    EXPECT_EQ(p.tabs[t].playlist.entries.size(), 1u);
    EXPECT_EQ(notice_texts().back(), "Removed 2 rows · Ctrl+Z to undo");
    EXPECT_EQ(engine.take(), (std::vector<std::string>{"Next - #0"}))
        << "nothing follows the playing row now";
    EXPECT_FALSE(p.queued);

    p.undo();
    EXPECT_EQ(engine.take(), (std::vector<std::string>{"Next /m/t2.mp3 #2", "Gain -5.00 #2"}));

    // Nothing selected: no edit, no notice.
    const auto before = notices.notices.size();
    p.tabs[t].selected.clear();
    p.remove_selected_rows();
    EXPECT_EQ(notices.notices.size(), before);
}

}  // namespace

// A folder group's label in a narrow table: cut with "…" where the count of
// its tracks would not fit beside it, so that the count always shows.

TEST(LabelRowText, ALongLabelIsCutWithAnEllipsisAndKeepsItsCount) {
    namespace gui = ks_platform::gui;
    namespace pl = kestruneplayer::ui::playlist;
    ks_test::UiFixture ui;
    kestruneplayer::ui::theme::install_fonts(ui.ctx(), std::nullopt, false);
    ui.build_fonts();
    const gui::FontId font{gui::SEMIBOLD, 12.5f};
    const std::string count = "12 tracks";
    const float count_width =
        gui::Painter::text_size({gui::PROPORTIONAL, 13.0f}, count).x + pl::LABEL_COUNT_GAP;
    ui.frame([&](gui::Ui&) {
        EXPECT_EQ(pl::label_row_text(ui.ctx(), "Album", count, font, 13.0f, 400.0f).label, "Album");
        const std::string label = "Live at the Old Town Hall, both nights, 1999 (remastered)";
        for (const float width : {300.0f, 200.0f, 120.0f}) {
            const std::string shown = pl::label_row_text(ui.ctx(), label, count, font, 13.0f, width).label;
            SCOPED_TRACE(width);
            EXPECT_TRUE(shown.ends_with("\u2026")) << shown;
            EXPECT_TRUE(label.starts_with(shown.substr(0, shown.size() - 3))) << shown;
            EXPECT_LE(gui::Painter::text_size(font, shown).x + count_width, width + 0.5f);
        }
    });
}

// The status column says what keeps a track's file from being read or
// written: an unreadable file with the reason, tag writes that wait for the
// player to let go of the file.
TEST(StatusMark, UnreadableFilesAndTagWritesThatWaitAreMarked) {
    namespace pl = kestruneplayer::ui::playlist;
    const auto pal = kestruneplayer::ui::theme::midnight();
    ks_library::Track t;
    t.id = 7;
    t.meta_state = 1;
    EXPECT_FALSE(pl::status_mark(&t, pal, nullptr)) << "a read track without news";
    const std::set<std::int64_t> waiting{7};
    const auto held = pl::status_mark(&t, pal, &waiting);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->tooltip,
              "Waiting to write the tags: the player holds the file. They are written as soon "
              "as it lets go of it.");
    const std::set<std::int64_t> others{8};
    EXPECT_FALSE(pl::status_mark(&t, pal, &others)) << "another track waits";

    ks_library::TrackMap map;
    t.meta_state = 0;
    map.insert(t);
    map.set_unreadable(7, "the file is empty");
    const auto mark = pl::status_mark(map.get(7), pal, &waiting);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->tooltip, "unreadable: the file is empty");
    EXPECT_EQ(mark->colour, pal.danger);
    EXPECT_EQ(map.count_meta_state(0), 0u) << "no longer counted as being read";
    // Read again later (the next start), it is a track like any other.
    map.apply_meta(7, {});
    EXPECT_EQ(map.get(7)->meta_state, 1);
    EXPECT_TRUE(map.get(7)->unreadable.empty());
}
