// The tag writer in the application: ratings set on loaded tracks reach the
// thread "ks-tags" and come back through the pump (a failed write keeps the
// marks in the library and says so), the files the player holds are handed
// to the writer, the work left from the last run is queued again (marks
// always, BPM and key only when the settings write), edited fields go to the
// writer, and the configured intensity levels name and colour the views.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/app/logic_ports.hpp"
#include "app/app/startup_queues.hpp"
#include "app/tagging/tag_writer.hpp"
#include "app/ui/theme/colours.hpp"
#include "app_fixture.hpp"
#include "library/tags/marks.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using ks_library::tagging::FileStamp;
using ks_library::tags::TagError;

// Takes the place of the routines that write into files: it logs each write as a line of text and
// touches no file. The writer calls it from its own thread while the test reads the log, so the
// log is guarded by a mutex.
class Recorder final : public ks_library::tagging::TagRoutines {
  public:
    ks_library::tags::TagResult<ks_library::tags::BpmKey> read_bpm_key(const fs::path&) override {
        return {};
    }
    // The flag and the BPM are not logged, so a test sees only the file and the key, with "-" for
    // no key. A wrong BPM would go unnoticed here.
    ks_library::tags::TagResult<void> write_bpm_key(
        const fs::path& path, bool, double, const std::optional<std::string>& key) override {
        return call(path, "bpmkey " + path.filename().string() + " " + key.value_or("-"));
    }
    ks_library::tags::TagResult<void> write_marks(const fs::path& path,
                                                  const ks_library::marks::Marks& m) override {
        return call(path, "marks " + path.filename().string() + " " + m.to_text());
    }
    // The kind of field is left out of the log: only the file's name and the new text can be
    // checked.
    ks_library::tags::TagResult<void> write_field(const fs::path& path, ks_library::meta::TagField,
                                                  const std::string& text) override {
        return call(path, "field " + path.filename().string() + " " + text);
    }
    // Each path gets the same stamp, before and after a write, so no test depends on the real
    // files' stamps.
    std::optional<FileStamp> stamp(const fs::path&) override { return FileStamp{10, 20}; }

    // Returns a copy made under the lock, so the test can compare it while the writer goes on
    // logging.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // File names, without folders, whose writes fail. The test's side fills it without the lock,
    // so that must be done before the writer is started.
    std::set<std::string> unwritable;

  private:
    // Logs the call before deciding whether it fails, so a refused write appears in calls() too.
    ks_library::tags::TagResult<void> call(const fs::path& path, std::string what) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(what));
        if (unwritable.contains(path.filename().string()))
            return std::unexpected(TagError::tag("disk full"));
        return {};
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// An application with a running tag writer and two loaded tracks: ids[0] is a.mp3, which can be
// written, and ids[1] is locked.mp3, whose writes fail.
struct TagWorld : ::testing::Test, ks_test::app::AppWorld {
    Recorder* routines = nullptr;
    std::vector<std::int64_t> ids;

    TagWorld() {
        auto owned = std::make_unique<Recorder>();
        owned->unwritable.insert("locked.mp3");
        // The plain pointer is taken before ownership moves to the writer. It is good only as long
        // as the writer keeps the routines.
        routines = owned.get();
        auto started = kestruneplayer::tagging::TagWriter::start([] {}, std::move(owned));
        // GoogleTest's fatal assertions can't be used in a constructor, so a throw ends the set-up
        // instead.
        if (!started) throw std::runtime_error("no ks-tags");
        app->tag_writer = std::move(*started);
        const auto paths = files("music", {"a.mp3", "locked.mp3"});
        for (const auto& p : paths) {
            const ks_library::db::FileStamp stamp{p.string(), 1, 1};
            // The database gives the id, and the track put into the map below carries the same
            // one, so that the library's rows and the loaded tracks match.
            const auto id = other_connection().upsert_tracks(std::span(&stamp, 1));
            ids.push_back(id->at(0));
            ks_library::Track t;
            t.id = ids.back();
            t.path = p;
            app->track_map.insert(std::move(t));
        }
    }
    // Runs the pump's tag step until `n` results have come in all.
    void take(std::size_t n) {
        // The results may come in over several pump steps, so they are added up across the polls.
        // Failed writes count as results too. If too few arrive in time the expectation fails, but
        // the test goes on.
        std::size_t got = 0;
        EXPECT_TRUE(ks_test::wait_until([&] {
            got += kestruneplayer::tagging::take_tag_results(*app);
            return got >= n;
        }));
    }
    std::size_t waiting_marks() { return app->library_db->marks_to_write(100)->size(); }
};

