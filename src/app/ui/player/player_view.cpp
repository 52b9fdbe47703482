/*
 * Lays out the player view and runs its overview, tempo column and meter column; the other parts
 * get their rectangles from the same layout and are run elsewhere. The overview and the meters are
 * split in two: the full frame registers a live area, and a paint function reads the application's
 * state whenever it is called, so movement can be redrawn alone. The overview's column cache has
 * to be made by the full frame first, since its paint function only reads it. Input changes the
 * settings or the player state, or goes to the engine as a command through the player context.
 */
#include "app/ui/player/player_view.hpp"
#include "app/ui/views.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "app/app/app.hpp"
#include "app/player/jumps.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/fader.hpp"
#include "app/ui/player/now_playing.hpp"
#include "app/ui/player/pictures.hpp"
#include "app/ui/player/player_ops.hpp"
#include "app/ui/player/transport.hpp"
#include "app/ui/player/view_layout.hpp"
#include "app/ui/player/wave_strip.hpp"
#include "app/ui/stem_deck/lanes.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/wave_column.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
namespace layout = player_layout;
using ks_core::text::translate;
using ks_engine::engine::EngineCommand;

namespace {

// The overview's corners, as the strip's.
constexpr float OVERVIEW_ROUNDING = 4.0f;

// The overview's rounded background, on the player's panel: filled under
// the overview, and its corners drawn again over its pictures.
RoundedBackground overview_background(gui::Rect rect) {
    const theme::Palette pal = theme::active_palette();
    return {rect, OVERVIEW_ROUNDING, pal.bg, pal.panel};
}

// While the engine still holds another track, its position, duration and loop belong to that one
// and must not be shown for the current track.
bool engine_has_current(const PlayerState& s) {
    return s.current_track && s.engine_track && *s.engine_track == *s.current_track;
}

// A thin vertical line at a half-point x so that it stays sharp.
void vline(const gui::Painter& p, float x, float top, float bottom, gui::Stroke stroke) {
    p.line_segment({x, top}, {x, bottom}, stroke);
}

}  // namespace

double shown_position(const App& app) {
    const PlayerState& s = app.player;
    // A seek being chosen wins over the engine, so the playhead follows the pointer before any
    // command is sent.
    if (app.player.seek_pending) return app.player.seek_target;
    return engine_has_current(s) ? s.position : 0.0;
}

// A result is always above 0, which the positions below rely on when they divide by it. A duration
// of 0 counts as unknown and falls through to the next source: 0 from the engine and 200 from the
// track give 200.
std::optional<double> track_length(const App& app) {
    const PlayerState& s = app.player;
    if (!s.current_track) return std::nullopt;
    if (engine_has_current(s) && s.duration && *s.duration > 0.0) return *s.duration;
    if (const ks_library::Track* t = app.track_map.get(*s.current_track))
        if (t->meta.duration_secs && *t->meta.duration_secs > 0.0) return *t->meta.duration_secs;
    return std::nullopt;
}

void show_player_view(App& app, gui::Ui& ui) {
    bool rack_running = false;
    playback::PlayerContext player = player_context(app, rack_running);
    show_player_view(app, player, ui);
}

void show_player_view(App& app, playback::PlayerContext& player, gui::Ui& ui) {
    const gui::Rect region = ui.available_rect();
    const auto& blocks = app.settings.ui.blocks;
    // The stem and MIDI part lanes; without them the lanes area takes no
    // room (the layout adds the gap above them).
    const float lanes_area = stem_deck::lanes_area_height(app);
    const float lanes = lanes_area > 0.0f ? lanes_area - layout::GAP : 0.0f;
    const layout::ViewLayout l = layout::view_layout(region, blocks, lanes);

    std::optional<WaveMark> mark;
    if (const auto picture = embedded_picture_texture(views(app).player_view.pictures, 0))
        mark = WaveMark{picture->texture, static_cast<float>(picture->width),
                        static_cast<float>(picture->height)};
    show_now_playing(app, ui, l.now_playing, mark);
    // The three rectangles after the waveform's are read without a test of their own, so the
    // layout has to set all four together.
    if (l.waveform) {
        show_player_waveform(app, player, ui, *l.waveform);
        show_overview(app, player, ui, *l.overview);
        show_tempo_column(app, player, ui, *l.tempo_column);
        show_meter_column(app, ui, *l.meter_column);
    }
    if (l.lanes)
        stem_deck::show_lanes(app, player, ui, *l.lanes,
                              views(app).player_view.zoom.value_or(app.settings.ui.zoom_secs));
    show_transport(app, player, ui, l.transport);
    views(app).frame_state.player_rect = region;
    // Nothing of the view goes through the layout: the panel keeps its size.
    ui.advance_cursor_after_rect(region);
}

