// The DJ engine front with its real reader threads: loading and its errors,
// the pool choice, seeks and loops in frames, the full command ring, the
// tempo maps it keeps and the stretchers it resets.

#include "common/captured_log.hpp"
#include "core/audio_wake.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "dj_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace ks_dj_test;
namespace fs = std::filesystem;

struct Files {
    ks_test::TempDir dir{"ks-dj-front"};
    fs::path a = ks_test::tone(dir, "a.wav", 3.0);
    fs::path b = ks_test::tone(dir, "b.wav", 3.0, 48000, 660.0);
    fs::path c44 = ks_test::tone(dir, "c44.wav", 1.0, 44100);
};

std::vector<fs::path> stems_of(const Files& f, std::size_t n) {
    std::vector<fs::path> stems;
    for (std::size_t i = 0; i < n; ++i) stems.push_back(i % 2 ? f.b : f.a);
    return stems;
}

TEST(DjFront, LoadFailuresSayWhyAndLeaveTheDeckAsItWas) {
    Files f;
    SourceRig rig;
    DjEngine& dj = *rig.engine;
    ASSERT_TRUE(dj.load(0, f.a, {}, 0.0, 0.0f).has_value());
    const std::uint64_t id = dj.slots()[0].load_id;

    EXPECT_EQ(dj.load(4, f.a, {}, 0.0, 0.0f).error(), "no such deck");
    const auto missing = dj.load(0, f.dir / "missing.wav", {}, 0.0, 0.0f);
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(missing.error().empty());
    const std::vector<fs::path> mixed{f.a, f.c44};
    EXPECT_EQ(dj.load(0, f.a, mixed, 0.0, 0.0f).error(), "the stems do not share one sample rate");
    const std::vector<fs::path> broken{f.a, f.dir / "gone.wav"};
    const auto stem_error = dj.load(0, f.a, broken, 0.0, 0.0f);
    ASSERT_FALSE(stem_error.has_value());
    EXPECT_EQ(stem_error.error().rfind((f.dir / "gone.wav").string() + ": ", 0), 0u)
        << stem_error.error();

    EXPECT_EQ(dj.slots()[0].load_id, id);
    EXPECT_EQ(dj.slots()[0].path, f.a);
    EXPECT_EQ(dj.slots()[0].streams, 0u);
}

TEST(DjFront, SevenStemFilesUseTheFirstSix) {
    Files f;
    SourceRig rig;
    DjEngine& dj = *rig.engine;
    const auto stems = stems_of(f, 7);
    ASSERT_TRUE(dj.load(1, f.a, stems, 0.0, 0.0f).has_value());
    EXPECT_EQ(dj.slots()[1].streams, 6u);
    EXPECT_EQ(dj.slots()[1].path, f.a);
    ASSERT_TRUE(rig.until([&] { return dj.deck_status(1).current; }));
    // Six stems of the same tone at unit gain: six times one stem.
    rig.engine->shared()->channels[1].volume.store(1.0f);
    rig.engine->shared()->channels[1].side.store(0.0f);
    dj.play(1);
    Rendered r;
    rig.record(r, 9600);
    float peak = 0.0f;
    for (std::size_t i = 4800; i < r.size(); ++i) peak = std::max(peak, std::fabs(r.left[i]));
    EXPECT_GT(peak, 4.0f * 0.5f);  // well above a single stem's 0.5
}

TEST(DjFront, StartsPastTheEndBeginAtTheLastFrameAndSeeksAreClampedToTheTrack) {
    Files f;
    SourceRig rig;
    DjEngine& dj = *rig.engine;
    ASSERT_TRUE(dj.load(0, f.a, {}, 10.0, 0.0f).has_value());
    ASSERT_TRUE(rig.until([&] { return dj.deck_status(0).current; }));
    EXPECT_EQ(dj.deck_status(0).position, (144000.0 - 1.0) / 48000.0);
    ASSERT_TRUE(dj.deck_status(0).length.has_value());
    EXPECT_EQ(*dj.deck_status(0).length, 3.0);

    const auto& hint = dj.shared()->cells[0].deck_state->seek_target;
    struct Case {
        double seconds, frame;
    };
    for (const Case c : {Case{-2.0, 0.0}, Case{1.5, 72000.0}, Case{99.0, 143999.0}}) {
        dj.seek(0, c.seconds);
        EXPECT_EQ(hint.load(), c.frame) << c.seconds;
    }
}

