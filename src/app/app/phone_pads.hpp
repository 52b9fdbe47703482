#pragma once
// The phone's pad page as a MIDI controller: each touch it sends becomes a
// message of the virtual device "KestrunePlayer Phone" and goes through the
// MIDI dispatch as if a port of that name had sent it, so learn captures it
// and every mapping of that device fires.

#include <nlohmann/json_fwd.hpp>

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// The pad page's body: its member "events", a list of {"c": channel, "n":
// number, "note": bool, "v": value}. An element whose c, n or v is not a
// whole number of 0 or more is skipped; the channel keeps its low four bits
// and the number and value their low seven; without "note": true it is a
// control change. Anything but such a list is no events.
void apply_pad_events(App& app, const nlohmann::json& body);

}  // namespace kestruneplayer::app
