// The MIDI parts of the player's track: lanes, the parts handed to the
// parts player, saving after a pause, added MIDI files and exports.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app/parts_app.hpp"
#include "app/app/parts_side.hpp"
#include "app/app/roll_app.hpp"
#include "app/stems/jobs.hpp"
#include "app/ui/parts/parts_menu.hpp"
#include "app_fixture.hpp"
#include "core/midi.hpp"
#include "library/stems/stem_set.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestruneplayer::parts;
using ks_core::settings::LaneSettings;
using ks_core::settings::MidiInputSourceKind;

// Keeps the order of toast_list, so the tests can read front() as the first message and back() as
// the latest.
std::vector<std::string> toasts(const kestruneplayer::App& app) {
    std::vector<std::string> out;
    for (const auto& t : app.toast_list) out.push_back(t.text);
    return out;
}

// One note per name. An empty name leaves the naming to the import, which then goes by the file's
// stem label.
void write_part_midi(const fs::path& path, const std::vector<std::string>& track_names) {
    std::vector<ks_core::midi::FilePart> parts;
    for (const auto& name : track_names) parts.push_back({name, {{0.5, 0, 60, 100}, {1.0, 0, 60, 0}}});
    const auto bytes = ks_core::midi::write_midi_file(parts, 120.0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The application with a track in its library and the parts' jobs run on
// the test's thread, their answers taken at the next frame.
struct PartsWorld : ks_test::app::AppWorld {
    // A copy of each job in the order it was handed over, whether or not it later succeeds.
    std::vector<Job> jobs;
    std::shared_ptr<ks_engine::parts::Parts> player;
    std::int64_t track = 0;
    fs::path stems;

    PartsWorld() {
        auto& side = *app->parts;
        // Runs the job on the spot and sends its answer, which waits until keep_parts takes it in
        // a later step(). The copy for jobs is made first, since run_job gets the job by move. The
        // lambda holds this, so the world must stay where it was built.
        side.run = [this](Job job) {
            jobs.push_back(job);
            app->parts->done_sender.send(run_job(std::move(job)));
        };
        // Two ends of one queue: the application pushes commands through the handle, and player
        // takes them when it renders.
        auto [handle, p] = ks_engine::parts::make_parts();
        p->install(48000);
        player = p;
        side.handle = std::move(handle);
        app->settings.stems.folder = (dir.path() / "Stems").string();
        // Where the parts of Song.flac belong: a folder with the track file's name inside the
        // stems folder set above. It is not created here, so a test can start with or without it.
        stems = dir.path() / "Stems" / "Song";
        const fs::path file = dir.path() / "music" / "Song.flac";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "audio";
        track = add_track(file, "Song");
    }
    // One frame of the parts' upkeep. The clock moves before the frame, so a wait that ends within
    // this step is already over when keep_parts looks. Without an argument no time passes and only
    // waiting work and answers move on.
    void step(std::chrono::milliseconds later = std::chrono::milliseconds(0)) {
        clock->at += later;
        keep_parts(*app, 0.016f);
    }
    // The player holds the track and its parts are in.
    void play_track() {
        // The first step hands over the load, which runs at once; the second takes its answer.
        // MIDI files meant for this load must be in the stems folder before the call.
        app->player.current_track = track;
        step();
        step();
    }
    // The parts player takes what was sent.
    void render() {
        std::vector<double> positions(64, 0.0);
        std::vector<float> left(64), right(64);
        // The sound is thrown away. The call matters because rendering makes the player take its
        // queued commands; until then track_id() does not show a newly sent track.
        player->render(track, positions, positions.size(), left.data(), right.data(), {});
    }
    // Counts the saves handed over, failed ones and retries included, so a rise means an attempt
    // and not a written file.
    std::size_t saves() const {
        return static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](const Job& j) {
            return std::holds_alternative<SaveJob>(j);
        }));
    }
    PartsStore& s() { return store(*app); }
};

