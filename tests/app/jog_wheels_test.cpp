// The jog wheels: what a controller value does to a wheel, the bend and its
// decay, 14-bit pairs and NRPN assembled from MIDI messages (and completed
// with the last other half after 5 ms), the bindings following the
// mappings, and the mouse on a platter.

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "app/jog/jog_wheels.hpp"
#include "core/settings/settings.hpp"
#include "dj/dj_shared.hpp"
#include "engine/player/jog_queue.hpp"
#include "engine/rt/shared.hpp"

namespace {

using namespace kestruneplayer::jog;
using ks_core::settings::ControlMode;
using ks_core::settings::JogMode;
using ks_core::settings::MidiControl;
using ks_core::settings::MidiControlKind;
using ks_core::settings::MidiMapping;
using ks_core::settings::MidiTarget;
using ks_core::settings::MidiTargetKind;

constexpr double TICK = 1.8 / 128.0;  // 128 ticks a turn at 33 1/3 rpm

// Every event waiting in a queue, as text.
std::vector<std::string> drained(ks_engine::scratch::JogQueue& q) {
    // Draining empties the queue, so each call returns just the events pushed since the one
    // before, and the tests can check one step at a time.
    ks_engine::scratch::JogEventList list;
    q.drain(list);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.count; ++i) {
        const auto& e = list.at(i);
        // Tag 0 marks a touch or release, told apart by the touch flag; other events are moves,
        // with a signed distance in seconds.
        if (e.tag == 0)
            out.push_back(fmt::format("{} @{}", e.touch ? "touch" : "release", e.time_ns));
        else
            out.push_back(fmt::format("move {:.5f} @{}", e.value, e.time_ns));
    }
    return out;
}

// Uses the same five decimals as drained(), so both sides round alike: one tick, 0.0140625 s,
// reads 0.01406 in each.
std::string move(double seconds, std::uint64_t at) { return fmt::format("move {:.5f} @{}", seconds, at); }

