// The UI thread's waveforms and tempo maps (the cache of 12, the lookups
// over the player's slots, the cache and the library, the tempo ranges),
// hand-set tempos (halving, doubling, the beat-grid editor's map) and the
// re-analysis of one track or of all tracks with its notices; the tempo
// range a track whose tempo steps shows.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "analysis/analysis.hpp"
#include "analysis/synth.hpp"
#include "app/analysis/reanalysis.hpp"
#include "app/analysis/tempo_edits.hpp"
#include "app/analysis/track_waves.hpp"
#include "app/ui/bpm_text.hpp"
#include "common/test_env.hpp"
#include "fake_writer.hpp"
#include "library/db/db.hpp"
#include "common/wait_until.hpp"
#include "idle_analysis.hpp"

namespace {

namespace fs = std::filesystem;
using kestruneplayer::analysis::AnalysisJobs;
using kestruneplayer::analysis::BpmRange;
using kestruneplayer::analysis::MANUAL_ANALYSIS_VERSION;
using kestruneplayer::analysis::WaveformCache;
using ks_library::TempoMap;
using ks_library::TrackAnalysis;
using ks_library::Waveform;
using ks_library::db::Library;

std::shared_ptr<const Waveform> wave(std::uint8_t level) {
    return std::make_shared<const Waveform>(Waveform{150.0, {{level, level, level}}});
}

TEST(WaveformCache, KeepsTheTwelveMostRecentlyUsed) {
    WaveformCache cache;
    for (std::int64_t id = 1; id <= 12; ++id) cache.insert(id, wave(1), nullptr);
    ASSERT_TRUE(cache.take(1));  // now the newest
    cache.insert(13, wave(1), nullptr);
    EXPECT_FALSE(cache.take(2));  // the least recently used went
    cache.insert(5, wave(9), nullptr);
    const auto ids = cache.ids();
    EXPECT_EQ(ids.size(), 12u);
    EXPECT_EQ(ids.front(), 5);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 5), 1);
    EXPECT_EQ(cache.take(5)->waveform->columns[0][0], 9);
    EXPECT_EQ(cache.ids()[1], 13);  // take moved 5, the rest kept their order
}

// A library file with tracks 1 (waveform, tempo map), 2 (waveform, fixed
// grid, and a stray stored map), 3 (nothing stored), all loaded.
struct LookupRig {
    LookupRig() : library(open()) {
        library.execute("INSERT INTO tracks (id, path) VALUES (1, '/m/one.flac'), "
                        "(2, '/m/two.flac'), (3, '/m/three.flac')")
            .value();
        TrackAnalysis mapped;
        mapped.bpm = map.bpm();
        mapped.key = 3;
        TrackAnalysis fixed;
        fixed.bpm = 120.0;
        fixed.grid = std::pair{0.1, 0.5};
        library.store_analysis(1, mapped, map, Waveform{150.0, {{1, 1, 1}}}, 4).value();
        library.store_analysis(2, fixed, map, Waveform{150.0, {{2, 2, 2}}}, 4).value();
        const std::int64_t ids[] = {1, 2, 3};
        const auto loaded = library.tracks_by_ids(ids).value();
        for (const auto& t : loaded) tracks.insert(t);
        player.current_track = 1;
    }
    Library open() {
        auto conn = ks_library::db::open_connection(dir / "library.db");
        return std::move(*Library::from_connection(*conn));
    }
    kestruneplayer::analysis::WavesContext ctx() {
        return {tracks, ranges, waves, player};
    }

    ks_test::TempDir dir{"ks-lookup"};
    TempoMap map = *TempoMap::create({0.0, 0.5, 1.0, 1.5, 2.1, 2.7}, 0);
    Library library;
    ks_library::TrackMap tracks;
    kestruneplayer::analysis::TempoRanges ranges;
    kestruneplayer::analysis::TrackWaves waves;
    kestruneplayer::PlayerState player;
};

