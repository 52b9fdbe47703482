/*
 * Runs one knob for one frame: knob() claims the area its style calls for, lets operate() move the
 * value by double-click, drag and wheel, then paints with the value just reached. Pointer angle
 * and value arc are both worked out from the fraction that knob_fraction() gives. The value has to
 * be clamped before that step, because nothing later limits the angle to the sweep. Arc points are
 * cached per thread, and the standard style also keeps its finished drawing.
 */
#include "app/ui/knob.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/ui/double_click.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/wheel_steps.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Pos2;
using gui::Rect;

namespace {

constexpr float TOP = KNOB_SWEEP_START + KNOB_SWEEP / 2.0f;  // straight up
constexpr float SWEEP_END = KNOB_SWEEP_START + KNOB_SWEEP;

// Drag sensitivity as a fraction of the range per point.
constexpr float DRAG = 0.006f;
constexpr float DRAG_FINE = 0.001f;
constexpr float DRAG_FINE_FREE = 0.0012f;
// One wheel step of a standard or compact knob, in value units.
constexpr float WHEEL_STEP = 0.01f;

// The free style's own colours.
constexpr Colour FREE_TRACK = Colour::hex(0x111111);
constexpr Colour FREE_BODY = Colour::hex(0x272727);
constexpr Colour FREE_BODY_EDGE = Colour::hex(0x414141);
constexpr Colour FREE_CAP = Colour::hex(0x3e3e3e);
constexpr Colour FREE_POINTER = Colour::hex(0xe0e0e0);
constexpr Colour FREE_LABEL = Colour::hex(0x909090);

// The 4-point grid cell of a coordinate: 101 gives 25.25 and so cell 25, 103 gives 25.75 and so
// 26. NaN and values beyond the 32-bit range are settled before the cast, which would be undefined
// for them.
std::int32_t grid_cell(float coordinate) {
    const float g = std::round(coordinate / 4.0f);
    if (std::isnan(g)) return 0;
    if (g >= 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
    if (g <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(g);
}

float clamp_to(float v, float lo, float hi) {
    return std::min(std::max(v, lo), hi);
}

// The points of an open arc of `N` segments at radius `radius` around
// `c`. They are turned one step at a time from the first (one sine and
// cosine per arc rather than per point).
template <std::size_t N>
void arc_points(std::array<Pos2, N + 1>& points, Pos2 c, float radius, float a0, float a1) {
    // Each pass multiplies d by step as complex numbers, which adds the step's angle. Both ends
    // are written, so N segments need N + 1 points.
    const gui::Vec2 step = gui::direction((a1 - a0) / static_cast<float>(N));
    gui::Vec2 d = gui::direction(a0);
    for (std::size_t i = 0; i <= N; ++i) {
        points[i] = c + d * radius;
        d = {d.x * step.x - d.y * step.y, d.x * step.y + d.y * step.x};
    }
}

// The arcs' points of the last frames, kept by where the arc is: a knob
// mostly draws the very arcs of the frame before, and the turning steps
// above are a long chain of dependent products. An arc is kept in one of
// the four places of the set its numbers choose, taking over the place
// used longest ago.
template <std::size_t N>
struct ArcPoints {
    static constexpr std::size_t SETS = 16;
    static constexpr std::size_t WAYS = 4;
    struct Place {
        std::uint32_t last_use = 0;  // 0: never used
        std::array<std::uint32_t, 5> key{};
        std::array<Pos2, N + 1> points{};
    };
    std::array<std::array<Place, WAYS>, SETS> sets{};
    std::uint32_t uses = 0;
};

// The returned reference points into the cache, so it holds only until a later call with the same
// N on this thread takes over the place; arc() hands it straight to the painter.
template <std::size_t N>
const std::array<Pos2, N + 1>& kept_arc_points(Pos2 c, float radius, float a0, float a1) {
    thread_local ArcPoints<N> kept;
    // The key is the exact bits of the floats, so a change however small makes a new arc, and 0.0
    // and -0.0 count as different.
    const std::array<std::uint32_t, 5> key{
        std::bit_cast<std::uint32_t>(c.x), std::bit_cast<std::uint32_t>(c.y),
        std::bit_cast<std::uint32_t>(radius), std::bit_cast<std::uint32_t>(a0),
        std::bit_cast<std::uint32_t>(a1)};
    std::uint32_t h = 2166136261u;
    for (const std::uint32_t k : key) h = (h ^ k) * 16777619u;
    // The high half is folded in because the set is picked from the low four bits alone.
    auto& set = kept.sets[(h ^ (h >> 16)) % ArcPoints<N>::SETS];
    if (++kept.uses == 0) {
        // The use count wrapped: every place counts as used long ago.
        for (auto& s : kept.sets)
            for (auto& place : s) place.last_use = std::min(place.last_use, 1u);
        // Used places now hold at most 1 and this call is 2, so it ranks as newer, while 0 still
        // marks places never used.
        kept.uses = 2;
    }
    typename ArcPoints<N>::Place* oldest = &set[0];
    for (auto& place : set) {
        if (place.last_use != 0 && place.key == key) {
            place.last_use = kept.uses;
            return place.points;
        }
        // A never-used place holds 0, so it is taken before a filled one is given up.
        if (place.last_use < oldest->last_use) oldest = &place;
    }
    arc_points<N>(oldest->points, c, radius, a0, a1);
    oldest->key = key;
    oldest->last_use = kept.uses;
    return oldest->points;
}

// An open arc of `N` segments at radius `radius` around `c`.
template <std::size_t N>
void arc(const gui::Painter& p, Pos2 c, float radius, float a0, float a1, gui::Stroke stroke) {
    p.polyline(kept_arc_points<N>(c, radius, a0, a1), stroke);
}

void pointer(const gui::Painter& p, Pos2 c, float angle, float from, float to,
             gui::Stroke stroke) {
    const gui::Vec2 d = gui::direction(angle);
    p.line_segment(c + d * from, c + d * to, stroke);
}

// Moves `v` by this frame's double-click, drag and wheel, clamped to the range.
void operate(gui::Ui& ui, const gui::Response& r, const Knob& k, float& v) {
    const float range = k.max - k.min;
    const bool free = k.style == KnobStyle::Free;
    // Where a free knob keeps its copy of the value while dragged.
    const gui::Id drag_key = free ? gui::id_with(r.id, "drag-copy") : 0;
    gui::Memory& memory = ui.ctx().memory();
    // While a double-click is under way the drag branch is skipped, so pointer movement during it
    // cannot shift the value; the reset comes only in the frame that reports double_clicked.
    if (in_double_click(ui, r)) {
        if (r.double_clicked) v = k.default_value;
    } else if (r.dragged) {
        const float dy = r.drag_delta.y;
        const float s = ui.shift() ? (free ? DRAG_FINE_FREE : DRAG_FINE) : DRAG;
        if (free) {
            // The drag follows the pointer from its own copy, so a caller
            // that rounds the value between frames does not hold it back.
            const float copy =
                r.drag_started ? v : memory.get_float(drag_key).value_or(v);
            // Screen y grows downwards, so dragging up makes dy negative and raises the value. On
            // a range of 0 to 10 one point adds 0.06, which a caller rounding to whole numbers
            // would undo each frame; the copy keeps adding up. Clamping the copy lets a drag that
            // overshot an end respond at once when it turns back.
            const float next = clamp_to(copy - s * dy * range, k.min, k.max);
            memory.set_float(drag_key, next);
            v = next;
        } else {
            v -= s * dy * range;
        }
    }
    if (free && r.drag_stopped) memory.remove(drag_key);

    const std::int32_t steps = k.wheel_after_rest ? rested_wheel_steps(ui, r) : wheel_steps(ui, r);
    // A caller's rule replaces the style's own steps and is asked only when the wheel moved; its
    // result still goes through the clamp below.
    if (steps != 0 && k.wheel) {
        v = k.wheel(v, steps);
    } else if (!free) {
        v += WHEEL_STEP * static_cast<float>(steps);
    } else if (steps != 0) {
        // A range with whole ends and a width of at least 4 steps by whole numbers: on -12 to 12,
        // two steps take 3.4 to 3 + 2 = 5. Other ranges move by a hundredth of their width.
        const bool whole = std::trunc(k.min) == k.min && std::trunc(k.max) == k.max;
        if (whole && range >= 4.0f)
            v = std::round(v) + static_cast<float>(steps);
        else
            v += static_cast<float>(steps) * range / 100.0f;
    }
    // Runs without input too, so a value handed in outside the range is pulled to its nearer end
    // and reported as changed by knob().
    v = clamp_to(v, k.min, k.max);
}

void draw_standard(const gui::Painter& p, const Knob& k, Rect cell, Pos2 c, float t) {
    const theme::Palette pal = theme::active_palette();
    const float r = k.size / 2.0f;
    const gui::Colour lit = k.lit ? k.colour : pal.text_dim;
    const gui::Painter::GroupText texts[] = {{{gui::PROPORTIONAL, 10.5f}, k.label},
                                             {{gui::MONOSPACE, 10.5f}, k.value_text}};
    // A knob mostly looks as it did the frame before: all it is drawn
    // from, kept with what it drew.
    struct Look {
        float x, y, size, bottom, t, min, max;
        gui::Colour body, track, lit, text, text_dim;
    };
    // Look is handed over as raw bytes, so it must have no padding: 7 floats and 5 colours of 4
    // bytes make 48. Whatever the painting below comes to depend on belongs here or in texts, or a
    // kept drawing could go stale.
    static_assert(sizeof(Look) == 48);
    const Look look{c.x, c.y, k.size, cell.max.y, t, k.min, k.max, pal.panel_hi, pal.line, lit, pal.text,
                    pal.text_dim};
    p.kept_group({reinterpret_cast<const char*>(&look), sizeof look}, texts, [&] {
        p.circle_filled(c, r, pal.panel_hi);
        arc<32>(p, c, 0.82f * r, KNOB_SWEEP_START, SWEEP_END, {3.0f, pal.line});
        if (auto a = knob_value_arc(KnobStyle::Standard, t, false, k.min, k.max))
            arc<32>(p, c, 0.82f * r, a->first, a->second, {3.0f, lit});
        pointer(p, c, knob_angle(t), 0.25f * r, 0.68f * r, {2.0f, pal.text});
        p.text({c.x, cell.max.y - 13.0f}, gui::Align2::center_bottom(), texts[0].text, texts[0].font,
               pal.text_dim);
        p.text({c.x, cell.max.y}, gui::Align2::center_bottom(), texts[1].text, texts[1].font, pal.text);
    });
}

void draw_compact(const gui::Painter& p, const Knob& k, Pos2 c, float t) {
    const theme::Palette pal = theme::active_palette();
    const float r = k.size / 2.0f;
    p.circle_filled(c, r, pal.panel_hi);
    arc<24>(p, c, 0.82f * r, KNOB_SWEEP_START, SWEEP_END, {2.5f, pal.line});
    if (auto a = knob_value_arc(KnobStyle::Compact, t, k.bipolar, k.min, k.max))
        arc<24>(p, c, 0.82f * r, a->first, a->second, {2.5f, k.lit ? k.colour : pal.text_dim});
    pointer(p, c, knob_angle(t), 0.2f * r, 0.66f * r, {1.8f, pal.text});
    if (!k.caption.empty())
        p.text({c.x, c.y + r + 7.0f}, gui::Align2::center_center(), k.caption,
               {gui::SEMIBOLD, 9.0f}, pal.text_dim);
}

void draw_free(const gui::Painter& p, const Knob& k, Pos2 c, float t) {
    const float r = k.size / 2.0f;
    arc<24>(p, c, r - 1.0f, KNOB_SWEEP_START, SWEEP_END, {2.0f, FREE_TRACK});
    if (auto a = knob_value_arc(KnobStyle::Free, t, false, k.min, k.max))
        arc<24>(p, c, r - 1.0f, a->first, a->second, {2.0f, k.colour});
    p.circle_filled(c, r - 4.0f, FREE_BODY);
    p.circle_stroke(c, r - 4.0f, {1.0f, FREE_BODY_EDGE});
    p.circle_filled(c + gui::Vec2{0.0f, -1.0f}, r - 7.0f, FREE_CAP);
    // The inner end is held at 1 point or more, so on a small knob the pointer does not reach past
    // the centre: at size 22, r - 12 is -1 and becomes 1.
    pointer(p, c, knob_angle(t), std::max(r - 12.0f, 1.0f), r - 4.5f, {2.0f, FREE_POINTER});
    if (k.size >= 28.0f)
        p.text({c.x, c.y + r + 1.0f}, gui::Align2::center_top(), k.label,
               {gui::SEMIBOLD, 8.5f}, FREE_LABEL);
}

}  // namespace

// The floor on the divisor keeps an empty range from dividing by zero. On -12 to 12 the value 0
// gives 12 / 24 = 0.5, straight up. The result is not clamped.
float knob_fraction(float value, float min, float max) {
    return (value - min) / std::max(max - min, 0.000001f);
}

float knob_angle(float t) {
    return KNOB_SWEEP_START + t * KNOB_SWEEP;
}

std::optional<std::pair<float, float>> knob_value_arc(KnobStyle style, float t, bool bipolar,
                                                      float min, float max) {
    switch (style) {
        case KnobStyle::Standard:
            if (!(t > 0.0f)) return std::nullopt;
            return std::pair{KNOB_SWEEP_START, knob_angle(t)};
        case KnobStyle::Compact: {
            const float a0 = bipolar ? TOP : KNOB_SWEEP_START;
            const float a1 = knob_angle(t);
            if (!(std::abs(a1 - a0) > 0.01f)) return std::nullopt;
            return std::pair{std::min(a0, a1), std::max(a0, a1)};
        }
        case KnobStyle::Free: {
            // The arc starts at zero where the range spans it: on -12 to 36 that is 12 / 48 =
            // 0.25, so -12 draws from 0 to 0.25. Otherwise it starts at the minimum.
            const float t0 = (min < 0.0f && 0.0f < max) ? -min / (max - min) : 0.0f;
            if (!(std::abs(t - t0) > 0.002f)) return std::nullopt;
            return std::pair{knob_angle(std::min(t0, t)), knob_angle(std::max(t0, t))};
        }
    }
    return std::nullopt;
}

gui::Id free_knob_id(gui::Id seed, std::string_view label, Pos2 centre) {
    // Knobs with the same label in one area are told apart by their cell, and a centre may shift
    // within its cell without losing its identity in the middle of a drag.
    const std::int32_t cell[2] = {grid_cell(centre.x), grid_cell(centre.y)};
    return gui::id_with_bytes(gui::id_with(seed, label), cell, sizeof cell);
}

gui::Response knob(gui::Ui& ui, Knob k) {
    const float r = k.size / 2.0f;
    gui::Response resp;
    Rect cell;
    Pos2 c;
    switch (k.style) {
        case KnobStyle::Standard: {
            // A size of 32 gets a cell 56 wide and 62 high: 2 points of margin, the knob, and 28
            // points for the two lines of text.
            const gui::Vec2 size{std::max(k.size + 20.0f, 56.0f), k.size + 30.0f};
            resp = ui.allocate_exact_size(size, gui::Sense::click_and_drag());
            cell = resp.rect;
            c = {cell.center().x, cell.min.y + 2.0f + r};
            break;
        }
        case KnobStyle::Compact:
            c = k.centre;
            resp = ui.allocate_rect(Rect::from_center_size(c, {k.size + 4.0f, k.size + 4.0f}),
                                    gui::Sense::click_and_drag());
            break;
        case KnobStyle::Free: {
            c = k.centre;
            const Rect area = Rect::from_center_size(c, {k.size, k.size});
            resp = ui.interact(area.intersect(ui.clip_rect()), free_knob_id(ui.id(), k.label, c),
                               gui::Sense::click_and_drag());
            auto snap = [](float x) { return std::round(x * 32.0f) / 32.0f; };
            ui.advance_cursor_after_rect(
                {{snap(area.min.x), snap(area.min.y)}, {snap(area.max.x), snap(area.max.y)}});
            break;
        }
    }

    // k is a copy but its value is a reference, so the write below reaches the caller. describe()
    // gets the value from before this frame's input; the painting uses the new one.
    const float old = k.value;
    float v = old;
    operate(ui, resp, k, v);
    if (v != old) {
        k.value = v;
        resp.mark_changed();
    }
    ui.ctx().describe({resp.id, gui::WidgetKind::Slider, std::string(k.label), true, std::nullopt,
                       static_cast<double>(old), resp.rect});

    const float t = knob_fraction(v, k.min, k.max);
    const gui::Painter p = ui.painter();
    switch (k.style) {
        case KnobStyle::Standard:
            draw_standard(p, k, cell, c, t);
            resp.on_hover_text(ks_core::text::translate(
                "Drag or scroll · Shift for fine steps · double-click to reset"));
            break;
        case KnobStyle::Compact:
            draw_compact(p, k, c, t);
            if (!k.label.empty()) resp.on_hover_text(k.label);
            break;
        case KnobStyle::Free: {
            draw_free(p, k, c, t);
            // An empty std::function throws when called, so without a format, or when it gives no
            // text, the hover text is the label alone.
            std::string shown = k.format ? k.format(v) : std::string();
            if (shown.empty())
                resp.on_hover_text(k.label);
            else
                resp.on_hover_text(std::string(k.label) + ": " + shown);
            break;
        }
    }
    return resp;
}

}  // namespace kestruneplayer::ui
