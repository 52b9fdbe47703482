// The rack on an audio thread of its own: a thousand blocks with every
// machine playing (drum kit pattern, eight looper columns, bass line, an
// eight-voice synth pad, the sequencer) while the UI thread swaps patterns,
// sounds and clips, allocate, free and lock nothing; and the live note bus
// written by several threads while the rack reads it.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "../../dj/rt_locks.hpp"
#include "../rt_alloc.hpp"
#include "engine/machines/kits.hpp"
#include "engine/machines/rack.hpp"

namespace {

using namespace ks_engine::machines;

constexpr std::uint32_t RATE = 48000;

void write_sound(MachinesShared& s, std::size_t machine) {
    const auto values = sound::layout::default_params(machine == 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        s.set_f32(cell::note_block(machine) + i, values[i]);
}

std::unique_ptr<DrumPattern> beat() {
    auto p = std::make_unique<DrumPattern>();
    for (std::size_t k = 0; k < 16; ++k) {
        p->rows[7][k] = 2;
        if (k % 4 == 0) p->rows[0][k] = 3;
        if (k % 8 == 4) p->rows[1][k] = 3;
    }
    return p;
}

std::unique_ptr<NotePattern> line(bool poly) {
    auto p = std::make_unique<NotePattern>();
    for (std::size_t k = 0; k < 16; ++k) p->steps[k] = {1, static_cast<std::uint8_t>(k % 3 == 0), static_cast<std::uint8_t>(k % 5 == 0), static_cast<std::uint8_t>(36 + k % 7), 0, 1, 100};
    if (poly) {
        for (std::size_t v = 0; v < 8; ++v)
            p->poly[v] = {0, static_cast<std::uint8_t>(48 + 3 * v), 16, 90};
        p->poly_count = 8;
    }
    return p;
}

SharedSample loop_clip(std::size_t frames, float f) {
    auto s = std::make_shared<sample::Sample>();
    s->rate = RATE;
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = 0.2f * std::sin(static_cast<float>(i) * f);
        s->samples.push_back(v);
        s->samples.push_back(v);
    }
    return s;
}

TEST(MachinesRackRealtime, EveryMachinePlayingAllocatesAndLocksNothing) {
    ks_control::midi::NoteFeed feed;
    Machines m = Machines::create(RackInputs{&feed, nullptr, false});
    MachinesShared& s = *m.shared;
    m.rack->prepare(RATE);
    s.set_f32(cell::INTERNAL, 1.0f);
    s.set_f32(cell::RUN, 1.0f);
    s.set_f32(cell::DRUM_ON, 1.0f);
    for (std::size_t mach = 0; mach < 3; ++mach) s.set_f32(cell::note_block(mach) + cell::ON, 1.0f);
    write_sound(s, 0);
    write_sound(s, 1);
    s.set_f32(cell::SEQ + 0, 0.5f);
    s.set_f32(cell::SEQ + 2, 1.0f);
    s.set_f32(cell::BASS + cell::INPUT, 255.0f);  // the bass also hears the sequencer
    s.set_f32(cell::LOOP_QUANTUM, 1.0f);

    const auto kit = drums::synth_kit(0);
    std::vector<SharedSample> kit_samples;
    for (const auto& k : kit) kit_samples.push_back(std::make_shared<sample::Sample>(k));
    for (std::size_t c = 0; c < 10; ++c) ASSERT_TRUE(m.handle.push(command::SetDrumSound{c, kit_samples[c]}));
    ASSERT_TRUE(m.handle.push(command::SetDrumPattern{beat(), 0}));
    for (std::size_t c = 0; c < 8; ++c) {
        ASSERT_TRUE(m.handle.push(command::SetLoopSlot{c, loop_clip(96000, 0.01f * (c + 1)), 4.0, 0.0, 1.0f, c % 2 == 1, false}));
        ASSERT_TRUE(m.handle.push(command::LaunchSlot{c}));
    }
    ASSERT_TRUE(m.handle.push(command::SetNotePattern{line(false), 0, 0}));
    ASSERT_TRUE(m.handle.push(command::SetNotePattern{line(true), 0, 1}));
    ASSERT_TRUE(m.handle.push(command::SetNotePattern{line(false), 0, 2}));

    // The first block takes the set-up commands.
    std::vector<float> out(2 * 512);
    m.rack->render(out.data(), 512, {});

    std::atomic<bool> done{false};
    ks_test::rt_alloc::Counts calls;
    std::uint64_t locks = 0;
    bool finite = true, heard = false;
    std::thread audio([&] {
        std::vector<float> buffer(2 * 512);
        const auto before = ks_test::rt_alloc::counts();
        const auto locks_before = ks_test::rt_locks::count();
        {
            ks_test::rt_alloc::AudioThread marked;
            for (int b = 0; b < 1000; ++b) {
                std::fill(buffer.begin(), buffer.end(), 0.0f);
                m.rack->render(buffer.data(), 512, {});
                for (float v : buffer) {
                    finite = finite && std::isfinite(v);
                    heard = heard || std::fabs(v) > 1e-3f;
                }
            }
        }
        calls = ks_test::rt_alloc::counts() - before;
        locks = ks_test::rt_locks::count() - locks_before;
        done = true;
    });
    // Meanwhile the UI thread changes things and collects what comes back.
    int round = 0;
    while (!done.load()) {
        ++round;
        (void)m.handle.push(command::SetDrumPattern{beat(), static_cast<std::uint64_t>(round % 3)});
        (void)m.handle.push(command::SetNotePattern{line(round % 2 == 0), 0, static_cast<std::uint8_t>(round % 3)});
        (void)m.handle.push(command::SetDrumSound{static_cast<std::uint64_t>(round % 10), kit_samples[(round + 3) % 10]});
        (void)m.handle.push(command::TriggerDrum{static_cast<std::uint64_t>(round % 10), 2});
        (void)m.handle.push(command::Audition{1, 60, static_cast<std::uint8_t>(round % 14)});
        feed.push(3, 0, static_cast<std::uint8_t>(40 + round % 12), round % 2 == 0 ? 100 : 0);
        m.handle.collect_garbage();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audio.join();
    m.handle.collect_garbage();
    EXPECT_TRUE(finite);
    EXPECT_TRUE(heard);
    EXPECT_TRUE(calls.zero()) << calls.allocations << " allocations, " << calls.frees << " frees";
    if (ks_test::rt_locks::counting()) {
        EXPECT_EQ(locks, 0u);
    }
}

TEST(MachinesRackRealtime, LiveBusReadersSeeEveryFinishedNoteOnce) {
    ks_control::midi::NoteFeed feed;
    Machines m = Machines::create(RackInputs{&feed, nullptr, false});
    m.rack->prepare(RATE);
    constexpr int WRITERS = 3;
    constexpr int PER_WRITER = 3000;
    std::atomic<int> started{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w)
        writers.emplace_back([&, w] {
            started.fetch_add(1);
            for (int i = 0; i < PER_WRITER; ++i) {
                // Port w + 1, channel w, a note and velocity that tell the
                // message apart: a torn entry would not match.
                const auto note = static_cast<std::uint8_t>(i % 128);
                feed.push(static_cast<std::uint8_t>(w + 1), static_cast<std::uint8_t>(w), note,
                          static_cast<std::uint8_t>((note * 7 + w) % 128));
                if (i % 64 == 0) std::this_thread::yield();
            }
        });
    std::size_t seen = 0;
    bool whole = true;
    std::vector<float> out(2 * 64);
    while (started.load() < WRITERS) std::this_thread::yield();
    const auto read_block = [&] {
        m.rack->render(out.data(), 64, {});
        for (const auto& e : m.rack->block_events()) {
            ++seen;
            const int w = e.source - 1;
            whole = whole && w >= 0 && w < WRITERS && e.channel == w &&
                    e.velocity == (e.note * 7 + w) % 128;
        }
    };
    for (auto& t : writers) {
        while (t.joinable()) {
            read_block();
            if (feed.write_count.load() == static_cast<std::uint64_t>(WRITERS) * PER_WRITER) {
                t.join();
            }
        }
    }
    for (int i = 0; i < 4; ++i) read_block();
    EXPECT_TRUE(whole);
    // A reader that falls more than 1024 behind loses the oldest; others arrive once.
    EXPECT_LE(seen, static_cast<std::size_t>(WRITERS) * PER_WRITER);
    EXPECT_GT(seen, 0u);
}

TEST(MachinesRackRealtime, KitsArriveFromTheWorkerWithoutWaiting) {
    ks_control::midi::NoteFeed feed;
    Machines m = Machines::create(RackInputs{&feed, nullptr, true});
    // Asking never waits: a kit not made yet gives nothing.
    (void)m.handle.kit_voice(4, 9);
    SharedSample kick;
    for (int i = 0; i < 6000 && !kick; ++i) {
        kick = m.handle.kit_voice(0, 0);
        if (!kick) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(kick);
    EXPECT_EQ(kick->samples, drums::synth_kit(0)[0].samples);
    EXPECT_EQ(m.handle.kit_voice(0, 0), kick);  // made once, shared
    EXPECT_FALSE(m.handle.kit_voice(5, 0));
    EXPECT_FALSE(m.handle.kit_voice(0, 10));
    // Only the kits asked for are made: the worker takes them in order, so
    // once kit 0 is there kit 4, asked first, is too.
    EXPECT_TRUE(m.handle.kit_made(4));
    for (const std::size_t k : {1, 2, 3}) EXPECT_FALSE(m.handle.kit_made(k)) << k;
    // A handle dropped while the worker runs stops it and waits for it.
    Machines other = Machines::create(RackInputs{&feed, nullptr, true});
}

}  // namespace