TEST(JogDecode, TurnsBecomeStepsBySettingAndMode) {
    // Relative forms are measured from their centre or sign: 14-bit offset 8200 - 8192 = 8, twos
    // 16383 - 16384 = -1. Absolute forms take the shorter way round: 126 to 2 is -124, plus 128
    // gives +4, and 16380 to 3 is +7 over the 16384 wrap.
    struct Case {
        const char* name;
        ControlMode mode;
        JogValue::Form form;
        std::vector<int> values;  // the last one is decoded
        double ticks;             // expected move in ticks; 0: nothing
    } cases[] = {
        {"offset 65 is +1", ControlMode::RelativeOffset, JogValue::Form::Cc7, {65}, 1},
        {"offset 63 is -1", ControlMode::RelativeOffset, JogValue::Form::Cc7, {63}, -1},
        {"twos 127 is -1", ControlMode::RelativeTwos, JogValue::Form::Cc7, {127}, -1},
        {"twos 3 is +3", ControlMode::RelativeTwos, JogValue::Form::Cc7, {3}, 3},
        {"signed 0x42 is -2", ControlMode::RelativeSigned, JogValue::Form::Cc7, {0x42}, -2},
        {"absolute first value only records", ControlMode::Absolute, JogValue::Form::Cc7, {50}, 0},
        {"absolute 126 to 2 is +4", ControlMode::Absolute, JogValue::Form::Cc7, {126, 2}, 4},
        {"absolute 2 to 126 is -4", ControlMode::Absolute, JogValue::Form::Cc7, {2, 126}, -4},
        {"14-bit offset 8200", ControlMode::RelativeOffset, JogValue::Form::Wide, {8200}, 8},
        {"14-bit twos 16383 is -1", ControlMode::RelativeTwos, JogValue::Form::Wide, {16383}, -1},
        {"14-bit signed", ControlMode::RelativeSigned, JogValue::Form::Wide, {8192 + 5}, -5},
        {"14-bit absolute wraps", ControlMode::Absolute, JogValue::Form::Wide, {16380, 3}, 7},
        {"counted steps are used as they are", ControlMode::Absolute, JogValue::Form::Steps, {-3}, -3},
        {"no steps, nothing", ControlMode::RelativeOffset, JogValue::Form::Cc7, {64}, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A new wheel for each case, kept across its values, because absolute mode needs the last
        // position: the first value has nothing to be compared with.
        WheelState w;
        Decoded got;
        // The deck is given as not playing, so that a turn comes back as a move; on a playing,
        // untouched deck it would become a bend.
        for (int v : k.values) got = decode_controller_value(w, JogRole::Turn, k.mode, {k.form, v}, 0, false);
        if (k.ticks == 0) {
            EXPECT_TRUE(std::holds_alternative<std::monostate>(got));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Move>(got));
        EXPECT_NEAR(std::get<Move>(got).seconds, k.ticks * TICK, 1e-12);
    }
    // One tick is 0.0140625 s at 33 1/3 rpm, 0.0104 s at 45; no ticks, no distance.
    WheelState w;
    // At 33 1/3 rpm a turn lasts 60 / 33.33 = 1.8 s, and a tick 1.8 / 128. At 45 rpm it is 1.333 /
    // 128, about 0.0104 s.
    auto one = decode_controller_value(w, JogRole::Turn, ControlMode::RelativeOffset,
                                       {JogValue::Form::Cc7, 65}, 0, false);
    EXPECT_DOUBLE_EQ(std::get<Move>(one).seconds, 0.0140625);
    w.settings.rpm = 45.0f;
    one = decode_controller_value(w, JogRole::Turn, ControlMode::RelativeOffset,
                                  {JogValue::Form::Cc7, 65}, 0, false);
    EXPECT_NEAR(std::get<Move>(one).seconds, 0.0104, 0.0001);
}

TEST(JogDecode, TouchBendOrScratchByModeAndPlaying) {
    // Touch values: a note's velocity, a CC's half, a 14-bit half.
    WheelState w;
    auto t = decode_controller_value(w, JogRole::Touch, ControlMode::Button, {JogValue::Form::Note, 90}, 0, true);
    EXPECT_TRUE(std::get<Touch>(t).touched);
    // The wheel remembers that it is touched, so a repeated note does not queue a second touch.
    t = decode_controller_value(w, JogRole::Touch, ControlMode::Button, {JogValue::Form::Note, 90}, 0, true);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(t));  // no change
    // 63 lies just under the upper half of 0 to 127 and counts as a release.
    t = decode_controller_value(w, JogRole::Touch, ControlMode::Button, {JogValue::Form::Cc7, 63}, 0, true);
    EXPECT_FALSE(std::get<Touch>(t).touched);
    // In jog mode a touch only changes the state.
    WheelState j;
    j.settings.mode = JogMode::Jog;
    // 9000 is in the upper half of the 14-bit range, which starts at 8192, so the wheel becomes
    // touched although no event is returned.
    t = decode_controller_value(j, JogRole::Touch, ControlMode::Button, {JogValue::Form::Wide, 9000}, 0, true);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(t));
    EXPECT_TRUE(j.touched);

    // Vinyl mode bends only while the deck plays and the wheel is untouched; jog mode and the ring
    // look at playing alone.
    struct Case {
        const char* name;
        JogMode mode;
        JogRole role;
        bool touched, playing;
        bool bends;
    } cases[] = {
        {"vinyl, untouched, playing: bend", JogMode::Vinyl, JogRole::Turn, false, true, true},
        {"vinyl, touched, playing: scratch", JogMode::Vinyl, JogRole::Turn, true, true, false},
        {"vinyl, paused: move", JogMode::Vinyl, JogRole::Turn, false, false, false},
        {"jog, touched, playing: bend", JogMode::Jog, JogRole::Turn, true, true, true},
        {"jog, paused: move", JogMode::Jog, JogRole::Turn, false, false, false},
        {"ring while playing: bend", JogMode::Vinyl, JogRole::Ring, true, true, true},
        {"ring while paused: move", JogMode::Vinyl, JogRole::Ring, false, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        WheelState s;
        s.settings.mode = k.mode;
        s.touched = k.touched;
        // 72 is eight steps forward in offset form, enough to leave a bend speed that is not zero.
        const auto got = decode_controller_value(s, k.role, ControlMode::RelativeOffset,
                                                 {JogValue::Form::Cc7, 72}, 1000, k.playing);
        // A bend is kept in the wheel's state and returns nothing, while a move is returned and
        // leaves the bend speed at zero. Both sides are checked, so a turn cannot do the two at
        // once.
        EXPECT_EQ(std::holds_alternative<std::monostate>(got), k.bends);
        EXPECT_EQ(s.bend_speed != 0.0, k.bends);
    }
}

