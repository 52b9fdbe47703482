#pragma once
// Whether a live input keeps the window drawing: while an input is live and
// its meters are on screen (the console open, or its strips in the DJ
// mixer), frames keep coming so that the meters move.

#include "core/settings/records/dj_settings.hpp"

namespace kestruneplayer::inputs {

// An input is live when a slot is used and on, or a guest voice is used
// (whatever its switch); it keeps the window busy while the console is
// open, or while the console shows its strips with the DJ mixer on.
bool live_input_busy(const ks_core::settings::InputsSettings& inputs, bool dj_on);

}  // namespace kestruneplayer::inputs
