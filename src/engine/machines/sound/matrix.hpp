#pragma once
// The modulation matrix: the 16 routing slots of a sound compiled into a
// short list of active routes once per block, and applied to a copy of the
// named parameters with the current values of the 19 sources.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/machines/sound/layout.hpp"

namespace ks_engine::machines::sound::matrix {

// One active routing slot.
struct ModRoute {
    float amount = 0.0f;            // -1..1
    float curve = 0.0f;             // -1..1
    std::uint16_t destination = 0;  // parameter 0..187
    std::uint8_t slot = 0;          // 0..15
    std::uint8_t source = 0;        // 1..18
    std::uint8_t via = 0;           // 0..18, 0 for none
};

struct ModRoutes {
    std::array<ModRoute, layout::ROUTING_SLOTS> routes{};
    std::size_t count = 0;
    bool voice_targets = false;   // some destination below 140
    bool effect_targets = false;  // some destination 140 or above

    std::span<const ModRoute> active() const noexcept { return std::span(routes).first(count); }
};

// The active routes of a sound's values (places past the end read as 0): a
// slot is active when its source, rounded and clamped to 0..18, is not 0
// and its amount, clamped to -1..1, is not 0.
ModRoutes collect_routes(std::span<const float> values) noexcept;

// The 188 base values, then four zeros, with every route applied in slot
// order: a route adds sign(s) x shaped(min(|s|, 1)) x via scale x amount x
// (max - min) of its destination's layout range and clamps to that range.
// `slot_out` receives each route's contribution (before the range).
using Modulated = std::array<float, layout::MODULATED_VALUES>;
Modulated apply_routes(const ModRoutes& routes, std::span<const float> base,
                       const std::array<float, MOD_SOURCE_COUNT>& sources,
                       std::span<const SoundParam> layout,
                       std::array<float, layout::ROUTING_SLOTS>& slot_out) noexcept;
// The same into `out`.
void apply_routes(const ModRoutes& routes, std::span<const float> base,
                  const std::array<float, MOD_SOURCE_COUNT>& sources,
                  std::span<const SoundParam> layout,
                  std::array<float, layout::ROUTING_SLOTS>& slot_out, Modulated& out) noexcept;

// The contribution of one route for source value s and via value w (w is
// ignored without a via): what apply_routes adds in units of the range.
float route_value(const ModRoute& route, float s, float w) noexcept;

}  // namespace ks_engine::machines::sound::matrix
