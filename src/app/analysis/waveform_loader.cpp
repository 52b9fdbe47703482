/*
 * Reads waveforms and tempo maps on a worker thread, one track id at a time, over a library
 * connection of its own. Each id received is answered through the sink, even when reading fails,
 * and a repaint follows if one was given. The loop ends when recv returns anything but a message.
 */
#include "app/analysis/waveform_loader.hpp"

#include <utility>

#include "core/logging.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::analysis {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::analysis">();
}

// The loader's own connection, or the library's error.
ks_library::db::Result<ks_library::db::Library> open_library(const std::filesystem::path& path) {
    auto connection = ks_library::db::open_connection(path);
    if (!connection) return std::unexpected(connection.error());
    // A second connection to the file the application opened and checked.
    return ks_library::db::Library::from_connection(*connection, ks_library::db::BUSY_TIMEOUT,
                                                    ks_library::db::Library::Check::Skip);
}

}  // namespace

void run_waveform_loader(ks_core::Receiver<std::int64_t>& requests, const WaveformSink& sink,
                         const std::function<void()>& repaint,
                         const std::filesystem::path& library) {
    // Opened at the first request and then kept; after a failed opening it stays empty, so the
    // next request tries again.
    std::optional<ks_library::db::Library> db;
    for (;;) {
        std::optional<std::int64_t> id;
        if (requests.recv(id) != ks_core::RecvStatus::Message) return;
        // Starts as the failure answer: if the library cannot be opened, it goes out unchanged
        // with map_read false, and the asker is not left waiting.
        WaveformLoaded answer{*id, std::nullopt, std::nullopt, false};
        if (!db) {
            if (auto opened = open_library(library))
                db.emplace(std::move(*opened));
            else
                log().warn("waveforms: could not open the library: {}", opened.error().display());
        }
        if (db) {
            // A blob that does not decode counts as none; a failed read of
            // the tempo map is told apart.
            if (auto waveform = db->waveform(*id))
                answer.waveform = std::move(*waveform);
            else
                log().warn("waveforms: could not read the waveform of track {}: {}", *id,
                           waveform.error().display());
            if (auto map = db->tempo_map(*id)) {
                answer.tempo_map = std::move(*map);
                // Set by a successful read, whatever it found, so an edit can tell "no map" from
                // "could not read it".
                answer.map_read = true;
            } else {
                log().warn("waveforms: could not read the tempo map of track {}: {}", *id,
                           map.error().display());
            }
        }
        // The sink runs on this thread and comes before the repaint, so that the redraw can find
        // the answer.
        sink(std::move(answer));
        if (repaint) repaint();
    }
}

std::expected<WaveformLoader, std::system_error> WaveformLoader::spawn(
    std::filesystem::path library, WaveformSink sink, std::function<void()> repaint) {
    // The closure owns the path and both callbacks, because run_waveform_loader only holds
    // references to them for as long as it runs.
    auto worker = ks_core::Worker<std::int64_t>::spawn(
        "ks-waveforms", "kestruneplayer::analysis",
        [library = std::move(library), sink = std::move(sink), repaint = std::move(repaint)](
            ks_core::Receiver<std::int64_t>& requests, ks_core::StopToken) {
            run_waveform_loader(requests, sink, repaint, library);
        });
    if (!worker) return std::unexpected(worker.error());
    WaveformLoader loader;
    loader.worker_ = std::move(*worker);
    return loader;
}

}  // namespace kestruneplayer::analysis
