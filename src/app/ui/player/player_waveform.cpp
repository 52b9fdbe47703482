// The player's scrolling waveform: the track moves under a fixed centre
// playhead at the zoom the wheel chose, with its beat grid (or a time
// ruler), the running loop and its length, the loop-in mark and the
// scratch label; a click seeks, a drag scratches, the loop's edges drag.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "app/app/midi_ports.hpp"
#include "app/app/player_ports.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/app/app.hpp"
#include "app/ui/views.hpp"
#include "app/player/loops.hpp"
#include "app/radio/radio_side.hpp"
#include "app/ui/player/pictures.hpp"
#include "app/ui/player/player_view.hpp"
#include "app/ui/player/text_painters.hpp"
#include "app/ui/player/view_layout.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/wave_column.hpp"
#include "app/ui/player/wave_strip.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
namespace layout = player_layout;
using ks_core::text::translate;
using ks_engine::engine::EngineCommand;

namespace {

// Turns the player's state into the moving strip and pointer gestures on it into engine commands.
// show_player_waveform settles the zoom, registers paint_player_waveform as a live area and then
// passes the pointer to interact. Painting and interaction build the same Axis from rectangle,
// zoom and shown position, so a click lands on the time drawn under it. The wave and its marks are
// kept as two pictures of a longer stretch, which slide while the track plays and are repainted
// when they stop fitting. Zoom, drag target and pictures live in PlayerViewState, and the last
// computed marks in a thread-local cache.
constexpr float EDGE_GRAB = 6.0f;
constexpr float STRIP_ROUNDING = 4.0f;

// The strip's rounded background, on the player's panel: filled under the
// strip, and its corners drawn again over the strip's pictures.
RoundedBackground strip_background(gui::Rect rect) {
    const theme::Palette pal = theme::active_palette();
    return {rect, STRIP_ROUNDING, pal.bg, pal.panel};
}

// This frame's wheel in points, positive for scrolling up: a line is 40
// points, a page 400.
float wheel_points(const gui::Context& ctx) {
    // Events of one frame can mix units, so they are converted before summing: two lines up and 15
    // points up give 2 * 40 + 15 = 95.
    float sum = 0.0f;
    for (const gui::WheelEvent& e : ctx.wheel_events()) {
        switch (e.unit) {
            case gui::WheelUnit::Point: sum += e.delta.y; break;
            case gui::WheelUnit::Line: sum += 40.0f * e.delta.y; break;
            case gui::WheelUnit::Page: sum += 400.0f * e.delta.y; break;
        }
    }
    return sum;
}

// The strip's time axis for this frame.
struct Axis {
    float centre = 0.0f;
    double pps = 1.0;  // points per second
    double position = 0.0;
    // The inverse of x(). With centre 400, pps 100 and position 30, the point 650 is 30 + 250 /
    // 100 = 32.5 s, and x(32.5) gives 650 again.
    double t(float x) const { return position + (x - centre) / pps; }
    // The difference is taken in double and narrowed afterwards, so a late position in a long
    // track does not cost precision on screen.
    float x(double time) const { return centre + static_cast<float>((time - position) * pps); }
};

// Shown when there is no current track or no zoom yet: the logo with the hint below it, or the
// hint alone when the logo is missing or does not fit.
void empty_state(App& app, const gui::Painter& p, gui::Rect rect) {
    const theme::Palette pal = theme::active_palette();
    const std::string text(translate("Drop a track here to play it"));
    const gui::FontId font{gui::PROPORTIONAL, 15.0f};
    const std::optional<PictureTexture> logo =
        embedded_picture_texture(views(app).player_view.pictures, 1);
    // A zero width would divide by zero in the height below.
    if (logo && logo->width > 0) {
        const float w = std::min(0.4f * rect.width(), 320.0f);
        const float h = w * static_cast<float>(logo->height) / static_cast<float>(logo->width);
        // The logo needs its height plus 24 points for the hint and 16 to spare. A strip 600
        // points wide gives a logo 240 wide; at a 2:1 shape it is 120 high, so the strip must be
        // at least 160 high.
        if (rect.height() >= 24.0f + h + 16.0f) {
            const float top = rect.center().y - (h + 24.0f) / 2.0f;
            const gui::Rect at{{rect.center().x - w / 2.0f, top}, {rect.center().x + w / 2.0f, top + h}};
            p.image(logo->texture, at, {{0.0f, 0.0f}, {1.0f, 1.0f}}, gui::Colour::white());
            p.text({rect.center().x, at.max.y + 24.0f}, gui::Align2::center_bottom(), text, font,
                   pal.text_dim);
            return;
        }
    }
    p.text(rect.center(), gui::Align2::center_center(), text, font, pal.text_dim);
}

// The mouse scratch of the player's platter: a touch at the press, the
// drag's movement as audio time, the release when let go.
void drag_platter(App& app, const gui::Response& r, double seconds_per_point) {
    // Without an engine there is no jog queue to push to.
    if (!app.engine) return;
    auto& jog = app.engine->shared()->jog;
    if (r.drag_started) {
        jog.push_touch(true);
        // Remembers that a touch was sent, so the end of the drag knows a release is owed.
        app.waveform_scratch = app::ScratchTarget::Player;
    }
    // The sign is turned because the track follows the hand: dragging left brings later audio to
    // the playhead. At 100 points per second, a move of -5 points becomes +0.05 s.
    if (r.dragged && r.drag_delta.x != 0.0f)
        jog.push_move(-static_cast<double>(r.drag_delta.x) * seconds_per_point);
    // The release pairs with a touch noted at the start; a drag that ends without one sends
    // nothing.
    if (r.drag_stopped && app.waveform_scratch) {
        jog.push_touch(false);
        app.waveform_scratch.reset();
    }
}

// All that the strip's lines from `from` to `to` seconds depend on: the
// track's grid and beats a bar (or, without a grid, the ruler's step), the
// rows they run through and the colours.
struct MarkInputs {
    std::optional<TrackGrid> grid;
    // Beats in a bar; 1 when the time signature has fewer than two.
    int bar = 1;
    int step = 1;
    // Rows are counted from the pictures' first row, not from the window's top, so moving the
    // strip by whole points leaves the marks equal.
    float y0 = 0.0f;
    float y1 = 0.0f;
    double from = 0.0;
    double to = 0.0;
    std::optional<double> length;
    gui::Colour faint;
    gui::Colour ghost;
    gui::Colour dim;

