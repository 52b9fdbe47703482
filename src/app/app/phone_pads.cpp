/*
 * Turns the touches in a JSON body into three-byte MIDI messages and sends them through the MIDI
 * dispatch in list order. Malformed elements are skipped one by one, so a bad touch does not cost
 * the others.
 */
#include "app/app/phone_pads.hpp"

#include <nlohmann/json.hpp>

#include <optional>

#include "app/app/app.hpp"
#include "app/app/midi_ports.hpp"
#include "app/midi/midi_side.hpp"
#include "control/midi_out/feedback.hpp"

namespace kestruneplayer::app {

namespace {

// A whole number of 0 or more, as the page sends it.
std::optional<std::uint64_t> whole(const nlohmann::json& element, const char* key) {
    const auto it = element.find(key);
    if (it == element.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // A value built in code may be held as signed even when positive. A float such as 3.0 passes
    // neither test and gives none.
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

}  // namespace

void apply_pad_events(App& app, const nlohmann::json& body) {
    if (!body.is_object()) return;
    const auto events = body.find("events");
    if (events == body.end() || !events->is_array()) return;
    auto& side = *app.midi;
    AppDispatchPorts ports(app, [&app](std::uint64_t) {
        if (app.repaint) app.repaint();
    });
    for (const nlohmann::json& element : *events) {
        if (!element.is_object()) continue;
        const auto c = whole(element, "c");
        const auto n = whole(element, "n");
        const auto v = whole(element, "v");
        if (!c || !n || !v) continue;
        const auto note = element.find("note");
        // The type is tested first because get<bool>() throws on anything but a boolean.
        const bool is_note = note != element.end() && note->is_boolean() && note->get<bool>();
        ks_control::midi::MidiEvent event;
        event.port = std::string(ks_control::midi_out::PHONE_PORT);
        event.time = side.now();
        // A note with c 1, n 60 and v 100 becomes 0x91 0x3C 0x64; a control change with c 17
        // becomes 0xB1, as 17 & 0x0F is 1.
        event.bytes = {static_cast<std::uint8_t>((is_note ? 0x90 : 0xB0) | (*c & 0x0F)),
                       static_cast<std::uint8_t>(*n & 0x7F), static_cast<std::uint8_t>(*v & 0x7F)};
        side.dispatch.on_message(event, app.settings.midi.mappings, ports, event.time);
    }
}

}  // namespace kestruneplayer::app