TEST(PartsLanes, PartsFindTheirLanes) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::pair<std::string, bool>> lanes;  // part name, holds a chain
        std::vector<std::optional<std::uint8_t>> want;
    };
    // Lanes are tried in the order the cases show: the part's own name, then a lane without a name
    // even if it holds a chain, then a named lane whose chain is empty. In the second case this
    // picks lane 2 over lane 0. With eight chains under other names, B gets no lane.
    const std::vector<Case> cases = {
        {"by name, ignoring ASCII case", {"Bass", "lead"}, {{"", false}, {"LEAD", false}, {"bass", false}}, {2, 1}},
        {"a free lane with no name before one with only an empty chain",
         {"New"}, {{"Old", false}, {"x", true}, {"", true}}, {2}},
        {"else a lane with an empty chain", {"New"},
         {{"x", true}, {"Old", false}, {"x", true}, {"x", true}, {"x", true}, {"x", true}, {"x", true}, {"x", true}},
         {1}},
        {"no lane left", {"A", "B"},
         {{"x", true}, {"x", true}, {"x", true}, {"x", true}, {"x", true}, {"x", true}, {"x", true}, {"A", true}},
         {7, std::nullopt}},
        {"a lane named by one part is not taken by the next", {"A", "A"}, {{"A", false}}, {0, 0}},
    };
    for (const Case& c : cases) {
        Lanes lanes;
        for (std::size_t i = 0; i < c.lanes.size(); ++i) {
            lanes[i].part = c.lanes[i].first;
            // One default element is enough for the chain to count as not empty.
            if (c.lanes[i].second) lanes[i].chain.resize(1);
        }
        EXPECT_EQ(assign_slots(c.names, lanes), c.want) << c.what;
    }
    Lanes lanes;
    lanes[0].part = "Old";
    const std::vector<std::string> names{"New"};
    // The result is ignored here because the call also writes into the lanes. Lane 0 belongs to
    // Old, so New goes to the unnamed lane 1 and leaves its name there for later calls to match.
    assign_slots(names, lanes);
    EXPECT_EQ(lanes[1].part, "New");
}

TEST(PartsLanes, NewPartsAreNumberedPastTheTakenNames) {
    const auto named = [](std::vector<std::string> names) {
        std::vector<MidiPart> parts;
        for (auto& n : names) parts.push_back({std::nullopt, n, n, part_data({})});
        return new_part_name(parts);
    };
    EXPECT_EQ(named({}), "Part 1");
    // The gap at 2 is not filled: with Part 1 and Part 3 taken, the next name is Part 4.
    EXPECT_EQ(named({"Part 1", "Part 3"}), "Part 4");
    EXPECT_EQ(named({"Part 1", "Part 2"}), "Part 3");
}

TEST(PartsLanes, SoloMutesTheOtherLanesAndGainsAreTheVolumeSquared) {
    LaneSettings lane;
    lane.volume = 0.5f;
    // 0.5 × 0.5 = 0.25. The second argument says whether some lane is soloed; a lane that is not
    // soloed itself then gets 0.
    EXPECT_FLOAT_EQ(lane_values(lane, false).gain, 0.25f);
    EXPECT_FLOAT_EQ(lane_values(lane, true).gain, 0.0f);  // another lane is soloed
    lane.solo = true;
    EXPECT_FLOAT_EQ(lane_values(lane, true).gain, 0.25f);
    lane.solo = false;
    lane.mute = true;
    EXPECT_FLOAT_EQ(lane_values(lane, false).gain, 0.0f);
    lane.input.source.kind = MidiInputSourceKind::Sequencer;
    lane.input.channel = 40;
    // The lane's input travels as a float: 255 for the sequencer and 254 for Any. A channel beyond
    // MIDI's sixteen is held at 16, as the 40 set above shows.
    EXPECT_FLOAT_EQ(lane_values(lane, false).input, 255.0f);
    EXPECT_FLOAT_EQ(lane_values(lane, false).channel, 16.0f);
    lane.input.source.kind = MidiInputSourceKind::Any;
    EXPECT_FLOAT_EQ(lane_values(lane, false).input, 254.0f);

    ks_core::settings::PartsSettings settings;
    // The part sits on lane 2, the lane soloed next. The solo is reported while settings.on and
    // the third argument are both true; either one being false is enough to drop it.
    std::vector<MidiPart> parts{{2, "A", "A", part_data({})}};
    settings.lanes[2].solo = true;
    EXPECT_TRUE(part_solo(settings, parts, true));
    EXPECT_FALSE(part_solo(settings, parts, false));
    settings.on = false;
    EXPECT_FALSE(part_solo(settings, parts, true));  // parts off: no solo reaches the stems
}