    // Compares the inputs rather than the finished marks, which lets kept_strip_marks skip
    // building them. A field added to this struct must be compared here too, or a change in it
    // would leave old marks on screen.
    bool operator==(const MarkInputs& o) const {
        const auto same_grid = [](const std::optional<TrackGrid>& a, const std::optional<TrackGrid>& b) {
            if (!a || !b) return !a && !b;
            // Fixed grids are compared by value, so two separate grids with the same anchor and
            // period count as the same. If the other side is not fixed, its pointer is null and
            // the grids differ.
            if (const BeatGrid* f = a->fixed_grid()) {
                const BeatGrid* g = b->fixed_grid();
                return g != nullptr && f->anchor == g->anchor && f->period == g->period;
            }
            // A tempo map is never changed once made: the same one is the same grid.
            return !b->is_fixed() && a->tempo_map() == b->tempo_map();
        };
        return same_grid(grid, o.grid) && bar == o.bar && step == o.step && y0 == o.y0 && y1 == o.y1 &&
               from == o.from && to == o.to && length == o.length && faint == o.faint &&
               ghost == o.ghost && dim == o.dim;
    }
};

// Collects what strip_marks reads, so the marks depend on this struct alone. Either bar or step is
// filled in, depending on whether there is a grid; the other keeps its default of 1.
MarkInputs mark_inputs(App& app, const playback::PlayerContext& player, gui::Rect rect, float top,
                       double from, double to, std::optional<double> length) {
    const theme::Palette pal = theme::active_palette();
    MarkInputs in;
    in.grid = player.grid();
    if (in.grid) {
        const ks_library::Track* track = player.current();
        // The track's own time signature goes before the one in the settings.
        in.bar = track && track->time_sig ? track->time_sig->beats : app.settings.playback.time_sig.beats;
        if (in.bar < 2) in.bar = 1;
    } else {
        in.step = layout::ruler_step(views(app).player_view.zoom.value_or(12.0));
    }
    // Since top is the strip's upper edge rounded up, this is zero or a fraction below it: an edge
    // at 10.4 with top 11 gives -0.6.
    in.y0 = rect.min.y - top;
    in.y1 = rect.max.y - top;
    in.from = from;
    in.to = to;
    in.length = length;
    in.faint = theme::text_faint(pal);
    in.ghost = theme::text_ghost(pal);
    in.dim = pal.text_dim;
    return in;
}

// The strip's lines from `from` to `to` seconds: a beat grid's (a line
// through the strip and ticks at both edges, the downbeats numbered) or,
// without one, a time ruler's ticks at the bottom, every `step` s labelled.
std::vector<StripMark> strip_marks(const MarkInputs& in) {
    const float y0 = in.y0;
    const float y1 = in.y1;
    std::vector<StripMark> marks;
    if (in.grid) {
        const int bar = in.bar;
        // With an unknown length the limit is put one second past the stretch, so it cuts off no
        // line inside it.
        const double end = in.length ? *in.length : in.to + 1.0;
        // The bar is capped at 255 before the cast because a larger number would wrap in eight
        // bits; 256 would become 0.
        for (const BeatLine& beat : beat_lines_between(*in.grid, in.from, in.to, end,
                                                       static_cast<std::uint8_t>(std::min(bar, 255)))) {
            std::string label;
            if (beat.downbeat)
                label = std::to_string(
                    static_cast<std::int64_t>(std::floor(static_cast<double>(beat.beat) / bar)) + 1);
            const float tick = beat.downbeat ? 9.0f : 5.0f;
            // The full-height line alone carries the label. Labels are drawn once for each
            // labelled mark, so repeating it on the ticks would print the number three times.
            marks.push_back({beat.time, y0, y1, beat.downbeat ? in.faint : in.ghost, std::move(label)});
            marks.push_back({beat.time, y0, y0 + tick, in.dim, {}});
            marks.push_back({beat.time, y1 - tick, y1, in.dim, {}});
        }
        return marks;
    }
    const int step = in.step;
    // The ruler does not go below zero, even when the stretch begins before the track: from -3.2
    // starts at 0, from 7.4 at 7.
    const auto first = static_cast<std::int64_t>(std::max(std::floor(in.from), 0.0));
    const auto last = static_cast<std::int64_t>(std::ceil(in.to));
    for (std::int64_t s = first; s <= last; ++s) {
        if (in.length && static_cast<double>(s) > *in.length) break;
        // step must not be 0 here. With a step of 5, the seconds 0, 5 and 10 get a 9 point tick
        // and a label, those between a 4 point tick.
        const bool major = s % step == 0;
        marks.push_back({static_cast<double>(s), y1 - (major ? 9.0f : 4.0f), y1, in.dim,
                         major ? layout::ruler_label(s) : std::string()});
    }
    return marks;
}

// Builds the marks without touching the cache, for the strip drawn without pictures.
std::vector<StripMark> strip_marks(App& app, const playback::PlayerContext& player, gui::Rect rect,
                                   float top, double from, double to, std::optional<double> length) {
    return strip_marks(mark_inputs(app, player, rect, top, from, to, length));
}

// The strip's lines as strip_marks makes them, made again only when what
// they depend on changed: a playing strip asks for the same lines (those
// of its pictures' stretch) frame after frame.
const std::vector<StripMark>& kept_strip_marks(App& app, const playback::PlayerContext& player,
                                               gui::Rect rect, float top, double from, double to,
                                               std::optional<double> length) {
    // One set of marks is kept for each thread. The returned reference points into it, and the
    // next call with other inputs overwrites what it refers to, so a caller that needs the marks
    // longer must copy them.
    struct Kept {
        std::optional<MarkInputs> inputs;
        std::vector<StripMark> marks;
    };
    thread_local Kept kept;
    MarkInputs in = mark_inputs(app, player, rect, top, from, to, length);
    if (!kept.inputs || !(*kept.inputs == in)) {
        // The marks are built before the inputs are moved away, since strip_marks still reads
        // them.
        kept.marks = strip_marks(in);
        kept.inputs = std::move(in);
    }
    return kept.marks;
}

// What the strip shows under the wave and the wave itself: the stretch, its
// marks and the look they were painted for.
struct StripPicture {
    WaveStretchLook look;
    std::array<gui::Colour, 3> played{};
    // A view into the waveform's own columns, empty when there is none; the waveform must outlive
    // this struct.
    std::span<const WaveLevels> columns;
    float top = 0.0f;     // the pictures' first row, the first whole one inside the strip
    float bottom = 0.0f;  // below their last
    float left = 0.0f;    // the strip's first and
    float right = 0.0f;   // past its last whole pixel column
};

// Gathers the geometry and colours that decide how the wave is painted. The look is stored with
// the finished pictures, so a later frame can tell whether they still fit.
StripPicture strip_picture(gui::Rect rect, const Axis& axis, std::optional<double> length,
                           const ks_library::Waveform* wave) {
    const theme::Palette pal = theme::active_palette();
    StripPicture s;
    // The edges are rounded inwards to whole pixels: a strip from 10.4 to 110.7 gets pictures from
    // row 11 to row 110, which is 99 rows.
    s.top = std::ceil(rect.min.y);
    s.bottom = std::floor(rect.max.y);
    s.left = std::ceil(rect.min.x);
    s.right = std::floor(rect.max.x);
    if (wave) {
        s.columns = wave->columns;
        s.look.waveform = wave->columns.data();
        s.look.columns = wave->columns.size();
        s.look.resolution = wave->resolution;
    }
    s.look.pps = axis.pps;
    s.look.length = length;
    s.look.height = static_cast<int>(s.bottom - s.top);
    // The middle is taken from the unrounded strip and then counted from the pictures' first row;
    // for 10.4 to 110.7 that is 60.55 - 11 = 49.55.
    s.look.centre_y = (rect.min.y + rect.max.y) / 2.0f - s.top;
    // Half the strip's height, less 3 points of margin above and below the loudest wave.
    s.look.scale = rect.height() / 2.0f - 3.0f;
    s.look.style = pal.wave_style;
    s.look.colours = {pal.wave_low, pal.wave_mid, pal.wave_high};
    s.look.background = pal.bg;
    s.look.centre_line = pal.line;
    s.played = theme::played_wave_colours(pal);
    return s;
}

// The strip from its two pictures (painted again when they no longer fit
// the strip or its marks moved); false when no textures can be made (no
// window). The stretch shown is in `stretch`.
bool show_strip_pictures(App& app, const playback::PlayerContext& player, const gui::Painter& p,
                         gui::Rect rect, const Axis& axis, const StripPicture& s,
                         std::shared_ptr<const void> source) {
    PlayerViewState& view = views(app).player_view;
    const TextureMaker& textures = view.pictures.textures;
    // Both functions are needed, as replacing a picture means making a new one and freeing the
    // old.
    if (!textures.make || !textures.free) return false;
    if (!view.wave_stretch) view.wave_stretch = std::make_shared<WaveStretch>();
    WaveStretch& stretch = *view.wave_stretch;
    // The marks for a stretch of `width` pixel columns beginning at `origin` seconds; 1200 columns
    // at 100 points per second cover 12 s.
    const auto marks_over = [&](double origin, int width) -> const std::vector<StripMark>& {
        return kept_strip_marks(app, player, rect, s.top, origin, origin + width / axis.pps, s.look.length);
    };
    // The marks are compared over the stretch already painted, not the one that would be painted
    // now. That keeps the comparison steady during play, while a changed grid, time signature or
    // track length still forces a repaint.
    if (!stretch_fits(stretch, s.look, s.played, axis.position, axis.centre, rect.min.x, rect.max.x) ||
        marks_over(stretch.origin, stretch.width) != stretch.marks) {
        const auto [origin, width] =
            stretch_span(axis.position, axis.centre, rect.min.x, rect.max.x, axis.pps);
        std::vector<StripMark> marks = marks_over(origin, width);  // a copy, kept with the pictures
        // Painted into the same memory each time: the pictures are handed
        // to the window (which copies them) and then only read for their
        // bands.
        thread_local RgbaImage ahead;
        thread_local RgbaImage past;
        paint_wave_stretches(s.columns, s.look, s.played, marks, origin, width, ahead, past);
        // The record below is updated after both pictures are replaced, so it never describes
        // pictures that could not be made. On failure the caller draws the strip as quads for this
        // frame.
        if (!replace_pictures(textures, past, ahead, stretch.played, stretch.ahead)) return false;
        stretch.look = s.look;
        // Holds a share of the waveform. The look identifies it by the address of its columns, and
        // while it is kept alive another waveform cannot take that address and pass for it.
        stretch.source = std::move(source);
        stretch.played_colours = s.played;
        stretch.marks = std::move(marks);
        stretch.bands = strip_bands(past, ahead);
        stretch.origin = origin;
        stretch.width = width;
    }
    // Played left of the playhead, the rest from it on.
    const float x0 = stretch_left(stretch.origin, axis.position, axis.centre, axis.pps);
    const float w = static_cast<float>(stretch.width);
    show_pictures_rounded(p, stretch.played, stretch.ahead, x0, w, s.top, s.bottom,
                          std::max(s.left, x0), axis.centre, std::min(s.right, x0 + w),
                          strip_background(rect), stretch.bands);
    return true;
}

// Draws the wave, its marks and their labels, or a message in place of a wave. The current track
// must be set, as its id is read without a check; paint_player_waveform returns earlier when there
// is none.
void paint_strip(App& app, const playback::PlayerContext& player, const gui::Painter& p,
                 gui::Rect rect, const Axis& axis, std::optional<double> length, float limit) {
    const theme::Palette pal = theme::active_palette();
    const auto& pw = app.analysis.waves.player_waveform;
    // The waveform at hand may still belong to the previous track, so its id must match before it
    // is shown.
    const bool analysed = pw && pw->track_id == *app.player.current_track && pw->waveform;
    const ks_library::Waveform* wave = analysed ? pw->waveform.get() : nullptr;
    const StripPicture s = strip_picture(rect, axis, length, wave);
    WaveStretch drawn;  // without pictures: the stretch drawn as quads
    const WaveStretch* stretch = &drawn;
    if (show_strip_pictures(app, player, p, rect, axis, s,
                            analysed ? std::shared_ptr<const void>(pw->waveform) : nullptr)) {
        stretch = views(app).player_view.wave_stretch.get();
    } else {
        // The fallback works out the same stretch as the pictures would cover and fills `drawn`,
        // so the labels below can be placed the same way in both cases.
        std::tie(drawn.origin, drawn.width) =
            stretch_span(axis.position, axis.centre, rect.min.x, rect.max.x, axis.pps);
        drawn.marks = strip_marks(app, player, rect, s.top, drawn.origin,
                                  drawn.origin + drawn.width / axis.pps, length);
        const float x0 = stretch_left(drawn.origin, axis.position, axis.centre, axis.pps);
        // Columns are counted from the stretch's left edge. With x0 at -200, the strip from 0 to
        // 800 and the centre at 400, first is 200, split 600 and end 1000: columns 200 to 600 are
        // drawn as played, 600 to 1000 as still to come.
        const int first = static_cast<int>(std::max(s.left, x0) - x0);
        const int split = static_cast<int>(axis.centre - x0);
        const int end = static_cast<int>(std::min(s.right, x0 + static_cast<float>(drawn.width)) - x0);
        WaveStretchLook played_look = s.look;
        played_look.colours = s.played;
        thread_local gui::Mesh mesh;
        mesh.clear();
        // The min here and the max in the next call keep the two halves from overlapping or
        // leaving the visible range when the playhead falls outside the stretch.
        strip_quads(mesh, s.columns, played_look, drawn.marks, drawn.origin, first, std::min(split, end),
                    {x0, s.top});
        strip_quads(mesh, s.columns, s.look, drawn.marks, drawn.origin, std::max(first, split), end,
                    {x0, s.top});
        p.mesh(mesh);
    }
    // The marks' labels beside their lines, over the wave.
    const LabelIfFits label = label_if_fits(p, limit, rect);
    const float x0 = stretch_left(stretch->origin, axis.position, axis.centre, axis.pps);
    for (const StripMark& mark : stretch->marks) {
        if (mark.label.empty()) continue;
        // Half a point puts the label's reference in the middle of the mark's pixel column.
        const float x =
            x0 + static_cast<float>(mark_column(mark.time, stretch->origin, axis.pps)) + 0.5f;
        if (x >= rect.min.x && x <= rect.max.x) label(x, mark.label);
    }
    const float mid = (rect.min.y + rect.max.y) / 2.0f;
    if (!analysed)
        p.text({axis.centre, mid - 14.0f}, gui::Align2::center_center(), translate("Analyzing…"),
               {gui::PROPORTIONAL, 13.0f}, pal.text_dim);
    else if (wave->columns.empty())
        p.text({axis.centre, mid - 14.0f}, gui::Align2::center_center(),
               translate("No waveform for this file"), {gui::PROPORTIONAL, 13.0f}, pal.text_dim);
}

void paint_loop(App& app, const playback::PlayerContext& player, const gui::Painter& p,
                gui::Rect rect, const Axis& axis) {
    const PlayerState& s = app.player;
    if (!s.running_loop) return;
    const theme::Palette pal = theme::active_palette();
    // The true edges are kept apart from the visible ones below: the tint and the label use the
    // clipped span, the edge lines the true places.
    const float xa = axis.x(s.running_loop->start);
    const float xb = axis.x(s.running_loop->end);
    const float va = std::max(xa, rect.min.x);
    const float vb = std::min(xb, rect.max.x);
    // The loop lies wholly outside the strip.
    if (vb <= va) return;
    p.rect_filled({{va, rect.min.y}, {vb, rect.max.y}}, 0.0f, theme::dim_accent(pal));
    for (float x : {xa, xb}) {
        // An edge outside the strip is skipped, not moved to the border, where it would look like
        // a place to grab.
        if (x < rect.min.x || x > rect.max.x) continue;
        p.line_segment({x, rect.min.y}, {x, rect.max.y}, {2.0f, pal.accent});
        const std::array<gui::Pos2, 3> tri{
            gui::Pos2{x - 5.0f, rect.min.y}, gui::Pos2{x + 5.0f, rect.min.y}, gui::Pos2{x, rect.min.y + 6.0f}};
        p.convex_polygon(tri, pal.accent);
    }
    layout::LoopLabelInput in{s.running_loop->start, s.running_loop->end,
                              s.loop_kind == LoopKind::Millis, s.loop_size, std::nullopt, 0.0};
    if (const std::optional<TrackGrid> grid = player.grid()) {
        // Beats are counted as a difference of grid positions, which also holds across tempo
        // changes. With a steady beat of 0.5 s, a loop from 10 to 12 s has 4 beats. Without a grid
        // the label has to do with the times and the loop's kind.
        in.beats = grid->beat_at(s.running_loop->end) - grid->beat_at(s.running_loop->start);
        in.beat_length = grid->beat_length_at(s.running_loop->start);
    }
    const std::string text = layout::loop_label(in);
    const gui::FontId font{gui::SEMIBOLD, 11.0f};
    const gui::Vec2 size = gui::Painter::text_size(font, text);
    // The label hangs from the visible left end, so it stays in sight when the loop's start has
    // scrolled off. A text of 40 by 13 gives a pill of 50 by 17.
    const gui::Rect pill{{va + 6.0f, rect.max.y - 20.0f},
                         {va + 6.0f + size.x + 10.0f, rect.max.y - 20.0f + size.y + 4.0f}};
    p.rect_filled(pill, 3.0f, pal.accent);
    p.text({pill.min.x + 5.0f, pill.min.y + 2.0f}, gui::Align2::left_top(), text, font, pal.bg);
}

// Handles a click, a drag and the menu. A drag belongs to the track or to one loop edge; this is
// chosen at its start and kept until it ends, wherever the pointer goes.
void interact(App& app, playback::PlayerContext& player, gui::Ui& ui, gui::Rect rect,
              const Axis& axis) {
    PlayerViewState& view = views(app).player_view;
    const PlayerState& s = app.player;
    const gui::Response r = ui.interact(rect, ui.make_id("player-waveform"), gui::Sense::click_and_drag());
    const auto near_edge = [&](float px) -> std::optional<WaveDragTarget> {
        if (!s.running_loop) return std::nullopt;
        // The start is tested first, so it wins when both edges are within reach: with edges at
        // 300 and 305, a press at 304 takes the start.
        if (std::abs(px - axis.x(s.running_loop->start)) <= EDGE_GRAB) return WaveDragTarget::LoopStart;
        if (std::abs(px - axis.x(s.running_loop->end)) <= EDGE_GRAB) return WaveDragTarget::LoopEnd;
        return std::nullopt;
    };
    // During an edge drag the resize cursor stays, even when snapping leaves the edge away from
    // the pointer.
    const bool edge_drag = view.wave_drag_target != WaveDragTarget::Track;
    if ((r.hovered && r.interact_pointer_pos && near_edge(r.interact_pointer_pos->x)) || edge_drag)
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);

