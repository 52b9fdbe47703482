#pragma once
// Whether a live input keeps the window drawing: while an input is live and
// its meters are on screen (the console open, or its strips in the DJ
// mixer), frames keep coming so that the meters move.

#include <span>

#include "core/settings/records/dj_settings.hpp"

namespace kestruneplayer::inputs {

// A meter of the console at or below this level (-90 dB) draws nothing.
inline constexpr float CONSOLE_METER_FLOOR = 3.1622777e-5f;

// Whether the console's meters are on screen (as for `live_input_busy`) and
// one of `levels` (linear peaks as the strips draw them) still shows: they
// fall frame by frame, so frames must keep coming until they have fallen,
// or a strip stays lit after the sound stopped.
bool console_meters_lit(const ks_core::settings::InputsSettings& inputs, bool dj_on,
                        std::span<const float> levels);

// An input is live when a slot is used and on, or a guest voice is used
// (whatever its switch); it keeps the window busy while the console is
// open, or while the console shows its strips with the DJ mixer on.
bool live_input_busy(const ks_core::settings::InputsSettings& inputs, bool dj_on);

}  // namespace kestruneplayer::inputs
