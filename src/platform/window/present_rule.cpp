#include "platform/window/present_rule.hpp"

#include <cstddef>
#include <cstdint>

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

// The union of `areas[a]` and `areas[b]`, grown by every other area it meets
// until it meets none, and in `taken` a bit for each area it holds.
gui::PixelRect united(std::span<const gui::PixelRect> areas, std::size_t a, std::size_t b,
                      std::uint64_t& taken) {
    gui::PixelRect joined = areas[a].united(areas[b]);
    taken = std::uint64_t{1} << a | std::uint64_t{1} << b;
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < areas.size(); ++i)
            if ((taken >> i & 1) == 0 && joined.meets(areas[i])) {
                joined = joined.united(areas[i]);
                taken |= std::uint64_t{1} << i;
                grew = true;
            }
    }
    return joined;
}

}  // namespace

std::vector<gui::PixelRect> joined_for_show(std::span<const gui::PixelRect> areas,
                                            long long show_cost) {
    std::vector<gui::PixelRect> out;
    for (const gui::PixelRect& a : areas)
        if (!a.empty()) out.push_back(a);
    // A frame has a few areas; more than a word's bits go as they are.
    if (out.size() > 64) return out;
    while (out.size() > 1) {
        // What a union saves: the requests of the areas it holds but one,
        // less the pixels it adds.
        long long best_saving = 0;
        gui::PixelRect best;
        std::uint64_t best_taken = 0;
        for (std::size_t a = 0; a < out.size(); ++a)
            for (std::size_t b = a + 1; b < out.size(); ++b) {
                std::uint64_t taken = 0;
                const gui::PixelRect joined = united(out, a, b, taken);
                long long saving = -joined.area() - show_cost;
                for (std::size_t i = 0; i < out.size(); ++i)
                    if ((taken >> i & 1) != 0) saving += out[i].area() + show_cost;
                if (saving > best_saving) {
                    best_saving = saving;
                    best = joined;
                    best_taken = taken;
                }
            }
        if (best_saving <= 0) break;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            if ((best_taken >> i & 1) == 0) out[kept++] = out[i];
        out.resize(kept);
        out.insert(out.begin(), best);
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
