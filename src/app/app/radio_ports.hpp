#pragma once
// The radio's ports over the application, and its per-frame step.

#include "app/ports/frame.hpp"
#include "app/radio/radio_side.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

radio::RadioPorts radio_ports(App& app);
// The pump's radio step: the now playing and the cover to the station; the
// status line is redrawn every second while the radio runs.
void keep_radio(App& app, Frame& frame);

}  // namespace kestruneplayer::app