namespace {

// The overview's columns from its two pictures, painted again when what they
// show changes; false when no textures can be made (no window), and the
// columns are drawn one by one instead.
bool paint_overview_pictures(PlayerViewState& view, const gui::Painter& p, gui::Rect rect,
                             const std::vector<WaveLevels>& cols, std::uint64_t serial,
                             const std::array<gui::Colour, 3>& normal,
                             const std::array<gui::Colour, 3>& played, float mid, float half,
                             float playhead_x) {
    const TextureMaker& textures = view.pictures.textures;
    if (!textures.make || !textures.free) return false;
    // The picture stands on whole points and covers the rectangle's broken edge rows: from 10.4 to
    // 50.2 the top is 10 and the height 41.
    const float top = std::floor(rect.min.y);
    OverviewLook look;
    look.x0 = rect.min.x;
    look.step = rect.width() / static_cast<float>(cols.size());
    look.left = overview_pixel(rect.min.x);
    look.width = overview_pixel(rect.min.x + static_cast<float>(cols.size()) * look.step) - look.left;
    look.height = static_cast<int>(std::ceil(rect.max.y) - top);
    look.centre_y = mid - top;
    look.scale = half;
    look.style = theme::active_palette().wave_style;
    look.colours = normal;
    look.background = theme::active_palette().bg;
    if (look.width <= 0 || look.height <= 0) return false;
    if (!view.overview_pictures) view.overview_pictures = std::make_shared<OverviewPictures>();
    OverviewPictures& pics = *view.overview_pictures;
    // The columns are compared only when the view has made them anew.
    const bool columns_changed =
        (serial == 0 || serial != pics.columns_serial) && pics.columns != cols;
    pics.columns_serial = serial;
    // The playhead is no part of this test: its movement shifts only the split between the two
    // finished pictures, and no columns are painted for it.
    if (!pics.played || !pics.ahead || !(pics.look == look) || pics.played_colours != played ||
        columns_changed) {
        OverviewLook played_look = look;
        played_look.colours = played;
        const RgbaImage ahead = paint_overview(cols, look);
        const RgbaImage past = paint_overview(cols, played_look);
        if (!replace_pictures(textures, past, ahead, pics.played, pics.ahead)) return false;
        pics.look = look;
        pics.played_colours = played;
        pics.columns = cols;
    }
    // Played up to the first column the playhead has not passed.
    const float left = static_cast<float>(look.left);
    const float w = static_cast<float>(look.width);
    const float split = std::clamp(
        static_cast<float>(overview_split(cols.size(), look.x0, look.step, playhead_x)), left,
        left + w);
    show_pictures_rounded(p, pics.played, pics.ahead, left, w, top,
                          top + static_cast<float>(look.height), left, split, left + w,
                          overview_background(rect), {}, OVERVIEW_STEADY_COLUMN);
    return true;
}

}  // namespace

