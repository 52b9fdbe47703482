/*
 * Packs the routing slots of a sound into a list of usable routes and adds their contributions to
 * a copy of the parameters. collect_routes does the clamping and drops idle slots, so apply_routes
 * can index the sources by a route's source and via without checks. For each route apply_routes
 * takes the result of route_value, stores it for the slot and adds it, scaled to the destination's
 * range, to the parameter.
 */
#include "engine/machines/sound/matrix.hpp"

#include <algorithm>
#include <cmath>

#include "engine/machines/sound/modulation.hpp"

namespace ks_engine::machines::sound::matrix {

namespace {

float at(std::span<const float> v, std::size_t i) noexcept {
    return i < v.size() ? v[i] : 0.0f;
}

// round() clamped to lo..hi; not a number gives lo.
int rounded(float v, int lo, int hi) noexcept {
    const float r = std::round(v);
    // The negated test also catches NaN. Both limits return before the cast, because converting a
    // float outside int's range is undefined.
    if (!(r >= static_cast<float>(lo))) return lo;
    if (r >= static_cast<float>(hi)) return hi;
    return static_cast<int>(r);
}

}  // namespace

ModRoutes collect_routes(std::span<const float> values) noexcept {
    ModRoutes out;
    for (std::size_t k = 0; k < layout::ROUTING_SLOTS; ++k) {
        // Five values a slot: source, destination, amount, curve, via. Slot 2 starts at ROUTINGS +
        // 10.
        const std::size_t b = layout::ROUTINGS + 5 * k;
        const int source = rounded(at(values, b), 0, 18);
        if (source == 0) continue;
        // A not-a-number amount stays in (the application clamps what it
        // sends; apply_routes turns it into no change).
        const float raw = at(values, b + 2);
        const float amount = std::isnan(raw) ? raw : std::clamp(raw, -1.0f, 1.0f);
        if (amount == 0.0f) continue;
        ModRoute r;
        r.amount = amount;
        const float curve = at(values, b + 3);
        r.curve = std::isnan(curve) ? 0.0f : std::clamp(curve, -1.0f, 1.0f);
        r.destination = static_cast<std::uint16_t>(rounded(at(values, b + 1), 0, 187));
        r.slot = static_cast<std::uint8_t>(k);
        r.source = static_cast<std::uint8_t>(source);
        r.via = static_cast<std::uint8_t>(rounded(at(values, b + 4), 0, 18));
        out.routes[out.count++] = r;
        if (r.destination < layout::FIRST_EFFECT_PARAM)
            out.voice_targets = true;
        else
            out.effect_targets = true;
    }
    return out;
}

float route_value(const ModRoute& route, float s, float w) noexcept {
    // The magnitude is shaped and the sign put back, so a curve acts alike on both sides of 0.
    // With curve 0, amount 0.5 and no via, s = -0.5 gives -0.25.
    float m = std::min(std::fabs(s), 1.0f);
    m = shape_curve(m, route.curve);
    float c = std::signbit(s) ? -m : m;
    if (std::isnan(s)) c = s;
    if (route.via != 0) {
        // Maps -1..1 to 0..1, so a bipolar via at 0 lets half through.
        if (bipolar_source(route.via)) w = (w + 1.0f) * 0.5f;
        c *= w;
    }
    return c * route.amount;
}

Modulated apply_routes(const ModRoutes& routes, std::span<const float> base,
                       const std::array<float, MOD_SOURCE_COUNT>& sources,
                       std::span<const SoundParam> layout,
                       std::array<float, layout::ROUTING_SLOTS>& slot_out) noexcept {
    Modulated out;
    apply_routes(routes, base, sources, layout, slot_out, out);
    return out;
}

void apply_routes(const ModRoutes& routes, std::span<const float> base,
                  const std::array<float, MOD_SOURCE_COUNT>& sources,
                  std::span<const SoundParam> layout,
                  std::array<float, layout::ROUTING_SLOTS>& slot_out, Modulated& out) noexcept {
    const std::size_t n = std::min(base.size(), layout::PARAM_COUNT);
    std::copy_n(base.begin(), n, out.begin());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0.0f);
    for (const ModRoute& r : routes.active()) {
        const float c = route_value(r, sources[r.source], sources[r.via]);
        // Slots without an active route keep what the caller left in them.
        slot_out[r.slot] = c;
        if (r.destination >= layout.size()) continue;
        const SoundParam& p = layout[r.destination];
        // Reads out, not base, so routes to one destination add up, with a clamp after each. In a
        // range of 0..1, 0.8 + 0.5 - 0.5 ends at 0.5.
        const float v = out[r.destination] + c * (p.max - p.min);
        // A value that is not a number leaves the parameter as it was.
        if (!std::isnan(v)) out[r.destination] = std::clamp(v, p.min, p.max);
    }
}

}  // namespace ks_engine::machines::sound::matrix
