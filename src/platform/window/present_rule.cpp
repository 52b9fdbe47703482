#include "platform/window/present_rule.hpp"

#include <cstddef>

namespace ks_platform::window {

void PresentRule::input_at(double now) {
    last_input_ = now;
}

Delivery PresentRule::choose(double now, bool whole_frame, double changed, bool parts_possible) {
    const bool quiet = !last_input_ || now - *last_input_ >= QUIET_AFTER_INPUT;
    const bool fresh = !parts_since_ || now - *parts_since_ < WHOLE_AT_LEAST_EVERY;
    if (parts_possible && !whole_frame && quiet && fresh && changed <= PARTS_AT_MOST) {
        if (!parts_since_) parts_since_ = now;
        return Delivery::parts;
    }
    parts_since_.reset();
    return Delivery::whole;
}

std::optional<double> PresentRule::whole_due() const {
    if (!parts_since_) return std::nullopt;
    return *parts_since_ + WHOLE_AT_LEAST_EVERY;
}

namespace {

// The cost of showing `areas` with one request each.
long long show_cost_of(std::span<const gui::PixelRect> areas, long long show_cost) {
    long long cost = 0;
    for (const gui::PixelRect& a : areas) cost += show_cost + a.area();
    return cost;
}

// `areas` with `a` and `b` made their union, and the union grown by every
// other area it meets until it meets none.
std::vector<gui::PixelRect> united(std::span<const gui::PixelRect> areas, std::size_t a,
                                   std::size_t b) {
    gui::PixelRect joined = areas[a].united(areas[b]);
    std::vector<bool> taken(areas.size(), false);
    taken[a] = taken[b] = true;
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < areas.size(); ++i)
            if (!taken[i] && joined.meets(areas[i])) {
                joined = joined.united(areas[i]);
                taken[i] = true;
                grew = true;
            }
    }
    std::vector<gui::PixelRect> out{joined};
    for (std::size_t i = 0; i < areas.size(); ++i)
        if (!taken[i]) out.push_back(areas[i]);
    return out;
}

}  // namespace

std::vector<gui::PixelRect> joined_for_show(std::span<const gui::PixelRect> areas,
                                            long long show_cost) {
    std::vector<gui::PixelRect> out;
    for (const gui::PixelRect& a : areas)
        if (!a.empty()) out.push_back(a);
    long long cost = show_cost_of(out, show_cost);
    while (out.size() > 1) {
        std::vector<gui::PixelRect> best;
        long long best_cost = cost;
        for (std::size_t a = 0; a < out.size(); ++a)
            for (std::size_t b = a + 1; b < out.size(); ++b) {
                std::vector<gui::PixelRect> joined = united(out, a, b);
                const long long c = show_cost_of(joined, show_cost);
                if (c < best_cost) {
                    best_cost = c;
                    best = std::move(joined);
                }
            }
        if (best.empty()) break;
        out = std::move(best);
        cost = best_cost;
    }
    return out;
}

void join_copies(std::vector<PictureCopy>& copies) {
    std::erase_if(copies, [](const PictureCopy& c) { return c.rect.empty(); });
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t a = 0; a < copies.size() && !joined; ++a)
            for (std::size_t b = a + 1; b < copies.size() && !joined; ++b) {
                const PictureCopy& x = copies[a];
                const PictureCopy& y = copies[b];
                if (x.picture != y.picture || x.dx != y.dx || x.dy != y.dy) continue;
                const gui::PixelRect u = x.rect.united(y.rect);
                if (x.rect.meets(y.rect) || u.area() != x.rect.area() + y.rect.area()) continue;
                copies[a].rect = u;
                copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(b));
                joined = true;
            }
    }
}

}  // namespace ks_platform::window