    // The target is chosen before the branch below, so a press on a loop edge never sends the
    // platter a touch.
    if (r.drag_started && r.interact_pointer_pos)
        view.wave_drag_target = near_edge(r.interact_pointer_pos->x).value_or(WaveDragTarget::Track);

    if (view.wave_drag_target == WaveDragTarget::Track) {
        // The player's surface is the entry with owner 0. It is updated in place, so repeated
        // frames do not add duplicates.
        auto& surfaces = view.scratch_surfaces;
        const auto mine = std::ranges::find(surfaces, 0u, &ScratchSurface::owner);
        if (mine != surfaces.end())
            mine->rect = rect;
        else
            surfaces.push_back({0, rect});
        drag_platter(app, r, 1.0 / axis.pps);
        // A click left of the track's beginning seeks to 0: at position 2 with 100 points per
        // second, a click 300 points left of the centre would mean -1 s.
        if (r.clicked && r.interact_pointer_pos)
            player.send(EngineCommand::Seek{std::max(axis.t(r.interact_pointer_pos->x), 0.0)});
    } else if (r.dragged && r.interact_pointer_pos) {
        // An edge can be grabbed while a loop runs; if the engine stops reporting it during the
        // drag, the remembered loop takes over.
        const std::optional<LoopSpan> edges = s.running_loop ? s.running_loop : s.remembered_loop;
        if (edges) {
            const double moved = playback::snap_to_beat(player, axis.t(r.interact_pointer_pos->x));
            LoopSpan loop = *edges;
            // The dragged edge stops MIN_LOOP short of the other one, so the edges cannot cross.
            if (view.wave_drag_target == WaveDragTarget::LoopEnd)
                loop.end = std::max(moved, loop.start + playback::MIN_LOOP);
            else
                loop.start = std::min(moved, loop.end - playback::MIN_LOOP);
            loop.start = std::max(loop.start, 0.0);
            // The length is tested again because lifting a negative start to 0 can shorten the
            // loop below the minimum. An unchanged loop is not sent, so holding the pointer still
            // does not repeat the command.
            if (loop.end - loop.start >= playback::MIN_LOOP && s.current_track && loop != *edges) {
                player.send(EngineCommand::SetLoop{loop.start, loop.end});
                // A loop shaped by hand no longer has the size it was made with, so its kind
                // changes too.
                player.state.loop_kind = LoopKind::Free;
                player.state.remembered_loop = loop;
            }
        }
    }
    // Reset last, so the frame that ends an edge drag is not handled as a platter drag.
    if (r.drag_stopped) view.wave_drag_target = WaveDragTarget::Track;
    // The player's jog wheel is learned from its waveform's menu.
    if (auto target = learn::jog_learn_menu(ui, r, std::nullopt)) app::start_learn(app, *target);
}

}  // namespace

