#pragma once
// Musical keys, tempo maps, beat grids and waveform summaries: small value
// types and pure functions shared by the analysis, the track library, the
// player and the DJ decks. Nothing here keeps state or locks anything.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ks_core::settings {
// How a musical key is written: the `key_notation` and `tags.notation`
// settings (core/settings/ui_settings.hpp holds its values).
enum class KeyNotation : std::uint8_t;
}  // namespace ks_core::settings

namespace ks_core::analysis {

using KeyNotation = ks_core::settings::KeyNotation;

// Key index: 0-11 are the major keys C, Db, D ... B (pitch class = index),
// 12-23 the minor keys C to B (pitch class = index - 12). A larger index is
// read as the minor key of (index mod 12). Key names are never translated.
std::string_view key_name(std::uint8_t key, KeyNotation notation);

// The overview of a track: `resolution` columns per second, each column the
// low, mid and high band levels in this order. Column i covers the time
// i / resolution.
struct Waveform {
    double resolution = 0.0;
    std::vector<std::array<std::uint8_t, 3>> columns;

    // Little-endian: resolution as a 64-bit float, then 3 bytes per column.
    std::vector<std::uint8_t> to_bytes() const;
    // None for fewer than 8 bytes, a resolution that is not above 0, or a
    // ragged tail.
    static std::optional<Waveform> from_bytes(std::span<const std::uint8_t> bytes);

    friend bool operator==(const Waveform&, const Waveform&) = default;
};

// The fixed grid of a steady track: beats at anchor + k * period seconds.
struct BeatGrid {
    double anchor = 0.0;
    double period = 0.0;

    // The default cue point in seconds; `waveform` may be null.
    double cue_point(const Waveform* waveform) const;
};

// A beat grid that follows tempo changes: at least two finite, strictly
// increasing beat times in seconds; the beat at beats[i] has the number
// first + i. Every TempoMap holds these invariants.
class TempoMap {
  public:
    // The map, or none when the times break the invariants.
    static std::optional<TempoMap> create(std::vector<double> beats, std::int64_t first);

    // Byte form stored in the track library: version byte 1, `first` as a
    // signed 64-bit integer, then the beat times as 64-bit floats, all
    // little-endian. from_bytes gives none for anything else.
    std::vector<std::uint8_t> to_bytes() const;
    static std::optional<TempoMap> from_bytes(std::span<const std::uint8_t> bytes);

    const std::vector<double>& beats() const { return beats_; }
    std::int64_t first() const { return first_; }

    // Beat position at a time in seconds; outside the map the spacing of the
    // (up to four) edge intervals is extended. NaN gives NaN.
    double beat_at(double t) const;
    // Time in seconds of a beat position; the inverse of beat_at.
    double time_at(double beat) const;
    // Length in seconds of the beat that holds time t.
    double beat_length_at(double t) const;
    // 60 over the median beat interval.
    double bpm() const;

    // The map at half tempo (the even-numbered beats); an unchanged copy
    // when fewer than two beats would remain.
    TempoMap halved() const;
    // The map at double tempo (midpoints inserted, numbers doubled).
    TempoMap doubled() const;
    // The same beats numbered k lower.
    TempoMap shifted(std::int64_t k) const;

    // The default cue point in seconds; `waveform` may be null.
    double cue_point(const Waveform* waveform) const;

    friend bool operator==(const TempoMap&, const TempoMap&) = default;

  private:
    TempoMap(std::vector<double> beats, std::int64_t first)
        : beats_(std::move(beats)), first_(first) {}

    double spacing_start() const;
    double spacing_end() const;
    std::size_t interval_index(double t) const;

    std::vector<double> beats_;
    std::int64_t first_ = 0;
};

}  // namespace ks_core::analysis
