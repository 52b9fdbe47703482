// The lanes under the player: the lane list and its height, the stems
// switch on the application, the stem lanes on headless frames, and the
// waveform worker of a stem file it cannot read.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/stems_ports.hpp"
#include "app/stems/jobs.hpp"
#include "app/ui/dialogs/dev_open.hpp"
#include "app/ui/stem_deck/lanes.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/status_bar.hpp"
#include "app/stems/waves.hpp"
#include "common/captured_log.hpp"
#include "common/file_size_limit.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "common/wait_until.hpp"
#include "app/stems/tools.hpp"
#include "core/midi.hpp"
#include "core/wav_file.hpp"
#include "engine/engine.hpp"
#include "platform/gui/context.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace sd = kestruneplayer::ui::stem_deck;
namespace st = kestruneplayer::stems;
using kestruneplayer::App;
using Kind = sd::LaneRef::Kind;

constexpr std::int64_t TRACK = 7;

TEST(LaneList, PartsGoUnderTheStemTheyAreNamedAfter) {
    const std::vector<std::string> stems = {"Vocals", "Drums", "Vocals lead"};
    const std::vector<std::string> parts = {"Vocals",      "Vocals · lead", "Vocals 2", "Vocals2", "Vocals lead",
                                            "Vocals ",     "vocals",        "Drums 10", "Bass"};
    const std::vector<sd::LaneRef> want = {
        {Kind::Stem, false, 0}, {Kind::Part, true, 0},  {Kind::Part, true, 1},  {Kind::Part, true, 2},
        {Kind::Stem, false, 1}, {Kind::Part, true, 7},  {Kind::Stem, false, 2}, {Kind::Part, true, 4},
        {Kind::Part, false, 3}, {Kind::Part, false, 5}, {Kind::Part, false, 6}, {Kind::Part, false, 8}};
    EXPECT_EQ(sd::lane_list(stems, parts), want);
    // Without stems every part goes to the end.
    EXPECT_EQ(sd::lane_list({}, std::vector<std::string>{"Vocals"}),
              (std::vector<sd::LaneRef>{{Kind::Part, false, 0}}));
    // Only the first six stems get lanes.
    const std::vector<std::string> seven(7, "x");
    EXPECT_EQ(sd::lane_list(seven, {}).size(), 6u);
}

TEST(LaneList, TheAreasHeight) {
    const std::vector<sd::LaneRef> four(4, {Kind::Stem, false, 0});
    EXPECT_EQ(sd::lanes_height(four), 148.0f);
    const std::vector<sd::LaneRef> many(9, {Kind::Stem, false, 0});
    EXPECT_EQ(sd::lanes_height(many), 246.0f);
    EXPECT_EQ(sd::lanes_height({}), 0.0f);
    const std::vector<sd::LaneRef> mixed = {{Kind::Stem, false, 0}, {Kind::Part, true, 0}};
    EXPECT_EQ(sd::lanes_height(mixed), 36.0f + 28.0f - 2.0f + 6.0f);
}

// An application with a current track whose four stems lie in its stems
// folder.
struct StemsRig {
    ks_test::TempDir dir{"ks-stem-lanes"};
    std::unique_ptr<App> app = std::make_unique<App>(ks_core::AppDirs(dir.path()));
    fs::path track = dir / "Song.flac";

    explicit StemsRig(bool with_stems = true) {
        ks_library::Track t;
        t.id = TRACK;
        t.path = track;
        t.meta.duration_secs = 60.0;
        app->track_map.insert(t);
        app->player.current_track = TRACK;
        app->player.engine_track = TRACK;
        app->player.position = 10.0;
        if (!with_stems) return;
        const fs::path folder = dir / "Stems" / "Song";
        fs::create_directories(folder);
        st::StemSet set{track, {}};
        for (const char* name : {"Vocals", "Drums", "Bass", "Other"}) {
            const fs::path file = folder / (std::string("Song (") + name + ").wav");
            std::ofstream(file) << "not audio";
            set.stems.push_back({name, file});
        }
        EXPECT_TRUE(ks_library::stems::save_stem_set(folder, set));
    }
};

// The tool pump run as the pump's step does until the folders of every
// queued track have been found on their worker and the jobs are in.
void settle_queue(App& app) {
    ASSERT_TRUE(ks_test::wait_until([&] {
        auto ports = kestruneplayer::app::stems_ports(app);
        st::run_stem_tools(ports);
        const st::StemsSide& side = *app.stems;
        return !side.claiming && side.queue_requests.empty() && !side.refreshing;
    }));
}