// The strip as the player's state shows it now: painted again, alone, by
// the frames that only its movement brings.
void paint_player_waveform(App& app, const gui::Painter& p, gui::Rect rect) {
    // Works from the app's state alone, since it also runs in frames where show_player_waveform
    // does not.
    PlayerViewState& view = views(app).player_view;
    const PlayerState& s = app.player;
    const theme::Palette pal = theme::active_palette();
    const RoundedBackground background = strip_background(rect);
    fill_rounded_background(p, background.rect, background.rounding, background.fill);
    // A station tuned in takes the strip's place: its line alone, in every
    // state the listener reports, and nothing of the track is handled.
    if (app.radio && app.radio->listener) {
        const std::string line = "\u25CF  " + ks_core::text::tr("Live from {code}", {{"code", app.radio->listening_to}});
        p.text(rect.center(), gui::Align2::center_center(), line, {gui::SEMIBOLD, 18.0f}, pal.accent);
        return;
    }
    if (!s.current_track || !view.zoom) {
        empty_state(app, p, rect);
        return;
    }
    bool rack_running = false;
    const playback::PlayerContext player = app::player_context(app, rack_running);

    // The centre is rounded so the playhead and the split between the two pictures fall on a whole
    // pixel. The zoom is the number of seconds across the strip: 1200 points at zoom 12 give 100
    // points per second.
    const Axis axis{std::round((rect.min.x + rect.max.x) / 2.0f),
                    static_cast<double>(rect.width()) / *view.zoom, shown_position(app)};
    const std::optional<double> length = track_length(app);

    const std::string zoom_label = layout::zoom_text(*view.zoom);
    const gui::FontId zoom_font{gui::MONOSPACE, 10.0f};
    const gui::FontId scratch_font{gui::SEMIBOLD, 10.0f};
    // Relaxed order is enough, as the flag only decides whether a label is drawn and no other data
    // is read on the strength of it.
    const bool scratching = app.engine && app.engine->shared()->scratching.load(std::memory_order_relaxed);
    const std::string scratch_label = scratching ? std::string(translate("SCRATCH")) : std::string();
    const float zoom_width = gui::Painter::text_size(zoom_font, zoom_label).x;
    const float scratch_width =
        scratching ? gui::Painter::text_size(scratch_font, scratch_label).x + 8.0f : 0.0f;
    // With the right edge at 800, a zoom label 30 wide and a scratch label of 50 + 8, the marks'
    // labels must end by 800 - 12 - 30 - 58 = 700.
    const float limit = rect.max.x - 12.0f - zoom_width - scratch_width;

    // Painted from back to front: the wave, the loop's tint over it, the loop-in mark, then the
    // playhead and the corner labels on top.
    paint_strip(app, player, p, rect, axis, length, limit);
    paint_loop(app, player, p, rect, axis);
    if (s.loop_in) {
        const float x = axis.x(*s.loop_in);
        if (x >= rect.min.x && x <= rect.max.x) {
            p.line_segment({x, rect.min.y}, {x, rect.max.y}, {1.5f, pal.accent});
            p.text({x + 4.0f, rect.max.y - 4.0f}, gui::Align2::left_bottom(), translate("IN"),
                   {gui::SEMIBOLD, 11.0f}, pal.accent);
        }
    }
    p.line_segment({axis.centre, rect.min.y}, {axis.centre, rect.max.y}, {2.0f, pal.playhead});
    const std::array<gui::Pos2, 3> head{gui::Pos2{axis.centre - 6.0f, rect.min.y},
                                        gui::Pos2{axis.centre + 6.0f, rect.min.y},
                                        gui::Pos2{axis.centre, rect.min.y + 7.0f}};
    p.convex_polygon(head, pal.playhead);
    p.text({rect.max.x - 6.0f, rect.min.y + 2.0f}, gui::Align2::right_top(), zoom_label, zoom_font,
           pal.text_dim);
    if (scratching)
        p.text({rect.max.x - 6.0f - zoom_width - 8.0f, rect.min.y + 2.0f}, gui::Align2::right_top(),
               scratch_label, scratch_font, pal.accent);
}