TEST(PartsLanes, TheLaterPartOnALaneWinsAndLanesPastTheEighthAreIgnored) {
    // A and B share lane 1, C names a lane beyond the last index of 7, and D has none. C must be
    // skipped, not written past the end of the map.
    const std::vector<MidiPart> parts{{1, "A", "A", part_data({})},
                                      {1, "B", "B", part_data({})},
                                      {9, "C", "C", part_data({})},
                                      {std::nullopt, "D", "D", part_data({})}};
    LaneMap want{};
    // The map goes from lane to position in parts, so this reads as lane 1 playing parts[1], which
    // is B.
    want[1] = 1;
    EXPECT_EQ(lane_map(true, parts), want);
    EXPECT_EQ(lane_map(false, parts), LaneMap{});
}

TEST(PartsStore, TheTracksMidiFilesBecomePartsOnLanes) {
    PartsWorld w;
    fs::create_directories(w.stems);
    // The track in this file has no name, so the part takes Bass from the label in the file name.
    write_part_midi(w.stems / "Song (bass).mid", {""});
    write_part_midi(w.stems / "Keys.mid", {"Keys"});
    w.play_track();
    ASSERT_EQ(w.s().list.size(), 2u);
    EXPECT_EQ(w.s().list[0].name, "Bass");
    EXPECT_EQ(w.s().list[1].name, "Keys");
    EXPECT_EQ(w.s().list[0].lane, std::optional<std::uint8_t>(0));
    // The part's name is kept on its lane in the settings, where a later load can find it again.
    // That is a change to the settings, hence the flag checked next.
    EXPECT_EQ(w.app->settings.parts.lanes[1].part, "Keys");
    EXPECT_TRUE(w.app->settings_changed);
    EXPECT_EQ(lane_name(*w.app, 1), "Keys");
    // No part has lane index 5, so the name falls back to the lane's number, counted from 1.
    EXPECT_EQ(lane_name(*w.app, 5), "Lane 6");
    // Both went to the parts player with the track.
    ASSERT_TRUE(w.s().sent.has_value());
    // sent records what was last passed to the parts player: here lane 0 plays the part at index 0
    // of the list.
    EXPECT_EQ(w.s().sent->map[0], std::optional<std::size_t>(0));
    w.render();
    EXPECT_EQ(w.player->track_id(), w.track);
}

TEST(PartsStore, ACommandTheRingRefusedIsSentNextFrame) {
    PartsWorld w;
    fs::create_directories(w.stems);
    write_part_midi(w.stems / "Keys.mid", {"Keys"});
    // The ring is full.
    for (std::uint64_t i = 0; i < ks_engine::parts::COMMAND_SLOTS; ++i)
        (void)w.app->parts->handle->push(ks_engine::parts::SetParts{});
    w.play_track();
    // Both frames of play_track met a full ring. If sent already named the track, the next frame
    // would find nothing new to send and the player would not hear of these parts.
    EXPECT_FALSE(w.s().sent.has_value() && w.s().sent->track == w.track);
    w.render();  // the player takes what is queued
    w.step();
    ASSERT_TRUE(w.s().sent.has_value());
    EXPECT_EQ(w.s().sent->track, std::optional<std::int64_t>(w.track));
    w.render();
    EXPECT_EQ(w.player->track_id(), w.track);
}

TEST(PartsStore, SwitchingThePartsOffEmptiesEveryLane) {
    PartsWorld w;
    fs::create_directories(w.stems);
    write_part_midi(w.stems / "Keys.mid", {"Keys"});
    w.play_track();
    ASSERT_TRUE(w.s().sent->map[0]);
    w.app->settings.parts.on = false;
    w.step();
    // Switching off is itself sent, as a map without parts. Merely sending nothing more would
    // leave the earlier map in force.
    EXPECT_EQ(w.s().sent->map, LaneMap{});
}