TEST(StemsSwitch, TurnsTheStemsOnAndOffAndSaysWhenThereAreNone) {
    StemsRig rig;
    kestruneplayer::app::toggle_player_stems(*rig.app);
    const st::PlayerStems& p = rig.app->stems->player;
    ASSERT_TRUE(p.plays(TRACK));
    EXPECT_EQ(p.set->stems.size(), 4u);
    EXPECT_EQ(p.set->stems[0].name, "Vocals");
    EXPECT_EQ(rig.app->toast_list.back().text, "Stems on");
    // The pump sends the gains by itself once a set plays.
    kestruneplayer::app::keep_player_stems(*rig.app);
    EXPECT_EQ(p.sent, (st::Gains{1, 1, 1, 1, 0, 0}));
    rig.app->player.running_loop = kestruneplayer::LoopSpan{2.0, 4.0};
    kestruneplayer::app::toggle_player_stems(*rig.app);
    EXPECT_FALSE(p.set);
    EXPECT_EQ(p.sent, (st::Gains{}));
    EXPECT_TRUE(p.reload.pending);
    EXPECT_EQ(p.reload.start, 2.0);

    StemsRig none(false);
    kestruneplayer::app::toggle_player_stems(*none.app);
    EXPECT_FALSE(none.app->stems->player.set);
    ASSERT_FALSE(none.app->toast_list.empty());
    EXPECT_EQ(none.app->toast_list.back().text, "The stems of this track are missing; separate it again.");
    EXPECT_TRUE(none.app->toast_list.back().error);
}

TEST(StemsSwitch, StemsTheEngineCannotPlayAreSwitchedOffWithTheirOwnNotice) {
    using ks_engine::engine::EngineEvent;
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing);
        StemsRig rig;
        kestruneplayer::app::toggle_player_stems(*rig.app);
        kestruneplayer::app::keep_player_stems(*rig.app);
        ASSERT_TRUE(rig.app->stems->player.plays(TRACK));
        const EngineEvent event{EngineEvent::StemsCannotPlay{TRACK, "Song (Drums).wav: unsupported", missing}};
        kestruneplayer::app::take_stems_failure(*rig.app, event);
        const st::PlayerStems& p = rig.app->stems->player;
        EXPECT_FALSE(p.set);
        EXPECT_EQ(p.sent, (st::Gains{}));
        ASSERT_FALSE(rig.app->toast_list.empty());
        EXPECT_TRUE(rig.app->toast_list.back().error);
        EXPECT_EQ(rig.app->toast_list.back().text,
                  missing ? "The stems of this track are missing; separate it again."
                          : "The stems of “Song” can't be played (Song (Drums).wav: unsupported); the track plays "
                            "without them.");
        EXPECT_EQ(rig.app->track_map.get(TRACK)->meta_state, 0) << "the track keeps its state";
    }
}

TEST(StemsSwitch, ASetOfAnotherTrackGoesAtTheNextFrame) {
    StemsRig rig;
    kestruneplayer::app::toggle_player_stems(*rig.app);
    rig.app->stems->player.mix[2].solo = true;
    rig.app->player.current_track = 8;
    kestruneplayer::app::keep_player_stems(*rig.app);
    EXPECT_FALSE(rig.app->stems->player.set);
    EXPECT_EQ(rig.app->stems->player.mix[2], st::StemControl{});
}

TEST(StemsSwitch, TracksAreQueuedIntoTheirOwnFolderAndWaitForTheTools) {
    StemsRig rig;
    kestruneplayer::app::queue_stem_jobs(*rig.app, {TRACK, 99});
    EXPECT_TRUE(rig.app->stems->window_open) << "the Stems window shows the jobs";
    settle_queue(*rig.app);
    const auto& jobs = rig.app->stems->jobs;
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].track_id, TRACK);
    EXPECT_EQ(jobs[0].track, rig.track);
    // "Song" already holds this track's stems: the job writes there again.
    EXPECT_EQ(jobs[0].folder, rig.dir / "Stems" / "Song");
    EXPECT_TRUE(std::holds_alternative<st::job_state::Queued>(jobs[0].state));
    EXPECT_EQ(rig.app->toast_list.back().text,
              "Stem separation is not installed: the jobs wait for the tools in the demucs folder");
    kestruneplayer::app::queue_stem_jobs(*rig.app, {99});
    EXPECT_EQ(rig.app->toast_list.back().text, "Nothing to separate yet");
}

