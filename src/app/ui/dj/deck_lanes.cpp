/*
 * Draws a deck's two wave views: the main lane, which scrolls under a fixed playhead and acts as a
 * platter for the mouse, and the overview of the whole track, which seeks. Both first try pictures
 * kept from earlier frames and repaint them only when their inputs changed; when that returns
 * false they draw the wave column by column. The levels come from `span_levels` in the column
 * drawing and in the overview cache. Markers go on top of the wave, and pointer input is acted on
 * after the drawing.
 */
#include "app/ui/dj/deck_lanes.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "app/app/app.hpp"
#include "app/app/midi_ports.hpp"
#include "app/jog/jog_wheels.hpp"
#include "app/player/track_grid.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/player/view_state.hpp"
#include "app/ui/player/wave_strip.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "app/ui/wave_column.hpp"
#include "core/text.hpp"
#include "platform/gui/quad_writer.hpp"
#include "dj/dj_engine.hpp"

namespace kestruneplayer::ui::dj {

namespace gui = ks_platform::gui;
using ks_core::analysis::Waveform;

// The highest level of each of the three bands over the columns that touch the span from `t0` to
// `t1`. At 100 columns a second, 0.101 to 0.125 covers columns 10, 11 and 12. An empty waveform or
// a span past its end gives zeros.
std::array<std::uint8_t, 3> span_levels(const Waveform& wave, double t0, double t1) {
    std::array<std::uint8_t, 3> out{};
    const std::size_t n = wave.columns.size();
    // Written as a negation so that a NaN resolution is refused too.
    if (n == 0 || !(wave.resolution > 0.0)) return out;
    const double first_f = std::floor(std::max(t0, 0.0) * wave.resolution);
    // Checked while still a double: converting a NaN or a number too large for the integer type
    // would be undefined.
    if (!(first_f < static_cast<double>(n))) return out;
    const std::size_t first = static_cast<std::size_t>(first_f);
    const double end_f = std::ceil(t1 * wave.resolution);
    std::size_t end = end_f > static_cast<double>(n) ? n : end_f > 0.0 ? static_cast<std::size_t>(end_f) : 0;
    // A span narrower than a column, as when zoomed far in, still reads one column; `first` is
    // below `n` here, so this stays in range.
    end = std::max(end, first + 1);
    for (std::size_t i = first; i < end; ++i)
        for (std::size_t b = 0; b < 3; ++b) out[b] = std::max(out[b], wave.columns[i][b]);
    return out;
}

// Splits the track evenly over the strip: with 200 seconds on 400 columns, column 3 covers 1.5 to
// 2.0 seconds. A width of 0 leaves no columns and never reaches the division.
void fill_overview(OverviewCache& cache, const Waveform& wave, double length, std::uint32_t width) {
    // Tells the kept overview pictures that the columns are new; code that changes the columns
    // elsewhere has to raise it too.
    ++cache.serial;
    cache.width = width;
    cache.columns.resize(width);
    const double w = static_cast<double>(width);
    for (std::uint32_t j = 0; j < width; ++j)
        cache.columns[j] = span_levels(wave, j * length / w, (j + 1) * length / w);
}

// `window` is the seconds a lane shows. A turn of 100 points takes 8 seconds to 6.4, a nearer
// view; a turn above 500 makes the factor negative, and the clamp then gives 2.
double zoomed(double window, float dy) {
    return std::clamp((1.0 - 0.002 * static_cast<double>(dy)) * window, 2.0, 32.0);
}

namespace {

// The wheel's turn this frame in points (a line counts 40, a page 400).
float wheel_points(const gui::Context& ctx) {
    float dy = 0.0f;
    for (const gui::WheelEvent& e : ctx.wheel_events()) {
        switch (e.unit) {
            case gui::WheelUnit::Point: dy += e.delta.y; break;
            case gui::WheelUnit::Line: dy += 40.0f * e.delta.y; break;
            case gui::WheelUnit::Page: dy += 400.0f * e.delta.y; break;
        }
    }
    return dy;
}

// A steady grid from the analysis goes before the deck's tempo map, and one with a period of 0 or
// less is passed over. A track without an analysis has no grid, even when the deck holds a map.
std::optional<TrackGrid> grid_of(const ks_library::Track* track, const kestruneplayer::dj::DeckState& deck) {
    if (!track || !track->analysis) return std::nullopt;
    if (const auto& g = track->analysis->grid; g && g->second > 0.0)
        return TrackGrid::fixed({g->first, g->second});
    if (deck.tempo_map) return TrackGrid::map(deck.tempo_map);
    return std::nullopt;
}

std::uint8_t beats_per_bar(const App& app, const ks_library::Track* track) {
    const ks_core::TimeSig sig = track && track->time_sig ? *track->time_sig : app.settings.playback.time_sig;
    // At least 1, because the bar numbers are worked out by dividing by this.
    return std::max<std::uint8_t>(sig.beats, 1);
}

constexpr float LANE_ROUNDING = 4.0f;

// What a lane's beat line and bar number look like.
struct LaneGrid {
    // None draws the lane without beat lines.
    std::optional<TrackGrid> grid;
    std::uint8_t bar = 4;
    gui::Colour downbeat;
    gui::Colour beat;
    bool numbers = false;  // bar numbers beside the downbeats
};

// The beat lines between `from` and `to` as the stretch's marks, from the
// top of its pictures to their bottom; the downbeats carry their bar's
// number where the lane shows numbers.
std::vector<StripMark> lane_marks(const LaneGrid& g, double from, double to, double length, int height) {
    std::vector<StripMark> marks;
    if (!g.grid) return marks;
    for (const BeatLine& line : beat_lines_between(*g.grid, from, to, length, g.bar)) {
        StripMark m{line.time, 0.0f, static_cast<float>(height), line.downbeat ? g.downbeat : g.beat, {}};
        // Bars count from 1 at beat 0: with 4 beats a bar, beat 8 starts bar 3. Rounding down
        // keeps the count even before the first beat, where beat -4 gives bar 0.
        if (line.downbeat && g.numbers)
            m.label = std::to_string(static_cast<long long>(std::floor(static_cast<double>(line.beat) / g.bar)) + 1);
        marks.push_back(std::move(m));
    }
    return marks;
}

// The lane's wave and beat lines from two pictures of a stretch about twice
// its width (the played part's colours and the rest's), shifted under the
// playhead by whole pixels: a playing deck then costs the window one
// opaque layer copied a frame, not a few quads for each pixel column, and
// the pictures are painted again only when the lane leaves the stretch or
// what they show changes. False, having drawn nothing, without textures
// (no window).
bool show_lane_pictures(App& app, std::size_t deck, const gui::Painter& p, gui::Rect rect,
                        const kestruneplayer::dj::SharedWaveform& wave, const LaneGrid& grid, double position,
                        double pps, float cx, std::optional<double> length) {
    const TextureMaker& textures = views(app).player_view.pictures.textures;
    // The deck limit guards the index into the kept stretches below.
    if (!textures.make || !textures.free || deck >= 4) return false;
    const theme::Palette pal = theme::active_palette();
    // The edges are rounded inwards to whole pixels, so that a row of the picture falls on one row
    // of the screen.
    const float top = std::ceil(rect.min.y);
    const float bottom = std::floor(rect.max.y);
    const float left = std::ceil(rect.min.x);
    const float right = std::floor(rect.max.x);
    if (!(bottom > top) || !(right > left)) return false;
    WaveStretchLook look;
    look.waveform = wave->columns.data();
    look.columns = wave->columns.size();
    look.resolution = wave->resolution;
    look.pps = pps;
    look.length = length;
    look.height = static_cast<int>(bottom - top);
    // Measured from the picture's top, as the picture knows nothing of the lane's place in the
    // window.
    look.centre_y = rect.center().y - top;
    look.scale = rect.height() / 2.0f - 2.0f;
    look.style = pal.wave_style;
    look.colours = {pal.wave_low, pal.wave_mid, pal.wave_high};
    look.background = pal.bg;
    const std::array<gui::Colour, 3> played = theme::played_wave_colours(pal);
    // An unknown length sets no end to the beat lines.
    const double end = length.value_or(std::numeric_limits<double>::max());
    // One stretch is kept for each deck and made the first time its lane is drawn.
    auto& kept = views(app).dj_view.lane_stretches[deck];
    if (!kept) kept = std::make_shared<WaveStretch>();
    WaveStretch& stretch = *kept;
    // The marks of `width` pixels from `origin` on: at 100 pixels a second, 2000 pixels reach 20
    // seconds.
    const auto marks_over = [&](double origin, int width) {
        return lane_marks(grid, origin, origin + width / pps, end, look.height);
    };
    // The marks are worked out again for the kept stretch and compared, since `look` holds neither
    // the grid nor the line colours: a moved beat 1, another time signature or the numbers coming
    // and going therefore repaints. Marks are built here only when the stretch still fits.
    if (!stretch_fits(stretch, look, played, position, cx, rect.min.x, rect.max.x) ||
        marks_over(stretch.origin, stretch.width) != stretch.marks) {
        const auto [origin, width] = stretch_span(position, cx, rect.min.x, rect.max.x, pps);
        std::vector<StripMark> marks = marks_over(origin, width);
        // The same memory for every lane and stretch: the window copies
        // the pictures when they are handed to it.
        thread_local RgbaImage ahead;
        thread_local RgbaImage past;
        paint_wave_stretches(wave->columns, look, played, marks, origin, width, ahead, past);
        // What the stretch holds is recorded after this succeeds, so that the record does not
        // describe pictures that were never made.
        if (!replace_pictures(textures, past, ahead, stretch.played, stretch.ahead)) return false;
        stretch.look = look;
        // `look` has a bare pointer to the columns; the handle it came from is kept beside it.
        stretch.source = wave;
        stretch.played_colours = played;
        stretch.marks = std::move(marks);
        // Has to be taken now, as the next lane painted on this thread reuses both images.
        stretch.bands = strip_bands(past, ahead);
        stretch.origin = origin;
        stretch.width = width;
    }
    // The one value that moves while the track plays: the same pictures are shown at another left
    // edge.
    const float x0 = stretch_left(stretch.origin, position, cx, pps);
    const float w = static_cast<float>(stretch.width);
    // The played picture ends at the playhead and the other begins there; both are cut where the
    // stretch or the lane ends, whichever comes first.
    show_pictures_rounded(p, stretch.played, stretch.ahead, x0, w, top, bottom, std::max(left, x0), cx,
                          std::min(right, x0 + w), {rect, LANE_ROUNDING, pal.bg, pal.panel}, stretch.bands);
    // The bar numbers are drawn as text on top in every frame, so they move along with the
    // pictures.
    for (const StripMark& mark : stretch.marks) {
        if (mark.label.empty()) continue;
        const float x = x0 + static_cast<float>(mark_column(mark.time, stretch.origin, pps)) + 0.5f;
        // The stretch is wider than the lane, so many of its marks lie outside.
        if (x >= rect.min.x && x <= rect.max.x)
            p.text({x + 3.0f, rect.min.y + 1.0f}, gui::Align2::left_top(), mark.label, {gui::MONOSPACE, 9.5f},
                   pal.text_dim);
    }
    return true;
}

void hint(const gui::Painter& p, gui::Rect rect, std::string_view english) {
    p.text(rect.center(), gui::Align2::center_center(), ks_core::text::translate(english),
           {gui::PROPORTIONAL, 12.0f}, theme::active_palette().text_dim);
}

}  // namespace

// The playhead stays in the middle and the track moves under it. `deck` must be a valid index into
// the decks; a deck without a track shows the bare background and takes neither platter drags nor
// the learn menu.
void show_main_lane(App& app, gui::Ui& ui, std::size_t deck, gui::Rect rect, const ks_dj::DjStatus& status) {
    const gui::Response r = ui.interact(rect, gui::id_with(ui.id(), "dj-lane"), gui::Sense::click_and_drag());
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter().with_clip_rect(rect);
    fill_rounded_background(p, rect, LANE_ROUNDING, pal.bg);
    kestruneplayer::dj::DeckState& state = app.dj.decks[deck];
    if (!state.track) return;
    const ks_library::Track* track = app.track_map.get(*state.track);

    DjViewState& view = views(app).dj_view;
    if (r.hovered) {
        ui.ctx().claim_wheel(rect);
        // The zoom belongs to the view and not to a deck, so the wheel over one lane changes the
        // others as well.
        if (const float dy = wheel_points(ui.ctx()); dy != 0.0f) view.zoom = zoomed(view.zoom, dy);
    }
    // 800 points showing 8 seconds make 100 points a second.
    const double pps = rect.width() / view.zoom;
    // On a whole pixel, so that the played part ends at a pixel's edge.
    const float cx = std::round(rect.center().x);
    const double pos = status.position;
    // With position 30, the playhead at 400 and 100 points a second, time 32 is drawn at 600;
    // `t_of` is the exact reverse and turns 200 into 28.
    const auto x_of = [&](double t) { return static_cast<float>((t - pos) * pps + cx); };
    const auto t_of = [&](float x) { return (static_cast<double>(x) - cx) / pps + pos; };
    const double length = status.length.value_or(std::numeric_limits<double>::max());

    LaneGrid lane_grid;
    lane_grid.grid = grid_of(track, state);
    lane_grid.bar = beats_per_bar(app, track);
    lane_grid.downbeat = theme::text_faint(pal);
    lane_grid.beat = theme::text_ghost(pal);
    // In lower lanes the numbers would cover too much of the wave.
    lane_grid.numbers = rect.height() > 40.0f;
    // Keeps two cases apart: no value at all means that the analysis has not delivered yet, while
    // a null or empty waveform is a result without anything to draw.
    const bool has_wave = state.waveform && *state.waveform && !(*state.waveform)->columns.empty();
    // Reached without a waveform or when the pictures could not be made, so this branch has to
    // draw the grid and the hints as well as the wave.
    if (!has_wave || !show_lane_pictures(app, deck, p, rect, *state.waveform, lane_grid, pos, pps, cx, status.length)) {
        // The beat grid.
        if (lane_grid.grid) {
            for (const BeatLine& line :
                 beat_lines_between(*lane_grid.grid, t_of(rect.min.x), t_of(rect.max.x), length, lane_grid.bar)) {
                // The half puts a line one point wide on the middle of a pixel instead of across
                // two.
                const float x = std::round(x_of(line.time)) + 0.5f;
                p.line_segment({x, rect.min.y}, {x, rect.max.y},
                               {1.0f, line.downbeat ? lane_grid.downbeat : lane_grid.beat});
                if (line.downbeat && lane_grid.numbers) {
                    const auto number =
                        static_cast<long long>(std::floor(static_cast<double>(line.beat) / lane_grid.bar)) + 1;
                    p.text({x + 3.0f, rect.min.y + 1.0f}, gui::Align2::left_top(), std::to_string(number),
                           {gui::MONOSPACE, 9.5f}, pal.text_dim);
                }
            }
        }
        // The waveform, in one mesh.
        if (!state.waveform) {
            hint(p, rect, "Analyzing…");
        } else if (!has_wave) {
            hint(p, rect, "No waveform for this file");
        } else {
            const Waveform& wave = **state.waveform;
            const std::array<gui::Colour, 3> colours{pal.wave_low, pal.wave_mid, pal.wave_high};
            const std::array<gui::Colour, 3> played = theme::played_wave_colours(pal);
            const float centre = rect.center().y;
            const float scale = rect.height() / 2.0f - 2.0f;
            // The columns go straight into the frame's list (the quads a mesh
            // would hold, in the same order), about three each; a column's right
            // edge is the next one's left, its time worked out once.
            gui::QuadWriter quads(p, static_cast<std::size_t>(std::max(rect.width(), 0.0f)) * 3 + 3);
            // Starts with the left edge of the first column, which the loop then takes over as
            // `t0`.
            double t1 = t_of(std::floor(rect.min.x));
            for (float x = std::floor(rect.min.x); x < rect.max.x; x += 1.0f) {
                const double t0 = t1;
                t1 = t_of(x + 1.0f);
                // Pixels wholly before the start or after the end of the track stay background.
                if (t1 < 0.0 || t0 > length) continue;
                // A column counts as played once its right edge has reached the playhead.
                paint_wave_column(pal.wave_style, quads, x, 1.0f, centre, scale, span_levels(wave, t0, t1),
                                  x + 1.0f <= cx ? played : colours);
            }
        }
    }

    // Loop, loop-in, cue, flux and the playhead.
    const auto inside = [&](float x) { return x >= rect.min.x && x <= rect.max.x; };
    if (status.loop_range) {
        const float a = x_of(status.loop_range->first);
        const float b = x_of(status.loop_range->second);
        // The fill is cut to the lane, so a loop reaching past both sides tints all of it, and one
        // wholly outside gives `to` below `from` and draws nothing. The edge lines are tested one
        // by one, as one may be visible without the other.
        const float from = std::max(a, rect.min.x);
        const float to = std::min(b, rect.max.x);
        if (to > from) p.rect_filled({{from, rect.min.y}, {to, rect.max.y}}, 0.0f, theme::dim_accent(pal));
        for (const float x : {a, b})
            if (inside(x)) p.line_segment({x, rect.min.y}, {x, rect.max.y}, {2.0f, pal.accent});
    }
    if (state.loop_in) {
        const float x = x_of(*state.loop_in);
        if (inside(x)) p.line_segment({x, rect.min.y}, {x, rect.max.y}, {1.5f, pal.accent});
    }
    // The cue's triangle stands on the bottom edge and the flux position's hangs from the top, so
    // both can be told apart at the same place.
    if (const float x = x_of(state.cue); inside(x)) {
        const std::array<gui::Pos2, 3> tri{gui::Pos2{x - 5.0f, rect.max.y}, gui::Pos2{x + 5.0f, rect.max.y},
                                           gui::Pos2{x, rect.max.y - 7.0f}};
        p.convex_polygon(tri, pal.ok);
    }
    if (status.flux_position) {
        const float x = x_of(*status.flux_position);
        if (inside(x)) {
            p.line_segment({x, rect.min.y}, {x, rect.max.y}, {1.5f, pal.accent});
            const std::array<gui::Pos2, 3> tri{gui::Pos2{x - 5.0f, rect.min.y}, gui::Pos2{x + 5.0f, rect.min.y},
                                               gui::Pos2{x, rect.min.y + 6.0f}};
            p.convex_polygon(tri, pal.accent);
        }
    }
    // Drawn after the other markers, so that none of them hides it.
    p.line_segment({cx, rect.min.y}, {cx, rect.max.y}, {2.0f, pal.playhead});

    // The mouse's platter: press touches, a drag turns, letting go releases.
    const std::optional<gui::Pos2> pointer = ui.pointer_pos();
    jog::PlatterPointer platter;
    platter.pressed = r.drag_started;
    platter.dragged = r.dragged;
    platter.released = r.drag_stopped;
    platter.x = pointer ? pointer->x : 0.0f;
    platter.press_x = platter.x;
    // Called for the release too, so that the touch begun by the press can end. `1.0 / pps` is the
    // track time of one point, 0.01 seconds at 100 points a second, so the wave follows the
    // pointer at the present zoom.
    if (app.dj.engine && (platter.pressed || platter.dragged || platter.released))
        jog::drag_platter(app.dj.mouse_wheel, platter, deck, 1.0 / pps, nullptr, app.dj.engine->shared().get(),
                          [&app](std::size_t d, bool on) { app.dj.engine->set_jog_touch(d, on); });
    if (const auto target = learn::jog_learn_menu(ui, r, static_cast<std::uint8_t>(deck)))
        app::start_learn(app, *target);
}

namespace {

constexpr float OVERVIEW_ROUNDING = 3.0f;

// The overview's columns from two pictures (the played part's colours and
// the rest's) split at the playhead, painted again only when the columns,
// the strip or the colours change: four decks then cost the window two
// opaque copies each a frame, not three quads for every pixel column. False,
// having drawn nothing, without textures (no window).
bool show_overview_pictures(App& app, std::size_t deck, const gui::Painter& p, gui::Rect rect,
                            const OverviewCache& cache, float playhead) {
    const TextureMaker& textures = views(app).player_view.pictures.textures;
    if (!textures.make || !textures.free || deck >= 4 || cache.columns.empty()) return false;
    const theme::Palette pal = theme::active_palette();
    const float top = std::floor(rect.min.y);
    OverviewLook look;
    look.x0 = rect.min.x;
    look.step = 1.0f;
    // Both ends are put on pixels by the same function and the width is their difference, so the
    // picture starts and stops where the columns do.
    look.left = overview_pixel(rect.min.x);
    look.width = overview_pixel(rect.min.x + static_cast<float>(cache.columns.size())) - look.left;
    // Rounded outwards, unlike the lane: a strip from 10.5 to 40.5 takes the 31 rows from 10 to
    // 41.
    look.height = static_cast<int>(std::ceil(rect.max.y) - top);
    look.centre_y = rect.center().y - top;
    look.scale = rect.height() / 2.0f - 1.0f;
    look.style = pal.wave_style;
    look.colours = {pal.wave_low, pal.wave_mid, pal.wave_high};
    look.background = pal.bg;
    if (look.width <= 0 || look.height <= 0) return false;
    const std::array<gui::Colour, 3> played = theme::played_wave_colours(pal);
    auto& kept = views(app).dj_view.overview_pictures[deck];
    if (!kept) kept = std::make_shared<OverviewPictures>();
    OverviewPictures& pics = *kept;
    // Comparing one number saves comparing all the columns in every frame.
    const bool columns_changed = cache.serial != pics.columns_serial;
    // The played colours are compared on their own because `look` holds the other set.
    if (!pics.played || !pics.ahead || !(pics.look == look) || pics.played_colours != played || columns_changed) {
        OverviewLook played_look = look;
        played_look.colours = played;
        const RgbaImage ahead = paint_overview(cache.columns, look);
        const RgbaImage past = paint_overview(cache.columns, played_look);
        // On failure the old look and serial stay, and the caller draws the columns itself.
        if (!replace_pictures(textures, past, ahead, pics.played, pics.ahead)) return false;
        pics.look = look;
        pics.played_colours = played;
        pics.columns_serial = cache.serial;
    }
    const float left = static_cast<float>(look.left);
    const float w = static_cast<float>(look.width);
    // Kept between the picture's ends, so that neither part gets a negative width.
    const float split = std::clamp(
        static_cast<float>(overview_split(cache.columns.size(), look.x0, look.step, playhead)), left, left + w);
    show_pictures_rounded(p, pics.played, pics.ahead, left, w, top, top + static_cast<float>(look.height), left,
                          split, left + w, {rect, OVERVIEW_ROUNDING, pal.bg, pal.panel}, {},
                          OVERVIEW_STEADY_COLUMN);
    return true;
}

}  // namespace

// Maps the whole track onto the strip's width. Without a known length above 0 there is no such
// mapping, so it stops at the background and takes no clicks.
void show_overview(App& app, gui::Ui& ui, std::size_t deck, gui::Rect rect, const ks_dj::DjStatus& status) {
    const gui::Response r =
        ui.interact(rect, gui::id_with(ui.id(), "dj-overview"), gui::Sense::click_and_drag());
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter().with_clip_rect(rect);
    p.rect_filled(rect, OVERVIEW_ROUNDING, pal.bg);
    kestruneplayer::dj::DeckState& state = app.dj.decks[deck];
    if (!state.track || !status.length || !(*status.length > 0.0)) return;
    const double length = *status.length;
    // Times outside the track stick to the nearest end, so a marker is not lost beyond the strip.
    const auto frac = [&](double t) { return static_cast<float>(std::clamp(t / length, 0.0, 1.0)); };
    const auto x_of = [&](double t) { return rect.min.x + frac(t) * rect.width(); };

    OverviewCache& cache = views(app).dj_view.overviews[deck];
    const std::uint32_t width = static_cast<std::uint32_t>(std::max(rect.width(), 1.0f));
    const kestruneplayer::dj::SharedWaveform wave = state.waveform ? *state.waveform : nullptr;
    // Filling reads the whole waveform, so it is done again only for another track, width or
    // waveform handle. The handles are compared, not the levels behind them.
    if (wave && (cache.columns.empty() || cache.track != state.track || cache.width != width ||
                 cache.waveform != wave)) {
        cache.track = state.track;
        cache.waveform = wave;
        fill_overview(cache, *wave, length, width);
    }
    // On whole pixels: the overview changes (and the window draws it again)
    // only when the playhead moves a pixel, about twice a second.
    const float playhead = std::round(x_of(status.position));
    // While a new track has no waveform yet, the cache can still hold the columns of the one
    // before; asking for `wave` first keeps them off the strip.
    if (wave && cache.track == state.track && cache.waveform == wave &&
        !show_overview_pictures(app, deck, p, rect, cache, playhead)) {
        const std::array<gui::Colour, 3> colours{pal.wave_low, pal.wave_mid, pal.wave_high};
        const std::array<gui::Colour, 3> played = theme::played_wave_colours(pal);
        const float centre = rect.center().y;
        const float scale = rect.height() / 2.0f - 1.0f;
        gui::QuadWriter quads(p, cache.columns.size() * 3);
        for (std::size_t j = 0; j < cache.columns.size(); ++j) {
            const float x = rect.min.x + static_cast<float>(j);
            paint_wave_column(pal.wave_style, quads, x, 1.0f, centre, scale, cache.columns[j],
                              x + 1.0f <= playhead ? played : colours);
        }
    }
    if (status.loop_range) {
        const float a = x_of(status.loop_range->first);
        // At least one point wide, so that a short loop stays visible: half a second of a
        // 300-second track on 300 points would be half a point.
        const float b = std::max(x_of(status.loop_range->second), a + 1.0f);
        p.rect_filled({{a, rect.min.y}, {b, rect.max.y}}, 0.0f, theme::dim_accent(pal));
    }
    const float cue = x_of(state.cue);
    p.line_segment({cue, rect.min.y}, {cue, rect.max.y}, {1.5f, pal.ok});
    if (status.flux_position) {
        const float x = x_of(*status.flux_position);
        p.line_segment({x, rect.min.y}, {x, rect.max.y}, {1.5f, pal.accent});
    }
    p.line_segment({playhead, rect.min.y}, {playhead, rect.max.y}, {2.0f, pal.playhead});

    // Seeks when the button is let go and not during the drag, so one gesture makes one jump.
    if ((r.clicked || r.drag_stopped) && app.dj.engine) {
        if (const std::optional<gui::Pos2> pointer = ui.pointer_pos()) {
            // The clamp lets a drag end outside the strip: beyond the right edge it seeks to the
            // end. A quarter of the way into 240 seconds gives 60.
            const double f = std::clamp((pointer->x - rect.min.x) / rect.width(), 0.0f, 1.0f);
            app.dj.engine->seek(deck, f * length);
        }
    }
}

}  // namespace kestruneplayer::ui::dj
