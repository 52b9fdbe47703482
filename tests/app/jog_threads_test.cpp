// The jog wheels between their threads: the MIDI input thread decodes a
// controller's turns while the UI thread follows the settings and mappings
// (rebuilding the bindings), reads bends and touches, completes late halves
// and drags a platter with the mouse, and the audio thread drains the jog
// queues. Every event arrives once, in its producer's order.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "app/jog/jog_wheels.hpp"
#include "core/settings/settings.hpp"
#include "dj/dj_shared.hpp"
#include "engine/player/jog_queue.hpp"
#include "engine/rt/shared.hpp"

namespace {

using namespace kestruneplayer::jog;
using ks_core::settings::ControlMode;
using ks_core::settings::DeckCtlKind;
using ks_core::settings::MidiControl;
using ks_core::settings::MidiControlKind;
using ks_core::settings::MidiMapping;
using ks_core::settings::MidiTarget;

constexpr double TICK = 1.8 / 128.0;  // 128 ticks a turn at 33 1/3 rpm
constexpr int TURNS = 6000;
constexpr int DRAGS = 2000;
constexpr double SECONDS_PER_POINT = 0.001;
// A producer waits for the audio side while this many of its events are
// still queued, so that no event is dropped by a full queue.
constexpr std::uint64_t HEADROOM = 256;

MidiMapping jog_mapping(MidiControl control, DeckCtlKind role, std::uint8_t deck,
                        ControlMode mode = ControlMode::Absolute) {
    MidiMapping m;
    m.port = "X1";
    m.control = control;
    m.mode = mode;
    m.target = MidiTarget::dj_deck(deck, {role, 0});
    return m;
}

// What the audio side took from the queue: the MIDI thread's moves go
// forward, the mouse's back, so each producer's share can be told apart.
struct Received {
    std::uint64_t touches = 0;
    std::uint64_t releases = 0;
    std::uint64_t forward = 0;
    std::uint64_t back = 0;
    double forward_distance = 0.0;
    double back_distance = 0.0;
    std::uint64_t last_forward = 0;
    std::uint64_t last_back = 0;
    bool in_order = true;
};

TEST(JogWheelThreads, MidiUiAndAudioThreadsShareTheWheels) {
    auto player = ks_engine::shared::Shared::create();
    auto decks = ks_dj::DjShared::create();
    JogWheels wheels(player, decks);
    ks_core::settings::Settings settings;
    settings.midi.mappings = {
        jog_mapping({MidiControlKind::Note, 1}, DeckCtlKind::JogTouch, 0),
        jog_mapping({MidiControlKind::Cc, 16}, DeckCtlKind::JogTurn, 0, ControlMode::RelativeOffset),
    };
    wheels.sync(settings, 0);
    auto& queue = decks->decks[0].jog;

    // Both producers count what they push and wait while the audio side is
    // more than HEADROOM behind, so that the 512 slots never fill.
    std::atomic<std::uint64_t> pushed{0};
    std::atomic<std::uint64_t> seen{0};
    const auto room = [&] {
        pushed.fetch_add(1);
        while (pushed.load() - seen.load() > HEADROOM) std::this_thread::yield();
    };

    Received got;
    std::atomic<bool> producers_done{false};
    std::thread audio([&] {
        ks_engine::scratch::JogEventList list;
        for (;;) {
            const bool last = producers_done.load();
            queue.drain(list);
            while (list.count > 0) {
                const auto& e = list.front();
                if (e.tag == 0) {
                    ++(e.touch ? got.touches : got.releases);
                } else if (e.value > 0) {
                    ++got.forward;
                    got.forward_distance += e.value;
                    if (e.time_ns < got.last_forward) got.in_order = false;
                    got.last_forward = e.time_ns;
                } else {
                    ++got.back;
                    got.back_distance += e.value;
                    if (e.time_ns < got.last_back) got.in_order = false;
                    got.last_back = e.time_ns;
                }
                list.pop_front();
                seen.fetch_add(1);
            }
            if (last) break;
            std::this_thread::yield();
        }
    });

    std::atomic<bool> midi_done{false};
    std::thread midi([&] {
        std::uint64_t t = 1'000'000'000;
        const std::uint8_t touch[] = {0x90, 1, 127};
        room();
        wheels.on_midi("X1", touch, t);
        for (int i = 0; i < TURNS; ++i) {
            const std::uint8_t turn[] = {0xB0, 16, 65};  // +1 tick
            t += 1'000'000;
            room();
            EXPECT_TRUE(wheels.on_midi("X1", turn, t));
        }
        const std::uint8_t release[] = {0x80, 1, 0};
        room();
        wheels.on_midi("X1", release, t + 1'000'000);
        midi_done.store(true);
    });

    // The UI thread: frames that follow the settings (a mapping of another
    // deck comes and goes, so the bindings are rebuilt under the MIDI
    // thread's feet), read the wheels, and drag the same deck's platter.
    std::optional<MouseWheel> held;
    const auto deck_touch = [&](std::size_t d, bool on) { decks->decks[d].jog.push_touch(on); };
    PlatterPointer press;
    press.pressed = true;
    room();
    drag_platter(held, press, 0, SECONDS_PER_POINT, nullptr, decks.get(), deck_touch);
    std::uint64_t frame = 0;
    int dragged = 0;
    while (!midi_done.load() || dragged < DRAGS) {
        ++frame;
        const std::uint64_t now = 1'000'000'000 + frame * 16'000'000;
        if (frame % 3 == 0) {
            if (settings.midi.mappings.size() == 2)
                settings.midi.mappings.push_back(jog_mapping({MidiControlKind::Cc14, 4},
                                                             DeckCtlKind::JogBend, 3));
            else
                settings.midi.mappings.pop_back();
        }
        wheels.sync(settings, now);
        (void)wheels.complete_late_halves(now);
        EXPECT_EQ(wheels.bend_factor(0, now), 1.0);
        (void)wheels.bend_factor(std::nullopt, now);
        (void)wheels.any_bending();
        (void)wheels.is_touched(0);
        if (dragged < DRAGS) {
            PlatterPointer drag;
            drag.dragged = true;
            drag.x = static_cast<float>(dragged + 1);
            room();
            drag_platter(held, drag, 0, SECONDS_PER_POINT, nullptr, decks.get(), deck_touch);
            ++dragged;
        }
    }
    PlatterPointer up;
    up.released = true;
    room();
    drag_platter(held, up, 0, SECONDS_PER_POINT, nullptr, decks.get(), deck_touch);
    midi.join();
    producers_done.store(true);
    audio.join();

    EXPECT_EQ(seen.load(), pushed.load());
    EXPECT_EQ(got.touches, 2u);
    EXPECT_EQ(got.releases, 2u);
    EXPECT_EQ(got.forward, static_cast<std::uint64_t>(TURNS));
    EXPECT_NEAR(got.forward_distance, TURNS * TICK, 1e-9);
    // Dragging to the right moves the record back.
    EXPECT_EQ(got.back, static_cast<std::uint64_t>(DRAGS));
    EXPECT_NEAR(got.back_distance, -DRAGS * SECONDS_PER_POINT, 1e-9);
    EXPECT_TRUE(got.in_order);
    EXPECT_FALSE(wheels.is_touched(0));
}

}  // namespace
