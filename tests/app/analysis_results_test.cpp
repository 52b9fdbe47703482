// The per-frame step of the analysis side: results reaching the loaded
// tracks, the player's waveform slot and gain; the waveform loader's late
// answers; the next track fetched ahead; the tap rule on a re-analysis.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/analysis/results.hpp"
#include "fake_writer.hpp"
#include "library/db/db.hpp"

namespace {

using namespace kestruneplayer::analysis;
using ks_library::TrackAnalysis;

constexpr std::int64_t PLAYING = 1, NEXT = 2, OTHER = 3, NEW = 4;

std::shared_ptr<const Waveform> results_wave(std::uint8_t level) {
    return std::make_shared<const Waveform>(Waveform{150.0, {{level, level, level}}});
}

AnalysisResult analysed(std::int64_t id, double bpm, float loudness, float peak) {
    TrackAnalysis v;
    v.bpm = bpm;
    v.grid = std::pair{0.0, 60.0 / bpm};
    v.loudness = loudness;
    v.true_peak = peak;
    v.key = 9;
    return AnalysisResult{AnalysisResult::Analyzed{v, results_wave(5), id, nullptr}};
}

struct Rig {
    Rig() : library(*ks_library::db::Library::open_in_memory()) {
        auto [s, r] = ks_core::make_channel<AnalysisResult>();
        results = std::move(s);
        side.results = std::move(r);
        auto [ls, lr] = ks_core::make_channel<WaveformLoaded>();
        loader = std::move(ls);
        loader_answers = std::move(lr);
        // The queue is looked at, never run.
        auto [ws, wr] = ks_core::make_channel<AnalysisResult>();
        side.worker.emplace(*AnalysisWorker::start(std::nullopt, std::move(ws), {}));
        side.worker->jobs().shut_down();
        side.waves.requests = PendingRequests([this](std::int64_t id) {
            asked.push_back(id);
            return true;
        });
        for (std::int64_t id : {PLAYING, NEXT, OTHER, NEW}) {
            ks_library::Track t;
            t.id = id;
            t.path = "/m/" + std::to_string(id) + ".flac";
            if (id != NEW) t.analysis = TrackAnalysis{};
            tracks.insert(t);
        }
        playback.normalize = true;
        playback.target_lufs = -14.0f;
    }
    ResultsContext ctx() {
        return {{tracks, ranges, side.waves, player},
                side,
                loader_answers,
                playback,
                true,
                hooks,
                next,
                [this](std::int64_t id, float db) { gains.emplace_back(id, db); },
                [this](std::string text) { notices.push_back(std::move(text)); },
                &writer,
                &pending};
    }
    void frame() {
        auto c = ctx();
        drain_results(c);
    }