// The row menu's "Convert the stems to MIDI" on a track whose stems exist:
// a job per stem but the drums, each told apart by its stem, runs through
// the queue (here with a stand-in for the private Python that writes one
// MIDI file), says "MIDI ready" and leaves its MIDI beside the stems,
// gathered into the track's parts file. Asked again while they wait, and
// for a track without stems, nothing more is queued.
TEST(StemsToMidi, EachStemButTheDrumsBecomesAJobWhoseMidiJoinsTheTracksParts) {
    StemsRig rig(false);
    const fs::path folder = rig.dir / "Stems" / "Song";
    fs::create_directories(folder);
    const std::vector<float> samples(2 * 4410, 0.25f);
    st::StemSet set{rig.track, {}};
    for (const char* name : {"Vocals", "Drums", "Bass", "Other"}) {
        const fs::path file = folder / (std::string("Song (") + name + ").wav");
        std::ofstream(file, std::ios::binary) << ks_core::wav::float_stereo_bytes(samples, 44100);
        set.stems.push_back({name, file});
    }
    ASSERT_TRUE(ks_library::stems::save_stem_set(folder, set));
    rig.app->stems->index[st::index_key(rig.track)] = set;
    ks_library::Track bare;
    bare.id = 8;
    bare.path = rig.dir / "Bare.flac";
    rig.app->track_map.insert(bare);

    // Basic Pitch's stand-in: one part written to the out base's .mid.
    const fs::path tool = st::tool_folder(rig.app->dirs.root());
    fs::create_directories(tool);
    std::ofstream(tool / "installed.json")
        << R"({"device": "CPU", "torch": "2.5", "cuda": false, "midi": true, "lyrics": false})";
    const std::vector<ks_core::midi::FilePart> part = {{"notes", {{0.0, 0, 60, 100}, {0.5, 0, 60, 0}}}};
    const auto bytes = ks_core::midi::write_midi_file(part, 120);
    std::ofstream(rig.dir / "part.mid", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
    const fs::path python = st::python_path(tool);
    fs::create_directories(python.parent_path());
    std::ofstream(python) << R"(#!/bin/sh
for a; do [ "$a" = --to-midi ] && midi=1; done
[ -n "$midi" ] || exit 3
out="$5"
cp ")" << (rig.dir / "part.mid").string() << R"(" "$out.mid"
printf '{"event": "midi", "path": "%s"}\n' "$out.mid"
echo '{"event": "done"}'
)";
    fs::permissions(python, fs::perms::owner_all);
    st::refresh_installed(rig.app->stems->tool, tool, false);
    ASSERT_TRUE(std::holds_alternative<st::ToolReady>(rig.app->stems->tool));

    kestruneplayer::app::convert_stems_to_midi(*rig.app, {TRACK, 8});
    EXPECT_TRUE(rig.app->stems->window_open) << "the Stems window shows the jobs";
    auto& jobs = rig.app->stems->jobs;
    ASSERT_EQ(jobs.size(), 3u);
    const char* converted[] = {"Vocals", "Bass", "Other"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(jobs[i].kind, st::StemJobKind::ToMidi);
        EXPECT_EQ(jobs[i].track, folder / (std::string("Song (") + converted[i] + ").wav"));
        EXPECT_EQ(jobs[i].folder, folder);
        EXPECT_EQ(jobs[i].track_id, TRACK);
        EXPECT_EQ(jobs[i].title, std::string("Song (") + converted[i] + ")");
    }
    kestruneplayer::app::convert_stems_to_midi(*rig.app, {TRACK});
    EXPECT_EQ(jobs.size(), 3u) << "the stems waiting or converted now are not queued twice";

    ASSERT_TRUE(ks_test::wait_until([&] {
        auto ports = kestruneplayer::app::stems_ports(*rig.app);
        st::run_stem_tools(ports);
        return std::all_of(jobs.begin(), jobs.end(), [](const st::StemJob& j) {
            return std::holds_alternative<st::job_state::Done>(j.state) ||
                   std::holds_alternative<st::job_state::Failed>(j.state);
        });
    }));
    std::vector<std::string> toasts;
    for (const auto& t : rig.app->toast_list) toasts.push_back(t.text);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(std::holds_alternative<st::job_state::Done>(jobs[i].state)) << converted[i];
        EXPECT_TRUE(fs::exists(folder / (std::string("Song (") + converted[i] + ").mid")));
        EXPECT_NE(std::find(toasts.begin(), toasts.end(), std::string("MIDI ready: Song (") + converted[i] + ")"),
                  toasts.end());
    }
    EXPECT_FALSE(fs::exists(folder / "Song (Drums).mid"));
    const auto gathered = ks_core::midi::read_midi_file(folder / "Song - MIDI parts.mid");
    ASSERT_TRUE(gathered);
    EXPECT_EQ(gathered->size(), 3u);
    EXPECT_EQ(ks_library::stems::load_stem_set(folder)->stems.size(), 4u) << "the stem set stays as it was";
    EXPECT_TRUE(rig.app->stems->reload_parts);
}

