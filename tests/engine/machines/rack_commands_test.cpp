// The machines' shared block and command ring: the cells' places and first
// values, the audition chords and loop-slot limits, a full ring that gives
// the command back, and the handle keeping what it sends until the audio
// side lets go, without piling up; a producer and a consumer on their own
// threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "../rt_alloc.hpp"
#include "engine/machines/commands.hpp"
#include "engine/machines/shared.hpp"

namespace {

using namespace ks_engine::machines;
using ks_engine::GarbageConsumer;
using ks_engine::GarbageProducer;
using ks_engine::RingConsumer;
using ks_engine::SpscRing;

TEST(MachinesShared, BlocksLieWhereTheApplicationLooksForThem) {
    // The places are fixed numbers because whoever reads the block finds a cell by its index.
    // Inserting a cell moves everything behind it. BASS and SYNTH are blocks of the same size: 760
    // - 145 = 1375 - 760 = 615.
    static_assert(SHARED_CELLS == 1990);
    EXPECT_EQ(cell::LOOPER, 0u);
    EXPECT_EQ(cell::RACK, 52u);
    EXPECT_EQ(cell::DRUMS, 66u);
    EXPECT_EQ(cell::BASS, 145u);
    EXPECT_EQ(cell::SYNTH, 760u);
    EXPECT_EQ(cell::SEQ, 1375u);
    // The last note block ends exactly at the end of the cells.
    EXPECT_EQ(cell::note_block(2) + cell::NOTE_BLOCK, SHARED_CELLS);
    // Four bytes a cell and nothing else, 7960 in all: a further member or padding would break the
    // layout.
    EXPECT_EQ(sizeof(MachinesShared), 4 * SHARED_CELLS);
}

TEST(MachinesShared, CellsStartAtTheirFirstValues) {
    MachinesShared s;
    struct Case {
        std::size_t cell;
        float value;
    };
    const Case floats[] = {
        {cell::LOOP_LEVEL + 7, 0.8f}, {cell::LOOPER_LEVEL, 0.8f}, {cell::LOOP_QUANTUM, 4.0f},
        {cell::LOOP_BEND, 1.0f},      {cell::IN_RACK + 3, 1.0f},  {cell::TEMPO, 120.0f},
        {cell::CLOCK_BEND, 1.0f},     {cell::TIME_SIG, 404.0f},   {cell::TIME_SIG_USED, 404.0f},
        {cell::DRUMS + 63, 0.8f},     {cell::DRUMS + 66, 1.0f},   {cell::DRUM_LEVEL, 0.8f},
        {cell::DRUM_BEND, 1.0f},      {cell::BASS + cell::LEVEL, 0.7f},
        {cell::SEQ + cell::BEND, 1.0f}, {cell::SYNTH + cell::MOD_WHEEL, 0.0f},
        {cell::SYNTH + cell::PITCH_BEND, 0.0f}, {cell::RUN, 0.0f}};
    for (const auto& c : floats) EXPECT_EQ(s.f32(c.cell), c.value) << "cell " << c.cell;
    // Cells are read as the type they were written in; these hold signed integers and start at -1,
    // not 0.
    EXPECT_EQ(s.i32(cell::LOOP_PAGE + 3), -1);
    EXPECT_EQ(s.i32(cell::LOOP_PENDING), -1);
    EXPECT_EQ(s.i32(cell::DRUM_STEP), -1);
    EXPECT_EQ(s.i32(cell::SYNTH + cell::STEP), -1);
    EXPECT_EQ(s.u32(cell::DRUM_FOLLOW), 0u);
    // The exchange returns the count and clears it in one step, so a hit added at the same time is
    // not lost between a read and a separate reset.
    s.add_u32(cell::BASS + cell::HITS, 3);
    EXPECT_EQ(s.exchange_u32(cell::BASS + cell::HITS, 0), 3u);
}

TEST(MachinesShared, InputFiltersAndBends) {
    // The source is rounded, 254.4 to 254, and the channel held to 0..16. NaN and negative values
    // become 0.
    EXPECT_EQ(input_filter(254.4f, 3.0f), (InputFilter{254, 3}));
    EXPECT_EQ(input_filter(NAN, 40.0f), (InputFilter{0, 16}));
    EXPECT_EQ(input_filter(-5.0f, -1.0f), (InputFilter{0, 0}));
    // Source 254 takes every port but not 255, which has to be chosen by itself. Channel 0 in the
    // filter takes any channel.
    const InputFilter any{254, 0};
    EXPECT_TRUE(any.passes(3, 9));
    EXPECT_FALSE(any.passes(255, 0));
    // The filter counts channels from 1 and the event from 0, so filter channel 2 passes event
    // channel 1 and refuses 2.
    const InputFilter seq{255, 2};
    EXPECT_TRUE(seq.passes(255, 1));
    EXPECT_FALSE(seq.passes(255, 2));
    // Source 0 lets nothing through, even an event from port 0.
    EXPECT_FALSE((InputFilter{0, 0}).passes(0, 0));
    // A factor in range passes unchanged, 3 is cut to 1.5, and NaN becomes 1, which bends nothing.
    EXPECT_EQ(bend_factor(1.04f), 1.04f);
    EXPECT_EQ(bend_factor(3.0f), 1.5f);
    EXPECT_EQ(bend_factor(NAN), 1.0f);
}

TEST(MachinesCommands, ChordsAndLoopLimits) {
    EXPECT_EQ(chord_steps(20).size(), 4u);  // MIN9
    EXPECT_EQ(chord_steps(20)[2], 10);
    EXPECT_EQ(chord_steps(0).size(), 1u);
    EXPECT_EQ(chord_steps(12)[3], 14);
    // Loop lengths are held to 0.25..256 beats. NaN has no nearest limit, so it gives 4 beats; an
    // infinite offset likewise falls back to 0 and a NaN gain to 1.
    EXPECT_EQ(clamp_loop_beats(0.1), 0.25);
    EXPECT_EQ(clamp_loop_beats(1000.0), 256.0);
    EXPECT_EQ(clamp_loop_beats(NAN), 4.0);
    EXPECT_EQ(clamp_loop_offset(INFINITY), 0.0);
    EXPECT_EQ(clamp_loop_gain(NAN), 1.0f);
    EXPECT_EQ(clamp_loop_gain(9.0f), 4.0f);
}

// Both ends of the two rings without a rack. The handle sends commands and receives returns; the
// test plays the audio side with `commands` and `returns`.
struct Rig {
    MachinesHandle handle;
    RingConsumer<MachinesCommand> commands;
    GarbageProducer returns;
    Rig() {
        auto [cp, cc] = SpscRing<MachinesCommand>::create(COMMAND_RING);
        auto [rp, rc] = SpscRing<ks_engine::Garbage>::create(RETURN_RING);
        handle = MachinesHandle(std::move(cp), std::move(rc), {});
        commands = std::move(cc);
        returns = std::move(rp);
    }
};

TEST(MachinesCommands, TheCommandAfterAFullRingComesBackWhole) {
    Rig rig;
    // Fills the ring to its last place with numbered commands, so their order can be checked when
    // they come out.
    for (std::uint64_t i = 0; i < COMMAND_RING; ++i)
        ASSERT_TRUE(rig.handle.push(command::StopColumn{i}).has_value()) << i;
    auto sample = std::make_shared<const sample::Sample>();
    auto refused = rig.handle.push(command::SetDrumSound{4, sample});
    ASSERT_FALSE(refused.has_value());
    // The caller gets its command back to send again; nothing is kept for it.
    ASSERT_TRUE(std::holds_alternative<command::SetDrumSound>(refused.error()));
    // The same object comes back, not a copy: the pointers are equal.
    EXPECT_EQ(std::get<command::SetDrumSound>(refused.error()).sample, sample);
    // A sample is kept only when its command was accepted. An entry for a refused one would hold a
    // sample the audio side never gets.
    EXPECT_EQ(rig.handle.kept_samples(), 0u);
    // The first 256 arrive in order.
    for (std::uint64_t i = 0; i < COMMAND_RING; ++i) {
        auto c = rig.commands.pop();
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(std::get<command::StopColumn>(*c).column, i);
    }
    // The returned command can be sent as it is once there is room again.
    EXPECT_TRUE(rig.handle.push(std::move(refused.error())).has_value());
}

TEST(MachinesCommands, KeptObjectsGoOnlyWhenNoOneElseHoldsThem) {
    Rig rig;
    std::weak_ptr<const sample::Sample> watch;
    SharedSample on_audio_side;
    {
        auto s = std::make_shared<const sample::Sample>();
        watch = s;
        // Sent twice before the rack takes either: one kept entry.
        ASSERT_TRUE(rig.handle.push(command::SetDrumSound{0, s}).has_value());
        ASSERT_TRUE(rig.handle.push(command::SetSample{s, 1}).has_value());
        EXPECT_EQ(rig.handle.kept_samples(), 1u);
    }
    // The test's own pointer is gone, but both commands in the ring still refer to the sample, so
    // this must leave the kept entry alone.
    rig.handle.collect_garbage();
    EXPECT_FALSE(watch.expired()) << "still in the ring";
    // The rack takes the first and holds it; the second is consumed and dropped.
    on_audio_side = std::get<command::SetDrumSound>(*rig.commands.pop()).sample;
    // The popped command is destroyed at once, and its reference with it. The handle's entry makes
    // sure that this is not the last one.
    rig.commands.pop();
    rig.handle.collect_garbage();
    EXPECT_FALSE(watch.expired()) << "the rack holds it";
    on_audio_side.reset();  // not the last reference: the handle keeps one
    EXPECT_FALSE(watch.expired());
    // Now the handle's entry is the only reference left, which is the condition for letting it go.
    rig.handle.collect_garbage();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(rig.handle.kept_samples(), 0u);
}

TEST(MachinesCommands, AnObjectTheApplicationHoldsDoesNotPileUp) {
    Rig rig;
    auto table = std::make_shared<const ks_engine::machines::wavetable::Wavetable>();
    // The test holds the table throughout, so no collection can drop the entry. Each new send has
    // to find the existing one instead of adding another, or 100 would be kept.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(rig.handle.push(command::SetWavetable{0, table, 1}).has_value());
        rig.commands.pop();
        rig.handle.collect_garbage();
    }
    EXPECT_EQ(rig.handle.kept_wavetables(), 1u);
    // One reference is the test's and one the handle's.
    EXPECT_EQ(table.use_count(), 2);
    const std::weak_ptr<const ks_engine::machines::wavetable::Wavetable> watch = table;
    table.reset();
    rig.handle.collect_garbage();
    EXPECT_TRUE(watch.expired());
}