    ks_library::db::Library library;
    ks_test::FakeWriter writer{library};
    kestruneplayer::analysis::AnalysisWrites pending;
    ks_library::TrackMap tracks;
    TempoRanges ranges;
    kestruneplayer::PlayerState player;
    AnalysisSide side;
    ks_core::Sender<AnalysisResult> results;
    ks_core::Sender<WaveformLoaded> loader;
    ks_core::Receiver<WaveformLoaded> loader_answers;
    ks_core::settings::PlaybackSettings playback;
    std::optional<std::int64_t> next;
    std::vector<std::string> calls;
    EditHooks hooks{[this](std::int64_t id) { calls.push_back("marks " + std::to_string(id)); },
                    [this] { calls.push_back("views"); }, {},
                    [this](std::string text) { notices.push_back("error: " + text); }};
    std::vector<std::int64_t> asked;
    std::vector<std::pair<std::int64_t, float>> gains;
    std::vector<std::string> notices;
};

// A track with a tempo map stored (and none at hand), for tempo edits.
const ks_library::TempoMap& stored_map() {
    static const auto map = *ks_library::TempoMap::create({0.0, 0.5, 1.0, 1.5, 2.1, 2.7}, 0);
    return map;
}
const Waveform& stored_wave() {
    static const Waveform results_wave{150.0, {{1, 1, 1}}};
    return results_wave;
}
void store_mapped(Rig& rig, std::int64_t id) {
    rig.library.execute("INSERT INTO tracks (id, path) VALUES (" + std::to_string(id) + ", '/m/x.flac')").value();
    TrackAnalysis mapped;
    mapped.bpm = stored_map().bpm();
    rig.library.store_analysis(id, mapped, stored_map(), stored_wave(), 4).value();
    rig.tracks.set_analysis(id, mapped);
}

// A tempo edit of a track whose map is not at hand never reads the library
// here: it waits for the loader's answer, with the track's later edits
// behind it, and they run in order once the answer has come.
TEST(AnalysisResults, ATempoEditWaitsForTheLoadersAnswerAndRunsOnceItCame) {
    Rig rig;
    store_mapped(rig, OTHER);
    auto c = rig.ctx();
    TempoEdits edits{c.waves, true, rig.hooks, &rig.writer, &rig.pending};
    scale_track_tempo(edits, OTHER, 2.0);
    scale_track_tempo(edits, OTHER, 0.5);
    EXPECT_EQ(rig.asked, (std::vector<std::int64_t>{OTHER})) << "asked once";
    EXPECT_DOUBLE_EQ(*rig.tracks.get(OTHER)->analysis->bpm, stored_map().bpm()) << "nothing changed yet";
    EXPECT_EQ(rig.writer.writes, 0);
    rig.frame();
    EXPECT_EQ(rig.writer.writes, 0) << "no answer yet";

    rig.loader.send(WaveformLoaded{OTHER, stored_wave(), stored_map()});
    rig.frame();
    const auto after = stored_map().doubled().halved();
    EXPECT_DOUBLE_EQ(*rig.tracks.get(OTHER)->analysis->bpm, after.bpm());
    EXPECT_EQ(rig.writer.writes, 2);
    EXPECT_EQ(rig.library.tempo_map(OTHER).value(), after);
    EXPECT_EQ(rig.library.waveform(OTHER).value(), stored_wave()) << "the stored waveform stays";
    EXPECT_EQ(*rig.side.waves.cache.take(OTHER)->tempo_map, after);
    EXPECT_TRUE(rig.ranges.contains(OTHER));
    EXPECT_TRUE(rig.side.waves.waiting_edits.empty());
    EXPECT_EQ(rig.asked, (std::vector<std::int64_t>{OTHER}));
}

// An answer a newer analysis overtook is dropped: the edit starts from the
// analysis' map instead.
TEST(AnalysisResults, AWaitingTempoEditStartsFromTheMapOfAResultThatOvertookTheAnswer) {
    Rig rig;
    store_mapped(rig, OTHER);
    auto c = rig.ctx();
    TempoEdits edits{c.waves, true, rig.hooks, &rig.writer, &rig.pending};
    scale_track_tempo(edits, OTHER, 2.0);
    const auto newer = *ks_library::TempoMap::create({0.0, 0.6, 1.2, 1.8, 2.4}, 0);
    TrackAnalysis values;
    values.bpm = newer.bpm();
    rig.results.send(AnalysisResult{AnalysisResult::Analyzed{
        values, results_wave(5), OTHER, std::make_shared<const ks_library::TempoMap>(newer)}});
    rig.frame();
    rig.loader.send(WaveformLoaded{OTHER, stored_wave(), stored_map()});
    rig.frame();
    EXPECT_DOUBLE_EQ(*rig.tracks.get(OTHER)->analysis->bpm, newer.doubled().bpm());
    EXPECT_EQ(rig.library.tempo_map(OTHER).value(), newer.doubled());
}

// Without a loader to ask, an edit to be stored is dropped with a notice
// (it would store the tempo without the track's map); one kept for this
// run only goes on without the map.
TEST(AnalysisResults, ATempoEditWhoseMapCannotBeHad) {
    for (const bool store : {true, false}) {
        SCOPED_TRACE(store);
        Rig rig;
        store_mapped(rig, OTHER);
        rig.side.waves.requests = PendingRequests();
        auto c = rig.ctx();
        TempoEdits edits{c.waves, store, rig.hooks, &rig.writer, &rig.pending};
        scale_track_tempo(edits, OTHER, 2.0);
        EXPECT_TRUE(rig.side.waves.waiting_edits.empty());
        EXPECT_EQ(rig.writer.writes, 0);
        EXPECT_EQ(rig.library.tempo_map(OTHER).value(), stored_map());
        if (store) {
            EXPECT_DOUBLE_EQ(*rig.tracks.get(OTHER)->analysis->bpm, stored_map().bpm());
            EXPECT_EQ(rig.notices, (std::vector<std::string>{
                                       "error: Could not change the tempo of “3”: its tempo map cannot be read"}));
        } else {
            EXPECT_DOUBLE_EQ(*rig.tracks.get(OTHER)->analysis->bpm, 2 * stored_map().bpm());
            EXPECT_TRUE(rig.notices.empty());
        }
    }
}

// The loader could not read a track's tempo map (the library was busy or
// unreadable for it): its answer is not "none", so halving the tempo never
// stores the tempo without the map, which would remove the map stored. An
// edit asks again; when that answer is unread too, the edit says so and
// nothing changes. Once the map can be read, the edit halves it.
TEST(AnalysisResults, AnEditNeverRemovesATempoMapTheLoaderCouldNotRead) {
    Rig rig;
    store_mapped(rig, OTHER);
    const WaveformLoaded unread{OTHER, stored_wave(), std::nullopt, false};
    // The player shows the track, asked of the loader, whose answer came
    // unread: the waveform is drawn, the map is not taken for none.
    rig.player.current_track = OTHER;
    rig.frame();
    rig.loader.send(unread);
    rig.frame();
    EXPECT_EQ(*rig.side.waves.player_waveform->waveform, stored_wave());
    EXPECT_FALSE(rig.player.tempo_map) << "not known";
    auto c = rig.ctx();
    EXPECT_FALSE(tempo_map_at_hand(c.waves, OTHER));

    TempoEdits edits{c.waves, true, rig.hooks, &rig.writer, &rig.pending};
    scale_track_tempo(edits, OTHER, 0.5);
    EXPECT_EQ(rig.asked, (std::vector<std::int64_t>{OTHER, OTHER})) << "the edit asks again";
    rig.loader.send(unread);
    rig.frame();
    EXPECT_TRUE(rig.side.waves.waiting_edits.empty());
    EXPECT_EQ(rig.writer.writes, 0);
    EXPECT_EQ(rig.library.tempo_map(OTHER).value(), stored_map());
    EXPECT_DOUBLE_EQ(*rig.tracks.get(OTHER)->analysis->bpm, stored_map().bpm());
    EXPECT_EQ(rig.notices,
              (std::vector<std::string>{"error: Could not change the tempo of “3”: its tempo map cannot be read"}));
    rig.frame();
    EXPECT_EQ(rig.asked.size(), 2u) << "not asked over and over";

    // Readable again: the next edit asks, and halves the stored map.
    scale_track_tempo(edits, OTHER, 0.5);
    rig.loader.send(WaveformLoaded{OTHER, stored_wave(), stored_map()});
    rig.frame();
    EXPECT_EQ(rig.asked.size(), 3u);
    EXPECT_EQ(rig.writer.writes, 1);
    EXPECT_EQ(rig.library.tempo_map(OTHER).value(), stored_map().halved());
    EXPECT_DOUBLE_EQ(*rig.tracks.get(OTHER)->analysis->bpm, stored_map().halved().bpm());
}

TEST(AnalysisResults, TheGainOfThePlayingAndTheNextTrack) {
    struct Row {
        bool normalize;
        float loudness, peak;
        float gain;
    };
    // Target -14 LUFS: -8 LUFS gives -6 dB (the peak allows -0.5); -30 LUFS
    // would give +16 dB, limited to 1 dB by the peak of -2 dBFS.
    const Row rows[] = {{true, -8.0f, -0.5f, -6.0f}, {true, -30.0f, -2.0f, 1.0f}, {false, -8.0f, -0.5f, 0.0f}};
    for (const Row& row : rows) {
        Rig rig;
        rig.playback.normalize = row.normalize;
        rig.player.current_track = PLAYING;
        rig.next = NEXT;
        rig.results.send(analysed(PLAYING, 120, row.loudness, row.peak));
        rig.results.send(analysed(NEXT, 120, row.loudness, row.peak));
        rig.results.send(analysed(OTHER, 120, row.loudness, row.peak));
        rig.frame();
        ASSERT_EQ(rig.gains.size(), 2u);
        EXPECT_EQ(rig.gains[0].first, PLAYING);
        EXPECT_EQ(rig.gains[1].first, NEXT);
        EXPECT_FLOAT_EQ(rig.gains[0].second, row.gain);
        EXPECT_EQ(rig.tracks.get(OTHER)->analysis->key, 9);
        EXPECT_EQ(rig.calls, (std::vector<std::string>{"marks 1", "marks 2", "marks 3", "views"}));
    }
}

TEST(AnalysisResults, ANeverAnalysedTrackInThePlayerGoesFirstAndShowsItsWaveformWhenAnalysed) {
    Rig rig;
    rig.side.worker->jobs().enqueue(std::vector<ks_library::db::TrackPath>{{OTHER, "/m/3.flac"}});
    rig.player.current_track = NEW;
    rig.frame();
    const auto queued = rig.side.worker->jobs().queued();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].track_id, NEW);
    ASSERT_TRUE(rig.side.waves.player_waveform);
    EXPECT_FALSE(rig.side.waves.player_waveform->waveform);
    EXPECT_FALSE(rig.player.tempo_map);

    rig.results.send(analysed(NEW, 128, -9, -1));
    rig.frame();
    EXPECT_EQ(rig.side.waves.player_waveform->waveform->columns[0][0], 5);
    ASSERT_TRUE(rig.player.tempo_map);  // looked up: none
    EXPECT_FALSE(rig.player.tempo_map->map);
    EXPECT_DOUBLE_EQ(*rig.tracks.get(NEW)->analysis->bpm, 128.0);
}

