// The DJ mixer source: sub-blocks, commands while the mixer is off, effect
// units as sends and inserts with their fades, own outputs, the headphone
// cue, the master gain, and processors handed back to the UI thread.

#include "dj_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace ks_dj_test;

std::atomic<int> g_alive{0};
std::atomic<int> g_dropped_elsewhere{0};
std::thread::id g_ui_thread;

// A processor that records its block sizes and writes `value` into both
// sides (a NaN left side when asked); counts where it is dropped.
class Probe final : public ks_plugins::Processor {
  public:
    explicit Probe(float value, bool nan_left = false) : value_(value), nan_left_(nan_left) {
        g_alive.fetch_add(1);
    }
    ~Probe() override {
        g_alive.fetch_sub(1);
        if (std::this_thread::get_id() != g_ui_thread) g_dropped_elsewhere.fetch_add(1);
    }
    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport& t) noexcept override {
        if (sizes.size() < sizes.capacity()) sizes.push_back(left.size());
        last_transport = t;
        for (float& x : left) x = nan_left_ ? std::nanf("") : value_;
        for (float& x : right) x = value_;
    }
    void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
    std::uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }

    std::vector<std::size_t> sizes = [] {
        std::vector<std::size_t> v;
        v.reserve(64);
        return v;
    }();
    ks_plugins::Transport last_transport{};

  private:
    float value_;
    bool nan_left_;
};

float peak(const Rendered& r) {
    float p = 0.0f;
    for (std::size_t i = 0; i < r.size(); ++i)
        p = std::max({p, std::fabs(r.left[i]), std::fabs(r.right[i])});
    return p;
}

class Mixer : public ::testing::Test {
  protected:
    Mixer() { g_ui_thread = std::this_thread::get_id(); }
    static DjEngine::Options no_readers() {
        DjEngine::Options o = SourceRig::fake_options();
        o.readers = false;
        return o;
    }
    // Loads `audio` into deck d through the ring, its pool filled here.
    void load(std::size_t d, const Audio& audio) {
        DjCommand::Load c;
        c.generation = fill_pool(*rig.engine->slots()[d].pools.tracks[0], audio);
        c.tables = make_rate_tables(audio.rate, 48000);
        c.scratch_bank = ks_engine::interp::shared_sinc_bank(audio.rate, 48000);
        kept.push_back(c.tables);
        c.load_id = 100 + d;
        c.source_rate = audio.rate;
        ASSERT_TRUE(rig.engine->push(DjCommand::for_deck(d, std::move(c))));
        rig.engine->shared()->decks[d].keylock.store(0.0f);
    }
    DjShared& shared() { return *rig.engine->shared(); }
    Probe* give_unit(std::size_t u, float value, bool nan_left = false) {
        auto p = std::make_unique<Probe>(value, nan_left);
        Probe* raw = p.get();
        EXPECT_TRUE(rig.engine->push(DjCommand::fx_unit(u, std::move(p))));
        return raw;
    }

    SourceRig rig{no_readers()};
    std::vector<std::shared_ptr<const void>> kept;
};

TEST_F(Mixer, ABlockOf1000FramesRendersAsThreeFullSubBlocksAndTheRest) {
    Probe* p = give_unit(0, 0.0f);
    shared().units[0].on.store(1.0f);
    shared().units[0].insert.store(1.0f);
    shared().units[0].target.store(7.0f);  // above 3: the master
    rig.render(1000);
    EXPECT_EQ(p->sizes, (std::vector<std::size_t>{256, 256, 256, 232}));
    EXPECT_EQ(rig.source->frames_rendered(), 1000u);
    EXPECT_EQ(shared().frames.load(), 1000u);
}