TEST(PartsStore, TenQuickEditsAreSavedOnceAPauseLater) {
    PartsWorld w;
    w.play_track();
    const auto index = new_empty_part(*w.app);
    ASSERT_TRUE(index);
    EXPECT_EQ(w.saves(), 1u);  // a new part is saved at once
    const std::vector<PartNote> notes{{0.25, 0.5, 0, 64, 90}};
    // The edits lie 100 ms apart, well inside the pause, so each one puts the save off again.
    for (int i = 0; i < 10; ++i) {
        set_part_notes(*w.app, *index, notes);
        w.step(std::chrono::milliseconds(100));
    }
    // The last edit is now 100 + 1300 = 1400 ms old and the first 2300 ms. Still no save, which
    // shows that the 1.5 s count from the last edit.
    w.step(std::chrono::milliseconds(1300));
    EXPECT_EQ(w.saves(), 1u);
    w.step(std::chrono::milliseconds(200));  // 1.5 s after the last edit
    EXPECT_EQ(w.saves(), 2u);
    // Parts that are already saved are not saved again, however long nothing changes.
    w.step(std::chrono::seconds(5));
    EXPECT_EQ(w.saves(), 2u);
    // The file reads back the notes.
    const auto read = ks_core::midi::read_midi_file(parts_file_path(w.stems));
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].name, "Part 1");
    // The notes went out as pairs of on and off events; pairing them again must give back exactly
    // the notes that were set.
    EXPECT_EQ(ks_core::midi::notes_from_events((*read)[0]), notes);
    // The folder was made with a stems.json naming the track.
    const auto set = ks_library::stems::load_stem_set(w.stems);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->source, w.app->track_map.get(w.track)->path);
    EXPECT_TRUE(w.app->settings.parts.on);
}

TEST(PartsStore, AFailedSaveStaysAndIsTriedAgainOnATrackChange) {
    PartsWorld w;
    w.play_track();
    ASSERT_TRUE(new_empty_part(*w.app));
    w.step();
    ASSERT_TRUE(fs::exists(parts_file_path(w.stems)));
    // A folder with something in it stands under the temporary name, so the next save cannot write
    // there. The parts file from the first save is left in place.
    fs::create_directories(w.stems / "Song - MIDI parts.tmp" / "in the way");
    set_part_notes(*w.app, 0, std::vector<PartNote>{{0.0, 1.0, 0, 60, 100}});
    // Two seconds pass the 1.5 s pause, so this frame runs the save and it fails. The frame after
    // it takes the answer, shows the toast and keeps the save.
    w.step(std::chrono::seconds(2));
    w.step();
    ASSERT_EQ(w.app->toast_list.size(), 1u);
    EXPECT_TRUE(w.app->toast_list[0].error);
    EXPECT_TRUE(w.app->toast_list[0].text.starts_with("Could not save the MIDI parts: ")) << w.app->toast_list[0].text;
    ASSERT_EQ(w.s().failed_saves.size(), 1u);
    // The track goes; the save goes again and now succeeds.
    fs::remove_all(w.stems / "Song - MIDI parts.tmp");
    const std::size_t before = w.saves();
    // With no current track, the retry has to work from what the failed save kept: its own parts
    // and folder, not those of the player's track.
    w.app->player.current_track.reset();
    w.step();
    w.step();
    EXPECT_EQ(w.saves(), before + 1);
    EXPECT_TRUE(w.s().failed_saves.empty());
    const auto read = ks_core::midi::read_midi_file(parts_file_path(w.stems));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(ks_core::midi::notes_from_events((*read)[0]).size(), 1u);
    // Still the one toast from the failure: the retry that worked adds none.
    EXPECT_EQ(w.app->toast_list.size(), 1u);
}