// Drawing and cueing never read the library: a track not at hand is asked
// of the waveform loader once, and its answer (an empty one too) is cached.
TEST(TrackWaves, LookupsAskTheLoaderOnceAndNeverReadTheLibrary) {
    LookupRig rig;
    std::vector<std::int64_t> asked;
    rig.waves.requests = kestruneplayer::analysis::PendingRequests([&](std::int64_t id) {
        asked.push_back(id);
        return true;
    });
    auto ctx = rig.ctx();
    EXPECT_FALSE(kestruneplayer::analysis::waveform_of(ctx, 1)) << "stored, but not read here";
    EXPECT_FALSE(kestruneplayer::analysis::waveform_of(ctx, 1));
    EXPECT_FALSE(kestruneplayer::analysis::tempo_map_of(ctx, 1));
    EXPECT_EQ(asked, (std::vector<std::int64_t>{1})) << "asked once while it is pending";
    EXPECT_TRUE(rig.waves.cache.ids().empty());

    // The loader's answers as the pump caches them: then at hand, and an
    // empty answer is not asked for again.
    rig.waves.requests.answered(1);
    rig.waves.cache.insert(1, wave(4), std::make_shared<const TempoMap>(rig.map));
    EXPECT_EQ(kestruneplayer::analysis::waveform_of(ctx, 1)->columns[0][0], 4);
    EXPECT_EQ(*kestruneplayer::analysis::tempo_map_of(ctx, 1), rig.map);
    EXPECT_FALSE(kestruneplayer::analysis::waveform_of(ctx, 3));
    rig.waves.requests.answered(3);
    rig.waves.cache.insert(3, std::make_shared<const Waveform>(), nullptr);
    EXPECT_TRUE(kestruneplayer::analysis::waveform_of(ctx, 3)->columns.empty());
    EXPECT_EQ(asked, (std::vector<std::int64_t>{1, 3}));

    // The player's slot comes first.
    rig.waves.player_waveform = kestruneplayer::analysis::PlayerWaveform{1, wave(7)};
    EXPECT_EQ(kestruneplayer::analysis::waveform_of(ctx, 1)->columns[0][0], 7);
}

TEST(TrackWaves, ATempoMapOnlyForATrackWithATempoAndNoFixedGrid) {
    LookupRig rig;
    auto ctx = rig.ctx();
    EXPECT_FALSE(kestruneplayer::analysis::tempo_map_of(ctx, 2));  // fixed grid
    EXPECT_FALSE(kestruneplayer::analysis::tempo_map_of(ctx, 3));  // never analysed
    // An edit takes the map it starts from only when it is at hand: what
    // is stored is not read here, nor asked for.
    EXPECT_FALSE(kestruneplayer::analysis::tempo_map_at_hand(ctx, 1)) << "stored, but not at hand";
    EXPECT_TRUE(rig.waves.cache.ids().empty());
    const auto fixed = kestruneplayer::analysis::tempo_map_at_hand(ctx, 2);
    ASSERT_TRUE(fixed) << "a fixed grid needs none";
    EXPECT_FALSE(*fixed);
    const auto map = std::make_shared<const TempoMap>(rig.map);
    rig.waves.cache.insert(1, wave(1), map);
    EXPECT_EQ(kestruneplayer::analysis::tempo_map_at_hand(ctx, 1), map);
    EXPECT_EQ(kestruneplayer::analysis::tempo_map_of(ctx, 1), map);
    // Looked up for the player: none there means none.
    rig.player.tempo_map = kestruneplayer::HeldTempoMap{1, nullptr};
    EXPECT_FALSE(kestruneplayer::analysis::tempo_map_of(ctx, 1));
    EXPECT_EQ(kestruneplayer::analysis::tempo_map_at_hand(ctx, 1),
              std::optional(kestruneplayer::analysis::SharedTempoMap{}));
}

TEST(TrackWaves, TempoRangesOverWindowsOfFourBeats) {
    kestruneplayer::analysis::TempoRanges ranges;
    const auto two = *TempoMap::create({1.0, 1.5}, 0);
    kestruneplayer::analysis::update_tempo_range(ranges, 4, &two);
    EXPECT_EQ(ranges.at(4), (std::pair{120.0f, 120.0f}));
    const auto six = *TempoMap::create({0.0, 0.5, 1.0, 1.5, 2.0, 2.4}, 0);
    kestruneplayer::analysis::update_tempo_range(ranges, 4, &six);
    EXPECT_FLOAT_EQ(ranges.at(4).first, 120.0f);
    EXPECT_FLOAT_EQ(ranges.at(4).second, 60.0f * 4 / 1.9);
    kestruneplayer::analysis::update_tempo_range(ranges, 4, nullptr);
    EXPECT_FALSE(ranges.contains(4));
}