// The row menu's "Play stems": the current track's stems come on, and a
// second time they stay on; the menu asks the index only, never the disk.
TEST(StemsSwitch, PlayingTheCurrentTracksStemsTurnsThemOnOnce) {
    StemsRig rig;
    EXPECT_FALSE(kestruneplayer::app::has_indexed_stems(*rig.app, TRACK)) << "not scanned yet";
    const auto set = ks_library::stems::load_stem_set(rig.dir / "Stems" / "Song");
    ASSERT_TRUE(set);
    rig.app->stems->index[st::index_key(rig.track)] = *set;
    EXPECT_TRUE(kestruneplayer::app::has_indexed_stems(*rig.app, TRACK));
    EXPECT_FALSE(kestruneplayer::app::has_indexed_stems(*rig.app, 99));
    kestruneplayer::app::play_current_stems(*rig.app);
    EXPECT_TRUE(rig.app->stems->player.plays(TRACK));
    kestruneplayer::app::play_current_stems(*rig.app);
    EXPECT_TRUE(rig.app->stems->player.plays(TRACK)) << "not switched off again";
}

// The stems asked for at start ("stems-play"): the pump switches the current
// track to them once the engine plays it and the scan has found its whole
// set, where and as it plays, and only once.
TEST(StemsSwitch, TheStemsAskedForAtStartComeOnOnceTheirSetIsFound) {
    StemsRig rig;
    App& app = *rig.app;
    app.player.engine_track = 3;  // the engine still plays the track before
    kestruneplayer::ui::dialogs::apply_dev_open(app, "stems-play");
    EXPECT_TRUE(app.stems->play_request);
    const auto set = ks_library::stems::load_stem_set(rig.dir / "Stems" / "Song");
    ASSERT_TRUE(set);
    struct Step {
        const char* what;
        bool engine_plays_it, indexed, plays, waits;
    };
    const Step steps[] = {
        {"neither yet", false, false, false, true},
        {"the set found, the engine not there yet", false, true, false, true},
        {"the engine plays it: the stems come on", true, true, true, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        app.player.engine_track = s.engine_plays_it ? std::optional<std::int64_t>(TRACK) : 3;
        if (s.indexed)
            app.stems->index[st::index_key(rig.track)] = *set;
        else
            app.stems->index.clear();
        kestruneplayer::app::keep_player_stems(app);
        EXPECT_EQ(app.stems->player.plays(TRACK), s.plays);
        EXPECT_EQ(app.stems->play_request, s.waits);
    }
    EXPECT_EQ(app.toast_list.back().text, "Stems on");
    EXPECT_EQ(app.stems->player.set->stems.size(), 4u);
    // Switched off by hand, they stay off: the request was used.
    kestruneplayer::app::toggle_player_stems(app);
    kestruneplayer::app::keep_player_stems(app);
    EXPECT_FALSE(app.stems->player.plays(TRACK));

    // A track without stems on disk is not told they are missing: the
    // request waits for one that has them.
    StemsRig none(false);
    kestruneplayer::ui::dialogs::apply_dev_open(*none.app, "stems-play");
    kestruneplayer::app::keep_player_stems(*none.app);
    EXPECT_TRUE(none.app->toast_list.empty());
    EXPECT_TRUE(none.app->stems->play_request);
}

// The status bar shows the running job with the jobs waiting after it, and
// its menu stops the job alone or with the waiting ones.
TEST(StemsSwitch, TheRunningJobShowsInTheStatusBarAndStopsFromIt) {
    StemsRig rig;
    ks_library::Track other;
    other.id = 8;
    other.path = rig.dir / "Other.flac";
    rig.app->track_map.insert(other);
    kestruneplayer::app::queue_stem_jobs(*rig.app, {TRACK, 8});
    settle_queue(*rig.app);
    auto& side = *rig.app->stems;
    ASSERT_EQ(side.jobs.size(), 2u);
    // Nothing runs while the tools are missing: the first job waiting
    // shows, with the other after it.
    const auto waits = kestruneplayer::ui::status_inputs(*rig.app).stem_job;
    ASSERT_TRUE(waits);
    EXPECT_EQ(*waits, (kestruneplayer::ui::status::StemJob{"Song", std::nullopt, 1u, true}));
    // The first job as the pump starts it.
    side.running_id = side.jobs[0].id;
    side.running_cancel = std::make_shared<std::atomic<bool>>(false);
    side.jobs[0].state = st::job_state::Running{"Separating", "", true, 0.5f};
    const auto shown = kestruneplayer::ui::status_inputs(*rig.app).stem_job;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "Song");
    EXPECT_EQ(shown->fraction, 0.5f);
    EXPECT_EQ(shown->waiting, 1u);

    kestruneplayer::app::stop_stem_jobs(*rig.app, false);
    EXPECT_TRUE(side.running_cancel->load());
    EXPECT_TRUE(std::holds_alternative<st::job_state::Queued>(side.jobs[1].state)) << "the next one waits on";
    kestruneplayer::app::stop_stem_jobs(*rig.app, true);
    EXPECT_TRUE(std::holds_alternative<st::job_state::Cancelled>(side.jobs[1].state));
}

