// The MIDI input and output threads over a scripted port layer.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "control/midi/catalogue.hpp"
#include "control/midi/input.hpp"
#include "control/midi_out/output.hpp"
#include "core/clock_in.hpp"
#include "common/captured_log.hpp"
#include "common/fake_midi_ports.hpp"
#include "common/wait_until.hpp"

using namespace ks_control::midi;
using namespace ks_control::midi_out;

namespace {

using FakeLayer = ks_test::FakeMidiPorts;

struct InputRig {
    std::shared_ptr<FakeLayer> layer = std::make_shared<FakeLayer>();
    ks_core::Receiver<MidiEvent> events;
    ks_core::clock_in::ClockIn clock{[] { return std::uint64_t{0}; }};
    std::atomic<std::uint64_t> now{1'000'000'000};
    std::unique_ptr<Midi> midi;

    void start(std::set<std::string> disabled = {}) {
        auto [tx, rx] = ks_core::make_channel<MidiEvent>();
        events = std::move(rx);
        Midi::Options o;
        o.layer = layer;
        o.events = std::move(tx);
        o.disabled = std::move(disabled);
        o.clock = &clock;
        o.feed_live = false;
        o.now = [this] { return now.load(); };
        midi = std::move(*Midi::start(std::move(o)));
    }
    std::vector<MidiEvent> drain() {
        std::vector<MidiEvent> out;
        std::optional<MidiEvent> e;
        while (events.try_recv(e) == ks_core::RecvStatus::Message) {
            out.push_back(std::move(*e));
            e.reset();
        }
        return out;
    }
};

}  // namespace

TEST(MidiInputThread, OpensListedPortsQueuesMessagesAndHonoursSwitchedOffPorts) {
    InputRig rig;
    rig.layer->ins = {{"Pad", "hw:1"}, {"Keys", "hw:2"}};
    rig.start({"Keys"});
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.layer->is_open("Pad"); }));
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.midi->ports().size() == 2; }));
    EXPECT_EQ(rig.midi->ports(), (std::vector<InputPort>{{"Pad", true}, {"Keys", false}}));
    EXPECT_FALSE(rig.layer->is_open("Keys"));

    rig.layer->play("Pad", 0, {0xC3, 7});  // a two-byte message gets a zero third byte
    rig.layer->play("Pad", 0, {0xF8});     // clock: not queued
    rig.layer->play("Pad", 0, {});         // empty: dropped
    auto got = rig.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].port, "Pad");
    EXPECT_EQ(got[0].bytes, (std::array<std::uint8_t, 3>{0xC3, 7, 0}));
    EXPECT_EQ(got[0].time, rig.now.load());  // no driver stamp: the arrival time

    rig.midi->set_disabled_ports({"Pad"});
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.layer->is_open("Keys") && !rig.layer->is_open("Pad"); }));
}

