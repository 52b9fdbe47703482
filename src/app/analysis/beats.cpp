/*
 * Changes the loaded track first and then queues the library write, so the new signature applies
 * without waiting for the database. The pending record ties the two together: it learns the old
 * and new values before the write, and its answer after a failure decides what the track goes back
 * to.
 */
#include "app/analysis/beats.hpp"

#include "core/logging.hpp"
#include "core/text.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::beats {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::beats">();
}

}  // namespace

void set_time_signature(const TimeSigPorts& ports, std::int64_t track_id,
                        std::optional<ks_core::TimeSig> sig) {
    // A track that is not loaded, or the signature it has already: nothing
    // to store, and no view to refresh.
    const ks_library::Track* track = ports.tracks.get(track_id);
    if (!track || track->time_sig == sig) return;
    const std::optional<ks_core::TimeSig> before = track->time_sig;
    ports.tracks.set_time_sig(track_id, sig);
    if (!ports.store) return;
    auto& pending = ports.pending.time_sig;
    // Recorded before the write is handed over, so that the completion callback finds an entry to
    // settle.
    pending.sent(track_id, before, sig);
    const bool sent = ports.writer.write(
        [track_id, sig](ks_library::db::Library& library) {
            return library.set_time_sig(track_id, sig);
        },
        [ports, track_id](const writes::WriteError* error) {
            const auto back = ports.pending.time_sig.settled(track_id, error == nullptr);
            if (!error) return;
            log().warn("could not store the time signature: {}", error->display());
            // Looked up anew, since the track may have been unloaded while the write was under
            // way; its id then stands in for the title.
            const ks_library::Track* t = ports.tracks.get(track_id);
            ports.error_notice(
                ks_core::text::tr("Could not save the time signature of “{title}”: {why}",
                                  {{"title", t ? t->display_title() : std::to_string(track_id)},
                                   {"why", error->display()}}));
            if (back) ports.tracks.set_time_sig(track_id, *back);
        });
    if (!sent) (void)pending.settled(track_id, true);
}

}  // namespace kestruneplayer::beats
