#pragma once
// The UI thread's source of track waveforms and tempo maps: the player's
// slots, a cache of the 12 most recently used tracks and the waveform loader
// "ks-waveforms"; nothing here reads the library. Also the lowest and
// highest tempo of each track with a tempo map, and the tempo edits that
// wait for the loader's answer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/player/player_state.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::analysis {

using ks_library::TempoMap;
using ks_library::Waveform;
using SharedWaveform = std::shared_ptr<const Waveform>;
using SharedTempoMap = std::shared_ptr<const TempoMap>;
// A shared handle to the value, null for none.
template <typename T>
std::shared_ptr<const T> shared_or_null(std::optional<T> value) {
    if (!value) return nullptr;
    return std::make_shared<const T>(std::move(*value));
}

// Lowest and highest BPM of each track with a tempo map.
using TempoRanges = std::unordered_map<std::int64_t, std::pair<float, float>>;

// The most recently used waveforms (with their tempo maps), newest first.
class WaveformCache {
  public:
    static constexpr std::size_t CAPACITY = 12;

    struct Entry {
        SharedWaveform waveform;
        std::int64_t track_id = 0;
        SharedTempoMap tempo_map;
        // False when the loader could not read the track's tempo map: the
        // null `tempo_map` is then no answer for an edit.
        bool map_known = true;
    };

    // The track's entry, moved to the front; none when it is not cached.
    std::optional<Entry> take(std::int64_t track_id);
    // Puts the track at the front (its older entry goes) and keeps CAPACITY.
    void insert(std::int64_t track_id, SharedWaveform waveform, SharedTempoMap tempo_map,
                bool map_known = true);
    // Track ids, newest first.
    std::vector<std::int64_t> ids() const;

  private:
    std::list<Entry> entries_;
};

// The requests sent to the waveform loader and not yet answered, and those
// whose answer a newer analysis has made stale.
class PendingRequests {
  public:
    // `send` hands a track id to the loader; false when there is no loader or
    // it has ended. Empty: no loader this run.
    explicit PendingRequests(std::function<bool(std::int64_t)> send = {}) : send_(std::move(send)) {}

    // True when the track is asked for (now or before); false when it cannot
    // be (nothing is recorded then).
    bool request(std::int64_t track_id);
    // The loader's answer for the track has arrived: true when it is to be
    // used, false when it is stale.
    bool answered(std::int64_t track_id);
    // A newer result for the track has arrived: a pending answer is stale.
    void overtaken(std::int64_t track_id);
    bool pending(std::int64_t track_id) const { return pending_.contains(track_id); }

  private:
    std::function<bool(std::int64_t)> send_;
    std::unordered_set<std::int64_t> pending_;
    std::unordered_set<std::int64_t> stale_;
};

// The waveform the player view draws, for the player's current track; no
// waveform while it is being fetched.
struct PlayerWaveform {
    std::int64_t track_id = 0;
    SharedWaveform waveform;
};

// A tempo edit made by hand that waits for the loader's answer with the
// track's tempo map, which the edit starts from (and the views go back to
// when it cannot be stored).
struct WaitingEdit {
    std::int64_t track_id = 0;
    // Halving (0.5) or doubling (2); 0 for new values set outright.
    double factor = 0.0;
    ks_library::TrackAnalysis values;
    SharedTempoMap map;
    // The loader has been asked for the track's map on the edit's behalf.
    bool asked = false;
};

struct TrackWaves {
    WaveformCache cache;
    PendingRequests requests;
    // The track whose waveform the player view waits for from the loader.
    std::optional<std::int64_t> awaited;
    std::optional<PlayerWaveform> player_waveform;
    // Counts the changes of the player's waveform slot (another track, or
    // its waveform replaced): the player view's drawings made from it are
    // out of date once it moves.
    std::uint64_t player_waveform_serial = 0;
    // Tempo edits waiting for the loader, in the order made.
    std::vector<WaitingEdit> waiting_edits;
};

// What the lookups use of the application. The player's tempo-map slot is
// PlayerState::tempo_map (set: looked up, possibly none).
struct WavesContext {
    ks_library::TrackMap& tracks;
    TempoRanges& tempo_ranges;
    TrackWaves& waves;
    PlayerState& player;
};

// The track's waveform when it is at hand: the player's, else the cache's.
// Otherwise the waveform loader is asked for it (its answer, an empty one
// too, goes into the cache) and there is none for now: nothing is read from
// the library on the UI thread.
SharedWaveform waveform_of(WavesContext& ctx, std::int64_t track_id);

// The track's waveform when it is at hand (the player's, else the cache's),
// else none; nothing is asked for.
SharedWaveform waveform_at_hand(WavesContext& ctx, std::int64_t track_id);

// The tempo map of a track that has a tempo but no fixed grid: the player's,
// else the cache's; otherwise asked of the loader as waveform_of does.
SharedTempoMap tempo_map_of(WavesContext& ctx, std::int64_t track_id);

// The tempo map an edit of the track starts from, when it is at hand: the
// player's, else the cache's; null for a track without a tempo or with a
// fixed grid. None when the track's map is not at hand, or the loader's
// answer at hand could not read it: nothing is read or asked for here.
std::optional<SharedTempoMap> tempo_map_at_hand(WavesContext& ctx, std::int64_t track_id);

// Whether the loader's answer at hand for the track says that its tempo map
// could not be read.
bool tempo_map_unread(WavesContext& ctx, std::int64_t track_id);

// The track's tempo range from its tempo map; the entry goes without one.
void update_tempo_range(TempoRanges& ranges, std::int64_t track_id, const TempoMap* map);

// A track's new results reach the range table, the cache and the player's
// tempo-map slot.
void update_track_waves(WavesContext& ctx, std::int64_t track_id, SharedWaveform waveform,
                        SharedTempoMap tempo_map);

}  // namespace kestruneplayer::analysis