TEST(TrackWaves, ATrackThatStepsFrom128To100BpmShowsThatRange) {
    // A drum loop at 128 BPM from 0.3 s that plays at 100 BPM from 37.8 s
    // on (twenty bars later), analysed as the worker does: the tempo column
    // shows the range its map really has.
    std::vector<double> beats = ks_test::synth::steady_beats(128.0, 0.3, 37.7);
    for (const double b : ks_test::synth::steady_beats(100.0, 37.8, 74.5)) beats.push_back(b);
    ks_test::TempDir dir("ks-tempo-range");
    ks_test::synth::write_stereo(dir / "step.wav", ks_test::synth::drum_loop(beats, 75.0));
    const std::atomic<bool> keep_going{false};
    const auto analysis = ks_analysis::analyze(dir / "step.wav", keep_going, 70, 180);
    ASSERT_TRUE(analysis) << analysis.error().display();
    ASSERT_TRUE(analysis->tempo_map);
    kestruneplayer::analysis::TempoRanges ranges;
    kestruneplayer::analysis::update_tempo_range(ranges, 7, &*analysis->tempo_map);
    const auto [lowest, highest] = ranges.at(7);
    EXPECT_EQ(kestruneplayer::ui::bpm_text(*analysis->values.bpm, lowest, highest), "100\u2013128");
}

TEST(PendingRequests, AskTheLoaderOnceAndDropAnswersANewerResultOvertook) {
    std::vector<std::int64_t> asked;
    bool loader_open = true;
    kestruneplayer::analysis::PendingRequests requests([&](std::int64_t id) {
        if (loader_open) asked.push_back(id);
        return loader_open;
    });
    EXPECT_TRUE(requests.request(4));
    EXPECT_TRUE(requests.request(4));
    EXPECT_EQ(asked, (std::vector<std::int64_t>{4}));
    requests.overtaken(4);
    EXPECT_FALSE(requests.answered(4));  // stale: dropped
    EXPECT_TRUE(requests.request(4));
    EXPECT_TRUE(requests.answered(4));
    loader_open = false;
    EXPECT_FALSE(requests.request(5));
    EXPECT_FALSE(requests.pending(5));
    EXPECT_FALSE(kestruneplayer::analysis::PendingRequests().request(6));
}

// ------------------------------------------------------------------ hand-set tempos

struct EditRig : LookupRig {
    kestruneplayer::analysis::TempoEdits edits(kestruneplayer::analysis::WavesContext& ctx) {
        return {ctx, store, hooks, &writer, &pending};
    }
    // The analysis version as stored (through the two bounds).
    bool stored_by_hand(std::int64_t id) {
        const auto below = library.tracks_to_analyze(MANUAL_ANALYSIS_VERSION, 100).value();
        return std::none_of(below.begin(), below.end(),
                            [&](const ks_library::db::TrackPath& t) { return t.id == id; });
    }
    bool store = true;
    ks_test::FakeWriter writer{library};
    kestruneplayer::analysis::AnalysisWrites pending;
    std::vector<std::string> calls;
    kestruneplayer::analysis::EditHooks hooks{
        [this](std::int64_t id) { calls.push_back("marks " + std::to_string(id)); },
        [this] { calls.push_back("views"); },
        [this](std::int64_t id) { calls.push_back("deck " + std::to_string(id)); },
        [this](std::string text) { calls.push_back("error: " + text); }};
};

TEST(TempoEdits, HalvingAndDoublingStayWithin30To400Bpm) {
    struct Row {
        double bpm;
        double factor;
        std::optional<double> after;
    };
    const Row rows[] = {{210, 2, std::nullopt}, {60, 0.5, 30}, {59, 0.5, std::nullopt}, {100, 2, 200}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bpm * row.factor);
        EditRig rig;
        auto ctx = rig.ctx();
        auto edits = rig.edits(ctx);
        TrackAnalysis v = *rig.tracks.get(2)->analysis;
        v.bpm = row.bpm;
        v.grid = std::pair{0.1, 60.0 / row.bpm};
        rig.tracks.set_analysis(2, v);
        const auto revision = rig.tracks.revision();
        kestruneplayer::analysis::scale_track_tempo(edits, 2, row.factor);
        const auto& now = *rig.tracks.get(2)->analysis;
        if (!row.after) {
            EXPECT_EQ(now.bpm, row.bpm);
            EXPECT_EQ(rig.tracks.revision(), revision);
            EXPECT_TRUE(rig.calls.empty());
            continue;
        }
        EXPECT_DOUBLE_EQ(*now.bpm, *row.after);
        EXPECT_DOUBLE_EQ(now.grid->first, 0.1);
        EXPECT_DOUBLE_EQ(now.grid->second, 60.0 / *row.after);
        EXPECT_TRUE(rig.stored_by_hand(2));
        // Shown at once; into the file once stored.
        EXPECT_EQ(rig.calls, (std::vector<std::string>{"views", "deck 2", "marks 2"}));
    }
}

