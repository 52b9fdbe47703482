#pragma once
// Where the sound editor's pictures put things and what a pointer over
// them means: the matrix page's rows, pages and drags; the keyboard's keys
// and velocities; the envelope's points and curve squares; the LFO path's
// points and bends; the oscillator header's strip. Pure functions, so that
// the drawing code only paints what they give.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/machines/sound/modulation.hpp"
#include "platform/gui/geometry.hpp"

namespace kestruneplayer::sounds {

using ks_platform::gui::Pos2;
using ks_platform::gui::Rect;

// --- modulation matrix ------------------------------------------------------

struct MatrixPages {
    std::size_t rows = 1;   // rows a page
    std::size_t pages = 0;  // 0 without routings
    std::size_t shown = 0;  // the page drawn: the stored one, at most the last
};
// The list runs from `list_top` to `bottom` less 22 for the page buttons,
// 22 a row.
MatrixPages matrix_pages(float list_top, float bottom, std::size_t routings, std::size_t stored_page);
// 40 px move the amount by 1, by 0.2 with Shift; clamped to -1..1.
float dragged_amount(float amount, float dx, bool shift);
// 60 px upward raise the curve by 1; clamped to -1..1.
float dragged_curve(float curve, float dy);
// Where the amount bar ends: the well's centre plus 40 px an amount (not
// clamped, so a stored 1.7 shows past the well).
float amount_bar_end(float centre_x, float amount);

// --- keyboard ---------------------------------------------------------------

inline constexpr int OCTAVE_LOW = -1;
inline constexpr int OCTAVE_HIGH = 4;
// clamp(36 + 12 × octave, 0, 108).
int base_note(int octave);
// "C2" for shift 0.
std::string base_note_name(int octave);

struct KeyboardLayout {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
    std::size_t whites = 7;  // 7 to 52
    float key_width = 0.0f;
    int base = 36;
};
KeyboardLayout keyboard_layout(float x0, float x1, float top, float bottom, int octave);
// White key j's note (at most 127).
int white_note(const KeyboardLayout& k, std::size_t j);
// The black keys: after white keys of degree C, D, F, G and A with a white
// key to their right; each with its rectangle and note.
struct BlackKey {
    Rect rect;
    int note = 0;
};
std::vector<BlackKey> black_keys(const KeyboardLayout& k);
Rect white_rect(const KeyboardLayout& k, std::size_t j);
// The note under the pointer (black keys first); none outside the keys.
std::optional<int> key_at(const KeyboardLayout& k, Pos2 p);
// 40 at the top edge, 127 at the bottom.
std::uint8_t key_velocity(const KeyboardLayout& k, float y);

// --- envelope editor ----------------------------------------------------------

struct EnvGeometry {
    Rect plot;
    float u = 0.0f;  // width / 5.4
    float x0 = 0.0f, xd = 0.0f, xa = 0.0f, xh = 0.0f, xde = 0.0f, xs = 0.0f, xr = 0.0f;
    std::array<Pos2, 5> points{};
    std::array<Pos2, 3> squares{};  // attack, decay, release curves at t = 0.5
    float level_y(float level) const { return plot.max.y - level * plot.height(); }
};
// knobs: DELAY, ATTACK, HOLD, DECAY, SUSTAIN, RELEASE; curves: attack,
// decay, release.
EnvGeometry env_geometry(Rect plot, std::array<float, 6> knobs, std::array<float, 3> curves);
// The level of the attack, decay and release curves at t.
float attack_level(float t, float curve);
float decay_level(float t, float sustain, float curve);
float release_level(float t, float sustain, float curve);
// A drag's target: a curve square within 14 px (10, 11, 12) before a point
// within 18 px (0 to 4); the nearest, a later one only when strictly nearer.
std::optional<int> env_target(const EnvGeometry& g, Pos2 p);
// The knob a point drag writes (index 0-5 into the envelope's knobs) and
// its new value; target 3 also gives SUSTAIN.
struct EnvWrite {
    std::size_t knob = 0;
    float value = 0.0f;
};
std::vector<EnvWrite> env_point_drag(const EnvGeometry& g, int target, Pos2 p);
// A curve square moved by dy (down positive): the attack's the other way.
float env_curve_drag(int target, float curve, float dy);

// --- LFO editor ---------------------------------------------------------------

struct ShapePlot {
    Rect plot;
    float y_mid() const { return (plot.min.y + plot.max.y) / 2.0f; }
    float half() const { return plot.height() / 2.0f; }
    Pos2 at(float x, float v) const { return {plot.min.x + x * plot.width(), y_mid() - v * half()}; }
};
// The step a pointer paints and its value.
std::size_t step_at(const ShapePlot& s, std::size_t steps, float px);
float step_value_at(const ShapePlot& s, float py);
// The bend squares of a path: mid-segment, at the path's height there.
std::vector<Pos2> bend_squares(const ShapePlot& s,
                               std::span<const ks_engine::machines::sound::PathPoint> points);
struct ShapeHit {
    bool bend = false;  // a bend square, else a point
    std::size_t index = 0;
    bool operator==(const ShapeHit&) const = default;
};
// The nearest point within 10 px, else the nearest square within 9 px.
std::optional<ShapeHit> hit_shape_point(const ShapePlot& s,
                                        std::span<const ks_engine::machines::sound::PathPoint> points,
                                        std::span<const Pos2> squares, Pos2 p);
// Point i dragged to p: point 0 stays at x 0; the others stop 0.005 short
// of their neighbours (the last at 0.999); y clamped to -1..1.
ks_engine::machines::sound::PathPoint dragged_point(
    const ShapePlot& s, std::span<const ks_engine::machines::sound::PathPoint> points, std::size_t i,
    Pos2 p);
// Bend i moved by dy (down positive): the square follows the pointer, 60 px
// a unit, the sign by whether the segment rises.
float dragged_bend(std::span<const ks_engine::machines::sound::PathPoint> points, std::size_t i, float dy);
// A double click: removes point `hit` (3 or more points), adds one at p
// when nothing was hit (15 or fewer), else nothing. True when changed; the
// points stay sorted by x.
bool double_click_path(const ShapePlot& s, std::vector<ks_engine::machines::sound::PathPoint>& points,
                       std::optional<ShapeHit> hit, Pos2 p);

// --- oscillator and OSC C headers ---------------------------------------------

struct HeaderStrip {
    bool load = false;       // room for the LOAD pill
    float strip_width = 0.0f;
};
// free = (right − 8) − (left + 10 + title + 8); LOAD when free − 42 ≥ 56,
// then a strip of min(free − 42, widest), else min(max(free, 0), widest).
HeaderStrip header_strip(float left, float right, float title_width, float widest);
// The wavetable after "<" (−1) or ">" (+1), wrapping 0-9.
int stepped_table(int table, int step);

}  // namespace kestruneplayer::sounds