namespace {

// The overview as the player's state shows it now (its cache made by the
// full frame): painted again, alone, by the frames only its movement brings.
void paint_overview(App& app, const gui::Painter& p, gui::Rect rect) {
    // Layers go from back to front: background, columns, loop, visible stretch, minute marks,
    // playhead. Changing the order changes what covers what. The track and length are tested again
    // here because the state may have changed since the full frame.
    PlayerViewState& view = views(app).player_view;
    const PlayerState& s = app.player;
    const std::optional<double> length = track_length(app);
    if (!s.current_track || !length) return;
    const theme::Palette pal = theme::active_palette();
    const RoundedBackground background = overview_background(rect);
    p.rect_filled(background.rect, background.rounding, background.fill);

    // The playhead and the strip's stretch stand on whole points, so that
    // they move (and the window draws them again) a point at a time.
    const double position = shown_position(app);
    // At 90 s of 360 s, in a rectangle 801 wide from x 100, this is 300.25 and rounds to 300.
    const float playhead_x = std::round(
        rect.min.x + rect.width() * static_cast<float>(std::clamp(position / *length, 0.0, 1.0)));
    const std::array<gui::Colour, 3> normal{pal.wave_low, pal.wave_mid, pal.wave_high};
    const std::array<gui::Colour, 3> played = theme::played_wave_colours(pal);
    const float mid = rect.center().y;
    const float half = rect.height() / 2.0f - 2.0f;
    // The condition does the painting: paint_overview_pictures draws the columns, and the block
    // runs only where it returned false. The test for empty columns has to come before it, because
    // it divides by their number.
    if (view.overview_cache && !view.overview_cache->columns.empty() &&
        !paint_overview_pictures(view, p, rect, view.overview_cache->columns,
                                 view.overview_cache->serial, normal, played, mid, half,
                                 playhead_x)) {
        const auto& cols = view.overview_cache->columns;
        const float w = rect.width() / static_cast<float>(cols.size());
        thread_local gui::Mesh mesh;
        mesh.clear();
        for (std::size_t i = 0; i < cols.size(); ++i) {
            const float x = rect.min.x + static_cast<float>(i) * w;
            // A column turns to the played colours only once its right edge is passed; the one
            // under the playhead keeps the normal ones.
            paint_wave_column(pal.wave_style, mesh, x, w, mid, half, cols[i],
                              x + w <= playhead_x ? played : normal);
        }
        p.mesh(mesh);
    }

    // The loop's times are seconds in the engine's track, so they mean nothing on this overview
    // while that is another one.
    if (s.running_loop && engine_has_current(s)) {
        float a = rect.min.x + rect.width() * static_cast<float>(s.running_loop->start / *length);
        float b = rect.min.x + rect.width() * static_cast<float>(s.running_loop->end / *length);
        // Keeps a short loop visible: 0.5 s of 600 s on 800 points would be 0.67 points wide and
        // becomes 2.
        if (b - a < 2.0f) b = a + 2.0f;
        p.rect({{a, rect.min.y}, {b, rect.max.y}}, 0.0f, theme::dim_accent(pal),
               {1.0f, pal.accent});
    }

    const double zoom = view.zoom.value_or(app.settings.ui.zoom_secs);
    // The zoom's seconds are centred on the playhead and each end is held to the track: with a
    // zoom of 8 at 2 s of 200 s, the stretch runs from 0 to 0.03 of the width.
    const float wa = static_cast<float>(std::clamp((position - zoom / 2.0) / *length, 0.0, 1.0));
    const float wb = static_cast<float>(std::clamp((position + zoom / 2.0) / *length, 0.0, 1.0));
    p.rect_filled({{std::round(rect.min.x + rect.width() * wa), rect.min.y},
                   {std::round(rect.min.x + rect.width() * wb), rect.max.y}},
                  2.0f, theme::fade(pal.text, 0.31f));

    // A track of 200 s gets marks at 60, 120 and 180 s; one under a minute gets none.
    const auto minutes = static_cast<std::int64_t>(std::floor(*length / 60.0));
    for (std::int64_t m = 1; m <= minutes; ++m) {
        const float x =
            std::round(rect.min.x +
                       rect.width() * static_cast<float>(std::min(60.0 * m / *length, 1.0))) +
            0.5f;
        vline(p, x, rect.max.y - 4.0f, rect.max.y, {1.0f, pal.text_dim});
    }
    vline(p, playhead_x, rect.min.y, rect.max.y, {2.0f, pal.playhead});

}

}  // namespace