TEST_F(Mixer, WhileTheMixerIsOffItRendersNothingButStillTakesItsCommands) {
    shared().dj_on.store(0.0f);
    load(0, dc(0.5f, 200000));
    rig.engine->push(DjCommand::for_deck(0, DjCommand::Play{}));
    rig.render(256);
    // Taken: playing is published, the ring has room for a full load again.
    EXPECT_TRUE(shared().cells[0].deck_state->playing.load());
    EXPECT_EQ(rig.channel(0)[100], 0.0f);
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(rig.engine->push(DjCommand::for_deck(1, DjCommand::Pause{})));
    rig.render(256);
    // A Pause applied while off is not undone when the mixer comes back.
    rig.engine->push(DjCommand::for_deck(0, DjCommand::Pause{}));
    rig.render(256);
    shared().dj_on.store(1.0f);
    Rendered r;
    rig.record(r, 4800);
    EXPECT_EQ(peak(r), 0.0f);
    rig.engine->push(DjCommand::for_deck(0, DjCommand::Play{}));
    r = {};
    rig.record(r, 4800);
    EXPECT_GT(r.left.back(), 0.2f);  // 0.5 x the fader's 0.64 once installed and faded in
}

TEST_F(Mixer, AUnitFadesInAndOutOver30MillisecondsAndSwitchesRoutingInBetween) {
    give_unit(1, 1.0f);
    shared().units[1].on.store(1.0f);
    shared().units[1].insert.store(1.0f);
    shared().units[1].target.store(4.0f);
    Rendered r;
    rig.record(r, 2048);
    // Master insert on a silent bus: out = fade x (1 - 0), up by 1/1440 a frame.
    EXPECT_NEAR(r.left[719], 720.0f / 1440.0f, 1e-3);
    EXPECT_NEAR(r.left[1500], 1.0f, 1e-6);
    // To a send: out over 30 ms, switched, and in again (as a send it adds
    // its output to the bus, here 1.0 again).
    shared().units[1].insert.store(0.0f);
    r = {};
    rig.record(r, 4096);
    EXPECT_NEAR(r.left[719], 0.5f, 1e-3);
    EXPECT_NEAR(r.left[1439], 0.0f, 2e-3);
    EXPECT_NEAR(r.left[4000], 1.0f, 1e-6);
    EXPECT_FALSE(rig.source->unit(1).is_insert());
}

TEST_F(Mixer, AnEmptiedUnitFadesOutAndItsProcessorIsDroppedOnTheUiThread) {
    give_unit(2, 1.0f);
    shared().units[2].on.store(1.0f);
    shared().units[2].insert.store(1.0f);
    shared().units[2].target.store(4.0f);
    rig.render(2048);
    const int dropped_before = g_dropped_elsewhere.load();
    EXPECT_TRUE(rig.engine->push(DjCommand::fx_unit(2, nullptr)));
    Rendered r;
    rig.record(r, 2048);
    EXPECT_NEAR(r.left[719], 0.5f, 1e-3);
    EXPECT_EQ(r.left[2000], 0.0f);
    EXPECT_FALSE(rig.source->unit(2).has_processor());
    EXPECT_EQ(g_alive.load(), 0);
    EXPECT_EQ(g_dropped_elsewhere.load(), dropped_before);
    // A unit that does not exist hands its processor straight back.
    EXPECT_TRUE(rig.engine->push(DjCommand::fx_unit(9, std::make_unique<Probe>(0.0f))));
    rig.render(256);
    EXPECT_EQ(g_alive.load(), 0);
    EXPECT_EQ(g_dropped_elsewhere.load(), dropped_before);
}

TEST_F(Mixer, ANewRateEmptiesTheUnitsAndHandsTheirProcessorsBack) {
    give_unit(0, 1.0f);
    give_unit(3, 1.0f);
    shared().units[0].on.store(1.0f);
    rig.render(256);
    const int dropped_before = g_dropped_elsewhere.load();
    rig.source->prepare(48000);  // the same rate: nothing changes
    EXPECT_TRUE(rig.source->unit(0).has_processor());
    std::thread engine_thread([&] { rig.source->prepare(44100); });
    engine_thread.join();
    EXPECT_FALSE(rig.source->unit(0).has_processor());
    EXPECT_FALSE(rig.source->unit(3).has_processor());
    EXPECT_EQ(g_alive.load(), 2);  // waiting in the garbage ring
    rig.engine->collect_garbage();
    EXPECT_EQ(g_alive.load(), 0);
    EXPECT_EQ(g_dropped_elsewhere.load(), dropped_before);
}

