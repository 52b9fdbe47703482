// The MIDI threads on real ports: a JACK server on the dummy driver and a
// test client that plays into the program's input and listens to its output;
// a server that drops the program's client after a stall.
#include <gtest/gtest.h>

#include <RtMidi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "control/midi/catalogue.hpp"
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

    // The input thread on JACK's ports as "KestrunePlayer", its events sent
    // to `events` timed by `clock`, none fed to the live path.
    static auto start_input(ks_core::Sender<MidiEvent> events, ks_core::clock_in::ClockIn& clock) {
        Midi::Options o;
        o.layer = rtmidi_layer("KestrunePlayer");
        o.events = std::move(events);
        o.clock = &clock;
        o.feed_live = false;
        return std::move(*Midi::start(std::move(o)));
    }

    ks_test::JackMidiServer server_;
    std::filesystem::path dir_;
};

}  // namespace

TEST_F(MidiJack, AMessageFromTheTestClientArrivesAndThePortReopensAfterUnplugging) {
    midi_scan_period.store(2);  // 200 ms between passes
    auto [tx, rx] = ks_core::make_channel<MidiEvent>();
    ks_core::clock_in::ClockIn clock;
    auto midi = start_input(std::move(tx), clock);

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

// The program stalls (a heavy load, a debugger) longer than the server's
// client timeout while a controller plays: the server drops the program's
// input client. The input is said to be cut off, once, and opens again by
// itself: the controller is heard again without a rescan. Then the server
// itself ends and starts again: meanwhile the input is marked cut off,
// never named as open, and it opens again once the server is back.
TEST_F(MidiJack, AnInputTheServerDroppedOrLostOpensAgainByItself) {
    // A server of its own that drops a client late by more than 300 ms.
    server_.stop();
    ASSERT_TRUE(server_.start(dir_ / "jackd.log", 256, 300u));
    const std::filesystem::path socket = ks_test::JackMidiServer::socket();
    ASSERT_TRUE(jack_eventually([&] { return std::filesystem::exists(socket); }));

    midi_scan_period.store(2);
    auto [tx, rx] = ks_core::make_channel<MidiEvent>();
    ks_core::clock_in::ClockIn clock;
    auto midi = start_input(std::move(tx), clock);
    // The stall: a note 99 holds the input's period for two seconds.
    std::atomic<bool> stalled{false};
    midi->set_hook([&](const MidiEvent& e) {
        if (e.bytes[1] == 99 && !stalled.exchange(true))
            std::this_thread::sleep_for(std::chrono::seconds(2));
        return false;
    });

    std::unique_ptr<RtMidiOut> pad = pad_client();
    const std::string name = "ks-test-pad:pad";
    const auto heard = [&](std::uint8_t note) {
        const std::vector<unsigned char> on{0x90, note, 100};
        std::optional<MidiEvent> got;
        return jack_eventually([&] {
            pad->sendMessage(&on);
            while (rx.try_recv(got) == ks_core::RecvStatus::Message)
                if (got->bytes[1] == note) return true;
            return false;
        }, std::chrono::seconds(60));
    };
    const auto lost = [&] {
        std::vector<std::string> all;
        jack_eventually([&] {
            for (auto& n : midi->take_lost()) all.push_back(n);
            return !all.empty();
        });
        return all;
    };
    // The server ended (JACK 1 may end itself when it drops a client): the
    // controller, whose client went with it, is made again with it.
    const auto server_back = [&] {
        {
            const std::lock_guard lock(client_lock());
            pad.reset();
        }
        if (!server_.restart()) return false;
        if (!jack_eventually([&] { return std::filesystem::exists(socket); })) return false;
        return jack_eventually([&] {
            try {
                pad = pad_client();
                return true;
            } catch (const RtMidiError&) {
                return false;
            }
        });
    };
    const auto marked_cut_off = [&] {
        return jack_eventually([&] {
            const auto ports = midi->ports();
            return ports.size() == 1 && ports[0].name == name && ports[0].cut_off && !ports[0].open;
        });
    };

    ASSERT_TRUE(heard(60));
    const std::vector<unsigned char> stall{0x90, 99, 100};
    pad->sendMessage(&stall);
    EXPECT_EQ(lost(), std::vector<std::string>{name}) << "the dropped input was not noticed";
    if (jack_eventually([&] { return !server_.running(); }, std::chrono::seconds(2))) {
        ASSERT_TRUE(marked_cut_off());
        ASSERT_TRUE(server_back());
    }
    ASSERT_TRUE(heard(61)) << "the input did not open again by itself";
    EXPECT_EQ(port_labels(midi->ports(), {}), name);

    server_.kill();
    EXPECT_EQ(lost(), std::vector<std::string>{name}) << "the lost server was not noticed";
    ASSERT_TRUE(marked_cut_off());
    EXPECT_EQ(port_labels(midi->ports(), {}), name + " (cut off)");
    ASSERT_TRUE(server_back());
    ASSERT_TRUE(heard(62)) << "the input did not open again with the server";
    for (const auto& p : midi->ports()) EXPECT_FALSE(p.cut_off) << p.name;
    EXPECT_EQ(port_labels(midi->ports(), {}), name);
    EXPECT_TRUE(midi->take_lost().empty()) << "each cut said once";
    midi.reset();
    {
        const std::lock_guard lock(client_lock());
        pad.reset();
    }
    midi_scan_period.store(20);
}
