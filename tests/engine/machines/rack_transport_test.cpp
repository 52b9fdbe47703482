// The rack's transport and the machines' clocks: its own tempo, bends,
// the player, an outside clock (jump or glide), time signatures and a
// chain's latency.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/machines/transport.hpp"

namespace {

using namespace ks_engine::machines;

// At this rate and 120 BPM one frame is 2 / 48000 beat, so a 512-frame block lasts 0.021333 beats.
// The expected positions in these tests are built from that step.
constexpr double TRANSPORT_RATE = 48000.0;
// Widened from the float on purpose: 1.04f is about 3.8e-8 below the double 1.04, enough to miss
// the 1e-15 tolerance on beats_per_frame.
constexpr double B = static_cast<double>(1.04f);  // the bend as its cell holds it

// Input for one block of the rack's own running clock. Everything not set here keeps the
// TransportInput defaults, so a test changes just the field it is about.
TransportInput own(float tempo = 120.0f) {
    TransportInput in;
    in.internal = 1.0f;
    in.run = 1.0f;
    in.tempo = tempo;
    return in;
}

TEST(RackTransport, OwnClockStartsAtZeroAndAdvancesByTheBlock) {
    Transport t;
    const MachineClock first = t.advance(own(), 512, TRANSPORT_RATE);
    EXPECT_TRUE(first.running);
    EXPECT_TRUE(first.jumped);
    EXPECT_EQ(first.position, 0.0);
    // last_end() is where the block just rendered stops, the beat at which the next one must start
    // if nothing jumps.
    EXPECT_NEAR(t.last_end(), 0.021333, 1e-6);
    const MachineClock second = t.advance(own(), 512, TRANSPORT_RATE);
    EXPECT_FALSE(second.jumped);
    EXPECT_NEAR(second.position, 512.0 * 2.0 / 48000.0, 1e-12);
    // Stopping keeps the position; starting again begins at beat 0.
    TransportInput stopped = own();
    stopped.run = 0.0f;
    const MachineClock held = t.advance(stopped, 512, TRANSPORT_RATE);
    EXPECT_FALSE(held.running);
    // Two blocks ran before the stop, so the held beat is 1024 * 2 / 48000, about 0.0427.
    EXPECT_NEAR(held.position, 1024.0 * 2.0 / 48000.0, 1e-12);
    const MachineClock again = t.advance(own(), 512, TRANSPORT_RATE);
    EXPECT_TRUE(again.jumped);
    EXPECT_EQ(again.position, 0.0);
}

// The tempo is held within 30 to 300 BPM: 900 comes out as 300 and 1 as 30.
TEST(RackTransport, TempoCellIsClamped) {
    Transport t;
    EXPECT_EQ(t.advance(own(900.0f), 64, TRANSPORT_RATE).tempo, 300.0);
    EXPECT_EQ(t.advance(own(1.0f), 64, TRANSPORT_RATE).tempo, 30.0);
}

TEST(RackTransport, AHeldBendRunsFourPerCentFastAndStaysAhead) {
    Transport plain, bent;
    TransportInput in = own();
    plain.advance(in, 512, TRANSPORT_RATE);
    in.bend = 1.04f;
    const MachineClock c = bent.advance(in, 512, TRANSPORT_RATE);
    EXPECT_NEAR(c.beats_per_frame, B * 2.0 / TRANSPORT_RATE, 1e-15);
    // With the block before the loop this makes ten for each transport, hence the 10 in the
    // expected lead: 0.04 * 10 * 0.021333, about 0.0085 beats.
    for (int i = 0; i < 9; ++i) {
        plain.advance(own(), 512, TRANSPORT_RATE);
        bent.advance(in, 512, TRANSPORT_RATE);
    }
    const double lead = bent.last_end() - plain.last_end();
    EXPECT_NEAR(lead, (B - 1.0) * 10 * 512 * 2.0 / TRANSPORT_RATE, 1e-9);
    // Let go: both advance alike, the lead stays.
    plain.advance(own(), 512, TRANSPORT_RATE);
    const MachineClock after = bent.advance(own(), 512, TRANSPORT_RATE);
    EXPECT_FALSE(after.jumped);
    EXPECT_NEAR(bent.last_end() - plain.last_end(), lead, 1e-9);
}

TEST(RackTransport, FollowsThePlayerAndItsSignature) {
    Transport t;
    TransportInput in;
    in.player_playing = true;
    in.player_tempo = 128.0;
    in.player_beat = 10.0;
    in.player_numerator = 3;
    in.player_denominator = 4;
    const MachineClock c = t.advance(in, 480, TRANSPORT_RATE);
    EXPECT_TRUE(c.running);
    EXPECT_TRUE(c.jumped);
    EXPECT_EQ(c.tempo, 128.0);
    EXPECT_EQ(c.position, 10.0);
    EXPECT_EQ(t.signature(), (TimeSignature{3, 4}));
    // The beat the transport predicts for itself: 480 frames are 0.01 s, which at 128 BPM is
    // 0.021333 beats, so 10.021333 counts as continuous. The 20.0 below is far from the prediction
    // and counts as a jump.
    in.player_beat = 10.0 + 480.0 * 128.0 / 60.0 / TRANSPORT_RATE;
    EXPECT_FALSE(t.advance(in, 480, TRANSPORT_RATE).jumped);
    in.player_beat = 20.0;
    EXPECT_TRUE(t.advance(in, 480, TRANSPORT_RATE).jumped);
    // Switching the own clock on while the player runs continues from there.
    TransportInput mine = own();
    const MachineClock cont = t.advance(mine, 480, TRANSPORT_RATE);
    EXPECT_FALSE(cont.jumped);
    // The step from 20.0 uses the player's 128 BPM, not the own clock's 120, because the block
    // that ended there was still played at the player's tempo.
    EXPECT_NEAR(cont.position, 20.0 + 480.0 * 128.0 / 60.0 / TRANSPORT_RATE, 1e-9);
}

TEST(RackTransport, OutsideClockJumpsFarAndGlidesNear) {
    Transport t;
    TransportInput in;
    in.external = 1.0f;
    in.clock = {126.0, 8.0, true, true, true};
    const MachineClock first = t.advance(in, 512, TRANSPORT_RATE);
    EXPECT_TRUE(first.jumped);
    EXPECT_EQ(first.position, 8.0);
    EXPECT_TRUE(t.locked());
    const double s = 512.0 / TRANSPORT_RATE;
    // Where the rack would be after one block with no correction: 8.0 + 2.1 * 0.010667, about
    // 8.0224. The gap to the outside clock is measured from here.
    const double smoothed = 8.0 + 126.0 / 60.0 * s;
    // 0.2 beats away: glide, closing s / 0.05 of the gap (about 21 %).
    in.clock.beat = smoothed + 0.2;
    const MachineClock glide = t.advance(in, 512, TRANSPORT_RATE);
    EXPECT_FALSE(glide.jumped);
    // One block closes 0.2133 of the 0.2 beat gap, about 0.0427, and lands near 8.0651.
    EXPECT_NEAR(glide.position, smoothed + 0.2 * (s / 0.05), 1e-9);
    EXPECT_NEAR(s / 0.05, 0.2133, 1e-4);
    // 0.3 beats away: jump to the clock's beat.
    const double smoothed2 = glide.position + 126.0 / 60.0 * s;
    // The prediction starts from the glided position, not from the clock's last beat, so the gap
    // is exactly 0.3. The limit between gliding and jumping lies between 0.2 and 0.3.
    in.clock.beat = smoothed2 + 0.3;
    const MachineClock jump = t.advance(in, 512, TRANSPORT_RATE);
    EXPECT_TRUE(jump.jumped);
    EXPECT_NEAR(jump.position, smoothed2 + 0.3, 1e-12);
    // A silent clock: not locked, not running.
    in.clock.valid = false;
    EXPECT_FALSE(t.advance(in, 512, TRANSPORT_RATE).running);
    EXPECT_FALSE(t.locked());
}

// A code is the numerator times 100 plus the denominator, so 608 is 6/8. What gives no usable
// signature falls back to 4/4: 12 over 3, 17 over 1, 0 over 4, NaN, negative and huge values.
TEST(RackTransport, TimeSignatureCodes) {
    struct Case {
        float code;
        TimeSignature sig;
    };
    const Case cases[] = {{1203.0f, {4, 4}}, {1701.0f, {4, 4}}, {608.0f, {6, 8}},
                          {302.0f, {3, 2}},  {1616.0f, {16, 16}}, {NAN, {4, 4}},
                          {-7.0f, {4, 4}},   {1e9f, {4, 4}},      {4.0f, {4, 4}}};
    for (const auto& c : cases) EXPECT_EQ(time_signature(c.code), c.sig) << c.code;
}

TEST(MachineClocks, ABendedMachineGainsAndResetsWhenStopped) {
    MachineClocks clocks;
    MachineClock transport{120.0, 0.0, 2.0 / TRANSPORT_RATE, true, false};
    const std::size_t drums = static_cast<std::size_t>(ClockedMachine::Drums);
    for (int i = 0; i < 4; ++i) {
        const MachineClock c = clocks.clock(drums, transport, 1.04f, 512, 0);
        // A block starts with the lead gained by the blocks before it, so the first has none and
        // the fourth has 3 * 0.04 * 0.021333, about 0.00256 beats.
        EXPECT_NEAR(c.position, transport.position + (B - 1.0) * 512 * 2.0 / TRANSPORT_RATE * i,
                    1e-12);
        EXPECT_NEAR(c.beats_per_frame, B * 2.0 / TRANSPORT_RATE, 1e-15);
        // The transport moves on at its unbent rate, which leaves the machine's own offset as the
        // whole difference.
        transport.position += 512 * transport.beats_per_frame;
    }
    transport.running = false;
    // The bend is still held here, yet a stopped transport clears the offset instead of adding to
    // it.
    clocks.clock(drums, transport, 1.04f, 512, 0);
    EXPECT_EQ(clocks.offset(drums), 0.0);
}

TEST(MachineClocks, ALatencyChangeJumpsOnceThenRunsAhead) {
    MachineClocks clocks;
    const std::size_t bass = static_cast<std::size_t>(ClockedMachine::Bass);
    // The transport stays at beat 4.0 for every call, so a change in position can come from the
    // latency alone: 256 frames put the machine at about 4.01067.
    MachineClock transport{120.0, 4.0, 2.0 / TRANSPORT_RATE, true, false};
    EXPECT_FALSE(clocks.clock(bass, transport, 1.0f, 512, 0).jumped);
    const MachineClock changed = clocks.clock(bass, transport, 1.0f, 512, 256);
    EXPECT_TRUE(changed.jumped);
    const MachineClock later = clocks.clock(bass, transport, 1.0f, 512, 256);
    EXPECT_FALSE(later.jumped);
    EXPECT_NEAR(later.position, 4.0 + 256 * 2.0 / TRANSPORT_RATE, 1e-12);
    EXPECT_NEAR(changed.position, later.position, 1e-12);
    // The sequencer has no chain: no latency.
    const std::size_t seq = static_cast<std::size_t>(ClockedMachine::Seq);
    EXPECT_EQ(clocks.clock(seq, transport, 1.0f, 512, 256).position, 4.0);
}

}  // namespace