// Runs in the full frame: brings the column cache up to date, registers the painter that reads it,
// then handles the pointer. With no track or an unknown length it does nothing, as there is no
// scale to seek on.
void show_overview(App& app, playback::PlayerContext& player, gui::Ui& ui, gui::Rect rect) {
    PlayerViewState& view = views(app).player_view;
    const PlayerState& s = app.player;
    const std::optional<double> length = track_length(app);
    if (!s.current_track || !length) return;

    // The band maxima, made again for a new track, length or width while
    // the track's waveform is there.
    const std::uint32_t count = layout::overview_count(rect.width());
    const auto& pw = app.analysis.waves.player_waveform;
    // A waveform replaced (a failed read, then a good one) is drawn anew.
    const std::uint64_t source = app.analysis.waves.player_waveform_serial;
    const bool fresh = view.overview_cache && view.overview_cache->track_id == *s.current_track &&
                       view.overview_cache->length == *length &&
                       view.overview_cache->count == count && view.overview_cache->waveform_serial == source;
    // A cache from another waveform goes at once, even with no new waveform to build from, and the
    // overview then shows no columns. fresh is false already in that case.
    if (view.overview_cache && view.overview_cache->waveform_serial != source) view.overview_cache.reset();
    if (!fresh && pw && pw->track_id == *s.current_track && pw->waveform) {
        // Serials begin at 1, because paint_overview_pictures takes 0 as unknown and compares the
        // columns at each paint.
        static std::atomic<std::uint64_t> made{0};
        view.overview_cache = OverviewCache{
            *s.current_track, *length, count,
            layout::overview_columns(pw->waveform->columns, pw->waveform->resolution, *length,
                                     count),
            made.fetch_add(1) + 1, source};
    }
    // Two points wider than the overview, since lines on its edge reach past it: at the very
    // start, half of the playhead's width lies to the left of rect.
    const gui::Rect clip = rect.expand(2.0f).intersect(ui.painter().clip_rect());
    // rect is copied because the painter can run again after this call has returned; app is held
    // by reference and has to outlive the live area.
    ui.ctx().live_area(clip, [&app, rect](const gui::Painter& p) { paint_overview(app, p, rect); });

    // Seeking: the target follows a drag; a click or the drag's end sends it.
    const gui::Response r =
        ui.interact(rect, ui.make_id("player-overview"), gui::Sense::click_and_drag());
    if ((r.dragged || r.clicked) && r.interact_pointer_pos) {
        player.state.seek_pending = true;
        player.state.seek_target =
            layout::overview_seek_target(r.interact_pointer_pos->x, rect.min.x, rect.width(), *length);
    }
    // Clearing the flag and testing its old value in one step gives one seek a gesture, and none
    // for a drag that set no target. A plain click sets the target and sends it in the same frame.
    if (r.clicked || r.drag_stopped)
        if (std::exchange(player.state.seek_pending, false))
            player.send(EngineCommand::Seek{std::max(player.state.seek_target, 0.0)});
}

