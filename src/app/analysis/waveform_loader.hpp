#pragma once
// The waveform loader: the long-lived thread "ks-waveforms" that reads a
// track's waveform overview and tempo map from the library on its own
// connection, so that changing tracks never blocks drawing. Requests (bare
// track ids) are answered strictly in the order received, one at a time;
// the loader keeps no cache (the UI keeps the recent answers).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "core/worker.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::analysis {

// One answer: the track's waveform and tempo map, each none when the
// library has none. A waveform that could not be read is none as well (it
// is only drawn); a tempo map that could not be read is told apart, as an
// edit of the tempo must not take it for none.
struct WaveformLoaded {
    std::int64_t track_id = 0;
    std::optional<ks_library::Waveform> waveform;
    std::optional<ks_library::TempoMap> tempo_map;
    // False when the tempo map could not be read (the library could not be
    // opened, or its row not read): `tempo_map` then says nothing of what
    // is stored.
    bool map_read = true;
};

using WaveformSink = std::function<void(WaveformLoaded)>;

// The thread's loop: for each request, opens the library at `library` when
// it has no connection yet (a failure is logged and answered with neither
// waveform nor a read tempo map, and the next request tries again), reads
// both (a failed read is logged), hands the answer to `sink` and asks for a
// repaint. Returns once the
// requests' channel is closed and empty.
void run_waveform_loader(ks_core::Receiver<std::int64_t>& requests, const WaveformSink& sink,
                         const std::function<void()>& repaint,
                         const std::filesystem::path& library);

class WaveformLoader {
  public:
    // Starts "ks-waveforms" over the library file `library`; the answers go
    // to `sink` on the loader's thread.
    static std::expected<WaveformLoader, std::system_error> spawn(std::filesystem::path library,
                                                                  WaveformSink sink,
                                                                  std::function<void()> repaint);

    WaveformLoader(WaveformLoader&&) noexcept = default;
    WaveformLoader& operator=(WaveformLoader&&) noexcept = default;
    // Closes the requests and waits for the request in hand.
    ~WaveformLoader() = default;

    // Asks for a track's waveform and tempo map; never blocks. False when the
    // loader has ended.
    bool request(std::int64_t track_id) { return worker_.send(track_id); }
    // What ended the thread early, or none.
    std::optional<std::string> failure() const { return worker_.failure(); }

  private:
    WaveformLoader() = default;
    ks_core::Worker<std::int64_t> worker_;
};

}  // namespace kestruneplayer::analysis