TEST(AnalysisResults, AResultOvertakesTheLoadersAnswerForTheSameTrack) {
    Rig rig;
    rig.player.current_track = PLAYING;  // analysed before: asked of the loader
    rig.frame();
    EXPECT_EQ(rig.asked, (std::vector<std::int64_t>{PLAYING}));
    EXPECT_EQ(rig.side.waves.awaited, PLAYING);
    rig.results.send(analysed(PLAYING, 120, -9, -1));
    rig.frame();
    EXPECT_EQ(rig.side.waves.player_waveform->waveform->columns[0][0], 5);
    // The loader's answer was read before the new analysis was stored.
    rig.loader.send(WaveformLoaded{PLAYING, Waveform{150.0, {{1, 1, 1}}}, std::nullopt});
    rig.frame();
    EXPECT_EQ(rig.side.waves.player_waveform->waveform->columns[0][0], 5);
    EXPECT_EQ(rig.side.waves.cache.take(PLAYING)->waveform->columns[0][0], 5);
}

TEST(AnalysisResults, TheLoadersAnswerFillsTheWaitingPlayerAndTheNextTrackIsFetchedOnce) {
    Rig rig;
    std::vector<std::int64_t> to_decks;
    rig.hooks.deck_analysis = [&](std::int64_t id) { to_decks.push_back(id); };
    rig.player.current_track = PLAYING;
    rig.next = NEXT;
    rig.frame();
    rig.frame();
    EXPECT_EQ(rig.asked, (std::vector<std::int64_t>{NEXT, PLAYING}));
    const auto map = *ks_library::TempoMap::create({0.0, 0.5, 1.1}, 0);
    rig.loader.send(WaveformLoaded{PLAYING, Waveform{150.0, {{8, 8, 8}}}, map});
    rig.loader.send(WaveformLoaded{NEXT, std::nullopt, std::nullopt});
    rig.frame();
    EXPECT_FALSE(rig.side.waves.awaited);
    EXPECT_EQ(rig.side.waves.player_waveform->waveform->columns[0][0], 8);
    EXPECT_EQ(*rig.player.tempo_map->map, map);
    EXPECT_TRUE(rig.ranges.contains(PLAYING));
    EXPECT_TRUE(rig.side.waves.cache.take(NEXT)->waveform->columns.empty());
    // A deck that holds a track takes the answer too.
    EXPECT_EQ(to_decks, (std::vector<std::int64_t>{PLAYING, NEXT}));
    // The player moves on to its next track: from the cache, no request.
    rig.player.current_track = NEXT;
    rig.next.reset();
    rig.frame();
    EXPECT_EQ(rig.asked.size(), 2u);
    EXPECT_TRUE(rig.side.waves.player_waveform->waveform);
}

