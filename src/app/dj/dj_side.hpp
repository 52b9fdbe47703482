#pragma once
// The DJ mixer as the application holds it: the DJ engine (none until
// start-up makes it), the four decks' records, the effect units, the
// clock's held bends, the tempo being dragged and the wheel the mouse holds.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/dj/actions.hpp"
#include "app/dj/deck_state.hpp"
#include "app/dj/dev_switches.hpp"
#include "app/dj/fx_units.hpp"
#include "app/jog/jog_wheels.hpp"
#include "dj/dj_engine.hpp"

namespace kestruneplayer::dj {

struct DjSide {
    std::unique_ptr<ks_dj::DjEngine> engine;
    Decks decks{};
    FxUnits units;
    // The clock's bend held on the view's pills and on a controller (-1, 0,
    // +1).
    ViewHold clock_bend_view;
    std::int8_t clock_bend_midi = 0;
    TempoDrag tempo_drag;
    std::optional<jog::MouseWheel> mouse_wheel;
    // The developer switches "dj-play" and "scratch".
    DevSwitches dev;
    // What the debug log last said of the decks' state.
    std::string logged_state;
};

}  // namespace kestruneplayer::dj