void show_tempo_column(App& app, playback::PlayerContext& player, gui::Ui& ui, gui::Rect rect) {
    auto& pb = app.settings.playback;
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    const float left = rect.min.x;
    const float right = rect.max.x;
    // Controls are placed from both ends, SYNC from the top and the others up from the bottom, and
    // the fader takes what remains between y0 + 51 and b - 90. Room for a further control has to
    // come out of the fader's stretch.
    const float y0 = rect.min.y;
    const float b = rect.max.y;
    const bool track = app.player.current_track.has_value();

    // Every control but the range learns its MIDI control from its right-click.
    learn::Learning learning = learn::learning_of(app);
    using ks_core::settings::MidiTarget;
    using K = ks_core::settings::MidiTargetKind;
    const gui::Response sync =
        chip_button(ui, {{left, y0 + 15.0f}, {right, y0 + 43.0f}}, "SYNC", pb.sync, track,
                    translate("Sync: the deck follows the clock's tempo and beat (with the clock "
                              "following the deck, it turns INTERNAL at this tempo)"),
                    -1);
    if (sync.clicked) playback::toggle_sync(player);
    learning.control(ui, sync, MidiTarget::of(K::PlayerSync));

    if (chip_button(ui, {{left, b - 20.0f}, {right, b}}, layout::range_text(pb.tempo_range), false,
                    true, translate("Tempo range (click for the next)"), -1)
            .clicked) {
        pb.tempo_range = layout::next_tempo_range(pb.tempo_range);
        // The stored tempo has to fit the new range: if that falls from 16 to 8, a tempo of -12
        // becomes -8.
        pb.tempo = std::clamp(pb.tempo, -pb.tempo_range, pb.tempo_range);
        app.settings_changed = true;
    }

    const gui::Response keylock =
        chip_button(ui, {{left, b - 44.0f}, {right, b - 24.0f}}, translate("KL"), pb.keylock, true,
                    translate("Keylock: the tempo changes, the pitch stays"), -1);
    if (keylock.clicked) {
        pb.keylock = !pb.keylock;
        app.settings_changed = true;
    }
    learning.control(ui, keylock, MidiTarget::of(K::PlayerKeylock));

    // The bend buttons act while held.
    const int bend = app.player.bend_ui + app.player.bend_midi;
    const gui::Response slower =
        chip_button(ui, {{left, b - 68.0f}, {left + 24.0f, b - 48.0f}}, "\u2039", bend < 0, track,
                    translate("Slower while held (nudge); synced, the beat it gets to stays"), -1);
    const gui::Response faster = chip_button(
        ui, {{left + 26.0f, b - 68.0f}, {left + 50.0f, b - 48.0f}}, "\u203a", bend >= 1, track,
        translate("Faster while held (nudge); synced, the beat it gets to stays"), -1);
    // Read after both buttons have run, since a press makes its button ImGui's active item. The
    // bend is worked out anew each frame, so it returns to 0 on release or when the track goes.
    const ImGuiID active = ImGui::GetActiveID();
    app.player.bend_ui = track && active == slower.id ? -1 : (track && active == faster.id ? 1 : 0);
    learning.control(ui, slower, MidiTarget::of(K::PlayerBendDown));
    learning.control(ui, faster, MidiTarget::of(K::PlayerBendUp));

    const double percent = (app.player.rate - 1.0) * 100.0;
    p.text({(left + right) / 2.0f, b - 78.0f}, gui::Align2::center_center(),
           layout::tempo_text(app.player.rate), {gui::MONOSPACE, 11.0f},
           std::abs(percent) < 0.05 ? pal.text_dim : pal.text);

    float value = layout::fader_from_rate(app.player.rate, pb.tempo_range);
    const std::string_view name =
        translate("Tempo: drag (Shift for fine steps), the wheel, or double-click for the "
                  "track's own");
    const gui::Response f = fader(
        ui, Fader{.rect = {{left, y0 + 51.0f}, {right, b - 90.0f}},
                  .name = name,
                  .id = ui.make_id("player-tempo"),
                  .value = value,
                  .max = 1.0f,
                  .reset = 0.0f,
                  .kind = FaderKind::Tempo{pb.sync ? pal.accent : pal.text_dim}});
    // Stored only on a change: value came from the player's rate, and writing it back each frame
    // would overwrite the chosen tempo and end sync at once. Moving the fader by hand does end
    // sync.
    if (f.changed) {
        pb.tempo = layout::tempo_from_fader(value, pb.tempo_range);
        pb.sync = false;
        app.settings_changed = true;
    }
    learning.control(ui, f, MidiTarget::of(K::PlayerTempo));
    learn::apply_choice(app, learning);
}

