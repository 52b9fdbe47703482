#include "app/analysis/beats.hpp"

#include "app/app/app.hpp"
#include "core/logging.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::beats {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::beats">();
}

}  // namespace

void set_time_signature(App& app, std::int64_t track_id, std::optional<ks_core::TimeSig> sig) {
    app.track_map.set_time_sig(track_id, sig);
    if (!app.library_db || !app.app_folder_writable) return;
    if (auto stored = app.library_db->set_time_sig(track_id, sig); !stored)
        log().warn("could not store the time signature: {}", stored.error().display());
}

}  // namespace kestruneplayer::beats
