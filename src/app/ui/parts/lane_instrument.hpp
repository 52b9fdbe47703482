#pragma once
// A MIDI part lane's instrument menu: its instrument (with its window and
// its removal), the way to the lane's chain in the devices panel, and the
// plugin list of instruments and unscanned files: a pick replaces the
// lane's instrument and puts the new one in front of the lane's effects.
// Drawn inside the open menu of the lane's instrument chip.

#include <cstdint>

#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::parts {

// True when the menu is to close.
bool lane_instrument_menu(App& app, ks_platform::gui::Ui& ui, std::uint8_t lane);

}  // namespace kestruneplayer::ui::parts