TEST(MachinesCommands, PatternsHandedBackAreFreedByTheHandle) {
    Rig rig;
    // Counts its destructions, so the test sees when the handle frees what came back through the
    // return ring.
    struct Counted {
        std::atomic<int>* freed;
        ~Counted() { freed->fetch_add(1); }
    };
    std::atomic<int> freed{0};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(rig.returns.push(ks_engine::Garbage(std::make_unique<Counted>(&freed)))
                        .has_value());
    rig.handle.collect_garbage();
    EXPECT_EQ(freed.load(), 3);
    rig.handle.collect_garbage();  // empty lists and rings: nothing happens
    EXPECT_EQ(freed.load(), 3);
}

TEST(MachinesCommands, SendingWhileTheAudioSideTakesNeverFreesThere) {
    Rig rig;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> taken{0};
    ks_test::rt_alloc::Counts audio_calls;
    std::thread audio([&] {
        // Holds the latest sample as a rack would. Each new command replaces it and drops the
        // older reference on this thread, which must not free the sample.
        SharedSample held;
        const auto before = ks_test::rt_alloc::counts();
        ks_test::rt_alloc::AudioThread marked;
        // Goes on after the stop until the ring is empty, so that every accepted command is
        // counted in `taken`.
        while (!stop.load(std::memory_order_relaxed) || rig.commands.available() > 0) {
            rig.commands.consume([&](MachinesCommand& c) {
                if (auto* d = std::get_if<command::SetDrumSound>(&c)) held = std::move(d->sample);
                taken.fetch_add(1, std::memory_order_relaxed);
            });
        }
        // Let go before the counts are read, so that the last release is measured too.
        held.reset();
        audio_calls = ks_test::rt_alloc::counts() - before;
    });
    std::uint64_t sent = 0;
    for (int i = 0; i < 20000; ++i) {
        auto s = std::make_shared<const sample::Sample>();
        MachinesCommand c = command::SetDrumSound{static_cast<std::uint64_t>(i % 10), s};
        // A push moves the command away, so a refused one has to be put back into `c` before the
        // next try. Yielding lets the audio thread make room.
        while (true) {
            auto r = rig.handle.push(std::move(c));
            if (r) break;
            c = std::move(r.error());
            rig.handle.collect_garbage();
            std::this_thread::yield();
        }
        ++sent;
        // Collecting now and then keeps the list of kept samples short while thousands are sent.
        if (i % 64 == 0) rig.handle.collect_garbage();
    }
    stop.store(true);
    audio.join();
    // The audio thread has ended and holds nothing, so this one collection can let go of
    // everything still kept.
    rig.handle.collect_garbage();
    EXPECT_EQ(taken.load(), sent);
    EXPECT_TRUE(audio_calls.zero()) << audio_calls.allocations << " allocations, "
                                    << audio_calls.frees << " frees on the audio side";
    EXPECT_EQ(rig.handle.kept_samples(), 0u);
}

}  // namespace