// Two tracks whose saves both fail: each waits for its retry (no failure
// sends a save at once), the waits grow, the timed retries end, and the
// next track change writes both once the disk takes them.
TEST(PartsStore, FailedSavesOfTwoTracksWaitTheirTurnAndAreTriedABoundedNumberOfTimes) {
    PartsWorld w;
    const fs::path other_file = w.dir.path() / "music" / "Other.flac";
    std::ofstream(other_file) << "audio";
    const std::int64_t other = w.add_track(other_file, "Other");
    const fs::path other_stems = w.dir.path() / "Stems" / "Other";
    // Puts a folder that is not empty where the temporary file would go. Its name is built from
    // the folder's own, so the helper serves both tracks.
    const auto block = [](const fs::path& folder) {
        fs::create_directories(folder / (folder.filename().string() + " - MIDI parts.tmp") / "in the way");
    };
    // Each track's parts saved once, then its folder refuses the next save.
    const auto edit_and_fail = [&](const fs::path& folder) {
        ASSERT_TRUE(new_empty_part(*w.app));
        w.step();
        ASSERT_TRUE(fs::exists(parts_file_path(folder)));
        block(folder);
        set_part_notes(*w.app, 0, std::vector<PartNote>{{0.0, 1.0, 0, 60, 100}});
        w.step(std::chrono::seconds(2));
        w.step();
    };
    w.play_track();
    edit_and_fail(w.stems);
    w.app->player.current_track = other;  // the first track's save goes again at the change
    w.step();
    w.step();
    edit_and_fail(other_stems);
    ASSERT_EQ(w.s().failed_saves.size(), 2u);
    const std::size_t first = w.saves();
    // For the first track: the new part, the failed edit and the retry at the track change. For
    // the other: its new part and its failed edit. That is five saves but two toasts, since the
    // failed retry shows none.
    EXPECT_EQ(first, 5u);
    EXPECT_EQ(toasts(*w.app).size(), 2u);
    // Each goes again after 10 s, 20 s, 40 s, 80 s and 160 s, then waits.
    std::vector<std::size_t> counts;
    // The five waits add up to 310 s. Stepping on to 1,800 s leaves plenty of time for a sixth
    // retry to show itself, and the steps of one second let counts tell when a save went out.
    for (int second = 1; second <= 30 * 60; ++second) {
        w.step(std::chrono::seconds(1));
        counts.push_back(w.saves());
    }
    // counts[4] is the number after five seconds, half of the first wait.
    EXPECT_EQ(counts[4], first);  // nothing before the first wait is over
    EXPECT_EQ(w.saves(), first + 2 * MAX_RETRIES);
    EXPECT_EQ(toasts(*w.app).size(), 2u);
    ASSERT_EQ(w.s().failed_saves.size(), 2u);
    // Both saves are still kept, but neither has a time to go again; from here on a track change
    // is what sends them.
    EXPECT_FALSE(next_retry(w.s().failed_saves));
    // Once the disk takes them, the next track change writes both.
    for (const fs::path& folder : {w.stems, other_stems})
        fs::remove_all(folder / (folder.filename().string() + " - MIDI parts.tmp"));
    w.app->player.current_track = w.track;
    w.step();
    w.step();
    EXPECT_TRUE(w.s().failed_saves.empty());
    for (const fs::path& folder : {w.stems, other_stems}) {
        const auto read = ks_core::midi::read_midi_file(parts_file_path(folder));
        ASSERT_TRUE(read.has_value());
        // One note is the edited state. The file from before the failures held an empty part, so a
        // count of 0 would mean the old file was still there.
        EXPECT_EQ(ks_core::midi::notes_from_events((*read)[0]).size(), 1u) << folder;
    }
}

// A save that fails while a newer one of its track is on its way is not
// kept: going again after the newer one, it would write older parts over
// its.
TEST(PartsStore, AFailedSaveBehindANewerOneIsNotTriedAgain) {
    PartsWorld w;
    std::vector<Job> held;
    // Replaces the runner that works at once: jobs now wait in held, so the test decides when each
    // one runs and can leave a newer save on its way while an older one fails.
    w.app->parts->run = [&](Job job) {
        w.jobs.push_back(job);
        held.push_back(std::move(job));
    };
    // Runs the oldest waiting job. Since the work is done here and not at the handover, the state
    // of the disk at this moment decides whether a save succeeds.
    const auto answer_next = [&] {
        w.app->parts->done_sender.send(run_job(std::move(held.front())));
        held.erase(held.begin());
    };
    w.play_track();
    answer_next();  // the load
    w.step();
    ASSERT_TRUE(new_empty_part(*w.app));
    answer_next();
    w.step();
    ASSERT_TRUE(fs::exists(parts_file_path(w.stems)));
    fs::create_directories(w.stems / "Song - MIDI parts.tmp" / "in the way");
    // One note in the first save and two in the second, so the file will tell which of them was
    // written last.
    set_part_notes(*w.app, 0, std::vector<PartNote>{{0.0, 1.0, 0, 60, 100}});
    // Saves at once, without the pause that follows an edit, so that both saves are waiting before
    // either has run.
    save_parts(*w.app);
    set_part_notes(*w.app, 0, std::vector<PartNote>{{0.0, 1.0, 0, 60, 100}, {1.0, 2.0, 0, 62, 100}});
    save_parts(*w.app);
    ASSERT_EQ(held.size(), 2u);
    answer_next();  // the first fails
    w.step();
    EXPECT_TRUE(w.s().failed_saves.empty());
    // The newer one takes long: no retry goes behind it.
    w.step(RETRY_DELAY + std::chrono::seconds(1));
    EXPECT_EQ(held.size(), 1u);
    fs::remove_all(w.stems / "Song - MIDI parts.tmp");
    answer_next();  // the newer one is written
    w.step();
    EXPECT_TRUE(w.s().failed_saves.empty());
    // More time for a late retry, and whatever is waiting then runs. An old save going again would
    // leave one note in the file instead of two.
    w.step(std::chrono::minutes(5));
    while (!held.empty()) answer_next();
    w.step();
    const auto read = ks_core::midi::read_midi_file(parts_file_path(w.stems));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(ks_core::midi::notes_from_events((*read)[0]).size(), 2u);
}