void show_player_waveform(App& app, playback::PlayerContext& player, gui::Ui& ui, gui::Rect rect) {
    PlayerViewState& view = views(app).player_view;
    const PlayerState& s = app.player;
    const bool station = app.radio && app.radio->listener;
    if (!station) {
        // Taken from the settings once and held between 2 and 64 seconds; afterwards the view's
        // own value leads and the wheel writes it back to the settings.
        if (!view.zoom) view.zoom = std::clamp(app.settings.ui.zoom_secs, 2.0, 64.0);
        if (ui.pointer_pos() && rect.contains(*ui.pointer_pos())) {
            ui.ctx().claim_wheel(rect);
            const float d = wheel_points(ui.ctx());
            if (d != 0.0f) {
                view.zoom = layout::zoom_after_wheel(*view.zoom, d);
                app.settings.ui.zoom_secs = *view.zoom;
                app.settings_changed = true;
            }
        }
    }
    const gui::Rect clip = rect.intersect(ui.painter().clip_rect());
    // The painter may run again after this call returns, so the rectangle is captured by value;
    // the app is captured by reference and must outlive the live area.
    ui.ctx().live_area(clip, [&app, rect](const gui::Painter& p) { paint_player_waveform(app, p, rect); });
    if (station || !s.current_track) return;
    // The zoom is set by now, because without a station the block above fills it in. This axis
    // must be computed like the one in paint_player_waveform, or clicks and loop edges would miss
    // what is drawn.
    const Axis axis{std::round((rect.min.x + rect.max.x) / 2.0f),
                    static_cast<double>(rect.width()) / *view.zoom, shown_position(app)};
    interact(app, player, ui, rect, axis);
}

}  // namespace kestruneplayer::ui