// While the tools are missing nothing runs: the status bar's menu stops
// the first job waiting, or every job waiting.
TEST(StemsSwitch, AJobWaitingForTheToolsStopsFromTheStatusBar) {
    StemsRig rig;
    ks_library::Track other;
    other.id = 8;
    other.path = rig.dir / "Other.flac";
    rig.app->track_map.insert(other);
    ks_library::Track third = other;
    third.id = 9;
    third.path = rig.dir / "Third.flac";
    rig.app->track_map.insert(third);
    kestruneplayer::app::queue_stem_jobs(*rig.app, {TRACK, 8, 9});
    settle_queue(*rig.app);
    auto& side = *rig.app->stems;
    ASSERT_EQ(side.jobs.size(), 3u);
    ASSERT_FALSE(side.running_id);

    kestruneplayer::app::stop_stem_jobs(*rig.app, false);
    EXPECT_TRUE(std::holds_alternative<st::job_state::Cancelled>(side.jobs[0].state));
    EXPECT_TRUE(std::holds_alternative<st::job_state::Queued>(side.jobs[1].state));
    EXPECT_TRUE(std::holds_alternative<st::job_state::Queued>(side.jobs[2].state));
    const auto next = kestruneplayer::ui::status_inputs(*rig.app).stem_job;
    ASSERT_TRUE(next);
    EXPECT_EQ(next->title, "Other");
    EXPECT_EQ(next->waiting, 1u);
    EXPECT_TRUE(next->queued);

    kestruneplayer::app::stop_stem_jobs(*rig.app, true);
    EXPECT_TRUE(std::holds_alternative<st::job_state::Cancelled>(side.jobs[1].state));
    EXPECT_TRUE(std::holds_alternative<st::job_state::Cancelled>(side.jobs[2].state));
    EXPECT_FALSE(kestruneplayer::ui::status_inputs(*rig.app).stem_job) << "nothing waits any more";
}

TEST(StemsSwitch, TracksOfOneNameInTwoFoldersAreQueuedIntoFoldersOfTheirOwn) {
    // Written whole, and with a disk that takes the folders but not their
    // stems.json (the claims then live in the queue alone).
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full disk" : "room");
        StemsRig rig(false);
        const fs::path a = rig.dir / "a" / "Song.wav";
        const fs::path b = rig.dir / "b" / "Song.wav";
        for (const auto& [id, path] : {std::pair{1, a}, std::pair{2, b}}) {
            ks_library::Track t;
            t.id = id;
            t.path = path;
            rig.app->track_map.insert(t);
        }
        {
            std::optional<ks_test::FileSizeLimit> limit;
            if (full) limit.emplace(0);
            // Both asked before either has its folder: the second waits
            // for the first's.
            kestruneplayer::app::queue_stem_jobs(*rig.app, {1});
            kestruneplayer::app::queue_stem_jobs(*rig.app, {2});
            settle_queue(*rig.app);
        }
        const auto& jobs = rig.app->stems->jobs;
        ASSERT_EQ(jobs.size(), 2u);
        const fs::path stems = rig.dir / "Stems";
        EXPECT_EQ(jobs[0].folder, stems / "Song");
        EXPECT_EQ(jobs[1].folder, stems / "Song (2)");
        if (full) continue;
        // Each folder names its track before either job has started.
        EXPECT_TRUE(std::holds_alternative<st::job_state::Queued>(jobs[0].state));
        EXPECT_EQ(ks_library::stems::load_stem_set(stems / "Song")->source, a);
        EXPECT_EQ(ks_library::stems::load_stem_set(stems / "Song (2)")->source, b);
        // The same track again takes its own folder again.
        kestruneplayer::app::queue_stem_jobs(*rig.app, {2});
        settle_queue(*rig.app);
        EXPECT_EQ(jobs.back().folder, stems / "Song (2)");
    }
}