TEST(PartsStore, SavingAGoneTrackSaysSoAndWritesNothing) {
    PartsWorld w;
    w.play_track();
    ASSERT_TRUE(new_empty_part(*w.app));
    // The player still holds the track's id, but the library no longer knows it, so there is no
    // path to find a stems folder from.
    w.app->track_map = ks_library::TrackMap{};
    save_parts(*w.app);
    EXPECT_EQ(toasts(*w.app), std::vector<std::string>{"Could not save the MIDI parts: The track is gone."});
}

TEST(PartsStore, RemovingPastTheEndChangesNothing) {
    PartsWorld w;
    w.play_track();
    ASSERT_TRUE(new_empty_part(*w.app));
    const auto revision = w.s().revision;
    // The list has one part, so index 5 is past its end. The unchanged revision shows that the
    // call was not taken for an edit.
    remove_part(*w.app, 5);
    EXPECT_EQ(w.s().revision, revision);
    EXPECT_EQ(w.s().list.size(), 1u);
    remove_part(*w.app, 0);
    EXPECT_TRUE(w.s().list.empty());
}

TEST(PartsStore, TheTempoIsTheTracksBeatGrid) {
    PartsWorld w;
    // 0 means that no tempo is known. save_midi_file writes such a value as 120 BPM.
    EXPECT_EQ(track_tempo(*w.app), 0.0);
    // Without a track the roll snaps to half seconds from 0.
    const auto none = kestruneplayer::piano_roll::beat_source(*w.app);
    ASSERT_TRUE(std::holds_alternative<kestruneplayer::piano_roll::GridBeats>(none));
    EXPECT_DOUBLE_EQ(std::get<kestruneplayer::piano_roll::GridBeats>(none).period, 0.5);
    ks_library::TrackAnalysis analysis;
    // The pair is the anchor and the beat's length in seconds: 60 / 0.5 s = 120 BPM.
    analysis.grid = std::pair{0.1, 0.5};
    w.app->track_map.set_analysis(w.track, analysis);
    w.app->player.current_track = w.track;
    EXPECT_DOUBLE_EQ(track_tempo(*w.app), 120.0);
    const auto grid = kestruneplayer::piano_roll::beat_source(*w.app);
    ASSERT_TRUE(std::holds_alternative<kestruneplayer::piano_roll::GridBeats>(grid));
    // The period equals that of the fallback above, so the anchor of 0.1 is what proves that the
    // track's own grid is used.
    EXPECT_DOUBLE_EQ(std::get<kestruneplayer::piano_roll::GridBeats>(grid).anchor, 0.1);
}