TEST(JogBend, OneStepOfEightTicksDecaysAndNeverPassesHalf) {
    auto player = ks_engine::shared::Shared::create();
    auto decks = ks_dj::DjShared::create();
    JogWheels wheels(player, decks);
    ks_core::settings::Settings settings;
    MidiMapping m;
    m.port = "X1";
    m.control = MidiControl{MidiControlKind::Cc, 16};
    m.mode = ControlMode::RelativeOffset;
    m.target = MidiTarget::dj_deck(1, {ks_core::settings::DeckCtlKind::JogTurn, 0});
    settings.midi.mappings.push_back(m);
    wheels.sync(settings, 0);
    // Without this flag the deck counts as paused and the turn would be queued as a move.
    decks->cells[1].deck_state->playing.store(true);

    const std::uint64_t t0 = 1'000'000'000;
    const std::uint8_t turn[] = {0xB0, 16, 64 + 8};
    EXPECT_TRUE(wheels.on_midi("X1", turn, t0));
    EXPECT_TRUE(drained(decks->decks[1].jog).empty());  // a bend queues nothing
    // Eight ticks raise the speed by 7.5 %. The extra part falls by a factor of e every 150 ms:
    // 0.075 / 2.718 = 0.0276, hence about 1.028 at the second reading.
    EXPECT_NEAR(wheels.bend_factor(1, t0), 1.075, 1e-9);
    EXPECT_NEAR(wheels.bend_factor(1, t0 + 150'000'000), 1.0 + 0.075 / std::exp(1.0), 1e-9);
    EXPECT_NEAR(wheels.bend_factor(1, t0 + 150'000'000), 1.028, 0.001);
    EXPECT_TRUE(wheels.any_bending());
    // Long after, the bend is cleared.
    EXPECT_EQ(wheels.bend_factor(1, t0 + 5'000'000'000), 1.0);
    // any_bending() takes no time, so it goes by what the earlier reading left behind:
    // bend_factor() was given the late time first and dropped the bend.
    EXPECT_FALSE(wheels.any_bending());
    // However fast the wheel turns, at most half again.
    const std::uint8_t fast[] = {0xB0, 16, 127};
    // Twenty turns of 63 steps at the same instant leave no time for decay, so the sum runs into
    // the limit of exactly 1.5.
    for (int i = 0; i < 20; ++i) wheels.on_midi("X1", fast, t0 + 6'000'000'000);
    EXPECT_DOUBLE_EQ(wheels.bend_factor(1, t0 + 6'000'000'000), 1.5);
    // Wheel 4 has no bend to report and gives the neutral factor 1.0.
    EXPECT_EQ(wheels.bend_factor(4, t0), 1.0);
    // Another port, channel or control is not taken.
    const std::uint8_t other[] = {0xB1, 16, 65};
    // 0xB1 is a control change on the next MIDI channel, while the mapping listens to the first
    // one.
    EXPECT_FALSE(wheels.on_midi("X1", other, t0));
    EXPECT_FALSE(wheels.on_midi("X2", turn, t0));
}

// Wheels with their shared state and settings, ready for mappings. The order of the members
// matters: player and decks are created first because the wheels are built from them.
struct Rig {
    std::shared_ptr<ks_engine::shared::Shared> player = ks_engine::shared::Shared::create();
    std::shared_ptr<ks_dj::DjShared> decks = ks_dj::DjShared::create();
    JogWheels wheels{player, decks};
    ks_core::settings::Settings settings;

    // Adds a mapping and syncs at once, since the wheels take a new mapping into their bindings
    // only through sync().
    void map(MidiControl control, ks_core::settings::DeckCtlKind role, std::uint8_t deck = 0,
             ControlMode mode = ControlMode::Absolute, bool lsb_first = false, std::uint8_t channel = 0) {
        MidiMapping m;
        m.port = "X1";
        m.channel = channel;
        m.control = control;
        m.mode = mode;
        m.lsb_first = lsb_first;
        m.target = MidiTarget::dj_deck(deck, {role, 0});
        settings.midi.mappings.push_back(m);
        wheels.sync(settings, 0);
    }
    bool send(std::vector<std::uint8_t> bytes, std::uint64_t at) { return wheels.on_midi("X1", bytes, at); }
};

TEST(JogPairs, AFourteenBitPairIsJoinedOrCompletedWithItsLastLsbAfterFiveMs) {
    Rig r;
    // A 14-bit control 3 takes its high half from controller 3 and its low half from 3 + 32 = 35.
    r.map({MidiControlKind::Cc14, 3}, ks_core::settings::DeckCtlKind::JogTurn, 0,
          ControlMode::RelativeOffset);
    auto& q = r.decks->decks[0].jog;
    // MSB then LSB within 5 ms: one value, stamped with the MSB's time.
    EXPECT_TRUE(r.send({0xB0, 3, 64}, 1'000'000));
    EXPECT_TRUE(r.send({0xB0, 35, 8}, 3'000'000));
    // 64 x 128 + 8 = 8200, which is 8 ticks from the centre at 8192.
    EXPECT_EQ(drained(q), (std::vector<std::string>{move(8 * TICK, 1'000'000)}));
    // An MSB alone: waiting at 5 ms, completed with the last LSB after.
    EXPECT_TRUE(r.send({0xB0, 3, 65}, 10'000'000));
    // True means that a half is still waiting. The limit is exclusive: exactly 5 ms after the MSB
    // it waits on, and one nanosecond later it is completed.
    EXPECT_TRUE(r.wheels.complete_late_halves(15'000'000));
    EXPECT_TRUE(drained(q).empty());
    EXPECT_FALSE(r.wheels.complete_late_halves(15'000'001));
    // The last LSB was 8, so the value is 65 x 128 + 8 = 8328, or 136 ticks. It keeps the time of
    // the MSB, not that of its completion.
    EXPECT_EQ(drained(q), (std::vector<std::string>{move(136 * TICK, 10'000'000)}));
    // Or by the next message more than 5 ms later, whatever it is.
    r.send({0xB0, 3, 64}, 20'000'000);
    // This note has no mapping; its time alone, 6 ms after the MSB, pushes the waiting half out.
    r.send({0x90, 60, 100}, 26'000'000);
    EXPECT_EQ(drained(q), (std::vector<std::string>{move(8 * TICK, 20'000'000)}));
    // An LSB with nothing waiting uses the last MSB.
    r.send({0xB0, 35, 9}, 30'000'000);
    // The MSB 64 is still remembered, so 64 x 128 + 9 gives 9 ticks, at once and with the LSB's
    // own time.
    EXPECT_EQ(drained(q), (std::vector<std::string>{move(9 * TICK, 30'000'000)}));
}

TEST(JogPairs, NrpnDataAndStepsAndPitchBend) {
    Rig r;
    // The mapping's channel 4 is the low digit of the status byte 0xB4 in the messages below.
    r.map({MidiControlKind::Nrpn, 300}, ks_core::settings::DeckCtlKind::JogTurn, 2,
          ControlMode::RelativeOffset, true, 4);
    r.map({MidiControlKind::PitchBend, 0}, ks_core::settings::DeckCtlKind::JogBend, 3,
          ControlMode::RelativeOffset);
    auto& q = r.decks->decks[2].jog;
    // Parameter 300 = 2 x 128 + 44; LSB first.
    r.send({0xB4, 99, 2}, 0);
    // Controllers 99 and 98 choose the parameter, high part first, and move nothing themselves.
    r.send({0xB4, 98, 44}, 0);
    EXPECT_TRUE(r.send({0xB4, 38, 5}, 1'000'000));
    EXPECT_TRUE(r.send({0xB4, 6, 64}, 2'000'000));
    // The low half from controller 38 waits for the high half from controller 6: 64 x 128 + 5 is 5
    // ticks from the centre, stamped with the time of the half that came first.
    EXPECT_EQ(drained(q), (std::vector<std::string>{move(5 * TICK, 1'000'000)}));
    // Increment by 3, decrement by 1 (a value of 0 counts as 1).
    r.send({0xB4, 96, 3}, 3'000'000);
    r.send({0xB4, 97, 0}, 4'000'000);
    // Increments and decrements arrive as counted steps, so the offset mode of the mapping takes
    // no centre off them.
    EXPECT_EQ(drained(q), (std::vector<std::string>{move(3 * TICK, 3'000'000), move(-TICK, 4'000'000)}));
    // A registered parameter ends the selection.
    r.send({0xB4, 101, 0}, 5'000'000);
    // The increment that worked before is now refused, because after controller 101 it no longer
    // belongs to parameter 300.
    EXPECT_FALSE(r.send({0xB4, 96, 3}, 6'000'000));
    EXPECT_TRUE(drained(q).empty());
    // Pitch bend (the ring) on a paused deck moves it.
    EXPECT_TRUE(r.send({0xE0, 0x10, 0x40}, 7'000'000));
    // Pitch bend sends its low half first: 0x40 x 128 + 0x10 = 8208, 16 ticks from the centre.
    // Deck 3 was never set playing, so the ring moves the record.
    EXPECT_EQ(drained(r.decks->decks[3].jog), (std::vector<std::string>{move(16 * TICK, 7'000'000)}));
}

TEST(JogSync, RemovingTheTouchMappingReleasesTheRecord) {
    Rig r;
    r.map({MidiControlKind::Note, 50}, ks_core::settings::DeckCtlKind::JogTouch, 1);
    EXPECT_TRUE(r.send({0x90, 50, 127}, 100));
    EXPECT_TRUE(r.wheels.is_touched(1));
    EXPECT_EQ(drained(r.decks->decks[1].jog), (std::vector<std::string>{"touch @100"}));
    // No release message can reach the wheel once its mapping is gone. sync() has to send the
    // release itself, with its own time, or the deck would stay held.
    r.settings.midi.mappings.clear();
    r.wheels.sync(r.settings, 900);
    EXPECT_FALSE(r.wheels.is_touched(1));
    EXPECT_EQ(drained(r.decks->decks[1].jog), (std::vector<std::string>{"release @900"}));
    // Asking about a wheel that was never touched gives false, even with an index as high as 7.
    EXPECT_FALSE(r.wheels.is_touched(7));
    // Scratch feel and flux follow the settings.
    r.settings.dj.scratch.brake_ms = 20000.0f;
    r.settings.dj.flux = {false, true};
    r.wheels.sync(r.settings, 1000);
    // 20000 ms would be 20 s; the queue holds seconds and the value is limited to 10.
    EXPECT_EQ(r.decks->decks[0].jog.brake.load(), 10.0f);
    // Flux has two entries, for decks 0 and 1. Deck 1 is on, and deck 2, which has no entry, stays
    // at 0.
    EXPECT_EQ(r.decks->decks[1].flux.load(), 1.0f);
    EXPECT_EQ(r.decks->decks[2].flux.load(), 0.0f);
}

TEST(JogPlatter, DraggingMovesTheRecordAgainstTheHand) {
    auto decks = ks_dj::DjShared::create();
    ks_engine::scratch::JogQueue player;
    std::vector<std::string> touches;
    const auto deck_touch = [&](std::size_t d, bool on) {
        touches.push_back(fmt::format("{} {}", on ? "touch" : "release", d));
    };
    // Holds the wheel under the mouse between calls, so all calls of one drag must be given the
    // same variable.
    std::optional<MouseWheel> held;
    drag_platter(held, {.pressed = true, .press_x = 10.0f, .x = 10.0f}, 2, 0.01, &player,
                 decks.get(), deck_touch);
    drag_platter(held, {.dragged = true, .x = 110.0f}, 2, 0.01, &player, decks.get(), deck_touch);
    drag_platter(held, {.released = true, .x = 110.0f}, 2, 0.01, &player, decks.get(), deck_touch);
    // A deck's touch and release go through the callback, not straight to its queue, so the drain
    // below finds the move alone.
    EXPECT_EQ(touches, (std::vector<std::string>{"touch 2", "release 2"}));
    ks_engine::scratch::JogEventList list;
    decks->decks[2].jog.drain(list);
    ASSERT_EQ(list.count, 1);
    // From 10 to 110 is 100 points, at 0.01 s each, and the sign is turned.
    EXPECT_DOUBLE_EQ(list.at(0).value, -1.0);  // 100 points right: one second back
    EXPECT_FALSE(held);
    // A press on another wheel releases the one held first.
    drag_platter(held, {.pressed = true, .press_x = 0.0f, .x = 4.0f}, std::nullopt, 0.5, &player,
                 decks.get(), deck_touch);
    drag_platter(held, {.pressed = true, .press_x = 0.0f, .x = 0.0f}, 1, 0.5, &player,
                 decks.get(), deck_touch);
    // The release comes from the second press. Deck 1's own touch goes to the callback and does
    // not appear here.
    const auto events = drained(player);
    ASSERT_EQ(events.size(), 3u);
    // The times of mouse events are not set by the test, so only the start of each text is
    // compared.
    EXPECT_TRUE(events[0].starts_with("touch"));
    EXPECT_TRUE(events[1].starts_with("move -2.00000"));
    EXPECT_TRUE(events[2].starts_with("release"));
}

}  // namespace