TEST(StemLanes, MuteSoloAndTheFaderChangeTheMix) {
    StemsRig rig;
    kestruneplayer::app::toggle_player_stems(*rig.app);
    bool rack_running = false;
    std::vector<std::string> sent;
    auto draw = [&](gui::Ui& u) {
        kestruneplayer::playback::PlayerContext ctx{rig.app->player, rig.app->track_map, rig.app->settings,
                                                    rig.app->settings_changed, rack_running,
                                                    [&](ks_engine::engine::EngineCommand c) {
                                                        sent.push_back(std::to_string(c.tag()));
                                                    },
                                                    [](kestruneplayer::playback::PlayerNotice) {}};
        sd::show_lanes(*rig.app, ctx, u, {{0.0f, 100.0f}, {1200.0f, 272.0f}}, 12.0);
    };
    ks_test::UiFixture f({1200.0f, 400.0f});
    f.frame(draw);
    // The stems switch row, then lanes at 130, 166, 202 and 238.
    f.click({188.0f, 183.0f}, draw);
    EXPECT_TRUE(rig.app->stems->player.mix[1].mute);
    EXPECT_EQ(rig.app->stems->player.sent, (st::Gains{1, 0, 1, 1, 0, 0}));
    f.click({214.0f, 255.0f}, draw);
    EXPECT_TRUE(rig.app->stems->player.mix[3].solo);
    EXPECT_EQ(rig.app->stems->player.sent, (st::Gains{0, 0, 0, 1, 0, 0}));
    // A click in a wave area seeks; the time left of 0 seeks to 0.
    f.click({700.0f, 147.0f}, draw);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "6"), sent.end());
    // The stems switch turns them off again.
    f.click({30.0f, 114.0f}, draw);
    EXPECT_FALSE(rig.app->stems->player.set);
    // Every lane asked for its file's waveform once.
    EXPECT_EQ(rig.app->stems->waves.waves.size(), 4u);
}

std::vector<std::string>& lane_texts() {
    static std::vector<std::string> texts;
    return texts;
}

void note_lane_text(std::string_view text, std::string_view) { lane_texts().emplace_back(text); }

// The stems switch's hover text says what a click does: the stems with
// their faders while off, the track itself while they play.
TEST(StemsSwitch, ItsHoverTextSaysWhatAClickDoes) {
    StemsRig rig;
    // The switch shows once the stems index knows the set.
    const auto set = ks_library::stems::load_stem_set(rig.dir / "Stems" / "Song");
    ASSERT_TRUE(set);
    rig.app->stems->index[st::index_key(rig.track)] = *set;
    bool rack_running = false;
    auto draw = [&](gui::Ui& u) {
        kestruneplayer::playback::PlayerContext ctx{rig.app->player, rig.app->track_map, rig.app->settings,
                                                    rig.app->settings_changed, rack_running,
                                                    [](ks_engine::engine::EngineCommand) {},
                                                    [](kestruneplayer::playback::PlayerNotice) {}};
        sd::show_lanes(*rig.app, ctx, u, {{0.0f, 100.0f}, {1200.0f, 272.0f}}, 12.0);
    };
    struct Restore {
        ~Restore() { gui::set_text_drawn_hook(nullptr); }
    } restore;
    gui::set_text_drawn_hook(&note_lane_text);
    const auto hovered = [&] {
        ks_test::UiFixture f({1200.0f, 400.0f});
        f.move_to({30.0f, 114.0f});
        for (int i = 0; i < 40; ++i) {
            lane_texts().clear();
            f.frame(draw);
        }
        return lane_texts();
    };
    const auto has = [](const std::vector<std::string>& texts, std::string_view t) {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    };
    const auto off = hovered();
    EXPECT_TRUE(has(off, "Play the track as its stems (vocals, drums, bass, the rest), each with its own "
                         "fader; again: as itself"));
    kestruneplayer::app::toggle_player_stems(*rig.app);
    const auto on = hovered();
    EXPECT_TRUE(has(on, "Playing the stems — click for the original track"));
    EXPECT_FALSE(has(on, "Play the track as its stems (vocals, drums, bass, the rest), each with its own "
                         "fader; again: as itself"));
}