TEST(PartsMenu, AddedMidiFilesAreCopiedUnderFreeNames) {
    PartsWorld w;
    w.play_track();
    const fs::path chosen = w.dir.path() / "chosen";
    fs::create_directories(chosen);
    write_part_midi(chosen / "Song.mid", {"S"});
    write_part_midi(chosen / "Take.midi", {"T"});
    // The ending is right and the content is not, so the refusal has to come from reading the
    // file.
    std::ofstream(chosen / "Text.mid") << "plain text";
    // Without a stems folder the first one makes it.
    add_midi_file(*w.app, w.track, {chosen / "Song.mid"});
    w.step();
    EXPECT_TRUE(fs::exists(w.stems / "Song.mid"));
    EXPECT_TRUE(ks_library::stems::load_stem_set(w.stems).has_value());
    // Five files are added before the next frame. The jobs run at once, so each finds the earlier
    // copies already on disk: Song.mid is taken, then Song 2.mid as well. A numbered copy ends in
    // .mid even when the chosen file ended in .midi.
    add_midi_file(*w.app, w.track, {chosen / "Song.mid"});
    add_midi_file(*w.app, w.track, {chosen / "Song.mid"});
    add_midi_file(*w.app, w.track, {chosen / "Take.midi"});
    add_midi_file(*w.app, w.track, {chosen / "Take.midi"});
    add_midi_file(*w.app, w.track, {chosen / "Text.mid"});
    w.step();
    for (const char* name : {"Song 2.mid", "Song 3.mid", "Take.midi", "Take 2.mid"})
        EXPECT_TRUE(fs::exists(w.stems / name)) << name;
    EXPECT_FALSE(fs::exists(w.stems / "Text.mid"));
    EXPECT_EQ(toasts(*w.app).back(), "Could not add the MIDI file: not a MIDI file");
    EXPECT_EQ(toasts(*w.app).front(), "MIDI file added: give its parts an instrument in the MIDI row.");
    // The next frame loads them all.
    w.step();
    w.step();
    // Three copies of Song and two of Take, with one track in each. Copies with the same content
    // still count as separate parts.
    EXPECT_EQ(w.s().list.size(), 5u);
}

TEST(PartsMenu, AFileAddedAfterASaveIsLoadedEvenWithAnOldTime) {
    PartsWorld w;
    w.play_track();
    // Its save writes a parts file dated now. list_files leaves out MIDI files older than that
    // one, which is what the added file has to get past.
    ASSERT_TRUE(new_empty_part(*w.app));
    w.step();
    const fs::path old = w.dir.path() / "Old.mid";
    write_part_midi(old, {"Old"});
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    add_midi_file(*w.app, w.track, {old});
    // Three frames: one takes the copy's answer, the next loads the folder and the last takes the
    // loaded parts.
    w.step();
    w.step();
    w.step();
    ASSERT_EQ(w.s().list.size(), 2u);
    EXPECT_EQ(w.s().list[1].name, "Old");
}

// A save that runs between the copy of an added file and the load after
// it writes a parts file newer than the copy: the copy still loads.
TEST(PartsMenu, AFileAddedIsLoadedWhenASaveRunsBeforeItsLoad) {
    PartsWorld w;
    w.play_track();
    ASSERT_TRUE(new_empty_part(*w.app));
    w.step();
    const fs::path chosen = w.dir.path() / "Added.mid";
    write_part_midi(chosen, {"Added"});
    add_midi_file(*w.app, w.track, {chosen});  // copied; its answer waits for the next frame
    ASSERT_TRUE(fs::exists(w.stems / "Added.mid"));
    // The copy was made a while before the save.
    fs::last_write_time(w.stems / "Added.mid", fs::file_time_type::clock::now() - std::chrono::seconds(5));
    set_part_notes(*w.app, 0, std::vector<PartNote>{{0.0, 1.0, 0, 60, 100}});
    save_parts(*w.app);
    w.step();
    w.step();
    w.step();
    ASSERT_EQ(w.s().list.size(), 2u);
    EXPECT_EQ(w.s().list[1].name, "Added");
    EXPECT_EQ(toasts(*w.app).back(), "MIDI file added: give its parts an instrument in the MIDI row.");
    // Saved again with both, the copy is the parts file's: loaded once.
    save_parts(*w.app);
    request_reload(*w.app);
    w.step();
    w.step();
    // A third part would mean that the copy was loaded beside the Added part now held in the parts
    // file.
    EXPECT_EQ(w.s().list.size(), 2u);
}

