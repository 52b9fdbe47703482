// The MIDI threads on real ports: a JACK server on the dummy driver and a
// test client that plays into the program's input and listens to its output.
#include <gtest/gtest.h>

#include <RtMidi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "control/midi/input.hpp"
#include "control/midi/port_layer.hpp"
#include "control/midi_out/output.hpp"
#include "core/clock_in.hpp"
#include "jack_midi.hpp"

using namespace ks_control::midi;
using namespace ks_control::midi_out;

namespace {

template <class F>
bool jack_eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The test's controller, made and ended under the layer's client lock: the
// input thread makes and ends clients of its own meanwhile.
std::unique_ptr<RtMidiOut> pad_client() {
    const std::lock_guard lock(client_lock());
    auto out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "ks-test-pad");
    out->openVirtualPort("pad");
    return out;
}

// The controller's port goes and comes back, as a device's does when it is
// unplugged and plugged in again. Its client stays: closing a JACK client
// while the server still talks to it can end libjack's own thread inside a
// join, which the thread checker reports as ours.
void unplug(RtMidiOut& pad) {
    const std::lock_guard lock(client_lock());
    pad.closePort();
}

void plug_in(RtMidiOut& pad) {
    const std::lock_guard lock(client_lock());
    pad.openVirtualPort("pad");
}

bool port_open(const Midi& midi, const std::string& name) {
    for (const auto& p : midi.ports())
        if (p.name == name && p.open) return true;
    return false;
}

class MidiJack : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ks_test::JackMidiServer::jackd()) GTEST_SKIP() << "jackd is not installed";
        dir_ = std::filesystem::temp_directory_path() /
               ("ks-midi-jack-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ASSERT_TRUE(server_.start(dir_ / "jackd.log"));
        // Up when its socket exists and a client can open and see its own port.
        const std::filesystem::path socket = ks_test::JackMidiServer::socket();
        ASSERT_TRUE(jack_eventually([&] { return std::filesystem::exists(socket); }))
            << "the JACK server did not start";
        ASSERT_TRUE(jack_eventually([] {
            try {
                RtMidiOut probe(RtMidi::UNIX_JACK, "ks-test-probe");
                probe.openVirtualPort("probe");
                RtMidiIn look(RtMidi::UNIX_JACK, "ks-test-look");
                for (unsigned i = 0; i < look.getPortCount(); ++i)
                    if (look.getPortName(i) == "ks-test-probe:probe") return true;
            } catch (const RtMidiError&) {
            }
            return false;
        })) << "the JACK server did not answer";
    }
    void TearDown() override {
        server_.stop();
        if (HasFailure()) {
            // What the server said, for a failure seen only on another machine.
            std::ifstream log(dir_ / "jackd.log");
            std::cerr << "jackd's log:\n" << log.rdbuf() << "\n";
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    ks_test::JackMidiServer server_;
    std::filesystem::path dir_;
};

}  // namespace

TEST_F(MidiJack, AMessageFromTheTestClientArrivesAndThePortReopensAfterUnplugging) {
    midi_scan_period.store(2);  // 200 ms between passes
    auto [tx, rx] = ks_core::make_channel<MidiEvent>();
    ks_core::clock_in::ClockIn clock;
    Midi::Options o;
    o.layer = rtmidi_layer("KestrunePlayer");
    o.events = std::move(tx);
    o.clock = &clock;
    o.feed_live = false;
    auto midi = std::move(*Midi::start(std::move(o)));

    auto pad = pad_client();
    const std::string name = "ks-test-pad:pad";
    ASSERT_TRUE(jack_eventually([&] { return port_open(*midi, name); }));
    const std::vector<unsigned char> note{0x90, 60, 100};
    std::optional<MidiEvent> got;
    ASSERT_TRUE(jack_eventually([&] {
        pad->sendMessage(&note);
        return rx.try_recv(got) == ks_core::RecvStatus::Message;
    }));
    EXPECT_EQ(got->port, name);
    EXPECT_EQ(got->bytes, (std::array<std::uint8_t, 3>{0x90, 60, 100}));

    unplug(*pad);
    ASSERT_TRUE(jack_eventually([&] { return !port_open(*midi, name); }));
    plug_in(*pad);  // opened at a later pass by itself
    ASSERT_TRUE(jack_eventually([&] { return port_open(*midi, name); }));
    got.reset();
    while (rx.try_recv(got) == ks_core::RecvStatus::Message) got.reset();
    const std::vector<unsigned char> cc{0xB1, 7, 64};
    ASSERT_TRUE(jack_eventually([&] {
        pad->sendMessage(&cc);
        return rx.try_recv(got) == ks_core::RecvStatus::Message;
    }));
    EXPECT_EQ(got->bytes, (std::array<std::uint8_t, 3>{0xB1, 7, 64}));
    midi.reset();
    midi_scan_period.store(20);
}

TEST_F(MidiJack, TheOutputThreadOpensAWantedPortAndTheClientHearsIt) {
    midi_scan_period.store(2);
    RtMidiIn lights(RtMidi::UNIX_JACK, "ks-test-lights");
    lights.ignoreTypes(false, true, true);
    lights.openVirtualPort("lights");
    const std::string name = "ks-test-lights:lights";
    auto out = std::move(*MidiOut::start({rtmidi_layer("KestrunePlayer"), {}, {}}));
    out->set_ports({name});
    ASSERT_TRUE(jack_eventually([&] {
        for (const auto& n : out->take_opened())
            if (n == name) return true;
        return false;
    }));
    const std::vector<std::uint8_t> sysex{0xF0, 0x7D, 0x01, 0x02, 0xF7};
    std::vector<unsigned char> heard;
    std::vector<unsigned char> sysex_heard;
    ASSERT_TRUE(jack_eventually([&] {
        out->send(name, std::vector<std::uint8_t>{0x90, 36, 127});
        out->send(name, sysex);
        std::vector<unsigned char> m;
        for (int i = 0; i < 64; ++i) {
            lights.getMessage(&m);
            if (m.empty()) break;
            if (m[0] == 0xF0)
                sysex_heard = m;
            else
                heard = m;
        }
        return !heard.empty() && !sysex_heard.empty();
    }));
    EXPECT_EQ(heard, (std::vector<unsigned char>{0x90, 36, 127}));
    EXPECT_EQ(sysex_heard, (std::vector<unsigned char>(sysex.begin(), sysex.end())));
    midi_scan_period.store(20);
}
