#pragma once
// A track's own time signature, set from the player's BPM menu: kept on
// the loaded track and stored in the library.

#include <cstdint>
#include <optional>

#include "core/time_sig.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::beats {

// Sets (or, with none, clears so that the default applies) the track's own
// time signature on the loaded track at once, and in the library through
// its writer; when the library cannot store it, an error notice says why
// and the track gets back the one the library holds.
void set_time_signature(App& app, std::int64_t track_id, std::optional<ks_core::TimeSig> sig);

}  // namespace kestruneplayer::beats