TEST(DjFront, TheLoadTakesAPoolTheDeckDoesNotPlayFrom) {
    Files f;
    SourceRig rig;
    DjEngine& dj = *rig.engine;
    std::vector<int> pools;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(dj.load(2, i % 2 ? f.b : f.a, {}, 0.0, 0.0f).has_value());
        pools.push_back(dj.slots()[2].pool);
        ASSERT_TRUE(rig.until([&] { return dj.deck_status(2).current; }));
    }
    EXPECT_EQ(pools, (std::vector<int>{0, 1, 0, 1}));
    // A second load before the first is installed never takes the playing pool.
    ASSERT_TRUE(dj.load(2, f.a, {}, 0.0, 0.0f).has_value());
    EXPECT_EQ(dj.slots()[2].pool, 0);
    ASSERT_TRUE(dj.load(2, f.b, {}, 0.0, 0.0f).has_value());
    EXPECT_NE(dj.slots()[2].pool, 1);
    ASSERT_TRUE(rig.until([&] { return dj.deck_status(2).current; }));
}

TEST(DjFront, ThePoolsADeckNoLongerPlaysFromGiveTheirMemoryBack) {
    Files f;
    SourceRig rig;
    DjEngine& dj = *rig.engine;
    ASSERT_TRUE(dj.load(0, f.a, {}, 0.0, 0.0f).has_value());
    ASSERT_TRUE(rig.until([&] { return dj.deck_status(0).current; }));
    const auto& first = dj.slots()[0].pools.tracks[0]->slots;
    auto holds_blocks = [](const ks_engine::pool::SlotTable& t) {
        for (std::size_t i = 0; i <= ks_engine::pool::TABLE_SLOTS; ++i)
            if (t.key(i) != ks_engine::pool::KEY_EMPTY) return true;
        return false;
    };
    EXPECT_TRUE(holds_blocks(first));
    ASSERT_TRUE(dj.load(0, f.b, {}, 0.0, 0.0f).has_value());
    ASSERT_EQ(dj.slots()[0].pool, 1);
    // The old pool stays while the deck plays from it or waits on the new one.
    EXPECT_TRUE(holds_blocks(first));
    ASSERT_TRUE(rig.until([&] { return dj.deck_status(0).current && !holds_blocks(first); }));
    EXPECT_TRUE(dj.slots()[0].trimmed[0]);
    EXPECT_TRUE(holds_blocks(dj.slots()[0].pools.tracks[1]->slots));
    // Loaded into again, it fills as before.
    ASSERT_TRUE(dj.load(0, f.a, {}, 1.0, 0.0f).has_value());
    EXPECT_EQ(dj.slots()[0].pool, 0);
    ASSERT_TRUE(rig.until([&] { return dj.deck_status(0).current; }));
    EXPECT_TRUE(holds_blocks(first));
    EXPECT_NEAR(dj.deck_status(0).position, 1.0, 1e-9);
}

TEST(DjFront, LoopsShorterThanAFrameAreNotSentAndLongOnesEndAtTheTrack) {
    Files f;
    SourceRig rig;
    DjEngine& dj = *rig.engine;
    ASSERT_TRUE(dj.load(0, f.a, {}, 0.0, 0.0f).has_value());
    ASSERT_TRUE(rig.until([&] { return dj.deck_status(0).current; }));
    dj.set_loop(0, 1.0, 1.0 + 0.5 / 48000.0);
    rig.render(256);
    EXPECT_FALSE(dj.deck_status(0).loop_range.has_value());
    dj.set_loop(0, 2.0, 9.0);
    rig.render(256);
    ASSERT_TRUE(dj.deck_status(0).loop_range.has_value());
    EXPECT_EQ(dj.deck_status(0).loop_range->second, 3.0);
}