namespace {

void paint_meter_column(const App& app, const gui::Painter& p, gui::Rect rect) {
    const app::MasterMeters& m = app.meters;
    const theme::Palette pal = theme::active_palette();
    const float x1 = rect.max.x;
    const float y0 = rect.min.y;
    const float b = rect.max.y;
    // The margins hold the readout at the top and the names and lamp at the foot. Bars and scale
    // are placed from the same two values; changing them for one alone would shift the levels
    // against their labels.
    const float top = y0 + 18.0f;
    const float bottom = b - 30.0f;
    fill_rounded_background(p, rect, 5.0f, pal.bg);

    const std::array<float, 2> rms{m.left_rms, m.right_rms};
    const std::array<float, 2> peak{m.left, m.right};
    const std::array<float, 2> hold{m.left_hold, m.right_hold};
    // i18n: "L" "R"
    const std::array<std::string_view, 2> names{"L", "R"};
    for (std::size_t i = 0; i < 2; ++i) {
        const float x = x1 - 56.0f + 17.0f * static_cast<float>(i);
        const gui::Rect bar{{x, top}, {x + 12.0f, bottom}};
        fill_rounded_background(p, bar, 2.0f, pal.panel);
        // Paints the part of the bar between lo and hi that the RMS level reaches. At -10 the
        // first band fills -48 to -18, the second -18 to -10 and the third nothing. Written as
        // !(rms > lo), the test drops a NaN too.
        const auto band = [&](float lo, float hi, gui::Colour c) {
            if (!(rms[i] > lo)) return;
            const float ya = layout::meter_step_y(lo, top, bottom);
            const float yb = layout::meter_step_y(std::min(rms[i], hi), top, bottom);
            p.rect_filled({{x, yb}, {x + 12.0f, ya}}, 0.0f, c);
        };
        // Each band starts at the level where the one before ends, so the bar has no gap; above 0
        // it stops growing.
        band(-48.0f, -18.0f, pal.ok);
        band(-18.0f, -6.0f, pal.accent);
        band(-6.0f, 0.0f, pal.danger);
        // A level at or below the foot of the scale gets no line, so silence leaves the bar empty.
        if (peak[i] > -48.0f) {
            const float y = layout::meter_step_y(peak[i], top, bottom);
            p.line_segment({x, y}, {x + 12.0f, y}, {2.0f, pal.text});
        }
        if (hold[i] > -48.0f) {
            const float y = layout::meter_step_y(hold[i], top, bottom);
            p.line_segment({x, y}, {x + 12.0f, y}, {1.5f, theme::level_colour(pal, hold[i])});
        }
        p.text({x + 6.0f, b - 28.0f}, gui::Align2::center_top(), translate(names[i]),
               {gui::MONOSPACE, 9.0f}, pal.text_dim);
    }
    constexpr std::array<std::pair<int, std::string_view>, 7> SCALE{
        {{0, "0"}, {-6, "-6"}, {-12, "-12"}, {-18, "-18"}, {-24, "-24"}, {-36, "-36"}, {-48, "-48"}}};
    for (const auto& [db, label] : SCALE)
        p.text({x1 - 20.0f, layout::meter_y(static_cast<float>(db), top, bottom)},
               gui::Align2::left_center(), label, {gui::MONOSPACE, 9.0f}, pal.text_dim);

    const float best = std::max(m.left_hold, m.right_hold);
    p.text({rect.center().x, y0 + 4.0f}, gui::Align2::center_top(),
           layout::meter_readout(m.left_hold, m.right_hold), {gui::MONOSPACE, 11.0f},
           theme::level_colour(pal, best));

    // light_until has to be a time on ImGui's clock, as that is what it is compared with; the lamp
    // goes out by itself once that time has come.
    const bool lit = ImGui::GetTime() < m.light_until;
    const gui::Rect lamp = gui::Rect::from_center_size({rect.center().x, b - 9.0f}, {36.0f, 13.0f});
    p.rect_filled(lamp, 3.0f, lit ? pal.danger : pal.panel);
    p.text(lamp.center(), gui::Align2::center_center(), translate("LIM"), {gui::MONOSPACE, 9.0f},
           lit ? pal.text : pal.text_dim);

}

}  // namespace

// Prepares nothing for its painter, unlike the overview: paint_meter_column reads the meters anew
// at each paint, so the full frame only has to register the area and offer the hover text.
void show_meter_column(App& app, gui::Ui& ui, gui::Rect rect) {
    const gui::Rect clip = rect.expand(2.0f).intersect(ui.painter().clip_rect());
    ui.ctx().live_area(clip, [&app, rect](const gui::Painter& p) { paint_meter_column(app, p, rect); });
    gui::Response r = ui.interact(rect, ui.make_id("player-meters"), gui::Sense::hover());
    if (r.hovered)
        r.on_hover_text(translate("Output level: bar = RMS, line = peak, tick = peak hold. LIM "
                                  "lights up when the safety limiter works."));
}

}  // namespace kestruneplayer::ui
