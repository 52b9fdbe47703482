// The DJ actions on the decks' records and the shared controls, with the
// engine's operations written down: loading with its loudness gain, the
// free deck, CUE, snapping and jumping, loops, sync, tempo and key, the
// beat grid, stems, flux and the DJ mode.

#include <gtest/gtest.h>

#include <limits>

#include "dj_rig.hpp"

namespace {

using namespace ks_test;
using Strings = std::vector<std::string>;

// The gain is the target less the loudness, held between -24 and 12 dB: -14 - (-8) = -6. A known
// peak may rise to -1 dB at most, so the quiet track's 6 dB becomes -1 - (-0.5) = -0.5. A replay
// gain of 2 dB stands for -20 LUFS, counted from the -18 LUFS reference, and gives 6 dB.
TEST(DjDeckActions, LoadingGivesTheLoudnessGainAndKeepsOnlyTheLoopSizeAndFader) {
    struct Case {
        const char* name;
        std::optional<float> loudness, peak, replay_gain;
        bool analysed;
        bool normalize;
        const char* gain;
    } cases[] = {
        {"loud track, peak keeps the cut", -8.0f, -0.5f, {}, true, true, "gain=-6.00"},
        {"quiet track, peak limits", -20.0f, -0.5f, {}, true, true, "gain=-0.50"},
        {"a NaN peak leaves the gain", -20.0f, NAN, {}, true, true, "gain=6.00"},
        {"30 dB is cut to 12", -44.0f, {}, {}, true, true, "gain=12.00"},
        {"-40 dB is cut to -24", 26.0f, {}, {}, true, true, "gain=-24.00"},
        {"no analysis: replay gain", {}, {}, 2.0f, false, true, "gain=6.00"},
        {"no analysis and no replay gain: -9 LUFS", {}, {}, {}, false, true, "gain=-5.00"},
        {"normalisation off", -8.0f, -0.5f, {}, true, false, "gain=0.00"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        DjRig r;
        r.settings.playback.normalize = k.normalize;
        r.settings.playback.target_lufs = -14.0f;
        ks_library::Track t;
        t.id = 5;
        t.path = "/music/5.flac";
        t.meta.replaygain_db = k.replay_gain;
        // An analysis can be present with its loudness or peak empty; without one, the loudness
        // comes from the replay gain or the fixed fallback.
        if (k.analysed) {
            ks_library::TrackAnalysis a;
            a.loudness = k.loudness;
            a.true_peak = k.peak;
            t.analysis = a;
        }
        r.tracks.insert(t);
        // The stored cue point has to replace the deck's old cue of 9.0, and it is also where the
        // load starts.
        r.services.cue_point = 1.25;
        // The deck is filled with leftovers of an earlier track. The loop size and the fader are
        // the DJ's own settings and survive; the loop marks, the stem mix and the key shift belong
        // to the old track and must go.
        r.decks[1].loop_size = 6;
        r.decks[1].tempo_fader = 0.3f;
        r.decks[1].cue = 9.0;
        r.decks[1].loop_in = 3.0;
        r.decks[1].last_loop = std::pair(1.0, 2.0);
        r.decks[1].stem_mix[2].mute = true;
        r.engine.shared().decks[1].key_shift.store(3.0f);
        load_track(r.c, 1, 5);
        const auto sent = r.engine.take();
        // Other operations may follow the load, so only the first is compared; the assertion keeps
        // the index below valid.
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(sent[0], fmt::format("load 1 /music/5.flac stems=0 start=1.250 {}", k.gain));
        const DeckState& d = r.decks[1];
        EXPECT_EQ(d.track, 5);
        EXPECT_EQ(d.cue, 1.25);
        EXPECT_EQ(d.loop_size, 6u);
        EXPECT_EQ(d.tempo_fader, 0.3f);
        EXPECT_FALSE(d.loop_in);
        EXPECT_FALSE(d.last_loop);
        EXPECT_FALSE(d.stem_mix[2].mute);
        EXPECT_EQ(r.engine.shared().decks[1].key_shift.load(), 0.0f);
        // Without an analysis the track goes first in the queue and the deck
        // has no waveform yet; with one, an empty waveform stands for a
        // track without a stored one.
        EXPECT_EQ(r.services.prioritized, k.analysed ? std::vector<std::int64_t>{}
                                                     : std::vector<std::int64_t>{5});
        EXPECT_EQ(d.waveform.has_value(), k.analysed);
        if (k.analysed) {
            // The waveform is an optional pointer: the three conditions check that it is set, that
            // it points to something, and that it has no columns.
            EXPECT_TRUE(d.waveform && *d.waveform && (*d.waveform)->columns.empty());
        }
    }
}

// The deck's record may change only after the engine has accepted the file; otherwise the deck
// would show a track that is not loaded.
TEST(DjDeckActions, AFailedLoadShowsTheErrorAndChangesNothing) {
    DjRig r;
    r.tracks.insert(grid_track(5, 0.0, 0.5));
    r.engine.load_error = "the file does not open";
    r.decks[0].cue = 4.0;
    load_track(r.c, 0, 5);
    EXPECT_EQ(r.services.errors,
              Strings{"Could not load /music/5.flac: the file does not open"});
    EXPECT_FALSE(r.decks[0].track);
    EXPECT_EQ(r.decks[0].cue, 4.0);
    // An unknown track or deck does nothing at all.
    r.engine.take();
    load_track(r.c, 0, 99);
    // Decks are numbered 0 to 3, so 4 is the first index out of range.
    load_track(r.c, 4, 5);
    EXPECT_TRUE(r.engine.sent.empty());
}

// An empty deck comes before a loaded one that is stopped, even when the stopped one has the lower
// number. If all the decks shown are playing, the answer falls back to deck 0.
TEST(DjDeckActions, FirstFreeDeck) {
    struct Case {
        const char* name;
        std::uint8_t decks;
        std::array<bool, 4> loaded, playing;
        std::size_t want;
    } cases[] = {
        {"deck 0 loaded and stopped, deck 1 empty", 4, {true, false, false, false}, {}, 1},
        {"all loaded, deck 2 the only stopped", 4, {true, true, true, true}, {true, true, false, true}, 2},
        {"all playing", 4, {true, true, true, true}, {true, true, true, true}, 0},
        {"two decks shown, both playing", 2, {true, true, false, false}, {true, true, false, false}, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        DjRig r;
        // The number of decks shown limits the search: in the last case decks 2 and 3 are empty
        // but hidden, so they are not offered.
        r.settings.dj.decks = k.decks;
        for (std::size_t d = 0; d < 4; ++d) {
            if (k.loaded[d]) r.decks[d].track = 10 + static_cast<std::int64_t>(d);
            r.engine.status[d].playing = k.playing[d];
        }
        EXPECT_EQ(first_free_deck(r.c), k.want);
    }
}

// On a stopped deck CUE sets the cue at the playhead and seeks there. With the beats at 0.1 + n ×
// 0.5 s, the playhead at 10.3 is 20.4 beats in, so quantize picks beat 20 at 10.1 s.
TEST(DjDeckActions, CueSnapsAStoppedDeckAndStopsAPlayingOne) {
    for (const bool quantize : {true, false}) {
        DjRig r;
        r.settings.dj.quantize = quantize;
        r.hold(0, grid_track(1, 0.1, 0.5));
        r.at(0, 10.3);
        cue(r.c, 0);
        const double want = quantize ? 10.1 : 10.3;
        EXPECT_NEAR(r.decks[0].cue, want, 1e-9);
        EXPECT_EQ(r.engine.take(), Strings{fmt::format("seek 0 {:.4f}", want)});
    }
    DjRig r;
    r.hold(0, grid_track(1, 0.1, 0.5));
    r.decks[0].cue = 2.0;
    r.at(0, 30.0, true);
    cue(r.c, 0);
    // On a playing deck the playhead at 30 s is not taken as a new cue: the deck pauses first,
    // then returns to the stored 2.0.
    EXPECT_EQ(r.engine.take(), (Strings{"Pause 0", "seek 0 2.0000"}));
    EXPECT_EQ(r.decks[0].cue, 2.0);
}

TEST(DjDeckActions, SnappingAndJumping) {
    DjRig r;
    r.hold(0, grid_track(1, 0.1, 0.5));
    // The beat at -0.4 s is raised to 0.
    EXPECT_EQ(snap_to_beat(r.c, 0, -0.2), 0.0);
    // Deck 4 does not exist, so there is no grid to snap to, but a negative time is still raised
    // to 0 and 3.3 passes unchanged.
    EXPECT_EQ(snap_to_beat(r.c, 4, -0.2), 0.0);
    EXPECT_EQ(snap_to_beat(r.c, 4, 3.3), 3.3);

    // A track without analysis: no snapping, two seconds a beat.
    ks_library::Track plain;
    plain.id = 2;
    plain.path = "/music/2.flac";
    r.hold(1, plain, even_map(0.5, 100));  // a tempo map does not count without analysis
    EXPECT_EQ(snap_to_beat(r.c, 1, 3.3), 3.3);
    r.at(1, 3.0);
    // Four beats at the fallback of two seconds each move the playhead by 8 s, from 3 to 11.
    beat_jump(r.c, 1, 4.0);
    EXPECT_EQ(r.engine.take(), Strings{"seek 1 11.0000"});
    // Sixteen beats back near the start seek to 0.
    r.at(0, 1.0);
    beat_jump(r.c, 0, -16.0);
    EXPECT_EQ(r.engine.take(), Strings{"seek 0 0.0000"});
    // A loop moves with the playhead, unless it would start before 0.
    r.engine.status[0].loop_range = std::pair(4.1, 6.1);
    r.at(0, 5.0);
    beat_jump(r.c, 0, 4.0);
    EXPECT_EQ(r.engine.take(), (Strings{"loop 0 6.1000 8.1000", "seek 0 7.0000"}));
    EXPECT_EQ(r.decks[0].last_loop, std::pair(6.1, 8.1));
    // Two seconds back would start this loop at -0.9 s, so no loop is sent and only the seek goes
    // out, raised from -0.5 to 0.
    r.engine.status[0].loop_range = std::pair(1.1, 2.1);
    r.at(0, 1.5);
    beat_jump(r.c, 0, -4.0);
    EXPECT_EQ(r.engine.take(), Strings{"seek 0 0.0000"});
}

// At 0.5 s a beat, 10.26 is 20.52 beats in and rounds up to beat 21 at 10.5 s. The loop then runs
// four beats, 2 s, from there; without quantize it runs from the playhead itself.
TEST(DjLoopActions, BeatLoopAtTenPointTwoSix) {
    for (const bool quantize : {true, false}) {
        SCOPED_TRACE(quantize);
        DjRig r;
        r.settings.dj.quantize = quantize;
        r.hold(0, grid_track(1, 0.0, 0.5));
        r.at(0, 10.26);
        beat_loop(r.c, 0, 4.0);
        const std::pair want = quantize ? std::pair(10.5, 12.5) : std::pair(10.26, 12.26);
        EXPECT_EQ(r.engine.take(),
                  Strings{fmt::format("loop 0 {:.4f} {:.4f}", want.first, want.second)});
        ASSERT_TRUE(r.decks[0].last_loop);
        EXPECT_NEAR(r.decks[0].last_loop->first, want.first, 1e-9);
        // The same size again leaves the loop; another size keeps its start.
        r.engine.status[0].loop_range = want;
        beat_loop(r.c, 0, 4.0);
        EXPECT_EQ(r.engine.take(), Strings{"ClearLoop 0"});
        // Eight beats last 4 s, so the end moves to 14.5 with quantize and to 14.26 without, while
        // the start stays.
        beat_loop(r.c, 0, 8.0);
        EXPECT_EQ(r.engine.take(), Strings{fmt::format("loop 0 {:.4f} {:.4f}", want.first,
                                                       want.first + 4.0)});
    }
}

TEST(DjLoopActions, InOutResizeAndReloop) {
    DjRig r;
    // Quantize is off so that the ends stay at the exact times; snapping would pull both to the
    // beat at 10.0 and leave no length.
    r.settings.dj.quantize = false;
    r.hold(0, grid_track(1, 0.0, 0.5));
    r.at(0, 10.0);
    loop_in(r.c, 0);
    r.at(0, 10.005);
    // A loop of 5 ms is too short: nothing is sent, and the start mark stays so that a later OUT
    // can still close the loop.
    loop_out(r.c, 0);
    EXPECT_TRUE(r.engine.take().empty());
    EXPECT_EQ(r.decks[0].loop_in, 10.0);
    r.at(0, 10.02);
    loop_out(r.c, 0);
    EXPECT_EQ(r.engine.take(), Strings{"loop 0 10.0000 10.0200"});
    // The mark is used up once the loop is set; the loop itself is kept in last_loop, which RELOOP
    // reads below.
    EXPECT_FALSE(r.decks[0].loop_in);

    // RELOOP: nothing ever set does nothing; a loop cleared comes back.
    DjRig fresh;
    reloop(fresh.c, 0);
    EXPECT_TRUE(fresh.engine.take().empty());
    // RELOOP is a toggle on what the engine reports: with a loop running it clears it, with none
    // it sends the remembered one again.
    r.engine.status[0].loop_range = std::pair(10.0, 10.02);
    reloop(r.c, 0);
    EXPECT_EQ(r.engine.take(), Strings{"ClearLoop 0"});
    r.engine.status[0].loop_range.reset();
    reloop(r.c, 0);
    EXPECT_EQ(r.engine.take(), Strings{"loop 0 10.0000 10.0200"});

    // Without a beat model a beat loop shows the notice.
    ks_library::Track plain;
    plain.id = 2;
    r.hold(1, plain);
    beat_loop(r.c, 1, 4.0);
    EXPECT_EQ(r.services.notices,
              Strings{"Beat loops need the beat grid: the track is still being analyzed or has no "
                      "steady beat."});
    // An empty deck says it has no track.
    DjRig empty;
    beat_loop(empty.c, 2, 4.0);
    EXPECT_TRUE(empty.engine.take().empty());
    EXPECT_EQ(empty.services.notices, Strings{"No track loaded"});
}

// A loop close to a whole number of beats is resized by counting beats along the map, which keeps
// its end on a beat. Any other length is scaled in seconds: 1.65 s is 3.3 beats, so doubling gives
// 3.3 s and the end 13.3.
TEST(DjLoopActions, HalvingAndDoublingOnATempoMap) {
    struct Case {
        const char* name;
        double start, end, factor, want_end;
    } cases[] = {
        // Beats 0.5 s apart: four beats halve to two along the map.
        {"4 beats halve to 2", 10.0, 12.0, 0.5, 11.0},
        {"0.23 beats scale in seconds", 10.0, 10.115, 0.5, 10.0575},
        {"3.3 beats scale in seconds", 10.0, 11.65, 2.0, 13.3},
        {"2 beats double to 4", 10.0, 11.0, 2.0, 12.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        DjRig r;
        ks_library::Track t;
        t.id = 3;
        // The analysis has a tempo but no grid, because a grid would be used before the map.
        t.analysis = ks_library::TrackAnalysis{};
        t.analysis->bpm = 120.0;
        r.hold(0, t, even_map(0.5, 200));
        r.engine.status[0].loop_range = std::pair(k.start, k.end);
        resize_loop(r.c, 0, k.factor);
        EXPECT_EQ(r.engine.take(), Strings{fmt::format("loop 0 {:.4f} {:.4f}", k.start, k.want_end)});
    }
    // A halved loop of 0.01 s or less is refused.
    DjRig r;
    r.hold(0, grid_track(1, 0.0, 0.5));
    // Half of 0.018 s is 0.009 s, just under the limit, so the running loop stays as it is.
    r.engine.status[0].loop_range = std::pair(1.0, 1.018);
    resize_loop(r.c, 0, 0.5);
    EXPECT_TRUE(r.engine.take().empty());
    // Loop sizes are kept as an index from 0 to 7, for 0.25 to 32 beats. An index above 7 is taken
    // as 7 before it is used, so 9 reads as 32 beats and halves to 6.
    EXPECT_EQ(loop_size_beats(0), 0.25);
    EXPECT_EQ(loop_size_beats(9), 32.0);
    EXPECT_EQ(halved_loop_size(0), 0u);
    EXPECT_EQ(halved_loop_size(9), 6u);
    EXPECT_EQ(doubled_loop_size(7), 7u);
    EXPECT_EQ(doubled_loop_size(3), 4u);
    // The largest index must be limited before one is added, since adding first would wrap it to
    // 0, the smallest loop.
    EXPECT_EQ(doubled_loop_size(~std::uint64_t{0}), 7u);
}

// The steps share one rig, and each relies on the clock mode, master and rates left by the ones
// before it, so their order matters.
TEST(DjTempoActions, SyncFaderAndClock) {
    DjRig r;
    r.hold(0, grid_track(1, 0.0, 0.5));
    r.hold(1, grid_track(2, 0.0, 0.5));
    auto& sh = r.engine.shared();
    // Sync off keeps the speed the clock gave.
    sh.decks[0].sync.store(1.0f);
    // While synced, the speed comes from the clock's target and not from the deck's own rate.
    // Turning sync off copies 1.046 into that rate, so the deck does not jump in speed.
    sh.cells[0].rate_target.store(1.046f);
    sync(r.c, 0);
    EXPECT_EQ(sh.decks[0].sync.load(), 0.0f);
    EXPECT_EQ(sh.decks[0].rate.load(), 1.046f);
    // A synced deck that is not the master moves the clock.
    r.settings.dj.tempo_range = 1.0f;
    sh.decks[1].sync.store(1.0f);
    sh.cells[1].rate_target.store(1.1f);
    sh.clock_bpm.store(126.0f);
    sh.clock_master.store(0.0f);
    sh.clock_mode.store(1.0f);
    set_tempo_fader(r.c, 1, 0.08f);
    EXPECT_NEAR(sh.main_bpm.load(), 126.0 * 1.08 / 1.1, 0.01);
    // The new tempo goes to the settings as well as to the engine, so the two agree.
    EXPECT_NEAR(r.settings.dj.clock_bpm, 123.71, 0.01);
    EXPECT_EQ(r.decks[1].tempo_fader, 0.08f);
    // The master's fader always sets its own rate.
    sh.decks[0].sync.store(1.0f);
    set_tempo_fader(r.c, 0, 0.5f);
    EXPECT_EQ(sh.decks[0].rate.load(), 1.5f);

    // MAIN stores at most 250; AUTO with a master asks its rate to follow.
    set_clock_bpm(r.c, 300.0f);
    EXPECT_EQ(r.settings.dj.clock_bpm, 250.0f);
    // Mode 0 is AUTO, and deck 0 is still the master from above. At rate 1.0 the clock reads 100
    // BPM, so reaching the limit of 250 takes a rate of 2.5, although 300 was asked for.
    sh.clock_mode.store(0.0f);
    sh.clock_bpm.store(100.0f);
    sh.decks[0].rate.store(1.0f);
    set_clock_bpm(r.c, 300.0f);
    EXPECT_EQ(sh.decks[0].rate.load(), 2.5f);
    // EXT, or AUTO without a master, changes nothing.
    sh.clock_mode.store(3.0f);
    set_clock_bpm(r.c, 90.0f);
    sh.clock_mode.store(0.0f);
    sh.clock_master.store(-1.0f);
    set_clock_bpm(r.c, 90.0f);
    EXPECT_EQ(sh.decks[0].rate.load(), 2.5f);

    // Sync on needs a tempo.
    ks_library::Track plain;
    plain.id = 9;
    r.hold(2, plain);
    sync(r.c, 2);
    EXPECT_EQ(sh.decks[2].sync.load(), 0.0f);
    // The count also shows that none of the earlier steps gave a notice.
    EXPECT_EQ(r.services.notices.size(), 1u);

    // MAIN starts at the clock's tempo; DECK follows a deck.
    sh.clock_bpm.store(128.0f);
    clock_main(r.c);
    EXPECT_EQ(sh.main_bpm.load(), 128.0f);
    EXPECT_EQ(sh.clock_mode.load(), 1.0f);
    EXPECT_TRUE(r.settings.dj.clock_main);
    // Following a deck writes both the mode and the deck's number, and takes back the saved MAIN
    // choice made just before.
    clock_follow_deck(r.c, 2);
    EXPECT_EQ(sh.clock_mode.load(), 2.0f);
    EXPECT_EQ(sh.clock_deck.load(), 2.0f);
    EXPECT_FALSE(r.settings.dj.clock_main);
}

// MAIN takes the clock's tempo, at most 250 BPM; with no tempo yet it
// switches to MAIN and keeps the MAIN tempo it had.
TEST(DjTempoActions, MainTakesTheClocksTempoWithinItsRange) {
    struct Case {
        float clock, want;
    };
    // The tempo is held between 40 and 250 BPM, so 20 becomes 40. A clock of 0 means no tempo and
    // must not be raised to 40, which is why the old 97 stays.
    for (const Case k : {Case{128.0f, 128.0f}, Case{300.0f, 250.0f}, Case{20.0f, 40.0f}, Case{0.0f, 97.0f}}) {
        SCOPED_TRACE(k.clock);
        DjRig r;
        auto& sh = r.engine.shared();
        sh.main_bpm.store(97.0f);
        r.settings.dj.clock_bpm = 97.0f;
        // MAIN and EXT exclude each other in the settings, so choosing MAIN has to clear this
        // flag.
        r.settings.dj.clock_ext = true;
        sh.clock_bpm.store(k.clock);
        clock_main(r.c);
        EXPECT_EQ(sh.main_bpm.load(), k.want);
        EXPECT_EQ(r.settings.dj.clock_bpm, k.want);
        EXPECT_EQ(sh.clock_mode.load(), 1.0f);
        EXPECT_TRUE(r.settings.dj.clock_main);
        EXPECT_FALSE(r.settings.dj.clock_ext);
    }
}

TEST(DjTempoActions, KeyShiftPlayingKeyAndKeyMatch) {
    DjRig r;
    auto& sh = r.engine.shared();
    // The shift is held within 12 semitones either way: -11.6 - 1 would be -12.6 and stops at -12.
    sh.decks[0].key_shift.store(12.0f);
    shift_key(r.c, 0, 1.0f);
    EXPECT_EQ(sh.decks[0].key_shift.load(), 12.0f);
    sh.decks[0].key_shift.store(-11.6f);
    shift_key(r.c, 0, -1.0f);
    EXPECT_EQ(sh.decks[0].key_shift.load(), -12.0f);

    const auto keyed = [](std::int64_t id, std::uint8_t key) {
        ks_library::Track t = grid_track(id, 0.0, 0.5);
        t.analysis->key = key;
        return t;
    };
    // A minor with +2: B minor, with the key lock or at double speed without it.
    r.hold(0, keyed(1, 21));
    sh.decks[0].key_shift.store(2.0f);
    sh.decks[0].keylock.store(1.0f);
    EXPECT_EQ(playing_key(r.c, 0), 23);
    sh.decks[0].keylock.store(0.0f);
    // Without the key lock the speed changes the pitch too: double speed is 12 semitones up, a
    // whole octave, so the key's name stays the same and only the shift of 2 counts.
    r.engine.status[0].speed = 2.0;
    EXPECT_EQ(playing_key(r.c, 0), 23);

    // Relative keys count as a match, so A minor needs no shift against C major (0). G major (7)
    // pairs with E minor, reached by 5 down and not 7 up. For F sharp major (6) both ways are 6
    // semitones, and down is taken.
    struct Case {
        std::uint8_t reference;
        float shift;
    } cases[] = {{0, 0.0f}, {7, -5.0f}, {6, -6.0f}, {21, 0.0f}, {2, 2.0f}};
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.reference));
        DjRig m;
        m.hold(0, keyed(1, 21));
        m.hold(1, keyed(2, k.reference));
        // The reference deck plays at normal speed with its key lock on, so it sounds in exactly
        // the key its analysis gives.
        m.engine.status[1].playing = true;
        m.engine.status[1].speed = 1.0;
        m.engine.shared().decks[1].keylock.store(1.0f);
        // Key matching has to turn this lock on; without it, a tempo change would move the deck
        // out of the matched key.
        m.engine.shared().decks[0].keylock.store(0.0f);
        key_match(m.c, 0);
        EXPECT_EQ(m.engine.shared().decks[0].key_shift.load(), k.shift);
        EXPECT_EQ(m.engine.shared().decks[0].keylock.load(), 1.0f);
    }
    DjRig none;
    none.hold(0, keyed(1, 21));
    key_match(none.c, 0);
    EXPECT_EQ(none.services.notices, Strings{"Key matching needs the keys of both tracks."});
}

// The engine's live tempo comes first, so the readout follows the speed heard. Without it the deck
// uses its grid (60 / 0.5 = 120), then the map, then the analysed BPM; an empty deck has no tempo.
TEST(DjTempoActions, DeckBpmReadout) {
    DjRig r;
    r.hold(0, grid_track(1, 0.0, 0.5));
    EXPECT_EQ(deck_bpm(r.c, 0), 120.0);
    r.engine.status[0].bpm = 126.0;
    EXPECT_EQ(deck_bpm(r.c, 0), 126.0);
    ks_library::Track mapped;
    mapped.id = 2;
    mapped.analysis = ks_library::TrackAnalysis{};
    mapped.analysis->bpm = 99.0;
    r.hold(1, mapped, even_map(0.4, 50));
    // Beats 0.4 s apart make 150 BPM, which the map gives in place of the analysed 99.
    EXPECT_NEAR(*deck_bpm(r.c, 1), 150.0, 1e-9);
    r.decks[1].tempo_map.reset();
    EXPECT_EQ(deck_bpm(r.c, 1), 99.0);
    EXPECT_FALSE(deck_bpm(r.c, 2));
}

// The anchor is kept inside the first bar: 0.002 - 0.005 is -0.003, and adding a bar of 4 × 0.5 s
// gives 1.997. The track's own time signature comes before the default one, so 3/4 wraps at 1.5 s.
TEST(DjGridActions, ShiftingWrapsInTheFirstBar) {
    struct Case {
        const char* name;
        double anchor, dx;
        std::optional<ks_core::TimeSig> own;
        std::uint8_t default_beats;
        double want;
    } cases[] = {
        {"earlier by 5 ms", 0.02, -0.005, {}, 4, 0.015},
        {"wraps to 1.997", 0.002, -0.005, {}, 4, 1.997},
        {"own 3/4 wraps at 1.5 s", 0.002, -0.005, ks_core::TimeSig{3, 4}, 4, 1.497},
        {"numerator 0 wraps at one beat", 0.002, -0.005, ks_core::TimeSig{0, 4}, 4, 0.497},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        DjRig r;
        r.settings.playback.time_sig.beats = k.default_beats;
        auto t = grid_track(1, k.anchor, 0.5);
        t.time_sig = k.own;
        // A key is set to show that storing a new grid carries the other analysed values along.
        t.analysis->key = 4;
        r.hold(0, t);
        shift_grid(r.c, 0, k.dx);
        ASSERT_EQ(r.services.stored.size(), 1u);
        const auto& v = r.services.stored[0].second;
        EXPECT_NEAR(v.grid->first, k.want, 1e-9);
        EXPECT_EQ(v.grid->second, 0.5);
        EXPECT_EQ(v.bpm, 120.0);
        EXPECT_EQ(v.key, 4);
    }
    // A tempo map moves every beat.
    DjRig r;
    ks_library::Track t;
    t.id = 2;
    t.analysis = ks_library::TrackAnalysis{};
    r.hold(0, t, even_map(0.5, 8, 3));
    shift_grid(r.c, 0, 0.005);
    ASSERT_EQ(r.services.maps.size(), 1u);
    EXPECT_NEAR(r.services.maps[0].second->beats()[1], 0.505, 1e-12);
    // Shifting changes the beats' times but not their numbers, so the downbeats stay on the same
    // beats.
    EXPECT_EQ(r.services.maps[0].second->first(), 3);
}

TEST(DjGridActions, DownbeatAtThePlayhead) {
    // A tempo map: the beat nearest the playhead becomes number 0.
    DjRig r;
    ks_library::Track t;
    t.id = 2;
    t.analysis = ks_library::TrackAnalysis{};
    r.hold(0, t, even_map(0.5, 100, 3));
    // The first beat is number 3, so this time lies at beat 37.4. The nearest is number 37; making
    // it 0 lowers all numbers by 37, and the first becomes 3 - 37 = -34.
    r.at(0, (37.4 - 3) * 0.5);
    set_downbeat(r.c, 0);
    ASSERT_EQ(r.services.maps.size(), 1u);
    EXPECT_EQ(r.services.maps[0].second->first(), -34);

    // A BPM alone gets a grid whose bars start at the playhead.
    DjRig b;
    ks_library::Track bpm_only;
    bpm_only.id = 3;
    bpm_only.analysis = ks_library::TrackAnalysis{};
    bpm_only.analysis->bpm = 120.0;
    b.hold(0, bpm_only);
    b.at(0, 10.26);
    set_downbeat(b.c, 0);
    ASSERT_EQ(b.services.stored.size(), 1u);
    // A bar lasts 4 × 0.5 = 2 s, so counting back from 10.26 in whole bars leaves an anchor of
    // 0.26 in the first bar.
    EXPECT_NEAR(b.services.stored[0].second.grid->first, 0.26, 1e-9);
    EXPECT_EQ(b.services.stored[0].second.grid->second, 0.5);
    EXPECT_EQ(b.services.stored[0].second.bpm, 120.0);

    // Without a tempo: the notice.
    DjRig n;
    ks_library::Track plain;
    plain.id = 4;
    n.hold(0, plain);
    set_downbeat(n.c, 0);
    EXPECT_EQ(n.services.notices,
              Strings{"The grid needs the track's tempo: it is still being analyzed or has no "
                      "steady beat."});
}

TEST(DjGridActions, TheEngineLearnsTheGridOrTheMap) {
    DjRig r;
    // The deck holds both a grid and a map, to show which one is sent.
    r.hold(0, grid_track(1, 0.1, 0.5), even_map(0.5, 10));
    apply_track_tempo(r.c, 0);  // the grid wins over a map
    ks_library::Track mapped;
    mapped.id = 2;
    mapped.analysis = ks_library::TrackAnalysis{};
    r.hold(1, mapped, even_map(0.5, 10, 7));
    apply_track_tempo(r.c, 1);
    ks_library::Track bpm;
    bpm.id = 3;
    bpm.analysis = ks_library::TrackAnalysis{};
    bpm.analysis->bpm = 125.0;
    r.hold(2, bpm);
    apply_track_tempo(r.c, 2);
    bpm.id = 4;
    // A BPM of 0 is no tempo: dividing 60 by it gives no usable period, so the engine is told to
    // drop its grid.
    bpm.analysis->bpm = 0.0;
    r.hold(3, bpm);
    apply_track_tempo(r.c, 3);
    // SetGrid lists the period, the anchor, a flag and the deck. The flag is 1 for a real grid and
    // 0 for a period from the BPM alone, such as 60 / 125 = 0.48, where the anchor 0 is only a
    // placeholder.
    EXPECT_EQ(r.engine.take(), (Strings{"SetGrid 0.5000 0.1000 1 0", "map 1 first=7",
                                        "SetGrid 0.4800 0.0000 0 2", "SetGrid none 3"}));
}

// Dragging the tempo is heard at once and stored once, when the drag ends.
TEST(DjGridActions, ATempoDragIsStoredOnceOnRelease) {
    DjRig r;
    r.hold(0, grid_track(1, 0.1, 0.5));
    // The same track sits on two decks, and a change to its grid has to reach both.
    r.hold(2, grid_track(1, 0.1, 0.5));
    r.at(0, 10.1);
    TempoDrag drag;
    // The steps are whole numbers, which a double holds exactly, so the loop makes seven steps,
    // 120 to 126, and two decks give 14 messages.
    for (double bpm = 120.0; bpm <= 126.0; bpm += 1.0) drag.drag(r.c, 0, bpm);
    EXPECT_TRUE(r.services.stored.empty());
    const auto sent = r.engine.take();
    EXPECT_EQ(sent.size(), 14u);  // both decks hear each step
    EXPECT_TRUE(drag.commit(r.c));
    ASSERT_EQ(r.services.stored.size(), 1u);
    EXPECT_NEAR(*r.services.stored[0].second.bpm, 126.0, 1e-9);
    // The beat at 10.1 s (beat 20, the first of a bar) stays in place.
    const auto [anchor, period] = *r.services.stored[0].second.grid;
    EXPECT_NEAR(std::fmod(10.1 - anchor, 4 * period), 0.0, 1e-9);
    // Storing ends the drag, so a second commit has nothing left and returns false.
    EXPECT_FALSE(drag.commit(r.c));
    // Out of range or cancelled: nothing stored, the stored grid comes back.
    drag.drag(r.c, 0, 401.0);
    EXPECT_FALSE(drag.active());
    drag.drag(r.c, 0, 100.0);
    // Drops the messages of the 100 BPM step, so that only what cancel sends is compared.
    r.engine.take();
    drag.cancel(r.c);
    EXPECT_EQ(r.engine.take(), (Strings{"SetGrid 0.5000 0.1000 1 0", "SetGrid 0.5000 0.1000 1 2"}));
    EXPECT_EQ(r.services.stored.size(), 1u);
}

// A typed tempo applies from 30 to 400 BPM, not a hair outside; a bar of
// 0 beats counts as one beat, so the new anchor lies within the first beat.
TEST(DjGridActions, ATypedTempoAppliesWithinItsRangeAndABarOfNoBeatsIsOneBeat) {
    // Both limits belong to the range. A tempo outside it leaves the drag inactive, so commit
    // returns false and stores nothing.
    struct Case {
        double bpm;
        bool applies;
    };
    for (const Case k : {Case{29.9, false}, Case{30.0, true}, Case{400.0, true}, Case{400.1, false}}) {
        SCOPED_TRACE(k.bpm);
        DjRig r;
        r.hold(0, grid_track(1, 0.1, 0.5));
        r.at(0, 10.1);
        TempoDrag drag;
        drag.drag(r.c, 0, k.bpm);
        EXPECT_EQ(drag.active(), k.applies);
        EXPECT_EQ(drag.commit(r.c), k.applies);
        EXPECT_EQ(r.services.stored.size(), k.applies ? 1u : 0u);
    }
    for (const std::uint8_t beats : {std::uint8_t{0}, std::uint8_t{4}}) {
        SCOPED_TRACE(int(beats));
        DjRig r;
        auto t = grid_track(1, 0.1, 0.5);
        t.time_sig = ks_core::TimeSig{beats, 4};
        r.hold(0, t);
        r.at(0, 10.1);
        TempoDrag drag;
        // At 126 BPM a beat lasts 0.476 s. With four beats the bar is 1.905 s and the anchor 10.1
        // - 5 × 1.905 = 0.576; with 0 beats the bar is one beat and the anchor 10.1 - 21 × 0.476 =
        // 0.1.
        drag.drag(r.c, 0, 126.0);
        ASSERT_TRUE(drag.commit(r.c));
        ASSERT_EQ(r.services.stored.size(), 1u);
        const auto [anchor, period] = *r.services.stored[0].second.grid;
        const double bar = (beats == 0 ? 1 : beats) * period;
        EXPECT_GE(anchor, 0.0);
        EXPECT_LT(anchor, bar) << "in the first bar";
        // Comparing with the nearest whole number accepts a rounding error on either side of the
        // bar line.
        const double bars = (10.1 - anchor) / bar;
        EXPECT_NEAR(bars, std::round(bars), 1e-9) << "a bar still starts at the playhead's beat";
    }
}

// The gain is the square of the volume, so 0.5 gives 0.25. A solo inside the set silences the
// stems that are not soloed and wins over the stem's own mute. Slots beyond the set get 0.
TEST(DjStemActions, StemGainsWithSoloAndMute) {
    struct Case {
        const char* name;
        std::size_t stems;
        std::array<bool, 6> solo;
        std::array<float, 6> want;
    } cases[] = {
        {"stem 2 muted", 4, {}, {1, 0.25f, 0, 1, 0, 0}},
        {"stem 3 soloed", 4, {false, false, false, true}, {0, 0, 0, 1, 0, 0}},
        {"the muted stem soloed too", 4, {false, false, true, true}, {0, 0, 1, 1, 0, 0}},
        {"a solo beyond the set does nothing", 4, {false, false, false, false, false, true},
         {1, 0.25f, 0, 1, 0, 0}},
        {"no stem set", 0, {}, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        DjRig r;
        // With 0 stems the deck has no set at all, which is not the same as an empty one.
        if (k.stems) {
            ks_library::stems::StemSet set;
            set.stems.resize(k.stems);
            r.decks[0].stem_set = set;
        }
        r.decks[0].stem_mix[1].volume = 0.5f;
        r.decks[0].stem_mix[2].mute = true;
        // The solo flags fill all six slots, even beyond the set's size, so that a leftover flag
        // on slot 5 is shown to be ignored.
        for (std::size_t i = 0; i < 6; ++i) r.decks[0].stem_mix[i].solo = k.solo[i];
        apply_stem_mix(r.c, 0);
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(r.engine.shared().decks[0].stem_gain[i].load(), k.want[i]) << i;
    }
}

TEST(DjStemActions, ToAndFromStems) {
    DjRig r;
    r.hold(0, grid_track(1, 0.0, 0.5));
    // No stem set: the notice, nothing else.
    toggle_stems(r.c, 0, true);
    EXPECT_EQ(r.services.errors, Strings{"The stems of this track are missing; separate it again."});
    EXPECT_TRUE(r.engine.take().empty());

    // With one: the stems load at the same place, playing and looping.
    ks_library::stems::StemSet set;
    set.source = "/music/1.flac";
    for (const char* name : {"vocals", "drums", "bass", "other"})
        set.stems.push_back({name, std::string("/stems/") + name + ".wav"});
    r.services.stems = set;
    r.at(0, 35.0, true);
    r.engine.status[0].loop_range = std::pair(32.0, 40.0);
    toggle_stems(r.c, 0, true);
    // Switching is a new load, which loses the deck's state, so the grid, play and the loop are
    // sent again after it. The load itself carries the position.
    EXPECT_EQ(r.engine.take(),
              (Strings{"load 0 /music/1.flac stems=4 start=35.000 gain=-5.00",
                       "SetGrid 0.5000 0.0000 1 0", "play 0", "loop 0 32.0000 40.0000"}));
    ASSERT_TRUE(r.decks[0].stem_set);
    // The set has four stems, so slot 3 opens at full gain while slot 4 stays silent.
    EXPECT_EQ(r.engine.shared().decks[0].stem_gain[3].load(), 1.0f);
    EXPECT_EQ(r.engine.shared().decks[0].stem_gain[4].load(), 0.0f);

    // Back to the full track at 35 s, playing, looping 32 to 40 s.
    r.decks[0].stem_mix[1].mute = true;
    toggle_stems(r.c, 0, false);
    EXPECT_EQ(r.engine.take(),
              (Strings{"load 0 /music/1.flac stems=0 start=35.000 gain=-5.00",
                       "SetGrid 0.5000 0.0000 1 0", "play 0", "loop 0 32.0000 40.0000"}));
    EXPECT_FALSE(r.decks[0].stem_set);
    EXPECT_FALSE(r.decks[0].stem_mix[1].mute);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(r.engine.shared().decks[0].stem_gain[i].load(), 0.0f);
    // Asked for what the deck already plays: nothing.
    toggle_stems(r.c, 0, false);
    EXPECT_TRUE(r.engine.take().empty());
}

TEST(DjStemActions, FluxAndDjMode) {
    DjRig r;
    // The saved list may be shorter than the deck's number: toggling deck 3 first fills decks 1
    // and 2 with false.
    r.settings.dj.flux = {true};
    toggle_flux(r.c, 3);
    EXPECT_EQ(r.settings.dj.flux, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(r.engine.shared().decks[3].flux.load(), 1.0f);
    EXPECT_EQ(r.services.changes, 1);

    r.settings.dj.on = true;
    r.engine.status[0].playing = r.engine.status[2].playing = true;
    r.units.learn = 1;
    EXPECT_TRUE(any_deck_active(r.c));
    // Leaving the DJ mode pauses all four decks, whether they play or not, and also ends a
    // controller learn in progress.
    toggle_dj_mode(r.c);
    EXPECT_EQ(r.engine.take(), (Strings{"Pause 0", "Pause 1", "Pause 2", "Pause 3"}));
    EXPECT_FALSE(r.units.learn);
    EXPECT_FALSE(any_deck_active(r.c));

    r.services.playing = true;
    r.services.player_at = std::pair{std::string("Lumen"), 83.6};
    // Set to 0 first, so that the 1 checked below can only come from the toggle.
    r.engine.shared().dj_on.store(0.0f);
    toggle_dj_mode(r.c);
    EXPECT_EQ(r.services.player_paused, 1);
    EXPECT_EQ(r.engine.shared().dj_on.load(), 1.0f);
    // The sound stops with a word of why, and where the track waits.
    EXPECT_EQ(r.services.notices,
              Strings{"The DJ mixer is on: Lumen is paused in the player at 1:23."});

    // Nothing playing in the player: nothing to say.
    toggle_dj_mode(r.c);
    r.services.playing = false;
    toggle_dj_mode(r.c);
    EXPECT_EQ(r.services.player_paused, 1);
    EXPECT_EQ(r.services.notices.size(), 1u);
}

// Seconds are cut, not rounded, so 9.99 reads 0:09. Hours appear only from 3600 s on: 3723 is 1 h,
// 2 min and 3 s. Negative times and NaN read as 0:00.
TEST(DjStemActions, ThePlayersPlaceReadsAsMinutesAndSeconds) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0:00"}, {-3.0, "0:00"}, {9.99, "0:09"}, {83.6, "1:23"}, {3599.0, "59:59"}, {3723.0, "1:02:03"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(place_text(seconds), text) << seconds;
}

}  // namespace
