/*
 * Converts between the sound editor's values and screen positions, in both directions. For each
 * picture one function lays out a geometry from the stored values, and hit tests and drags read
 * the pointer against that same geometry, so what is drawn and what is grabbed agree. The
 * functions keep no state; double_click_path alone changes its argument, and the others return new
 * values for the caller to store. Layouts must be rebuilt after a value changes, as later
 * positions depend on earlier ones.
 */
#include "app/sounds/editor_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace kestruneplayer::sounds {

namespace sound = ks_engine::machines::sound;
using sound::PathPoint;

namespace {

float distance(Pos2 a, Pos2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

template <typename Points>
std::optional<std::size_t> nearest(const Points& points, Pos2 p, float limit) {
    // Starting from the limit makes it exclusive: a point exactly `limit` away is no hit. On equal
    // distances the earlier point stays.
    std::optional<std::size_t> best;
    float best_d = limit;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float d = distance(points[i], p);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

// --- matrix ---------------------------------------------------------------------

MatrixPages matrix_pages(float list_top, float bottom, std::size_t n, std::size_t stored) {
    MatrixPages m;
    const float fit = std::floor((bottom - list_top - 22.0f) / 22.0f);
    // At least one row, even in a space too low for it, keeps the division below from dividing by
    // zero.
    m.rows = fit >= 1.0f ? static_cast<std::size_t>(fit) : 1;
    // Rounds up: 25 routings at 10 rows make 3 pages, and a stored page of 7 then shows page 2,
    // the last.
    m.pages = (n + m.rows - 1) / m.rows;
    m.shown = m.pages == 0 ? 0 : std::min(stored, m.pages - 1);
    return m;
}

float dragged_amount(float a, float dx, bool shift) {
    // A dx of 20 adds 0.5, or 0.1 with Shift.
    return std::clamp(a + dx / 40.0f * (shift ? 0.2f : 1.0f), -1.0f, 1.0f);
}

float dragged_curve(float c, float dy) { return std::clamp(c - dy / 60.0f, -1.0f, 1.0f); }

float amount_bar_end(float centre_x, float amount) { return centre_x + amount * 40.0f; }

// --- keyboard -------------------------------------------------------------------

int base_note(int octave) { return std::clamp(36 + 12 * octave, 0, 108); }

// The base is a multiple of 12 even at its clamped ends, so the division is exact: octave 4 gives
// 84 and "C6".
std::string base_note_name(int octave) { return "C" + std::to_string(base_note(octave) / 12 - 1); }

KeyboardLayout keyboard_layout(float x0, float x1, float top, float bottom, int octave) {
    KeyboardLayout k;
    k.left = x0 + 102.0f;
    k.right = x1 - 6.0f;
    k.top = top;
    k.bottom = bottom;
    const float width = std::max(k.right - k.left, 0.0f);
    // The count is rounded down and the keys then widened to fill the space: 300 px give 16 keys
    // of 18.75 px. Below 126 px there are still 7 keys, each narrower than 18 px.
    k.whites = static_cast<std::size_t>(std::clamp(std::floor(width / 18.0f), 7.0f, 52.0f));
    k.key_width = width / static_cast<float>(k.whites);
    k.base = base_note(octave);
    return k;
}

int white_note(const KeyboardLayout& k, std::size_t j) {
    static constexpr std::array<int, 7> DEGREES = {0, 2, 4, 5, 7, 9, 11};
    // Key 9 is the third white key of the second octave: with base 36 it gives 36 + 12 + 4 = 52.
    return std::min(k.base + 12 * static_cast<int>(j / 7) + DEGREES[j % 7], 127);
}

Rect white_rect(const KeyboardLayout& k, std::size_t j) {
    const float x = k.left + static_cast<float>(j) * k.key_width;
    return Rect::from_min_max({x, k.top}, {x + k.key_width - 1.0f, k.bottom});
}

std::vector<BlackKey> black_keys(const KeyboardLayout& k) {
    std::vector<BlackKey> out;
    const float w = k.key_width;
    for (std::size_t j = 0; j + 1 < k.whites; ++j) {
        const std::size_t degree = j % 7;
        // Degrees 2 and 6 are E and B, which have no black key after them.
        if (degree == 2 || degree == 6) continue;
        // Centres the black key on the right edge of white key j, which white_rect draws 1 px
        // short: with w = 20 the first runs from 13 to 25 px, around 19.
        const float left = k.left + static_cast<float>(j) * w + w - 1.0f - 0.3f * w;
        out.push_back({Rect::from_min_max({left, k.top}, {left + 0.6f * w, k.top + 0.6f * 72.0f}),
                       std::min(white_note(k, j) + 1, 127)});
    }
    return out;
}

std::optional<int> key_at(const KeyboardLayout& k, Pos2 p) {
    // Written as a negated test so that a NaN coordinate also counts as outside.
    if (!(p.x >= k.left && p.x <= k.right && p.y >= k.top && p.y <= k.bottom)) return std::nullopt;
    for (const BlackKey& b : black_keys(k))
        if (b.rect.contains(p)) return b.note;
    const float j = std::floor((p.x - k.left) / k.key_width);
    // A pointer exactly on the right edge computes an index one past the last key, which the
    // minimum brings back.
    return white_note(k, std::min(static_cast<std::size_t>(std::max(j, 0.0f)), k.whites - 1));
}

std::uint8_t key_velocity(const KeyboardLayout& k, float y) {
    // Measured over a fixed 72 px from the top, whatever the layout's height: 36 px down gives 83,
    // and anything lower than 72 px gives 127.
    const float c = std::clamp((y - k.top) / 72.0f, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(40.0f + 87.0f * c);
}

// --- envelope -------------------------------------------------------------------

float attack_level(float t, float c) { return sound::shape_curve(t, c); }
float decay_level(float t, float s, float c) { return s + (1.0f - s) * (1.0f - sound::shape_curve(t, c)); }
float release_level(float t, float s, float c) { return s * (1.0f - sound::shape_curve(t, c)); }

EnvGeometry env_geometry(Rect plot, std::array<float, 6> v, std::array<float, 3> curves) {
    EnvGeometry g;
    g.plot = plot;
    // Five time knobs of up to one unit each plus the fixed 0.4 for sustain make 5.4, so with all
    // of them at 1 the release ends at the plot's right edge.
    g.u = plot.width() / 5.4f;
    g.x0 = plot.min.x;
    g.xd = g.x0 + v[0] * g.u;
    g.xa = g.xd + v[1] * g.u;
    g.xh = g.xa + v[2] * g.u;
    g.xde = g.xh + v[3] * g.u;
    // Sustain is a level without a length, so its stretch has a fixed width.
    g.xs = g.xde + 0.4f * g.u;
    g.xr = g.xs + v[5] * g.u;
    const float s = v[4];
    // The order gives the target numbers that env_target returns and env_point_drag switches on.
    g.points = {Pos2{g.xd, g.level_y(0.0f)}, Pos2{g.xa, g.level_y(1.0f)}, Pos2{g.xh, g.level_y(1.0f)},
                Pos2{g.xde, g.level_y(s)}, Pos2{g.xr, g.level_y(0.0f)}};
    g.squares = {Pos2{(g.xd + g.xa) / 2.0f, g.level_y(attack_level(0.5f, curves[0]))},
                 Pos2{(g.xh + g.xde) / 2.0f, g.level_y(decay_level(0.5f, s, curves[1]))},
                 Pos2{(g.xs + g.xr) / 2.0f, g.level_y(release_level(0.5f, s, curves[2]))}};
    return g;
}

std::optional<int> env_target(const EnvGeometry& g, Pos2 p) {
    // Squares go first, so one 13 px away wins over a point 2 px away.
    if (const auto sq = nearest(g.squares, p, 14.0f)) return 10 + static_cast<int>(*sq);
    if (const auto pt = nearest(g.points, p, 18.0f)) return static_cast<int>(*pt);
    return std::nullopt;
}

std::vector<EnvWrite> env_point_drag(const EnvGeometry& g, int target, Pos2 p) {
    // Each time is measured from where its own segment starts: with u = 100 and xd = 50, a pointer
    // at 110 sets ATTACK to 0.6. Points further right move along, since env_geometry adds the
    // lengths up.
    const auto t = [&](float from) { return std::clamp((p.x - from) / g.u, 0.0f, 1.0f); };
    switch (target) {
        case 0: return {{0, t(g.x0)}};
        case 1: return {{1, t(g.xd)}};
        case 2: return {{2, t(g.xa)}};
        case 3: return {{3, t(g.xh)}, {4, std::clamp((g.plot.max.y - p.y) / g.plot.height(), 0.0f, 1.0f)}};
        case 4: return {{5, t(g.xs)}};
        default: return {};
    }
}

float env_curve_drag(int target, float c, float dy) {
    // An upward drag has a negative dy, so 30 px up adds 0.5 to the attack curve but takes 0.5
    // from the decay or release curve.
    const float d = target == 10 ? -dy : dy;
    return std::clamp(c + d / 60.0f, -1.0f, 1.0f);
}

// --- LFO ------------------------------------------------------------------------

std::size_t step_at(const ShapePlot& s, std::size_t steps, float px) {
    if (steps == 0) return 0;
    const float cw = s.plot.width() / static_cast<float>(steps);
    const float k = std::floor((px - s.plot.min.x) / cw);
    // Catches positions left of the plot, and NaN, before the conversion to an unsigned type.
    if (!(k > 0.0f)) return 0;
    return std::min(static_cast<std::size_t>(k), steps - 1);
}

float step_value_at(const ShapePlot& s, float py) { return std::clamp((s.y_mid() - py) / s.half(), -1.0f, 1.0f); }

std::vector<Pos2> bend_squares(const ShapePlot& s, std::span<const PathPoint> pts) {
    std::vector<Pos2> out;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // The last segment runs on to the first point one cycle later: from 0.8 to a first point
        // at 0 the middle is (0.8 + 1) / 2 = 0.9.
        const float next_x = i + 1 < pts.size() ? pts[i + 1].x : pts[0].x + 1.0f;
        float m = std::fmod((pts[i].x + next_x) / 2.0f, 1.0f);
        // Keeps the square inside the cycle when the middle lies just below 1.
        m = std::min(m, 0.9999f);
        const float v = pts.size() == 1 ? pts[0].y : sound::path_value(pts, m);
        out.push_back(s.at(m, v));
    }
    return out;
}

std::optional<ShapeHit> hit_shape_point(const ShapePlot& s, std::span<const PathPoint> pts,
                                        std::span<const Pos2> squares, Pos2 p) {
    std::vector<Pos2> screen;
    // Points are converted to the screen first, so that the limits below are pixels and not path
    // units.
    for (const auto& pt : pts) screen.push_back(s.at(pt.x, pt.y));
    if (const auto i = nearest(screen, p, 10.0f)) return ShapeHit{false, *i};
    if (const auto i = nearest(squares, p, 9.0f)) return ShapeHit{true, *i};
    return std::nullopt;
}

PathPoint dragged_point(const ShapePlot& s, std::span<const PathPoint> pts, std::size_t i, Pos2 p) {
    PathPoint out = pts[i];
    out.y = std::clamp((s.y_mid() - p.y) / s.half(), -1.0f, 1.0f);
    if (i == 0) {
        out.x = 0.0f;
        return out;
    }
    const float lo = pts[i - 1].x + 0.005f;
    const float hi = i + 1 < pts.size() ? pts[i + 1].x - 0.005f : 0.999f;
    // Clamp needs its lower bound not above the upper one. Neighbours at 0.500 and 0.506 give
    // 0.505 and 0.501, so the point then sits at 0.505.
    out.x = std::clamp((p.x - s.plot.min.x) / s.plot.width(), lo, std::max(hi, lo));
    return out;
}

float dragged_bend(std::span<const PathPoint> pts, std::size_t i, float dy) {
    const float next_y = i + 1 < pts.size() ? pts[i + 1].y : pts[0].y;
    // A level segment counts as rising, so an upward drag raises its bend.
    const float d = pts[i].y <= next_y ? -dy : dy;
    return std::clamp(pts[i].bend + d / 60.0f, -1.0f, 1.0f);
}

bool double_click_path(const ShapePlot& s, std::vector<PathPoint>& pts, std::optional<ShapeHit> hit, Pos2 p) {
    if (hit) {
        // Removal stops at two points, and the index is checked because the path may have become
        // shorter than when the hit was found.
        if (hit->bend || pts.size() < 3 || hit->index >= pts.size()) return false;
        pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(hit->index));
    } else {
        // Adding stops at 16 points.
        if (pts.size() > 15) return false;
        pts.push_back({std::clamp((p.x - s.plot.min.x) / s.plot.width(), 0.0f, 0.999f),
                       std::clamp((s.y_mid() - p.y) / s.half(), -1.0f, 1.0f), 0.0f});
    }
    // The new point was appended at the end, while dragged_point and bend_squares take neighbours
    // by index and need them in x order. Indices held from before the call may now mean other
    // points.
    std::stable_sort(pts.begin(), pts.end(), [](const PathPoint& a, const PathPoint& b) { return a.x < b.x; });
    return true;
}

// --- headers --------------------------------------------------------------------

HeaderStrip header_strip(float left, float right, float title_width, float widest) {
    const float free = (right - 8.0f) - (left + 10.0f + title_width + 8.0f);
    // With left 0, right 300 and a title of 80, free is 194: LOAD fits and the strip gets up to
    // 152. With right 180, free is 74, which leaves 32 beside LOAD, so the strip takes the 74
    // alone.
    if (free - 42.0f >= 56.0f) return {true, std::min(free - 42.0f, widest)};
    return {false, std::min(std::max(free, 0.0f), widest)};
}

// The remainder of a negative number is negative in C++, hence the added 10: table 0 stepped by -1
// gives -1, then 9.
int stepped_table(int table, int step) { return ((table + step) % 10 + 10) % 10; }

}  // namespace kestruneplayer::sounds
