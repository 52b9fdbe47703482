/*
 * Looks up waveforms and tempo maps in the player's slots first, then in the cache. On a miss,
 * waveform_of and tempo_map_of send the track to the loader, while the at-hand variants only
 * report the miss. PendingRequests sends a track once until answered() clears it, so repeated
 * lookups do not queue it again. New results enter through update_track_waves. The shared state in
 * WavesContext is used without a lock, so these calls belong on one thread.
 */
#include "app/analysis/track_waves.hpp"

#include <algorithm>

#include "library/db/add_paths.hpp"

namespace kestruneplayer::analysis {

std::optional<WaveformCache::Entry> WaveformCache::take(std::int64_t track_id) {
    auto at = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.track_id == track_id; });
    if (at == entries_.end()) return std::nullopt;
    // splice relinks the node without copying it. The entry returned is a copy whose shared
    // pointers keep the data alive after an eviction.
    entries_.splice(entries_.begin(), entries_, at);
    return entries_.front();
}

void WaveformCache::insert(std::int64_t track_id, SharedWaveform waveform,
                           SharedTempoMap tempo_map, bool map_known) {
    // Removing the older entry first keeps one entry per track: a 13th track pushes out the last
    // one, a track already cached pushes out none.
    std::erase_if(entries_, [&](const Entry& e) { return e.track_id == track_id; });
    entries_.push_front(Entry{std::move(waveform), track_id, std::move(tempo_map), map_known});
    while (entries_.size() > CAPACITY) entries_.pop_back();
}

std::vector<std::int64_t> WaveformCache::ids() const {
    std::vector<std::int64_t> ids;
    for (const auto& e : entries_) ids.push_back(e.track_id);
    return ids;
}

bool PendingRequests::request(std::int64_t track_id) {
    if (pending_.contains(track_id)) return true;
    // Recorded only once sent: an id left here after a failed send would block later requests.
    if (!send_ || !send_(track_id)) return false;
    pending_.insert(track_id);
    return true;
}

bool PendingRequests::answered(std::int64_t track_id) {
    pending_.erase(track_id);
    // The stale mark is used up here, so the answer to the next request counts again.
    return stale_.erase(track_id) == 0;
}

void PendingRequests::overtaken(std::int64_t track_id) {
    // Without a pending request the mark would linger and discard a later, valid answer.
    if (pending_.contains(track_id)) stale_.insert(track_id);
}

SharedWaveform waveform_of(WavesContext& ctx, std::int64_t track_id) {
    const auto& slot = ctx.waves.player_waveform;
    if (slot && slot->track_id == track_id && slot->waveform) return slot->waveform;
    // A hit with a null waveform ends the search too; otherwise a track without one would be
    // requested again and again.
    if (auto hit = ctx.waves.cache.take(track_id)) return hit->waveform;
    // Not at hand: the loader reads it (its answer, even an empty one, is
    // cached); nothing is read on this thread.
    ctx.waves.requests.request(track_id);
    return nullptr;
}

SharedWaveform waveform_at_hand(WavesContext& ctx, std::int64_t track_id) {
    const auto& slot = ctx.waves.player_waveform;
    if (slot && slot->track_id == track_id && slot->waveform) return slot->waveform;
    if (auto hit = ctx.waves.cache.take(track_id)) return hit->waveform;
    return nullptr;
}

SharedTempoMap tempo_map_of(WavesContext& ctx, std::int64_t track_id) {
    const ks_library::Track* track = ctx.tracks.get(track_id);
    if (!track || !track->analysis || !track->analysis->bpm || track->analysis->grid)
        return nullptr;
    if (ctx.player.tempo_map && ctx.player.tempo_map->track_id == track_id)
        return ctx.player.tempo_map->map;
    if (auto hit = ctx.waves.cache.take(track_id)) return hit->tempo_map;
    ctx.waves.requests.request(track_id);
    return nullptr;
}

std::optional<SharedTempoMap> tempo_map_at_hand(WavesContext& ctx, std::int64_t track_id) {
    const ks_library::Track* track = ctx.tracks.get(track_id);
    // A null map inside the optional means "known to have none"; nullopt below means "not known".
    if (!track || !track->analysis || !track->analysis->bpm || track->analysis->grid)
        return SharedTempoMap{};
    if (ctx.player.tempo_map && ctx.player.tempo_map->track_id == track_id)
        return ctx.player.tempo_map->map;
    if (auto hit = ctx.waves.cache.take(track_id); hit && hit->map_known) return hit->tempo_map;
    return std::nullopt;
}

bool tempo_map_unread(WavesContext& ctx, std::int64_t track_id) {
    if (ctx.player.tempo_map && ctx.player.tempo_map->track_id == track_id) return false;
    const auto hit = ctx.waves.cache.take(track_id);
    return hit && !hit->map_known;
}

void update_tempo_range(TempoRanges& ranges, std::int64_t track_id, const TempoMap* map) {
    if (!map) {
        ranges.erase(track_id);
        return;
    }
    const auto [low, high] = ks_library::bpm_range(map->beats());
    ranges[track_id] = {static_cast<float>(low), static_cast<float>(high)};
}

void update_track_waves(WavesContext& ctx, std::int64_t track_id, SharedWaveform waveform,
                        SharedTempoMap tempo_map) {
    update_tempo_range(ctx.tempo_ranges, track_id, tempo_map.get());
    if (waveform) ctx.waves.cache.insert(track_id, std::move(waveform), tempo_map);
    const auto& slot = ctx.waves.player_waveform;
    // Compared with the waveform slot, so the map slot is filled even if it was empty or held
    // another track; a null map is stored as "looked up, none".
    if (slot && slot->track_id == track_id) ctx.player.tempo_map = HeldTempoMap{track_id, tempo_map};
}

}  // namespace kestruneplayer::analysis