TEST(AnalysisResults, AFailedAnalysisLeavesEmptyValuesAndWritesNoMarks) {
    Rig rig;
    rig.results.send(AnalysisResult{AnalysisResult::Failed{NEW}});
    rig.frame();
    EXPECT_EQ(rig.tracks.get(NEW)->analysis, TrackAnalysis{});
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"views"}));
}

TEST(AnalysisResults, APartialAnalysisIsMarkedOnTheTrackBeforeItsMarksAreQueued) {
    Rig rig;
    std::optional<ks_library::TagState> seen;
    rig.hooks.queue_marks = [&](std::int64_t id) { seen = rig.tracks.get(id)->tag_state; };
    AnalysisResult result = analysed(OTHER, 120, -9.0f, -1.0f);
    std::get<AnalysisResult::Analyzed>(result.value).tag_state =
        ks_library::TagState::partial("the audio ends at 18.0 s of the 30.0 s the file declares");
    rig.results.send(std::move(result));
    rig.frame();
    EXPECT_EQ(rig.tracks.get(OTHER)->tag_state.kind, ks_library::TagState::Kind::Partial);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->kind, ks_library::TagState::Kind::Partial);
    // A result without a new tag state leaves the mark as it is.
    rig.results.send(analysed(OTHER, 121, -9.0f, -1.0f));
    rig.frame();
    EXPECT_EQ(rig.tracks.get(OTHER)->tag_state.kind, ks_library::TagState::Kind::Partial);
}

TEST(AnalysisResults, TheTapRuleReplacesAnAnalysisFarFromTheTaps) {
    Rig rig;
    rig.library.execute("INSERT INTO tracks (id, path) VALUES (1, '/m/1.flac')").value();
    rig.player.current_track = PLAYING;
    rig.side.taps.request = kestruneplayer::tap::TapRequest{PLAYING, 128.0, 1.0};
    rig.results.send(analysed(PLAYING, 118, -9, -1));
    rig.frame();
    EXPECT_FALSE(rig.side.taps.request);
    const auto& v = *rig.tracks.get(PLAYING)->analysis;
    EXPECT_DOUBLE_EQ(*v.bpm, 128.0);
    EXPECT_NEAR(v.grid->first, 1.0, 1e-12);
    EXPECT_EQ(v.key, 9);
    EXPECT_EQ(rig.notices,
              (std::vector<std::string>{"No steady beat near your taps: using the tapped 128.0 BPM"}));
    // Stored by hand: a re-analysis of all tracks leaves it alone.
    EXPECT_TRUE(rig.library.tracks_to_analyze(MANUAL_ANALYSIS_VERSION, 10).value().empty());
}

}  // namespace