TEST_F(TagWorld, ARatingIsWrittenAndAFailedWriteKeepsItInTheLibraryWithANotice) {
    kestruneplayer::marks::set_rating(*app, ids, 4);
    EXPECT_TRUE(routines->calls().empty()) << "the files wait until the library holds the marks";
    // The marks go into the library first. Once that is settled both tracks count as waiting, and
    // only the pump steps in take() lead to the file writes.
    settle_writes();
    EXPECT_EQ(waiting_marks(), 2u);
    take(2);
    // Settled a second time, so that what the results change in the library is there before the
    // waiting marks are counted again.
    settle_writes();
    const auto calls = routines->calls();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "marks a.mp3 Marks { rating: Some(4), intensity: None }",
                         "marks locked.mp3 Marks { rating: Some(4), intensity: None }"}));
    EXPECT_FALSE(app->track_map.get(ids[0])->marks_dirty);
    EXPECT_EQ(waiting_marks(), 0u) << "one written, one failed (kept, not waiting)";
    // Only the failed write gives a notice; the successful one is silent.
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0],
              "error: Couldn't write the rating and intensity into \u201clocked\u201d: tag error: "
              "disk full. "
              "KestrunePlayer keeps them in its library.");
}

TEST_F(TagWorld, TheFilesThePlayerHoldsAreHandedToTheWriter) {
    kestruneplayer::tagging::take_tag_results(*app);
    EXPECT_TRUE(app->tag_writer.files_in_use()->copy().empty());
    // Setting the row alone changes nothing for the writer: the set is handed over by the next
    // pump step, so one follows before the check.
    app->playlists->current = kestruneplayer::playback::RowRef{1, 1, ids[1]};
    kestruneplayer::tagging::take_tag_results(*app);
    EXPECT_EQ(app->tag_writer.files_in_use()->copy(),
              std::set<fs::path>{app->track_map.get(ids[1])->path});
}