// A stem file that cannot be read (gone, or not audio): its worker logs one
// warning naming the file and why, sends an empty waveform for the path
// and asks for a repaint; with the cache gone before it ends, its result
// is dropped without a repaint.
TEST(StemWaves, AFileThatCannotBeReadGivesAnEmptyWaveformAWarningAndARepaint) {
    ks_test::TempDir dir{"ks-stem-waves"};
    const fs::path not_audio = dir / "Song (Drums).wav";
    std::ofstream(not_audio) << "not audio";
    struct Case {
        const char* name;
        fs::path path;
    };
    const Case cases[] = {{"deleted", dir / "Song (Vocals).wav"}, {"not audio", not_audio}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ks_test::CapturedLog log;
        st::StemWaveCache cache;
        int repaints = 0;
        st::stem_wave_worker(c.path, cache.sender, [&] { ++repaints; });
        std::optional<st::WaveResult> r;
        ASSERT_EQ(cache.results.try_recv(r), ks_core::RecvStatus::Message);
        EXPECT_EQ(r->first, c.path);
        EXPECT_TRUE(r->second.columns.empty());
        EXPECT_EQ(r->second.resolution, 0.0);
        EXPECT_EQ(repaints, 1);
        const std::string text = log.text();
        const std::string said = "no waveform for " + c.path.string() + ": ";
        EXPECT_NE(text.find(said), std::string::npos) << text;
        EXPECT_EQ(text.find(said), text.rfind(said)) << "once";
    }
    int repaints = 0;
    {
        auto [sender, receiver] = ks_core::make_channel<st::WaveResult>();
        { auto gone = std::move(receiver); }
        st::stem_wave_worker(not_audio, std::move(sender), [&] { ++repaints; });
    }
    EXPECT_EQ(repaints, 0) << "nobody to show it to";
}

// Each lane says it is measuring its stem until the worker answers, then,
// for files that cannot be read, that there is no waveform for the file.
TEST(StemLanes, ALaneWhoseFileHasNoWaveformSaysSo) {
    StemsRig rig;
    kestruneplayer::app::toggle_player_stems(*rig.app);
    bool rack_running = false;
    auto draw = [&](gui::Ui& u) {
        kestruneplayer::playback::PlayerContext ctx{rig.app->player, rig.app->track_map, rig.app->settings,
                                                    rig.app->settings_changed, rack_running,
                                                    [](ks_engine::engine::EngineCommand) {},
                                                    [](kestruneplayer::playback::PlayerNotice) {}};
        sd::show_lanes(*rig.app, ctx, u, {{0.0f, 100.0f}, {1200.0f, 272.0f}}, 12.0);
    };
    struct Restore {
        ~Restore() { gui::set_text_drawn_hook(nullptr); }
    } restore;
    gui::set_text_drawn_hook(&note_lane_text);
    ks_test::UiFixture f({1200.0f, 400.0f});
    const auto count = [&](std::string_view text) {
        return std::count(lane_texts().begin(), lane_texts().end(), text);
    };
    lane_texts().clear();
    f.frame(draw);
    EXPECT_EQ(count("Analyzing\u2026"), 4) << "measuring, the first frame";
    ASSERT_TRUE(ks_test::wait_until([&] {
        lane_texts().clear();
        f.frame(draw);
        return count("No waveform for this file") == 4;
    }));
    EXPECT_EQ(count("Analyzing\u2026"), 0);
}

}  // namespace

// The cache keeps 32 files: looking up another drops the finished
// waveforms (measured again on their next use) and keeps the pending ones;
// a file asked for twice while it is measured starts one worker.
TEST(StemWaves, TheCacheDropsItsFinishedWaveformsPast32FilesAndKeepsThePendingOnes) {
    ks_test::TempDir dir{"ks-stem-wave-cache"};
    st::StemWaveCache cache;
    const auto finished = std::make_shared<const ks_core::analysis::Waveform>();
    for (int i = 0; i < 31; ++i) cache.waves[dir / ("done " + std::to_string(i) + ".wav")] = finished;
    const fs::path pending = dir / "pending.wav";
    cache.waves[pending] = st::WavePending{};
    ks_platform::threads::ThreadSet threads;
    int repaints = 0;
    const fs::path fresh = dir / "Song (Bass).wav";  // not there: an empty waveform comes back
    EXPECT_FALSE(st::stem_waveform(cache, fresh, threads, [&] { ++repaints; }));
    EXPECT_EQ(cache.waves.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<st::WavePending>(cache.waves.at(pending)));
    EXPECT_TRUE(std::holds_alternative<st::WavePending>(cache.waves.at(fresh)));
    // The same file again while measured: still pending, no second worker.
    EXPECT_FALSE(st::stem_waveform(cache, fresh, threads, [&] { ++repaints; }));
    EXPECT_LE(threads.running(), 1u);
    threads.join();
    EXPECT_EQ(repaints, 1);
    st::take_wave_results(cache);
    const auto got = st::stem_waveform(cache, fresh, threads, [&] { ++repaints; });
    ASSERT_TRUE(got);
    EXPECT_TRUE((*got)->columns.empty());
    // Under 32 files nothing finished is dropped.
    cache.waves[dir / "done again.wav"] = finished;
    EXPECT_FALSE(st::stem_waveform(cache, dir / "another.wav", threads, [] {}));
    EXPECT_EQ(cache.waves.size(), 4u);
    threads.join();
}