TEST(MidiInputThread, TheHookSeesMessagesFirstAndStampsFollowTheSmallestDelay) {
    InputRig rig;
    rig.layer->ins = {{"Pad", "hw:1"}};
    rig.start();
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.layer->is_open("Pad"); }));
    rig.midi->set_hook([](const MidiEvent& e) { return e.bytes[1] == 1; });
    rig.layer->play("Pad", 1000, {0xB0, 1, 5});  // stamp 1 ms, now 1 s: offset 999 ms
    rig.now += 2'000'000;
    rig.layer->play("Pad", 2000, {0xB0, 2, 5});  // arrives 1 ms late: time = 1 ms + offset
    rig.now += 1'000'000;
    rig.layer->play("Pad", 5000, {0xB0, 2, 6});  // a stamp after now: now
    auto got = rig.drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].consumed);
    EXPECT_FALSE(got[1].consumed);
    EXPECT_EQ(got[0].time, 1'000'000'000u);
    EXPECT_EQ(got[1].time, 1'001'000'200u);  // the offset grew by 100 ppm of 2 ms
    EXPECT_EQ(got[2].time, rig.now.load());
}

// The chosen clock port alone drives the clock follower; with none chosen
// any port does. Clock messages are never queued for the frame.
TEST(MidiInputThread, OnlyTheChosenClockPortDrivesTheClock) {
    for (const bool chosen : {true, false}) {
        SCOPED_TRACE(chosen ? "the pad chosen" : "none chosen");
        InputRig rig;
        rig.layer->ins = {{"Pad", "hw:1"}, {"Keys", "hw:2"}};
        set_clock_port(chosen ? std::optional<std::string>("Pad") : std::nullopt);
        rig.start();
        ASSERT_TRUE(ks_test::wait_until([&] { return rig.layer->is_open("Pad") && rig.layer->is_open("Keys"); }));
        for (int i = 0; i < 3; ++i) {
            rig.now += 20'000'000;
            rig.layer->play("Keys", 0, {0xF8});
        }
        EXPECT_EQ(rig.clock.read().valid, !chosen) << "ticks from the keys";
        rig.now += 20'000'000;
        rig.layer->play("Pad", 0, {0xF8});
        EXPECT_TRUE(rig.clock.read().valid);
        EXPECT_TRUE(rig.drain().empty());
    }
    set_clock_port(std::nullopt);
}

TEST(MidiInputThread, BusyPortsAreRetriedAndReopenRaisesTheGeneration) {
    InputRig rig;
    rig.layer->ins = {{"Pad", "hw:1"}};
    rig.layer->refuse = {"Pad"};
    rig.start();
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.layer->open_count("in:Pad") >= 1; }));
    // The list is published once the pass that tried the port ends.
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.midi->ports() == std::vector<InputPort>{{"Pad", false}}; }));
    {
        std::lock_guard l(rig.layer->m);
        rig.layer->refuse.clear();
    }
    const std::uint64_t g = rig.midi->reopen_all();
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.midi->generation() > g; }));
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.layer->is_open("Pad"); }));
    // The same name as another device: closed and opened again.
    {
        std::lock_guard l(rig.layer->m);
        rig.layer->ins = {{"Pad", "hw:9"}};
    }
    const int before = rig.layer->open_count("in:Pad");
    rig.midi->rescan();
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.layer->open_count("in:Pad") > before; }));
    // Unplugged: closed at the next pass.
    {
        std::lock_guard l(rig.layer->m);
        rig.layer->ins.clear();
    }
    rig.midi->rescan();
    ASSERT_TRUE(ks_test::wait_until([&] { return !rig.layer->is_open("Pad") && rig.midi->ports().empty(); }));
}

// A port another program holds is warned about once while it stays busy,
// however often it is tried; once it has opened, a new busy spell is
// warned about again.
TEST(MidiInputThread, ABusyPortIsWarnedAboutOncePerBusySpell) {
    ks_test::CapturedLog log;
    const auto warnings = [&] {
        const std::string text = log.peek();
        const std::string line = "MIDI input Pad could not be opened (in use by another app?)";
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    InputRig rig;
    rig.layer->ins = {{"Pad", "hw:1"}};
    rig.layer->refuse = {"Pad"};
    rig.start();
    for (int pass = 2; pass <= 4; ++pass) {
        rig.midi->rescan();
        ASSERT_TRUE(ks_test::wait_until([&] { return rig.layer->open_count("in:Pad") >= pass; }));
    }
    ASSERT_TRUE(ks_test::wait_until([&] { return warnings() >= 1; }));
    EXPECT_EQ(warnings(), 1u) << "tried four times, said once";

    {
        std::lock_guard l(rig.layer->m);
        rig.layer->refuse.clear();
    }
    rig.midi->rescan();
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.layer->is_open("Pad"); }));
    // Taken by another program again: the reopen closes it and cannot open it.
    {
        std::lock_guard l(rig.layer->m);
        rig.layer->refuse = {"Pad"};
    }
    const std::uint64_t g = rig.midi->reopen_all();
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.midi->generation() > g; }));
    ASSERT_TRUE(ks_test::wait_until([&] { return warnings() >= 2; }));
    EXPECT_EQ(warnings(), 2u);
    EXPECT_TRUE(ks_test::wait_until([&] { return rig.midi->ports() == std::vector<InputPort>{{"Pad", false}}; }));
}