// A pipe chosen as the MIDI file is refused without a wait for a writer.
TEST(PartsMenu, APipeChosenAsTheFileIsRefused) {
    PartsWorld w;
    w.play_track();
    const fs::path pipe = w.dir.path() / "Pipe.mid";
    // Opening a pipe for reading blocks until something opens it for writing. The jobs run on the
    // test's own thread, so a missing check would hang the test here and not just fail it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    add_midi_file(*w.app, w.track, {pipe});
    w.step();
    EXPECT_EQ(toasts(*w.app), std::vector<std::string>{"Could not add the MIDI file: it is not a regular file"});
    EXPECT_FALSE(fs::exists(w.stems / "Pipe.mid"));
}

TEST(PartsMenu, AnExportCarriesTheTempoAndAFailureKeepsTheOldFile) {
    PartsWorld w;
    ks_library::TrackAnalysis analysis;
    analysis.grid = std::pair{0.0, 0.5};
    w.app->track_map.set_analysis(w.track, analysis);
    w.play_track();
    ASSERT_TRUE(new_empty_part(*w.app));
    const fs::path target = w.dir.path() / "out" / "All.mid";
    // The export does not have to make this folder. The one named missing further down is not
    // created, which is what makes that export fail.
    fs::create_directories(target.parent_path());
    export_parts(*w.app, {target});
    w.step();
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(w.app->toast_list.back().text, "MIDI saved: All.mid");
    EXPECT_EQ(w.app->toast_list.back().path, std::optional<fs::path>(target));
    std::ifstream in(target, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::vector<std::uint8_t> tempo{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};  // 500000
    // The grid's period of 0.5 s is 120 BPM, or 60,000,000 / 120 = 500,000 microseconds per beat:
    // 07 A1 20 in three bytes.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), tempo.begin(), tempo.end()), bytes.end());
    export_parts(*w.app, {w.dir.path() / "missing" / "All.mid"});
    w.step();
    EXPECT_TRUE(w.app->toast_list.back().error);
    EXPECT_TRUE(w.app->toast_list.back().text.starts_with("Could not save the MIDI parts: "));
}

TEST(PartsMenu, TheEntriesFollowTheTrackAndItsParts) {
    using kestruneplayer::ui::parts::PartsEntry;
    using kestruneplayer::ui::parts::parts_menu_entries;
    PartsWorld w;
    EXPECT_TRUE(parts_menu_entries(*w.app).empty());  // no current track
    w.play_track();
    // Without parts there is nothing to export, so that entry appears once the first part exists.
    EXPECT_EQ(parts_menu_entries(*w.app), (std::vector<PartsEntry>{PartsEntry::NewPart, PartsEntry::AddFile}));
    ASSERT_TRUE(new_empty_part(*w.app));
    EXPECT_EQ(parts_menu_entries(*w.app),
              (std::vector<PartsEntry>{PartsEntry::NewPart, PartsEntry::AddFile, PartsEntry::Export}));
}

TEST(PartsStore, SoloingAStemOrALaneSilencesTheOthers) {
    PartsWorld w;
    fs::create_directories(w.stems);
    write_part_midi(w.stems / "Keys.mid", {"Keys"});
    w.play_track();
    // The values the parts player reads, held by reference: keep_parts updates them in place, so
    // after a step() the same reference shows the new volume.
    auto& lane = w.app->parts->handle->lane(0);
    EXPECT_FLOAT_EQ(lane.volume.load(), 1.0f);
    // A soloed stem of the player's stems: the lane, not soloed, falls silent.
    auto& stems = w.app->stems->player;
    // mix[0] belongs to the first stem of the set. The set and the matching track are both filled
    // in so that the solo is one of the playing track's stems.
    stems.set = ks_library::stems::StemSet{w.app->track_map.get(w.track)->path, {{"drums", w.stems / "d.wav"}}};
    stems.track = w.track;
    stems.mix[0].solo = true;
    w.step();
    EXPECT_FLOAT_EQ(lane.volume.load(), 0.0f);
    // The stem's solo silences the lane but is not reported as a lane's solo; the two directions
    // are kept apart.
    EXPECT_FALSE(part_lane_soloed(*w.app));
    // The lane soloed too: it sounds, and the stems hear of its solo.
    w.app->settings.parts.lanes[0].solo = true;
    // Solos on stems and lanes count together: with both soloed, the lane sounds again beside the
    // stem.
    w.step();
    EXPECT_FLOAT_EQ(lane.volume.load(), 1.0f);
    EXPECT_TRUE(part_lane_soloed(*w.app));
}

}  // namespace
