// The frame's controller feedback over scripted ports.
#include <gtest/gtest.h>

#include "control/midi_out/feedback.hpp"
#include "control/midi_out/update.hpp"

using namespace ks_control::midi_out;
using namespace ks_core::settings;

namespace {

// Stands in for the output side: every source evaluates to the one `value`, and each call is
// logged in order, so the tests can check both what was sent and what came first.
struct Ports final : FeedbackPorts {
    double value = 0.0;
    bool running = false;
    int starts = 0;
    std::vector<std::set<std::string>> sets;
    std::vector<std::string> opened;
    std::vector<std::string> log;  // "send <port> <first byte> <last byte>" and "message <i>"
    std::pair<double, std::string> evaluate(const OutSource&) override { return {value, ""}; }
    void send_bytes(const std::string& port, const std::vector<std::uint8_t>& b) override {
        // The note number is the middle byte and is not logged; the last byte is the value sent.
        log.push_back("send " + port + " " + std::to_string(b.front()) + " " + std::to_string(b.back()));
    }
    void send_message(std::size_t i) override { log.push_back("message " + std::to_string(i)); }
    bool output_running() const override { return running; }
    void start_output() override {
        running = true;
        ++starts;
    }
    void set_ports(const std::set<std::string>& w) override { sets.push_back(w); }
    // Hands the list over and empties it, so an opening is reported to a single update and its
    // greeting is not repeated.
    std::vector<std::string> take_opened() override { return std::exchange(opened, {}); }
};

MidiOutMapping note_out(std::string port, std::uint16_t note) {
    MidiOutMapping m;
    m.port = std::move(port);
    m.message = {OutMessageKind::Note, note, {}};
    return m;
}

}  // namespace

TEST(MidiFeedback, SendsOnlyChangesAndEverythingAgainWhenAPortReopens) {
    MidiSettings s;
    s.outs = {note_out("Lights", 1), note_out("Lights", 2)};
    s.outs[1].enabled = false;
    // The second message has its flag off, so Screen does not join the wanted ports, and the
    // disabled mapping above sends nothing.
    s.sends = {{"hello", "Lights", "F0 01 F7", true}, {"other", "Screen", "F0 02 F7", false}};
    Feedback f;
    Ports p;
    f.update(s, p);
    EXPECT_EQ(p.starts, 1);
    ASSERT_EQ(p.sets.size(), 1u);
    EXPECT_EQ(p.sets[0], (std::set<std::string>{"Lights"}));
    // Nothing has been sent before, so even a value of 0 counts as a change. 144 is 0x90, a
    // note-on on the first channel.
    EXPECT_EQ(p.log, (std::vector<std::string>{"send Lights 144 0"}));
    p.log.clear();
    f.update(s, p);  // nothing changed: nothing sent
    EXPECT_TRUE(p.log.empty());
    p.value = 1.0;
    f.update(s, p);
    EXPECT_EQ(p.log, (std::vector<std::string>{"send Lights 144 127"}));
    p.log.clear();
    p.opened = {"Lights"};  // the port came back: greeting first, then the values
    f.update(s, p);
    // `message 0` is the index in `s.sends`. The value has not changed, but a device that comes
    // back has lost its state and needs it again.
    EXPECT_EQ(p.log, (std::vector<std::string>{"message 0", "send Lights 144 127"}));
    p.log.clear();
    // Forgetting sends the values again but not the greeting, because no port has opened.
    f.forget_sent();
    f.update(s, p);
    EXPECT_EQ(p.log, (std::vector<std::string>{"send Lights 144 127"}));
    EXPECT_EQ(p.sets.size(), 1u);  // the wanted set did not change
    s.outs.clear();
    s.sends.clear();
    f.update(s, p);  // an empty set still goes to the running thread
    ASSERT_EQ(p.sets.size(), 2u);
    EXPECT_TRUE(p.sets[1].empty());
}

TEST(MidiFeedback, ThePhoneAloneNeverStartsTheOutputThread) {
    MidiSettings s;
    // Values for the phone still go through send_bytes; only a real port calls for the output
    // thread.
    s.outs = {note_out(std::string(PHONE_PORT), 36)};
    Feedback f;
    Ports p;
    f.update(s, p);
    EXPECT_EQ(p.starts, 0);
    EXPECT_EQ(p.log, (std::vector<std::string>{"send KestrunePlayer Phone 144 0"}));
    // With no mappings at all, an update must neither start the thread nor send anything.
    MidiSettings none;
    Ports q;
    f.update(none, q);
    EXPECT_EQ(q.starts, 0);
    EXPECT_TRUE(q.log.empty());
}