TEST(TempoEdits, DoublingATempoMapInsertsMidpointsAndTakesItsMedianTempo) {
    EditRig rig;
    auto ctx = rig.ctx();
    auto edits = rig.edits(ctx);
    rig.waves.player_waveform = kestruneplayer::analysis::PlayerWaveform{1, wave(3)};
    rig.player.tempo_map = kestruneplayer::HeldTempoMap{1, std::make_shared<const TempoMap>(rig.map)};
    kestruneplayer::analysis::scale_track_tempo(edits, 1, 2.0);
    const auto doubled = rig.map.doubled();
    EXPECT_DOUBLE_EQ(*rig.tracks.get(1)->analysis->bpm, doubled.bpm());
    EXPECT_EQ(rig.tracks.get(1)->analysis->key, 3);
    EXPECT_EQ(rig.library.tempo_map(1).value(), doubled);
    EXPECT_TRUE(rig.stored_by_hand(1));
    // The player's slot, the cache and the range table follow.
    ASSERT_TRUE(rig.player.tempo_map);
    EXPECT_EQ(*rig.player.tempo_map->map, doubled);
    EXPECT_EQ(*rig.waves.cache.take(1)->tempo_map, doubled);
    EXPECT_TRUE(rig.ranges.contains(1));
    // The stored waveform stays as it is.
    EXPECT_EQ(rig.library.waveform(1).value()->columns[0][0], 1);
}

// An empty waveform in memory (the player's when no loader could be asked,
// the cache's when the loader could not read the library) is never stored
// over the one the library holds.
TEST(TempoEdits, AnEmptyWaveformInMemoryNeverReplacesTheStoredOne) {
    for (const bool in_player : {true, false}) {
        SCOPED_TRACE(in_player ? "the player's" : "the cache's");
        EditRig rig;
        auto ctx = rig.ctx();
        auto edits = rig.edits(ctx);
        const auto none = std::make_shared<const Waveform>();
        const auto map = std::make_shared<const TempoMap>(rig.map);
        if (in_player) {
            rig.waves.player_waveform = kestruneplayer::analysis::PlayerWaveform{1, none};
            rig.player.tempo_map = kestruneplayer::HeldTempoMap{1, map};
        } else {
            rig.waves.cache.insert(1, none, map);
        }
        kestruneplayer::analysis::scale_track_tempo(edits, 1, 2.0);
        EXPECT_EQ(rig.library.tempo_map(1).value(), rig.map.doubled());
        EXPECT_TRUE(rig.stored_by_hand(1));
        EXPECT_EQ(rig.library.waveform(1).value(), (Waveform{150.0, {{1, 1, 1}}}));
    }
}

TEST(TempoEdits, WithNothingStoredTheRunningApplicationStillTakesTheNewTempo) {
    EditRig rig;
    rig.store = false;
    auto ctx = rig.ctx();
    auto edits = rig.edits(ctx);
    kestruneplayer::analysis::scale_track_tempo(edits, 2, 0.5);
    EXPECT_DOUBLE_EQ(*rig.tracks.get(2)->analysis->bpm, 60.0);
    EXPECT_FALSE(rig.stored_by_hand(2));
    EXPECT_DOUBLE_EQ(*rig.library.tracks_by_ids(std::vector<std::int64_t>{2}).value()[0].analysis->bpm,
                     120.0);
}

