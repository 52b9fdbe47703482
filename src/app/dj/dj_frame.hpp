#pragma once
// The DJ side's work of every frame, on the UI thread: the mixer is kept
// rendering while it can be heard, the effect units' processors are handed
// over and their retired effects released, learned knobs recorded, the
// clock bend, crossfader switch, time signatures, speed factors, repeats
// and tempo faders written, and the units' states saved when due.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "app/dj/actions.hpp"

namespace kestruneplayer::dj {

struct FrameInputs {
    // The clock's bend held on the view (as its hold gives it to this step)
    // and on a controller (-1, 0, +1).
    std::array<std::int8_t, 2> clock_bend{};
    // The jog bend factor of a deck's wheel now (1 without jog wheels).
    std::function<double(std::size_t deck)> bend_factor;
    std::chrono::steady_clock::time_point now{};
};

// Time signature code: beats x 100 + note value.
float time_sig_code(const ks_core::TimeSig& sig);

// The effect units' per-frame part that runs before the clock bend:
// processors, retired effects, parameter changes and learned knobs.
void keep_fx_units(DjContext& c);
// The units' states, at most every 30 s, when one changed.
void save_fx_units_when_due(DjContext& c, std::chrono::steady_clock::time_point now);

// Everything above, in order. The decks' holds on the view are acted on:
// a nudge button's hold ends when the button was not drawn since the step
// before (ViewHold), RPT's hold ends here and the button sets it again in
// the frame it draws it held.
void dj_frame(DjContext& c, const FrameInputs& in);

}  // namespace kestruneplayer::dj
