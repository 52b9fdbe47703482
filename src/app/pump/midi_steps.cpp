#include "app/pump/midi_steps.hpp"

#include <chrono>
#include <vector>

#include "app/app/app.hpp"
#include "app/midi/midi_side.hpp"
#include "app/app/midi_ports.hpp"
#include "app/ports/frame.hpp"
#include "app/workers/take_waiting.hpp"

namespace kestruneplayer::app {

namespace cm = ks_control::midi;

void keep_midi_input(App& app, Frame& frame) {
    auto& side = *app.midi;
    // Without the input thread the phone's pads still reach the dispatch.
    std::vector<cm::MidiEvent> events;
    if (side.events) events = take_waiting(*side.events);
    const std::uint64_t now = side.now();
    AppDispatchPorts ports(app, [&frame](std::uint64_t ns) {
        frame.repaint_after(std::chrono::nanoseconds(ns));
    });
    // While a row of the mappings editor waits, messages fill it instead.
    side.dispatch.set_row_request(side.editor.learn_row.has_value());
    // Carrying a mapping out never edits the list of mappings.
    side.dispatch.on_frame(events, app.settings.midi.mappings, ports, now);
    if (auto learned = side.dispatch.poll_learn(now)) finish_learn(app, *learned);
    // The editor's row learn, once its messages name a control.
    if (auto row = side.dispatch.poll_row_learn(now)) {
        midi_editor::EditorPorts editor = editor_ports(app);
        midi_editor::finish_row_learn(editor, *row);
    }
    if (side.dispatch.learn_waiting()) frame.repaint_after(std::chrono::milliseconds(20));
    if (auto notice = take_device_list_notice(app)) push_toast(app, std::move(*notice));
    for (std::string& notice : take_lost_input_notices(app)) push_toast(app, std::move(notice));
}

}  // namespace kestruneplayer::app
