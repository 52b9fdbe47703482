#pragma once
// The MIDI controllers as the application holds them: the port layer of
// this run, the input thread "ks-midi" with the queue of its messages, the
// dispatch of those messages with MIDI learn, what carrying mappings out
// keeps between messages, the output thread "ks-midi-out" (started when
// first needed), the controller feedback and the phone's table of values.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/midi/carry.hpp"
#include "app/midi_editor/editor.hpp"
#include "app/midi_templates/templates.hpp"
#include "control/midi/dispatch.hpp"
#include "control/midi/event.hpp"
#include "control/midi/input.hpp"
#include "control/midi_out/feedback.hpp"
#include "control/midi_out/output.hpp"
#include "control/midi_out/update.hpp"
#include "control/tsi/import.hpp"
#include "core/channel.hpp"
#include "core/clock_in.hpp"

namespace kestruneplayer::midi {

// The output ports listed without the output thread: names, and when they
// were listed. The listing runs on a thread of its own; `listing` is set
// while it does.
struct OutputPortCache {
    std::vector<std::string> names;
    std::optional<std::chrono::steady_clock::time_point> filled;
    bool listing = false;
};

// What the last Traktor mapping import brought in and left out, until it
// is dismissed or the next import replaces it.
struct TraktorImport {
    std::string file_name;
    std::vector<ks_core::settings::MidiMapping> mappings;
    std::vector<ks_core::settings::MidiOutMapping> outs;
    std::uint32_t conditional = 0;
    ks_control::tsi::Skipped skipped;
};

struct MidiSide {
    // The system's ports (none: no MIDI this run, as with the null engine).
    std::shared_ptr<ks_control::midi::PortLayer> layer;
    // "ks-midi" and the queue its callbacks fill.
    std::unique_ptr<ks_control::midi::Midi> input;
    std::optional<ks_core::Receiver<ks_control::midi::MidiEvent>> events;
    ks_control::midi::Dispatcher dispatch;
    CarryState carry;
    // The rescan the user asked for: the input thread's generation then.
    std::optional<std::uint64_t> list_request;
    // "ks-midi-out", from the first time an output port is needed.
    std::unique_ptr<ks_control::midi_out::MidiOut> output;
    ks_control::midi_out::Feedback feedback;
    ks_control::midi_out::PhoneValues phone;
    OutputPortCache out_cache;
    std::optional<TraktorImport> traktor_import;
    // The mappings editor's state for the run: its tab, search, filter,
    // picked rows, the row waiting for a learn, copied rows and history.
    midi_editor::EditorState editor;
    // The templates card's name field, chosen devices and folder listing.
    midi_templates::TemplatesState templates;
    // The settings page's rescan: the input thread's generation before it,
    // while it runs ("Looking…").
    std::optional<std::uint64_t> page_rescan;
    // The clock of learn and of 14-bit halves: the shared clock the input
    // stamps messages with (tests give their own).
    std::function<std::uint64_t()> now = &ks_core::clock_in::now_ns;
};

}  // namespace kestruneplayer::midi
