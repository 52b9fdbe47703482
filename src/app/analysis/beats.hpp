#pragma once
// A track's own time signature, set from the player's BPM menu: kept on
// the loaded track and stored in the library.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/writes/library_writes.hpp"
#include "core/time_sig.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::beats {

// What the time signature's change uses of the rest of the program.
struct TimeSigPorts {
    ks_library::TrackMap& tracks;
    // The data folder is writable: otherwise nothing is stored.
    bool store = false;
    // The time signatures on their way to the library, and its writer.
    writes::TrackWrites& pending;
    writes::LibraryWriter& writer;
    std::function<void(std::string)> error_notice;
};

// Sets (or, with none, clears so that the default applies) the track's own
// time signature on the loaded track at once, and in the library through
// its writer; when the library cannot store it, an error notice says why
// and the track gets back the one the library holds.
void set_time_signature(const TimeSigPorts& ports, std::int64_t track_id,
                        std::optional<ks_core::TimeSig> sig);

}  // namespace kestruneplayer::beats
