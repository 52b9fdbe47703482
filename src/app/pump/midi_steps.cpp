#include "app/pump/midi_steps.hpp"

#include <chrono>
#include <vector>

#include "app/app/app.hpp"
#include "app/midi/midi_side.hpp"
#include "app/app/machines_ports.hpp"
#include "app/app/midi_ports.hpp"
#include "app/jog/jog_wheels.hpp"
#include "app/ports/frame.hpp"
#include "app/workers/take_waiting.hpp"
#include "engine/player/jog_queue.hpp"

namespace kestruneplayer::app {

namespace {

namespace cm = ks_control::midi;

// What the dispatch reaches in the application during one frame.
class FramePorts final : public cm::DispatchPorts {
  public:
    FramePorts(App& app, Frame& frame) : app_(app), frame_(frame) {}
    void jog(const cm::MidiEvent& e) override {
        if (app_.jog) app_.jog->on_midi(e.port, e.bytes, ks_engine::scratch::monotonic_ns());
    }
    void record_note(const cm::MidiEvent& e, std::uint8_t note, std::uint8_t velocity) override {
        app::record_rack_note(app_, e.port, static_cast<std::uint8_t>(e.bytes[0] & 0x0F), note,
                              velocity);
    }
    void carry_out(const ks_core::settings::MidiMapping& mapping, cm::MidiValue value) override {
        app::carry_out(app_, mapping, value);
    }
    void repaint_after(std::uint64_t ns) override {
        frame_.repaint_after(std::chrono::nanoseconds(ns));
    }

  private:
    App& app_;
    Frame& frame_;
};

}  // namespace

void keep_midi_input(App& app, Frame& frame) {
    auto& side = *app.midi;
    if (!side.events) return;
    const std::vector<cm::MidiEvent> events = take_waiting(*side.events);
    const std::uint64_t now = side.now();
    FramePorts ports(app, frame);
    // Carrying a mapping out never edits the list of mappings.
    side.dispatch.on_frame(events, app.settings.midi.mappings, ports, now);
    if (auto learned = side.dispatch.poll_learn(now)) finish_learn(app, *learned);
    // No editor row waits for a learn: a capture of one is dropped.
    side.dispatch.poll_row_learn(now);
    if (side.dispatch.learn_waiting()) frame.repaint_after(std::chrono::milliseconds(20));
    if (auto notice = take_device_list_notice(app)) push_toast(app, std::move(*notice));
}

}  // namespace kestruneplayer::app
