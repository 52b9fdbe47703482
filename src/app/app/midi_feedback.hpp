#pragma once
// Controller feedback inside the application object: whether a switch-like
// target's light is on, what each feedback source mirrors now, the one way
// bytes go to a port (the output thread, started when first needed, or the
// phone's table), named messages, and the list of output ports.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "control/midi_out/output.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

enum class TargetState : std::uint8_t { On, Off, None };

// On while the state a switch toggles is on, or the selection equals the
// selector's parameter; none for momentary actions, indices out of range,
// sub-controls without a state and play modes that cannot be read.
TargetState target_state(App& app, const ks_core::settings::MidiTarget& target);

// The value (nominally 0..1) and the text a feedback source mirrors now.
std::pair<double, std::string> feedback_source(App& app, const ks_core::settings::OutSource& source);

// Bytes for a port: the phone's table for "KestrunePlayer Phone", else the
// output thread (started when absent), a run of channel messages as single
// messages. A message the thread would refuse is refused here, with a
// warning, and the port stays open.
void send_bytes(App& app, const std::string& port, const std::vector<std::uint8_t>& bytes);

// The named message at `index` of the settings' sends, its template filled
// with 0 and no text; a template that does not parse becomes an error notice.
void send_message(App& app, std::size_t index);

// The frame's controller feedback (the pump's step 12).
void update_feedback(App& app);

// Every output mapping sends again on the next frame.
void forget_sent_feedback(App& app);

// The output ports: the output thread's list once it has one, else the
// names last listed (open = false), listed again off the UI thread when
// that list is 2 s old or was never made.
std::vector<ks_control::midi_out::OutPort> output_ports(App& app);

}  // namespace kestruneplayer::app
