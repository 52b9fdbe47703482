// The rack on a real JACK server (dummy driver) through the program's MIDI
// input: a test client's MIDI clock at 126 BPM leads the rack's transport,
// and its notes play the synthesizer.

#include <gtest/gtest.h>

#include <RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../control/jack_midi.hpp"
#include "../../control/jack_midi_pad.hpp"
#include "control/midi/input.hpp"
#include "control/note_feed.hpp"
#include "core/clock_in.hpp"
#include "engine/machines/rack.hpp"
#include "engine/machines/sound/layout.hpp"

namespace {

using namespace ks_engine::machines;
using namespace std::chrono;

template <class F>
bool eventually(F done, seconds limit = seconds(30)) {
    const auto end = steady_clock::now() + limit;
    while (!done()) {
        if (steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

// One server, one MIDI input and one client for the suite: JACK's client
// library keeps process-wide state that clients of a later server would
// meet again.
class RackJack : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!ks_test::JackMidiServer::jackd()) return;
        dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("ks-rack-jack-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*dir_);
        server_ = new ks_test::JackMidiServer;
        if (!server_->start(*dir_ / "jackd.log", 64)) {  // MIDI each 1.3 ms
            why_ = "jackd did not start";
            return;
        }
        // Up when its socket exists (a client made before then fails badly)
        // and a client can open and see its own port.
        const std::filesystem::path socket = ks_test::JackMidiServer::socket();
        if (!eventually([&] { return std::filesystem::exists(socket); }, seconds(120))) {
            why_ = "the server's socket did not appear in 120 s";
            return;
        }
        const bool answered = eventually([] {
            try {
                RtMidiOut probe(RtMidi::UNIX_JACK, "ks-test-probe");
                probe.openVirtualPort("probe");
                RtMidiIn look(RtMidi::UNIX_JACK, "ks-test-look");
                for (unsigned i = 0; i < look.getPortCount(); ++i)
                    if (look.getPortName(i) == "ks-test-probe:probe") return true;
            } catch (const RtMidiError&) {
            }
            return false;
        });
        if (!answered) {
            why_ = "no client of the server saw another's port in 30 s";
            return;
        }
        // The test's own client is made before the MIDI thread starts: JACK's
        // client library can hang a client's activation made while another
        // thread of the process makes a client.
        pad_ = new ks_test::JackMidiPad;
        if (!pad_->open("ks-test-clock", "out")) {
            why_ = "the test's client did not open";
            return;
        }
        ks_control::midi::midi_scan_period.store(2);
        clock_ = new ks_core::clock_in::ClockIn;
        auto [tx, rx] = ks_core::make_channel<ks_control::midi::MidiEvent>();
        events_ = new ks_core::Receiver<ks_control::midi::MidiEvent>(std::move(rx));
        ks_control::midi::Midi::Options o;
        o.layer = ks_control::midi::rtmidi_layer("KestrunePlayer");
        o.events = std::move(tx);
        o.clock = clock_;
        auto started = ks_control::midi::Midi::start(std::move(o));
        if (!started) {
            why_ = "the MIDI input did not start";
            return;
        }
        midi_ = started->release();
        ready_ = eventually([&] {
            for (const auto& p : midi_->ports())
                if (p.name == "ks-test-clock:out" && p.open) return true;
            return false;
        });
        if (!ready_) why_ = "the MIDI input did not open the test's port in 30 s";
    }
    static void TearDownTestSuite() {
        delete midi_;  // its thread ends before the test's client does
        delete pad_;
        delete events_;
        delete clock_;
        ks_control::midi::midi_scan_period.store(20);
        if (server_ != nullptr) server_->stop();
        delete server_;
        if (dir_ != nullptr) {
            std::error_code ec;
            std::filesystem::remove_all(*dir_, ec);
        }
        delete dir_;
    }
    void SetUp() override {
        if (!ks_test::JackMidiServer::jackd()) GTEST_SKIP() << "jackd is not installed";
        if (!ready_) {
            std::string log;
            if (dir_ != nullptr) {
                std::ifstream in(*dir_ / "jackd.log");
                log.assign(std::istreambuf_iterator<char>(in), {});
            }
            FAIL() << why_ << "\njackd's log:\n" << log;
        }
    }

    static inline std::filesystem::path* dir_ = nullptr;
    static inline ks_test::JackMidiServer* server_ = nullptr;
    static inline ks_core::clock_in::ClockIn* clock_ = nullptr;
    static inline ks_core::Receiver<ks_control::midi::MidiEvent>* events_ = nullptr;
    static inline ks_control::midi::Midi* midi_ = nullptr;
    static inline ks_test::JackMidiPad* pad_ = nullptr;
    static inline bool ready_ = false;
    static inline const char* why_ = "";
};

TEST_F(RackJack, AnOutsideClockAt126BpmLeadsTheRack) {
    // The client's clock: start, then 24 ticks a beat at 126 BPM from t0.
    const double beat_s = 60.0 / 126.0;
    std::atomic<bool> stop{false};
    const std::vector<unsigned char> start{0xFA}, tick{0xF8};
    pad_->send(start);
    const auto t0 = steady_clock::now() + milliseconds(20);
    std::thread ticker([&] {
        const auto period = duration<double>(beat_s / 24.0);
        for (long k = 0; !stop.load(); ++k) {
            std::this_thread::sleep_until(t0 + duration_cast<steady_clock::duration>(period * k));
            pad_->send(tick);
        }
    });
    Machines m = Machines::create(RackInputs{&ks_control::midi::note_feed(), clock_, false});
    MachinesShared& s = *m.shared;
    s.set_f32(cell::EXTERNAL, 1.0f);
    constexpr std::uint32_t RATE = 48000;
    constexpr std::size_t BLOCK = 480;  // 10 ms
    m.rack->prepare(RATE);
    std::vector<float> out(2 * BLOCK);
    // Blocks paced at the output's pace. After two seconds to lock on, ten
    // seconds of blocks: where the rack puts each block's end against the
    // beat the client's clock is at then (its ticks' own times).
    std::vector<double> offset_ms;
    std::vector<double> tempos;
    std::vector<double> rack_beats, client_beats;
    // A block rendered late (this thread starved on a busy machine) renders
    // fewer frames than the wall clock passed until the loop catches up: only
    // blocks rendered on time are judged. On a machine busy enough that most
    // come late, the blocks go on (for up to a minute) until a thousand have
    // been judged, as they are in ten seconds on a quiet one.
    for (int b = 0; b < 6200 && offset_ms.size() < 1000; ++b) {
        const auto due = t0 + milliseconds(10) * b;
        std::this_thread::sleep_until(due);
        const auto now = steady_clock::now();
        const double now_beats = duration<double>(now - t0).count() / beat_s;
        m.rack->render(out.data(), BLOCK, {});
        if (b < 200 || s.f32(cell::RUNNING) != 1.0f) continue;
        if (now - due > milliseconds(2)) continue;
        tempos.push_back(s.f32(cell::TEMPO_USED));
        const double rack_beat = s.f32(cell::POSITION);
        rack_beats.push_back(rack_beat);
        client_beats.push_back(now_beats);
        offset_ms.push_back((rack_beat - now_beats) * beat_s * 1000.0);
    }
    stop = true;
    ticker.join();
    ASSERT_GT(offset_ms.size(), 500u) << "the clock was not followed, or this thread was mostly late";
    // Over the judged blocks the rack plays as many beats as the client sends:
    // its tempo is the client's, however late single ticks arrive. The slope
    // of the line through every judged block, not of the first and the last
    // alone: a burst of ticks held back on a busy machine just before the
    // last block moved that one by a third of a beat.
    const double n = static_cast<double>(rack_beats.size());
    double mean_c = 0.0, mean_r = 0.0;
    for (std::size_t i = 0; i < rack_beats.size(); ++i) {
        mean_c += client_beats[i] / n;
        mean_r += rack_beats[i] / n;
    }
    double cov = 0.0, var = 0.0;
    for (std::size_t i = 0; i < rack_beats.size(); ++i) {
        cov += (client_beats[i] - mean_c) * (rack_beats[i] - mean_r);
        var += (client_beats[i] - mean_c) * (client_beats[i] - mean_c);
    }
    EXPECT_NEAR(cov / var, 1.0, 0.02);
    std::sort(tempos.begin(), tempos.end());
    EXPECT_NEAR(tempos[tempos.size() / 2], 126.0, 2.0);
    // The way through JACK (a period) and the test's own late wake-ups delay
    // the ticks: an offset that the clock's latency setting takes out. The
    // rack stays on the client's beats, not on a clock of its own. How close
    // it holds them is reported here and measured without a busy machine's
    // noise by the clock reader's and the transport's own tests on a fixed clock.
    std::vector<double> sorted = offset_ms;
    std::sort(sorted.begin(), sorted.end());
    const double latency = sorted[sorted.size() / 2];
    std::vector<double> off;
    for (double o : offset_ms) off.push_back(std::fabs(o - latency));
    std::sort(off.begin(), off.end());
    RecordProperty("latency_ms", std::to_string(latency));
    RecordProperty("p50_ms", std::to_string(off[off.size() / 2]));
    RecordProperty("p90_ms", std::to_string(off[off.size() * 9 / 10]));
    RecordProperty("max_ms", std::to_string(off.back()));
    EXPECT_LT(std::fabs(latency), beat_s * 1000.0 / 4.0);
}

TEST_F(RackJack, NotesFromTheClientPlayTheSynthesizer) {
    Machines m = Machines::create(RackInputs{&ks_control::midi::note_feed(), clock_, false});
    MachinesShared& s = *m.shared;
    const auto values = sound::layout::default_params(false);
    for (std::size_t i = 0; i < values.size(); ++i) s.set_f32(cell::SYNTH + i, values[i]);
    s.set_f32(cell::SYNTH + cell::INPUT, 254.0f);  // any port
    m.rack->prepare(48000);
    std::vector<float> out(2 * 512);
    const std::vector<unsigned char> on{0x90, 64, 110};
    pad_->send(on);
    double peak = 0.0;
    ASSERT_TRUE(eventually([&] {
        std::fill(out.begin(), out.end(), 0.0f);
        m.rack->render(out.data(), 512, {});
        for (float v : out) peak = std::max(peak, static_cast<double>(std::fabs(v)));
        return m.rack->synth().synth().sounding() > 0 && peak > 1e-3;
    }, seconds(10)));
    EXPECT_EQ(m.rack->synth().synth().voice(0).note_number(), 64);
    EXPECT_GE(s.u32(cell::SYNTH + cell::HITS), 1u);
    const std::vector<unsigned char> off{0x80, 64, 0};
    pad_->send(off);
    ASSERT_TRUE(eventually([&] {
        m.rack->render(out.data(), 512, {});
        return !m.rack->synth().synth().voice(0).held();
    }, seconds(10)));
}

}  // namespace
