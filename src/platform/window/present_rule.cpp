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

bool live_frame_due(const LiveFrameCheck& check) {
    return check.allowed && check.timer_due && !check.input && !check.woken && !check.screenshot &&
           !check.resized && check.since_full >= 0.0 && check.since_full < FULL_FRAME_AT_LEAST_EVERY;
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
    joined_for_show(areas, out, show_cost);
    return out;
}

void joined_for_show(std::span<const gui::PixelRect> areas, std::vector<gui::PixelRect>& out,
                     long long show_cost) {
    out.clear();
    for (const gui::PixelRect& a : areas)
        if (!a.empty()) out.push_back(a);
    // A frame has a few areas; more than a word's bits go as they are.
    if (out.size() > 64) return;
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
}

void join_copies(std::vector<PictureCopy>& copies, std::span<const gui::PixelRect> drawn_over) {
    std::erase_if(copies, [](const PictureCopy& c) { return c.rect.empty(); });
    const auto alike = [](const PictureCopy& x, const PictureCopy& y) {
        return x.picture == y.picture && x.dx == y.dx && y.dy == x.dy;
    };
    // The pieces as given: what a rectangle may hold is counted against
    // them, whatever copies have grown since.
    // (Scratch kept from call to call.)
    thread_local std::vector<PictureCopy> pieces;
    pieces.assign(copies.begin(), copies.end());
    const auto fits = [&](const PictureCopy& copy, const gui::PixelRect& r) {
        long long held = 0;
        for (const PictureCopy& p : pieces) {
            if (!p.rect.meets(r)) continue;
            if (!alike(p, copy)) return false;
            held += p.rect.clipped(r).area();
        }
        for (const gui::PixelRect& d : drawn_over) held += d.clipped(r).area();
        return held == r.area();
    };
    const auto inside = [](const gui::PixelRect& r, const gui::PixelRect& outer) {
        return outer.x0 <= r.x0 && outer.y0 <= r.y0 && r.x1 <= outer.x1 && r.y1 <= outer.y1;
    };
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t a = 0; a < copies.size() && !joined; ++a)
            for (std::size_t b = a + 1; b < copies.size() && !joined; ++b) {
                if (!alike(copies[a], copies[b])) continue;
                const gui::PixelRect u = copies[a].rect.united(copies[b].rect);
                if (!fits(copies[a], u)) continue;
                copies[a].rect = u;
                // Those of the picture at the offset that it now holds go with it.
                std::size_t left = 0;
                for (std::size_t i = 0; i < copies.size(); ++i)
                    if (i == a || !alike(copies[i], copies[a]) || !inside(copies[i].rect, u))
                        copies[left++] = copies[i];
                copies.resize(left);
                joined = true;
            }
    }
}

}  // namespace ks_platform::window