// The system lets go of an open input (a JACK server that dropped the
// program's client after a stall, or went away). Still listed, it opens
// again at once; gone with its server, it stays in the list marked cut off
// (never as open) and opens again when it is back. Each cut is said once;
// switching the port off, or a rescan, stops the wait for it.
TEST(MidiInputThread, AnInputTheSystemCutOffIsMarkedAndOpensAgainByItself) {
    InputRig rig;
    rig.layer->ins = {{"Pad", "hw:1"}, {"Keys", "hw:2"}};
    rig.start();
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.layer->is_open("Pad") && rig.layer->is_open("Keys"); }));
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.midi->ports().size() == 2; }));

    // Dropped while the server still lists it: open again by the next pass.
    rig.layer->cut_input("Pad");
    rig.midi->rescan();
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.layer->open_count("in:Pad") == 2 && rig.layer->is_open("Pad"); }));
    EXPECT_EQ(rig.midi->take_lost(), std::vector<std::string>{"Pad"});
    ASSERT_TRUE(ks_test::wait_until([&] {
        return rig.midi->ports() == std::vector<InputPort>{{"Pad", true, false}, {"Keys", true, false}};
    }));
    EXPECT_TRUE(rig.layer->play("Pad", 0, {0x90, 60, 1}));
    EXPECT_EQ(rig.drain().size(), 1u);

    // The server goes with every port, and no longer answers: the ports
    // are waited for, the one whose connection said so (Pad) and the one
    // whose connection never heard of it (Keys) alike.
    {
        std::lock_guard l(rig.layer->m);
        rig.layer->ins.clear();
        rig.layer->answered = false;
    }
    rig.layer->cut_input("Pad");
    rig.midi->rescan();
    const std::vector<InputPort> waiting{{"Keys", false, true}, {"Pad", false, true}};
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.midi->ports() == waiting; }));
    const auto lost = rig.midi->take_lost();
    EXPECT_EQ(std::set<std::string>(lost.begin(), lost.end()), (std::set<std::string>{"Pad", "Keys"}));
    EXPECT_EQ(port_labels(rig.midi->ports(), {}), "Keys (cut off), Pad (cut off)");
    // Keys is switched off meanwhile: no longer waited for.
    rig.midi->set_disabled_ports({"Keys"});
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.midi->ports() == std::vector<InputPort>{{"Pad", false, true}}; }));

    // The server is back: Pad opens by itself and is no longer cut off.
    {
        std::lock_guard l(rig.layer->m);
        rig.layer->ins = {{"Pad", "hw:1"}, {"Keys", "hw:2"}};
        rig.layer->answered = true;
    }
    rig.midi->rescan();
    ASSERT_TRUE(ks_test::wait_until([&] {
        return rig.midi->ports() == std::vector<InputPort>{{"Pad", true, false}, {"Keys", false, false}};
    }));
    EXPECT_TRUE(rig.layer->play("Pad", 0, {0x90, 61, 1}));
    EXPECT_TRUE(rig.midi->take_lost().empty());

    // A rescan while the server is gone lists only what it finds.
    {
        std::lock_guard l(rig.layer->m);
        rig.layer->ins.clear();
        rig.layer->answered = false;
    }
    rig.midi->rescan();
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.midi->ports() == std::vector<InputPort>{{"Pad", false, true}}; }));
    const std::uint64_t g = rig.midi->reopen_all();
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.midi->generation() > g; }));
    EXPECT_TRUE(rig.midi->ports().empty());

    // Unplugged from a server that answers: gone, not cut off.
    {
        std::lock_guard l(rig.layer->m);
        rig.layer->ins = {{"Pad", "hw:1"}};
        rig.layer->answered = true;
    }
    rig.midi->rescan();
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.layer->is_open("Pad"); }));
    rig.midi->take_lost();
    {
        std::lock_guard l(rig.layer->m);
        rig.layer->ins.clear();
    }
    rig.midi->rescan();
    ASSERT_TRUE(ks_test::wait_until([&] { return !rig.layer->is_open("Pad"); }));
    ASSERT_TRUE(ks_test::wait_until([&] { return rig.midi->ports().empty(); }));
    EXPECT_TRUE(rig.midi->take_lost().empty());
}

TEST(MidiOutputThread, OpensWantedPortsSendsAndForgetsUnwantedOnes) {
    auto layer = std::make_shared<FakeLayer>();
    layer->outs = {{"Lights", "hw:1"}, {"Screen", "hw:2"}};
    auto out = std::move(*MidiOut::start({layer, {}, {}}));
    out->set_ports({"Lights"});
    ASSERT_TRUE(ks_test::wait_until([&] { return out->take_opened() == std::vector<std::string>{"Lights"}; }));
    EXPECT_EQ(out->send("Lights", std::vector<std::uint8_t>{0x90, 1, 127}), MidiOut::Queued::Yes);
    ASSERT_TRUE(ks_test::wait_until([&] {
        std::lock_guard l(layer->m);
        return layer->sent["Lights"].size() == 1;
    }));
    ASSERT_TRUE(ks_test::wait_until([&] {
        return out->ports() == std::vector<OutPort>{{"Lights", true}, {"Screen", false}};
    }));
    // A command for a port outside the set opens it.
    out->send("Screen", std::vector<std::uint8_t>{0xF0, 1, 2, 0xF7});
    ASSERT_TRUE(ks_test::wait_until([&] {
        std::lock_guard l(layer->m);
        return layer->sent["Screen"].size() == 1;
    }));
    out->set_ports({});  // an empty set closes every port
    ASSERT_TRUE(ks_test::wait_until([&] {
        std::lock_guard l(layer->m);
        return layer->open_outs.empty();
    }));
}