TEST(DjFront, AFullRingHoldsWhatDoesNotFitAndDropsOnlyPastItsLimitWithOneWarningEach) {
    ks_test::CapturedLog log;
    SourceRig rig;
    DjEngine& dj = *rig.engine;
    // The ring takes 1024; 512 more wait for room; two more are dropped.
    int refused = 0;
    for (int i = 0; i < 1024 + 512 + 2; ++i) {
        if (!dj.push(DjCommand::for_deck(0, DjCommand::Play{}))) ++refused;
    }
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(dj.commands_held(), 512u);
    const std::string text = log.text();
    std::size_t count = 0;
    for (std::size_t at = text.find("a command was dropped"); at != std::string::npos;
         at = text.find("a command was dropped", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
    // Once the mixer has taken what the ring held, the next frames send the
    // rest.
    ASSERT_TRUE(rig.until([&] { return dj.commands_held() == 0; }));
}

// A track loaded while the ring is full is not lost: the load waits, the
// commands sent after it wait behind it, and the deck plays the track once
// the mixer has room.
TEST(DjFront, ALoadTheFullRingRefusesIsSentAtALaterFrameInItsOrder) {
    Files f;
    SourceRig rig;
    DjEngine& dj = *rig.engine;
    while (dj.commands_held() == 0) (void)dj.push(DjCommand::for_deck(0, DjCommand::Pause{}));
    const std::size_t before = dj.commands_held();
    ASSERT_TRUE(dj.load(0, f.a, {}, 1.0, 0.0f).has_value());
    dj.play(0);
    EXPECT_GE(dj.commands_held(), before + 2) << "the load's commands and the play after them wait";
    EXPECT_FALSE(dj.deck_status(0).current);
    ASSERT_TRUE(rig.until([&] { return dj.deck_status(0).current && dj.deck_status(0).playing; }));
    EXPECT_EQ(dj.commands_held(), 0u);
    EXPECT_GE(dj.deck_status(0).position, 1.0);
}

// A command that reaches the mixer wakes a resting output, so that a deck
// started while nothing else sounds is heard in the output's next block; a
// command refused by a full ring wakes nothing.
TEST(DjFront, ACommandQueuedForTheMixerWakesARestingOutput) {
    SourceRig rig;
    DjEngine& dj = *rig.engine;
    std::uint32_t before = ks_core::audio_wake::count();
    ASSERT_TRUE(dj.push(DjCommand::for_deck(0, DjCommand::Play{})));
    EXPECT_NE(ks_core::audio_wake::count(), before);
    while (dj.push(DjCommand::for_deck(0, DjCommand::Play{}))) {
    }
    before = ks_core::audio_wake::count();
    EXPECT_FALSE(dj.push(DjCommand::for_deck(0, DjCommand::Play{})));
    EXPECT_EQ(ks_core::audio_wake::count(), before);
}

TEST(DjFront, ATempoMapIsKeptUntilNoDeckHoldsIt) {
    Files f;
    SourceRig rig;
    DjEngine& dj = *rig.engine;
    ASSERT_TRUE(dj.load(0, f.a, {}, 0.0, 0.0f).has_value());
    ASSERT_TRUE(rig.until([&] { return dj.deck_status(0).current; }));
    auto map = ks_core::analysis::TempoMap::create({0.0, 0.5, 1.0, 1.5}, 0);
    ASSERT_TRUE(map.has_value());
    dj.set_tempo_map(0, std::make_shared<const TempoMap>(*map));
    rig.render(256);
    EXPECT_EQ(dj.tempo_maps_held(), 1u);
    EXPECT_NEAR(dj.deck_status(0).bpm, 120.0, 1e-9);
    dj.push(DjCommand::for_deck(0, DjCommand::SetGrid{GridValue{0.4, 0.0, true}}));
    rig.render(256);  // collects after the block
    EXPECT_EQ(dj.tempo_maps_held(), 0u);
}

TEST(DjFront, TheScratchTablesAreBuiltOncePerOutputRateOnceTheDecksAreInUse) {
    SourceRig rig;
    DjEngine& dj = *rig.engine;
    // Nothing is built for decks nobody uses.
    dj.set_output_rate(44100);
    EXPECT_EQ(dj.scratch_table_runs(), 0u);
    dj.prepare_decks();
    EXPECT_EQ(dj.scratch_table_runs(), 1u);
    dj.prepare_decks();
    dj.set_output_rate(0);
    dj.set_output_rate(44100);
    EXPECT_EQ(dj.scratch_table_runs(), 1u);
    dj.set_output_rate(48000);
    dj.set_output_rate(48000);
    EXPECT_EQ(dj.scratch_table_runs(), 2u);
    EXPECT_EQ(dj.output_rate(), 48000u);
}

// The strips' repeat buffers are sent once the decks are in use, for the
// output rate; a load whose scratch table is not built yet goes at once and
// the table follows, built off the UI thread, with the thread's call.
TEST(DjFront, RepeatBuffersAndALateScratchTableFollowTheFirstUse) {
    ks_test::TempDir dir("ks-dj-late-table");
    // A source rate no other test plays here, so that its table is not built.
    const auto file = ks_test::tone(dir, "t.wav", 1.0, 22050);
    std::atomic<int> built{0};
    DjEngine::Options options = SourceRig::fake_options();
    options.tables_built = [&built] { ++built; };
    SourceRig rig(std::move(options));
    DjEngine& dj = *rig.engine;
    rig.render(256);
    for (std::size_t d = 0; d < ks_dj::DECKS; ++d)
        EXPECT_FALSE(rig.source->strip(d).has_repeat_buffer()) << d;
    ASSERT_FALSE(ks_engine::interp::built_sinc_bank(22050, 48000));
    ASSERT_TRUE(dj.load(2, file, {}, 0.0, 0.0f).has_value());
    EXPECT_TRUE(dj.scratch_bank_pending(2));
    ASSERT_TRUE(
        rig.until([&] { return !dj.scratch_bank_pending(2) && dj.deck_status(2).current; }));
    EXPECT_TRUE(ks_engine::interp::built_sinc_bank(22050, 48000));
    EXPECT_GE(built.load(), 1);
    rig.render(256);
    for (std::size_t d = 0; d < ks_dj::DECKS; ++d)
        EXPECT_TRUE(rig.source->strip(d).has_repeat_buffer()) << d;
    // A second load of the same rate carries its table.
    ASSERT_TRUE(dj.load(3, file, {}, 0.0, 0.0f).has_value());
    EXPECT_FALSE(dj.scratch_bank_pending(3));
}

TEST(DjFront, AnEmptyDeckReportsNothing) {
    SourceRig rig;
    const DjStatus s = rig.engine->deck_status(3);
    EXPECT_FALSE(s.current);
    EXPECT_FALSE(s.length.has_value());
    EXPECT_EQ(rig.engine->deck_status(9).position, 0.0);
    // The first load is never taken for the empty deck's stream.
    Files f;
    ASSERT_TRUE(rig.engine->load(3, f.a, {}, 0.0, 0.0f).has_value());
    EXPECT_FALSE(rig.engine->deck_status(3).current);
}

TEST(DjFront, UsedStretchersComeBackFreshThroughTheFront) {
    Files f;
    SourceRig rig;
    DjEngine& dj = *rig.engine;
    ASSERT_TRUE(dj.load(0, f.a, {}, 0.0, 0.0f).has_value());
    ASSERT_TRUE(rig.until([&] { return dj.deck_status(0).current; }));
    dj.play(0);
    // Every seek of a key-locked deck primes a fresh stretcher; more seeks
    // than the deck has spares keep working because the used ones return.
    for (int i = 0; i < 8; ++i) {
        dj.seek(0, 0.2 * i);
        ASSERT_TRUE(rig.until([&] {
            return std::fabs(dj.deck_status(0).position - 0.2 * i) < 0.05 &&
                   rig.source->deck(0).probe().primed;
        })) << i;
    }
}

}  // namespace
