#pragma once
// The MIDI controllers inside the application object: starting the input
// thread at start-up, carrying matched mappings out, finishing a learn, the
// port labels of the status item and the rescan the user asks for.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/midi_editor/editor.hpp"
#include "control/midi/dispatch.hpp"
#include "control/midi/learn.hpp"
#include "control/midi/port_layer.hpp"
#include "control/midi/value.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// Start-up: the clock port from the settings, then "ks-midi" over `layer`
// with every port the settings do not switch off, its messages queued for
// the pump and shown first to the jog wheels. `now` is the clock messages
// are stamped with (none: the shared clock). An error when the thread
// cannot be started.
std::expected<void, std::string> start_midi(App& app,
                                            std::shared_ptr<ks_control::midi::PortLayer> layer,
                                            std::function<std::uint64_t()> now = {});

// What the dispatch reaches of the application: the note machines' step
// recording, the jog wheels and carrying mappings out; `repaint_after` asks
// for a frame that many ns ahead.
class AppDispatchPorts final : public ks_control::midi::DispatchPorts {
  public:
    AppDispatchPorts(App& app, std::function<void(std::uint64_t)> repaint_after)
        : app_(app), repaint_after_(std::move(repaint_after)) {}
    void jog(const ks_control::midi::MidiEvent& e) override;
    void record_note(const ks_control::midi::MidiEvent& e, std::uint8_t note, std::uint8_t velocity) override;
    void carry_out(const ks_core::settings::MidiMapping& mapping, ks_control::midi::MidiValue value) override;
    void repaint_after(std::uint64_t ns) override {
        if (repaint_after_) repaint_after_(ns);
    }

  private:
    App& app_;
    std::function<void(std::uint64_t)> repaint_after_;
};

// Carries one matched mapping out with its value.
void carry_out(App& app, const ks_core::settings::MidiMapping& mapping,
               ks_control::midi::MidiValue value);

// The mappings editor's operations on the application's MIDI settings.
midi_editor::EditorPorts editor_ports(App& app);

// Starts a learn for `target` and says what to do in a notice; a learn
// already running is replaced.
void start_learn(App& app, const ks_core::settings::MidiTarget& target);

// A learnable control's menu: 0 starts a learn of `target`, 1 forgets
// every mapping of it (the settings change); anything else does nothing.
void apply_learn_choice(App& app, const ks_core::settings::MidiTarget& target, int choice);

// The notice of a learned mapping: "{target} ← CC {number}, channel
// {channel} on {port}" and its forms for notes and the wider controls.
std::string learned_notice(const App& app, const ks_core::settings::MidiMapping& mapping);
// A target's label with the names of the strip or plugin it reaches.
std::string target_label(const App& app, const ks_core::settings::MidiTarget& target);

// The end of a learn: a new mapping replaces the ones its control overlaps,
// is told of in a notice and, for an absolute control, sets its target at
// once; a note for a target that wants a value is refused with an error
// notice.
void finish_learn(App& app, const ks_control::midi::LearnResult& result);

// The input ports' display names ("Pad", "Keys (off)", "Box (busy)"), in
// the system's order; empty without MIDI.
std::vector<std::string> midi_port_labels(const App& app);

// "Rescan MIDI devices": every input closes and opens again; the pump tells
// the devices found once the rescan is done.
void request_midi_rescan(App& app);

// The notice after a rescan the user asked for, once the input thread has
// done it: "MIDI devices: {ports}" or "No MIDI devices found.". Clears the
// request.
std::optional<std::string> take_device_list_notice(App& app);
// One notice for each MIDI input the system cut off since the last frame
// (the input thread opens each again by itself).
std::vector<std::string> take_lost_input_notices(App& app);

}  // namespace kestruneplayer::app