TEST(MidiOutputThread, MalformedMessagesAreRefusedLocallyAndAbsentPortsTriedOnceASecond) {
    auto layer = std::make_shared<FakeLayer>();
    layer->outs = {{"Lights", "hw:1"}};
    std::atomic<std::int64_t> fake_ms{100'000};
    auto clock = [&] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(fake_ms.load()));
    };
    auto out = std::move(*MidiOut::start({layer, {}, clock}));
    out->set_ports({"Lights"});
    ASSERT_TRUE(ks_test::wait_until([&] { return !out->take_opened().empty(); }));
    EXPECT_EQ(out->send("Lights", std::vector<std::uint8_t>{0x90, 1, 2, 3}), MidiOut::Queued::Refused);
    EXPECT_EQ(out->send("Lights", std::vector<std::uint8_t>{}), MidiOut::Queued::Refused);
    out->send("Lights", std::vector<std::uint8_t>{0xB0, 1, 2});
    ASSERT_TRUE(ks_test::wait_until([&] {
        std::lock_guard l(layer->m);
        return layer->sent["Lights"].size() == 1;
    }));
    {
        std::lock_guard l(layer->m);
        EXPECT_TRUE(layer->open_outs.contains("Lights"));  // the port stayed open
    }
    out->send("Nowhere", std::vector<std::uint8_t>{0xB0, 1, 2});
    out->send("Nowhere", std::vector<std::uint8_t>{0xB0, 1, 3});
    out->send("Lights", std::vector<std::uint8_t>{0xB0, 1, 4});  // a marker after both
    ASSERT_TRUE(ks_test::wait_until([&] {
        std::lock_guard l(layer->m);
        return layer->sent["Lights"].size() == 2;
    }));
    // Absent: one look for it within the second, not two (the look lists
    // the outputs and finds nothing, so no open is attempted either).
    EXPECT_EQ(layer->open_count("out:Nowhere"), 0);
}

TEST(MidiOutputThread, AFullQueueDropsTheSendInsteadOfWaiting) {
    auto layer = std::make_shared<FakeLayer>();
    layer->outs = {{"Slow", "hw:1"}};
    // The port's sends block until released, so the queue fills.
    std::mutex gate;
    std::unique_lock hold(gate);
    struct Blocking final : PortLayer {
        std::shared_ptr<FakeLayer> inner;
        std::mutex* gate;
        std::vector<PortInfo> inputs() override { return {}; }
        std::vector<PortInfo> outputs() override { return inner->outputs(); }
        std::expected<std::unique_ptr<InputConnection>, std::string> open_input(
            const PortInfo&, InputCallback) override {
            return std::unexpected(std::string("no"));
        }
        struct Out final : OutputConnection {
            std::mutex* gate;
            std::expected<void, std::string> send(std::span<const std::uint8_t>) override {
                std::lock_guard l(*gate);
                return {};
            }
        };
        std::expected<std::unique_ptr<OutputConnection>, std::string> open_output(
            const PortInfo&) override {
            auto o = std::make_unique<Out>();
            o->gate = gate;
            return std::unique_ptr<OutputConnection>(std::move(o));
        }
    };
    auto blocking = std::make_shared<Blocking>();
    blocking->inner = layer;
    blocking->gate = &gate;
    auto out = std::move(*MidiOut::start({blocking, {}, {}}));
    const std::vector<std::uint8_t> msg{0xB0, 1, 2};
    int full = 0;
    for (int i = 0; i < 4096 + 50; ++i)
        if (out->send("Slow", msg) == MidiOut::Queued::Full) ++full;
    EXPECT_GE(full, 49);  // the thread may have taken one off and be waiting on the port
    hold.unlock();
}