TEST(TempoEdits, TheBeatGridEditorsMapReplacesTheGrid) {
    EditRig rig;
    auto ctx = rig.ctx();
    auto edits = rig.edits(ctx);
    auto map = std::make_shared<const TempoMap>(*TempoMap::create({0.0, 0.4, 0.8, 1.2}, 0));
    // The new map is kept with the track's waveform, which the loader gave.
    rig.waves.cache.insert(2, wave(2), nullptr);
    kestruneplayer::analysis::set_track_tempo_map(edits, 2, map);
    const auto& v = *rig.tracks.get(2)->analysis;
    EXPECT_DOUBLE_EQ(*v.bpm, 150.0);
    EXPECT_FALSE(v.grid);
    EXPECT_EQ(rig.library.tempo_map(2).value(), *map);
    EXPECT_EQ(kestruneplayer::analysis::tempo_map_of(ctx, 2), map);
}

// ------------------------------------------------------------------ re-analysis

TEST(Reanalysis, OneTrackGoesToTheFrontWithItsNotice) {
    LookupRig rig;
    AnalysisJobs jobs;
    std::vector<std::string> notices;
    const kestruneplayer::analysis::Notify notify = [&](std::string t) { notices.push_back(t); };
    jobs.enqueue(std::vector<ks_library::db::TrackPath>{{3, "/m/three.flac"}});
    kestruneplayer::analysis::analyze_track_again(jobs, rig.tracks, notify, 1, {112.8, 127.2});
    kestruneplayer::analysis::analyze_track_again(jobs, rig.tracks, notify, 2, {70, 180});
    kestruneplayer::analysis::analyze_track_again(jobs, rig.tracks, notify, 99, {60, 90});
    const auto queued = jobs.queued();
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].track_id, 2);
    EXPECT_TRUE(queued[0].manual);
    EXPECT_EQ(queued[1].range, (BpmRange{112.8, 127.2}));
    EXPECT_EQ(notices, (std::vector<std::string>{"Analyzing one between 112.8 and 127.2 BPM…",
                                                 "Analyzing two…"}));
    // A range worked out from 108 tapped BPM (± 6 %) shows no float noise.
    notices.clear();
    kestruneplayer::analysis::analyze_track_again(jobs, rig.tracks, notify, 1, {108.0 * 0.94, 108.0 * 1.06});
    EXPECT_EQ(notices, (std::vector<std::string>{"Analyzing one between 101.5 and 114.5 BPM…"}));
}

TEST(Reanalysis, ChangingTheRangeListsEveryTrackNotSetByHandOnItsOwnThread) {
    LookupRig rig;
    // Track 2 was halved by hand: left alone. Track 3 cannot be played.
    rig.library.execute("UPDATE tracks SET analysis_version = 1099511627776 WHERE id = 2").value();
    rig.library.execute("INSERT INTO tracks (id, path, meta_state) VALUES (4, '/m/4.flac', 2)")
        .value();
    auto idle = ks_test::app::idle_analysis();
    ASSERT_TRUE(idle.worker);
    auto& worker = idle.worker;
    ks_core::settings::Settings settings;
    bool changed = false;
    std::vector<std::string> notices;
    std::optional<kestruneplayer::analysis::AwaitedListing> awaited;
    kestruneplayer::analysis::RangeSetting setting{
        settings, changed, *worker, rig.library, rig.dir / "library.db",
        [&](std::string t) { notices.push_back(t); }, awaited, {}};
    kestruneplayer::analysis::change_bpm_range(setting, 2);
    EXPECT_EQ(settings.playback.bpm_range, 2);
    EXPECT_TRUE(changed);
    EXPECT_EQ(worker->range().get(), (BpmRange{90, 140}));
    kestruneplayer::analysis::change_bpm_range(setting, 9);  // limited to the last entry
    EXPECT_EQ(settings.playback.bpm_range, 3);
    ASSERT_TRUE(awaited);
    EXPECT_EQ(awaited->range, (BpmRange{140, 180}));
    ASSERT_TRUE(ks_test::wait_until([&] {
        kestruneplayer::analysis::take_listing(awaited, worker->jobs(), setting.notify);
        return !awaited;
    }));
    std::vector<std::int64_t> ids;
    for (const auto& job : worker->jobs().queued()) ids.push_back(job.track_id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3}));
    // The first listing was replaced.
    EXPECT_EQ(notices, (std::vector<std::string>{"Analyzing 2 tracks again between 140 and 180 BPM…"}));

    // A library in memory is listed at once; the default range has the short notice.
    setting.library_file.reset();
    kestruneplayer::analysis::change_bpm_range(setting, 0);
    EXPECT_FALSE(awaited);
    EXPECT_EQ(notices.back(), "Analyzing 2 tracks again…");
}

}  // namespace