// The lane strip draws a line at each bar start of the track's grid within
// it (one at its very left edge too), the bar as long as the track's own
// time signature says, else the default one; every beat with one beat to
// the bar. A click seeks the player, never before 0.
TEST(LaneStrip, BarLinesFollowTheGridAndTheTimeSignatureAndAClickSeeks) {
    StemsRig rig(false);
    ks_library::TrackAnalysis analysis;
    analysis.grid = std::pair{0.0, 0.5};  // 120 BPM from 0 s
    rig.app->track_map.set_analysis(TRACK, analysis);
    bool rack_running = false;
    std::vector<double> seeks;
    const gui::Rect strip{{100.0f, 50.0f}, {700.0f, 70.0f}};
    const sd::TimeView view{0.0, 100.0, 100.0f};  // 0 s at x 100, 6 s at 700
    auto draw = [&](gui::Ui& u) {
        kestruneplayer::playback::PlayerContext ctx{
            rig.app->player, rig.app->track_map, rig.app->settings, rig.app->settings_changed, rack_running,
            [&](ks_engine::engine::EngineCommand c) {
                if (const auto* s = std::get_if<ks_engine::engine::EngineCommand::Seek>(&c.value))
                    seeks.push_back(s->seconds);
            },
            [](kestruneplayer::playback::PlayerNotice) {}};
        sd::lane_strip(*rig.app, ctx, u, strip, view, u.make_id("strip"));
    };
    ks_test::UiFixture f({800.0f, 200.0f});
    // The x of each line drawn in the strip's line colour.
    const auto lines = [&] {
        f.frame(draw);
        const std::uint32_t ink = gui::to_imgui_colour(kestruneplayer::ui::theme::text_faint(
            kestruneplayer::ui::theme::active_palette()));
        std::vector<float> xs;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (v.col == ink && v.pos.y > 49.0f && v.pos.y < 71.0f) xs.push_back(v.pos.x);
        std::sort(xs.begin(), xs.end());
        // A line's corners lie within a few pixels of it: one middle each.
        std::vector<float> middles;
        for (std::size_t i = 0; i < xs.size();) {
            std::size_t j = i;
            float sum = 0.0f;
            for (; j < xs.size() && xs[j] - xs[i] < 4.0f; ++j) sum += xs[j];
            middles.push_back(sum / static_cast<float>(j - i));
            i = j;
        }
        return middles;
    };
    const auto near = [](const std::vector<float>& got, std::vector<float> want) {
        if (got.size() != want.size()) return false;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (std::abs(got[i] - want[i]) > 1.0f) return false;
        return true;
    };
    rig.app->settings.playback.time_sig = {4, 4};
    auto got = lines();
    EXPECT_TRUE(near(got, {100.5f, 300.5f, 500.5f})) << ::testing::PrintToString(got);
    rig.app->track_map.set_time_sig(TRACK, ks_core::TimeSig{3, 4});
    got = lines();
    EXPECT_TRUE(near(got, {100.5f, 250.5f, 400.5f, 550.5f})) << ::testing::PrintToString(got);
    rig.app->track_map.set_time_sig(TRACK, ks_core::TimeSig{1, 4});
    got = lines();
    EXPECT_EQ(got.size(), 12u) << "every beat from 0 s to 5.5 s: " << ::testing::PrintToString(got);

    // Without an analysis: no lines.
    rig.app->track_map.set_analysis(TRACK, std::nullopt);
    EXPECT_TRUE(lines().empty());

    f.click({400.0f, 60.0f}, draw);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_NEAR(seeks[0], 3.0, 0.02);
    // Before 0 s the click seeks to 0.
    const gui::Rect left{{0.0f, 100.0f}, {300.0f, 120.0f}};
    const sd::TimeView later{1.0, 100.0, 250.0f};  // 0 s lies at x 150
    auto early = [&](gui::Ui& u) {
        kestruneplayer::playback::PlayerContext ctx{
            rig.app->player, rig.app->track_map, rig.app->settings, rig.app->settings_changed, rack_running,
            [&](ks_engine::engine::EngineCommand c) {
                if (const auto* s = std::get_if<ks_engine::engine::EngineCommand::Seek>(&c.value))
                    seeks.push_back(s->seconds);
            },
            [](kestruneplayer::playback::PlayerNotice) {}};
        sd::lane_strip(*rig.app, ctx, u, left, later, u.make_id("early"));
    };
    f.frame(early);
    f.click({50.0f, 110.0f}, early);
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_EQ(seeks[1], 0.0);
}
