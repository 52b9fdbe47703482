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
// time signature on the loaded track and in the library; a library failure
// is logged.
void set_time_signature(App& app, std::int64_t track_id, std::optional<ks_core::TimeSig> sig);

}  // namespace kestruneplayer::beats