// A unit on the master insert takes the bus with every send's return in it:
// its output replaces the bus, so the send's 0.25 is not added after it.
TEST_F(Mixer, AMasterInsertProcessesTheBusAfterTheSendReturns) {
    give_unit(0, 0.25f);
    shared().units[0].on.store(1.0f);
    give_unit(1, 0.5f);
    shared().units[1].on.store(1.0f);
    shared().units[1].insert.store(1.0f);
    shared().units[1].target.store(4.0f);
    Rendered r;
    rig.record(r, 4096);
    EXPECT_NEAR(r.left.back(), 0.5f, 1e-6);
    EXPECT_NEAR(r.right.back(), 0.5f, 1e-6);
    // The insert taken out again: the send's return alone.
    shared().units[1].on.store(0.0f);
    r = {};
    rig.record(r, 4096);
    EXPECT_NEAR(r.left.back(), 0.25f, 1e-6);
}

TEST_F(Mixer, ASendReturnLeavesOutFramesWithANonFiniteSide) {
    give_unit(0, 0.25f, true);
    shared().units[0].on.store(1.0f);
    Rendered r;
    rig.record(r, 4096);
    EXPECT_EQ(peak(r), 0.0f);
    EXPECT_TRUE(std::isfinite(r.left.back()));
}

TEST_F(Mixer, ADeckWithItsOwnOutputSkipsTheMasterButStillFeedsTheHeadphones) {
    rig.source->setting(0x00000100u);  // deck 2 plays to its own pair
    load(1, dc(0.5f, 200000));
    rig.engine->push(DjCommand::for_deck(1, DjCommand::Play{}));
    shared().channels[1].pfl.store(1.0f);
    rig.render(256);
    for (int i = 0; i < 20; ++i) rig.render(256);
    EXPECT_EQ(rig.channel(ks_engine::BUS_MASTER)[100], 0.0f);
    // Through the equalizer's all-pass: 0.5 give or take rounding.
    EXPECT_NEAR(rig.channel(ks_engine::bus_deck(1))[100], 0.5f, 1e-4);
    EXPECT_NEAR(rig.channel(ks_engine::BUS_CUE)[100], 0.5f, 1e-4);
    EXPECT_NEAR(shared().channels[1].peak.load(), 0.5f, 0.01f);
    // Back on the master: the fader applies again.
    rig.source->setting(0);
    for (int i = 0; i < 20; ++i) rig.render(256);
    EXPECT_NEAR(rig.channel(ks_engine::BUS_MASTER)[100], 0.5f * 0.64f, 1e-4);
}

TEST_F(Mixer, TheMasterGainRunsFromSilenceToPlusTwelveDecibels) {
    struct Case {
        float db, gain;
    };
    for (const Case c : {Case{-60.0f, 0.0f}, Case{12.0f, 3.981f}, Case{-6.0f, 0.501f}}) {
        SourceRig fresh(no_readers());
        rig.engine.swap(fresh.engine);
        rig.source.swap(fresh.source);
        load(0, dc(0.25f, 200000));
        shared().channels[0].volume.store(1.0f);
        rig.engine->push(DjCommand::for_deck(0, DjCommand::Play{}));
        shared().master_gain_db.store(c.db);
        for (int i = 0; i < 40; ++i) rig.render(256);
        EXPECT_NEAR(rig.channel(0)[200], 0.25f * c.gain, 1e-3) << c.db;
        EXPECT_GE(shared().master_peak[0].load(), std::fabs(rig.channel(0)[255]));
    }
}

TEST_F(Mixer, EffectsAndTheEngineGetTheClocksTransport) {
    Probe* p = give_unit(0, 0.0f);
    shared().units[0].on.store(1.0f);
    shared().units[0].insert.store(1.0f);
    shared().units[0].target.store(4.0f);
    shared().clock_mode.store(1.0f);
    shared().main_bpm.store(90.0f);
    shared().default_time_sig.store(708.0f);
    rig.render(512);
    EXPECT_EQ(p->last_transport.tempo, 90.0);
    EXPECT_EQ(p->last_transport.beats_per_bar, 7);
    EXPECT_EQ(p->last_transport.note_value, 8);
    EXPECT_EQ(p->last_transport.frame_counter, 256u);
    EXPECT_EQ(rig.block.tempo, 90.0);
    EXPECT_EQ(rig.block.frame_counter, 0u);
}

}  // namespace
