#pragma once
// The player's stems: the set it plays with its track, the six volume,
// mute and solo slots, the gains they give the engine, and the way back to
// the track's own file with a loop to set again.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "library/stems/stem_set.hpp"

namespace kestruneplayer::stems {

inline constexpr std::size_t STEM_SLOTS = 6;

struct StemControl {
    float volume = 1.0f;  // 0..1, the fader's position
    bool mute = false;
    bool solo = false;
    bool operator==(const StemControl&) const = default;
};
using StemMix = std::array<StemControl, STEM_SLOTS>;
using Gains = std::array<float, STEM_SLOTS>;

struct StemGainsResult {
    Gains gains{};
    bool solo_mode = false;
};

// Solo mode when a part is soloed or one of the first min(count, 6) slots
// is; a playing stem's gain is volume²; slots from `count` on are 0.
StemGainsResult stem_gains(const StemMix& mix, std::size_t count, bool part_soloed);

struct StemsReload {
    bool pending = false;
    std::int64_t track = 0;
    double start = 0.0;
    double end = 0.0;
};

// What the player plays of a track's stems.
struct PlayerStems {
    std::optional<ks_library::stems::StemSet> set;
    std::int64_t track = 0;  // the set's track
    StemMix mix{};
    std::optional<Gains> sent;
    StemsReload reload;

    std::size_t count() const { return set ? set->stems.size() : 0; }
    bool plays(std::optional<std::int64_t> current) const { return set && current && *current == track; }
};

// The three slot operations; each stores the change and sends the gains
// through `send` (a slot above 5 changes and sends nothing).
using SendGains = std::function<void(const Gains&)>;
void set_stem_volume(PlayerStems& stems, std::size_t slot, float value, bool part_soloed, const SendGains& send);
void toggle_stem_mute(PlayerStems& stems, std::size_t slot, bool part_soloed, const SendGains& send);
void toggle_stem_solo(PlayerStems& stems, std::size_t slot, bool part_soloed, const SendGains& send);

// The frame's upkeep: the set goes (and the mix is reset) once its track is
// not the current one; while a set plays, changed gains are sent.
void keep_stem_gains(PlayerStems& stems, std::optional<std::int64_t> current, bool part_soloed,
                     const SendGains& send);

// Drops the set and resets the mix (the player goes back to the file).
void drop_player_set(PlayerStems& stems);

}  // namespace kestruneplayer::stems