// Each frame compares the rows' files with those handed over last before it
// makes their set: every change of the current or the queued row still
// reaches the writer, and a row whose track is not loaded holds no file.
TEST_F(TagWorld, TheFilesInUseFollowEveryChangeOfTheCurrentAndQueuedRows) {
    using kestruneplayer::playback::RowRef;
    const fs::path a = app->track_map.get(ids[0])->path;
    const fs::path b = app->track_map.get(ids[1])->path;
    // The rows as they stand in one step, and the files the writer should then hold.
    struct Step {
        std::optional<std::int64_t> current, queued;
        std::set<fs::path> held;
    };
    // The order matters, since each step starts from the set the one before left. The third has
    // the same track in both rows, which makes one file; the fourth repeats it, and the set must
    // stay; the last has a current row whose track is not loaded, so both files of the step before
    // must go.
    const std::vector<Step> steps{
        {ids[0], std::nullopt, {a}},  {ids[0], ids[1], {a, b}},     {ids[1], ids[1], {b}},
        {ids[1], ids[1], {b}},        {std::nullopt, std::nullopt, {}}, {std::nullopt, ids[0], {a}},
        {ids[1], ids[0], {a, b}},     {999999, std::nullopt, {}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        // Both rows are set anew in each step, so an empty value clears what the step before put
        // there.
        app->playlists->current = s.current ? std::optional(RowRef{1, 1, *s.current}) : std::nullopt;
        app->playlists->queued = s.queued ? std::optional(RowRef{1, 2, *s.queued}) : std::nullopt;
        kestruneplayer::tagging::take_tag_results(*app);
        EXPECT_EQ(app->tag_writer.files_in_use()->copy(), s.held) << "step " << i;
    }
}

// A track loaded in a DJ deck is in use as the player's are: its file is
// handed to the writer while it is loaded, with the player's, and let go
// when the deck is emptied.
TEST_F(TagWorld, TheFilesOfTheDecksTracksAreInUseWhileLoaded) {
    using kestruneplayer::playback::RowRef;
    const fs::path a = app->track_map.get(ids[0])->path;
    const fs::path b = app->track_map.get(ids[1])->path;
    // Runs the pump step before reading, so each check sees the decks and rows as they are at that
    // moment.
    const auto held = [&] {
        kestruneplayer::tagging::take_tag_results(*app);
        return app->tag_writer.files_in_use()->copy();
    };
    EXPECT_TRUE(held().empty());
    app->dj.decks[2].track = ids[1];
    EXPECT_EQ(held(), std::set<fs::path>{b});
    app->playlists->current = RowRef{1, 1, ids[0]};
    EXPECT_EQ(held(), (std::set<fs::path>{a, b}));
    app->dj.decks[0].track = ids[0];  // the same file twice
    EXPECT_EQ(held(), (std::set<fs::path>{a, b}));
    // Deck 2 was the only holder of b, so b goes; a is still held by both the player and deck 0.
    app->dj.decks[2].track.reset();
    EXPECT_EQ(held(), std::set<fs::path>{a});
    app->dj.decks[3].track = 999999;  // not loaded: no file
    // With the player and deck 0 emptied, only deck 3 still names a track, and that one adds no
    // file.
    app->playlists->current.reset();
    app->dj.decks[0].track.reset();
    EXPECT_TRUE(held().empty());
}

TEST_F(TagWorld, TheLastRunsWorkIsQueuedAgainMarksAlwaysBpmAndKeyWhenWriting) {
    ks_library::TrackAnalysis analysed;
    analysed.bpm = 124.0;
    // The grid's second number is the length of a beat in seconds: 60 / 124 is about 0.484.
    analysed.grid = std::pair{0.1, 60.0 / 124.0};
    // Key 0 is the one that shows up as "C" in the expected call below.
    analysed.key = 0;
    app->track_map.set_analysis(ids[0], analysed);
    kestruneplayer::app::StartupQueues queues;
    queues.tags_unwritten = {{ids[0], app->track_map.get(ids[0])->path.native()}};
    queues.marks_unwritten = {{ids[1], app->track_map.get(ids[1])->path, 2, std::nullopt}};

    // Both queues are filled but writing is off, so only the marks may go out. A BPM write in this
    // round would show as an extra line in the list compared at the end.
    app->settings.tags.write = false;
    kestruneplayer::app::apply_startup_queues(*app, queues);
    // The marks are for locked.mp3, so this one result is a failure; it is logged and counted all
    // the same.
    take(1);
    app->settings.tags.write = true;
    // Emptied so that the second round doesn't queue the same marks again.
    queues.marks_unwritten.clear();
    kestruneplayer::app::apply_startup_queues(*app, queues);
    take(1);
    EXPECT_EQ(routines->calls(), (std::vector<std::string>{
                                     "marks locked.mp3 Marks { rating: Some(2), intensity: None }",
                                     "bpmkey a.mp3 C"}));
}

TEST_F(TagWorld, AnEditedFieldGoesToTheWriter) {
    // The edit enters through the port the playlist uses, so this also checks that the application
    // has connected that port to the writer.
    app->playlist_ports.neighbours.write_tag_field(
        {app->track_map.get(ids[0])->path, "New title", ids[0], ks_library::meta::TagField::Title});
    take(1);
    EXPECT_EQ(routines->calls(), std::vector<std::string>{"field a.mp3 New title"});
    EXPECT_TRUE(toasts().empty());
}

TEST_F(TagWorld, ConfiguredIntensityLevelsNameAndColourTheViews) {
    // Level 7 is listed twice and the first entry wins, for the name and for the colour; the
    // spaces around "Sunny" are trimmed. Level 3 has no colour of its own and keeps the default
    // one.
    app->settings.tags.intensities = {{7, "  Sunny ", std::array<std::uint8_t, 3>{1, 2, 3}},
                                      {7, "Second", std::array<std::uint8_t, 3>{9, 9, 9}},
                                      {3, "Cool", std::nullopt}};
    // The names and the colours are set by separate calls, and both are needed after the list
    // changes.
    kestruneplayer::marks::apply_intensity_levels(*app);
    kestruneplayer::ui::theme::set_intensity_colours(app->settings.tags.intensities);
    EXPECT_EQ(ks_library::marks::intensity_label(7), "(7) Sunny");
    EXPECT_EQ(ks_library::marks::intensity_label(12), "(12)")
        << "a configured list replaces the built-in names";
    EXPECT_EQ(kestruneplayer::ui::theme::intensity_colour(7),
              ks_platform::gui::Colour::rgb(1, 2, 3));
    EXPECT_EQ(kestruneplayer::ui::theme::intensity_colour(3),
              kestruneplayer::ui::theme::default_intensity_colour(3));

    // An empty list brings the built-in names and colours back. Neither lookup takes the
    // application as an argument, so applying the empty list also keeps these levels from reaching
    // later tests in the same process.
    app->settings.tags.intensities.clear();
    kestruneplayer::marks::apply_intensity_levels(*app);
    kestruneplayer::ui::theme::set_intensity_colours(app->settings.tags.intensities);
    EXPECT_EQ(ks_library::marks::intensity_label(12), "(12) +160");
    EXPECT_EQ(kestruneplayer::ui::theme::intensity_colour(7),
              kestruneplayer::ui::theme::default_intensity_colour(7));
}

}  // namespace
