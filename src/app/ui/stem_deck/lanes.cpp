/*
 * Draws the deck's lanes: a row for each stem and MIDI part, with a head on the left and a strip
 * of time on the right. lane_labels decides which rows exist and in what order, the height
 * functions turn that list into the space to ask for, and show_lanes scrolls it and hands each
 * visible row to stem_lane or part_lane. One TimeView per call maps pixels to track seconds for
 * all the lanes, so bar lines, waveforms, scratching and seeking agree. The App's stems side must
 * exist before the functions that take an App are called.
 */
#include "app/ui/stem_deck/lanes.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/app/app.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/stems_ports.hpp"
#include "app/player/player_context.hpp"
#include "app/player/track_grid.hpp"
#include "app/stems/jobs.hpp"
#include "app/stems/stem_label.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/fader.hpp"
#include "app/ui/field_helpers.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/wave_column.hpp"
#include "app/ui/stem_deck/part_lanes.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "library/db/track.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/quad_writer.hpp"

namespace kestruneplayer::ui::stem_deck {

namespace gui = ks_platform::gui;
using ks_core::settings::MidiTarget;
using ks_core::settings::MidiTargetKind;
using ks_core::text::fill;
using ks_core::text::translate;

namespace {

// Heights in pixels. The same constants serve to ask for space and to lay the rows out, so both
// sides must go on using them.
constexpr float STEM_ROW = 34.0f;
constexpr float PART_ROW = 26.0f;
constexpr float ROW_GAP = 2.0f;
constexpr float LANES_MAX = 240.0f;
constexpr float SWITCH_ROW = 28.0f;

// Tells by name whether a part belongs under a stem: the label alone, the label followed by a
// spaced middle dot and more text, or the label and a number. For "Bass", the names "Bass" and
// "Bass 2" fit; "Bassline" and "Bass 2b" do not.
bool fits(std::string_view name, std::string_view label) {
    if (name == label) return true;
    if (!name.starts_with(label)) return false;
    const std::string_view rest = name.substr(label.size());
    if (rest.starts_with(" \xC2\xB7 ")) return true;
    if (rest.size() < 2 || rest[0] != ' ') return false;
    return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string tr(std::string_view english) { return std::string(translate(english)); }

}  // namespace

// Scales all four channels, so a dimmed colour also gets more transparent. Adding 0.5 rounds to
// the nearest, and the cap comes before the cast because converting a float that does not fit the
// byte is undefined: 200 at 0.3 gives 60, 200 at 2 gives 255.
gui::Colour scaled(gui::Colour c, float f) {
    auto s = [f](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::min(255.0f, static_cast<float>(v) * f + 0.5f));
    };
    return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

// Averages colour and background, rounding down, for the waveform behind the playhead. The sum is
// made in int, so 200 and 101 give 150 and do not wrap. Alpha becomes full whatever the input had.
gui::Colour played(gui::Colour c, gui::Colour bg) {
    auto mid = [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a + b) / 2); };
    return {mid(c.r, bg.r), mid(c.g, bg.g), mid(c.b, bg.b), 255};
}

// A part goes to the first stem that fits, so it never shows twice; parts that fit none come last.
// Stems "Drums" and "Bass" with parts "Lead" and "Bass 2" give stem 0, stem 1, part 1 under it,
// then part 0. The index in a LaneRef points into the input list of its kind, not into the result.
std::vector<LaneRef> lane_list(std::span<const std::string> stem_labels, std::span<const std::string> part_names) {
    std::vector<std::optional<std::size_t>> owner(part_names.size());
    for (std::size_t k = 0; k < part_names.size(); ++k)
        for (std::size_t j = 0; j < stem_labels.size(); ++j)
            if (fits(part_names[k], stem_labels[j])) {
                owner[k] = j;
                break;
            }
    std::vector<LaneRef> out;
    for (std::size_t j = 0; j < 6 && j < stem_labels.size(); ++j) {
        out.push_back({LaneRef::Kind::Stem, false, j});
        for (std::size_t k = 0; k < part_names.size(); ++k)
            if (owner[k] == j) out.push_back({LaneRef::Kind::Part, true, k});
    }
    for (std::size_t k = 0; k < part_names.size(); ++k)
        if (!owner[k]) out.push_back({LaneRef::Kind::Part, false, k});
    return out;
}

// The names keep the order of the player's stem set and of the part store, as the indices from
// lane_list are used as slots there. Stem lanes appear only while the player plays the stems; part
// lanes need the setting on and current parts.
std::vector<LaneRef> lane_labels(const App& app) {
    std::vector<std::string> labels;
    const stems::PlayerStems& player = app.stems->player;
    if (player.plays(app.player.current_track))
        for (const auto& stem : player.set->stems) labels.push_back(stems::stem_label(stem.name));
    std::vector<std::string> names;
    if (app.settings.parts.on && parts::parts_are_current(app))
        for (const parts::MidiPart& part : parts::store(app).list) names.push_back(part.name);
    return lane_list(labels, names);
}

// The last row has no gap after it, and the 6 pixels are added outside the cap. Four stems need 4
// * 36 - 2 + 6 = 148. Six stems and two parts sum to 270, which is cut to 240 and gives 246;
// show_lanes scrolls the rest.
float lanes_height(std::span<const LaneRef> lanes) {
    if (lanes.empty()) return 0.0f;
    float sum = 0.0f;
    for (const LaneRef& l : lanes) sum += (l.kind == LaneRef::Kind::Stem ? STEM_ROW : PART_ROW) + ROW_GAP;
    return std::min(sum - ROW_GAP, LANES_MAX) + 6.0f;
}

// True when the stems already play or the index lists at least two for the track's file. The
// empty-track test comes first because current_track is dereferenced below it.
bool stems_available(const App& app) {
    if (!app.player.current_track) return false;
    if (app.stems->player.plays(app.player.current_track)) return true;
    const ks_library::Track* track = app.track_map.get(*app.player.current_track);
    if (!track) return false;
    const auto it = app.stems->index.find(stems::index_key(track->path));
    return it != app.stems->index.end() && it->second.stems.size() >= 2;
}

// Has to mirror show_lanes, which takes the same switch row and gap off the top. Four stem lanes
// need 148 + 30 = 178; a track with stems available but no lanes gets 34 for the switch alone.
float lanes_area_height(const App& app) {
    const float lanes = lanes_height(lane_labels(app));
    if (!stems_available(app)) return lanes;
    return lanes > 0.0f ? lanes + SWITCH_ROW + ROW_GAP : SWITCH_ROW + 6.0f;
}

// Keeps the playhead in the middle of the wave area, on a whole pixel, so the track moves under
// it. 600 pixels at a zoom of 12 seconds give 50 pixels a second. The lower bound on the width and
// the fallback zoom keep the rate above zero for lane_strip, which divides by it.
TimeView time_view(double position, gui::Rect wave_area, double zoom_seconds) {
    TimeView v;
    v.playhead_time = position;
    v.playhead_x = std::round((wave_area.min.x + wave_area.max.x) / 2.0f);
    const double zoom = zoom_seconds > 0.0 ? zoom_seconds : 12.0;
    v.pixels_per_second = std::max(static_cast<double>(wave_area.width()), 1.0) / zoom;
    return v;
}

gui::Response lane_strip(App& app, playback::PlayerContext& player, gui::Ui& ui, gui::Rect rect, const TimeView& view,
                         gui::Id id) {
    // Only the visible part of the strip takes the mouse, so a lane scrolled half out of the area
    // does not react beyond its edge.
    gui::Response r = ui.interact(rect.intersect(ui.clip_rect()), id, gui::Sense::click_and_drag());
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    p.rect_filled(rect, 4.0f, pal.bg);
    if (const std::optional<TrackGrid> grid = player.grid()) {
        const ks_library::Track* track = player.current();
        const auto& sig = track && track->time_sig ? *track->time_sig : app.settings.playback.time_sig;
        const int bar = std::clamp<int>(sig.beats, 1, 255);
        for (const BeatLine& beat : beat_lines_between(*grid, view.t(rect.min.x), view.t(rect.max.x),
                                                       std::numeric_limits<double>::max(),
                                                       static_cast<std::uint8_t>(bar))) {
            if (!beat.downbeat) continue;
            const float x = std::round(view.x(beat.time)) + 0.5f;
            if (x < rect.min.x || x > rect.max.x) continue;
            p.line_segment({x, rect.min.y}, {x, rect.max.y}, {1.0f, theme::text_faint(pal)});
        }
    }
    // A drag scratches the player's platter, against the drag.
    if (app.engine) {
        auto& jog = app.engine->shared()->jog;
        if (r.drag_started) {
            jog.push_touch(true);
            app.waveform_scratch = app::ScratchTarget::Player;
        }
        // The drag becomes seconds with its sign turned: 10 pixels to the right at 50 pixels a
        // second push -0.2.
        if (r.dragged && r.drag_delta.x != 0.0f)
            jog.push_move(-static_cast<double>(r.drag_delta.x) / view.pixels_per_second);
        // The touch pushed at the start of the drag has to be released here. waveform_scratch
        // marks that a touch is open and is cleared with it.
        if (r.drag_stopped && app.waveform_scratch) {
            jog.push_touch(false);
            app.waveform_scratch.reset();
        }
    }
    if (r.clicked && r.interact_pointer_pos)
        player.send(ks_engine::engine::EngineCommand::Seek{std::max(0.0, view.t(r.interact_pointer_pos->x))});
    return r;
}

void stem_lane(App& app, playback::PlayerContext& player, gui::Ui& ui, std::size_t slot, gui::Rect head,
               gui::Rect wave, const TimeView& view) {
    stems::PlayerStems& stems = app.stems->player;
    if (!stems.plays(app.player.current_track) || slot >= 6 || slot >= stems.count()) return;
    const stems::StemFile& stem = stems.set->stems[slot];
    const bool part = app::part_soloed(app);
    // Worked out from the whole mix and the part solo, not from this stem's volume alone. A stem
    // whose gain is 0 is drawn dimmed in both head and wave.
    const float gain = stems::stem_gains(stems.mix, stems.count(), part).gains[slot];
    const bool silent = !(gain > 0.0f);
    const theme::Palette pal = theme::active_palette();
    const gui::Colour colour = stem_colour(stem.name);
    const gui::Colour lane = silent ? scaled(colour, 0.3f) : colour;
    const std::string label = stems::stem_label(stem.name);
    const float cy = (head.min.y + head.max.y) / 2.0f;
    const gui::Painter p = ui.painter();
    p.rect_filled(head, 4.0f, pal.bg);
    p.rect_filled({head.min, {head.min.x + 3.0f, head.max.y}}, 2.0f, lane);
    p.text({head.min.x + 12.0f, cy}, gui::Align2::left_center(), theme::fit_text(ui.ctx(), label, 156.0f),
           {gui::SEMIBOLD, 12.0f}, silent ? theme::muted_text(pal) : pal.text);

    const stems::SendGains send = app::gains_to_engine(app);
    const auto target = [slot](MidiTargetKind kind) { return MidiTarget::of(kind, static_cast<std::uint8_t>(slot)); };
    // The two pushed ids keep the same chips and fader in different lanes apart for ImGui. Both
    // pops below must be reached, so no return may come in between.
    ImGui::PushID("stem-lane-head");
    ImGui::PushID(static_cast<int>(slot));
    const stems::StemControl control = stems.mix[slot];
    const gui::Response m = chip_button(ui, {{head.min.x + 176.0f, cy - 11.0f}, {head.min.x + 200.0f, cy + 11.0f}},
                                        translate("M"), control.mute, true,
                                        fill(translate("Mute {name}"), {{"name", label}}), -1);
    if (m.clicked) stems::toggle_stem_mute(stems, slot, part, send);
    dj::learnable(app, ui, m, target(MidiTargetKind::StemMute));
    const gui::Response s = chip_button(ui, {{head.min.x + 202.0f, cy - 11.0f}, {head.min.x + 226.0f, cy + 11.0f}},
                                        translate("S"), control.solo, true,
                                        fill(translate("Solo {name}"), {{"name", label}}), -1);
    if (s.clicked) stems::toggle_stem_solo(stems, slot, part, send);
    dj::learnable(app, ui, s, target(MidiTargetKind::StemSolo));
    float volume = stems.mix[slot].volume;
    const float before = volume;
    const std::string hover = fill(translate("{name} volume"), {{"name", label}});
    const gui::Response f = fader(ui, {.rect = {{head.min.x + 232.0f, head.min.y + 6.0f}, {head.max.x - 8.0f, head.max.y - 6.0f}},
                                       .name = hover,
                                       .id = gui::id_with(ui.id(), "volume"),
                                       .value = volume,
                                       .max = 1.0f,
                                       .reset = 1.0f,
                                       .kind = FaderKind::Percent{lane}});
    if (volume != before) stems::set_stem_volume(stems, slot, volume, part, send);
    dj::learnable(app, ui, f, target(MidiTargetKind::StemVolume));
    ImGui::PopID();
    ImGui::PopID();

    lane_strip(app, player, ui, wave, view, gui::id_with(gui::id_with(0, "stem-lane"), static_cast<std::int64_t>(slot)));
    const gui::Painter wp = p.with_clip_rect(ui.clip_rect().intersect(wave));
    stems::StemWaveCache& cache = app.stems->waves;
    // Finished analyses are taken in before the lookup, so a waveform that is ready can show in
    // this frame. An empty lookup shows the waiting text; a result without columns means the file
    // has no waveform to draw.
    stems::take_wave_results(cache);
    const auto found = stems::stem_waveform(cache, stem.path, app.stems->threads, app.repaint);
    const gui::FontId font{gui::PROPORTIONAL, 11.0f};
    if (!found) {
        wp.text(wave.center(), gui::Align2::center_center(), tr("Analyzing…"), font, theme::muted_text(pal));
    } else if ((*found)->columns.empty()) {
        wp.text(wave.center(), gui::Align2::center_center(), tr("No waveform for this file"), font,
                theme::muted_text(pal));
    } else {
        const ks_core::analysis::Waveform& w = **found;
        std::array<gui::Colour, 3> abc = {scaled(colour, 0.45f), scaled(colour, 0.7f), colour};
        if (silent)
            for (gui::Colour& c : abc) c = scaled(c, 0.35f);
        const std::array<gui::Colour, 3> done = {played(abc[0], pal.bg), played(abc[1], pal.bg), played(abc[2], pal.bg)};
        const float mid = (wave.min.y + wave.max.y) / 2.0f;
        const float half = (wave.max.y - wave.min.y) / 2.0f - 2.0f;
        // Columns divided by columns per second: 18000 at a resolution of 100 last 180 seconds. A
        // resolution of 0 gives 0 instead of a division by it.
        const double duration = w.resolution > 0.0 ? static_cast<double>(w.columns.size()) / w.resolution : 0.0;
        // The columns go straight into the frame's lists, about three quads each.
        const float columns = std::max(0.0f, std::ceil(wave.max.x - std::floor(wave.min.x)));
        gui::QuadWriter quads(wp, static_cast<std::size_t>(columns) * 3);
        // Casting a double that does not fit the integer type is undefined, so values at both ends
        // are handled before the cast.
        const auto index = [](double v) {
            return v <= 0.0 ? std::size_t{0} : v >= 1e18 ? std::numeric_limits<std::size_t>::max()
                                                           : static_cast<std::size_t>(v);
        };
        // A column's right edge is the next one's left: each time is worked
        // out once, and the columns past the waveform's end are not visited.
        double next_left = view.t(std::floor(wave.min.x));
        for (float x = std::floor(wave.min.x); x < wave.max.x; x += 1.0f) {
            const double t_left = next_left;
            const double t_right = view.t(x + 1.0f);
            next_left = t_right;
            // Past the waveform's end nothing more can follow, but before the track's start later
            // columns still can, hence break and then continue. next_left is set above both, or a
            // skipped column would leave the next one with an old edge.
            if (duration < t_left) break;
            if (t_right < 0.0) continue;
            // Floor and ceil take in every waveform column the pixel touches, and the loop keeps
            // the peak of each of the three levels, so short peaks survive zooming out. At a
            // resolution of 100, a pixel from 1.004 to 1.024 seconds reads columns 100 to 102. If
            // both indices are equal, one column is still read.
            const std::size_t i0 = index(std::floor(std::max(t_left, 0.0) * w.resolution));
            const std::size_t i1 = index(std::ceil(t_right * w.resolution));
            std::array<std::uint8_t, 3> levels{};
            if (i0 < w.columns.size()) {
                const std::size_t end = i1 <= i0 ? i0 + 1 : std::min(i1, w.columns.size());
                for (std::size_t i = i0; i < end; ++i)
                    for (std::size_t b = 0; b < 3; ++b) levels[b] = std::max(levels[b], w.columns[i][b]);
            }
            paint_wave_column(pal.wave_style, quads, x, 1.0f, mid, half, levels, view.playhead_x >= x + 1.0f ? done : abc);
        }
    }
    wp.line_segment({view.playhead_x, wave.min.y}, {view.playhead_x, wave.max.y}, {1.5f, pal.playhead});
}

namespace {

// The stems switch: lit while the player plays the track's stems.
void stems_switch(App& app, gui::Ui& ui, gui::Rect row) {
    const bool on = app.stems->player.plays(app.player.current_track);
    const float cy = (row.min.y + row.max.y) / 2.0f;
    const std::string tip = on ? tr("Playing the stems — click for the original track")
                               : tr("Play the track as its stems (vocals, drums, bass, the rest), each with its own "
                                    "fader; again: as itself");
    const gui::Response r = chip_button(ui, {{row.min.x, cy - 11.0f}, {row.min.x + 64.0f, cy + 11.0f}},
                                        translate("STEMS"), on, true, tip, -1);
    if (r.clicked) app::toggle_player_stems(app);
    dj::learnable(app, ui, r, MidiTarget::of(MidiTargetKind::StemsOn));
    if (!on) {
        const theme::Palette pal = theme::active_palette();
        ui.painter().text({row.min.x + 74.0f, cy}, gui::Align2::left_center(), tr("Play stems"),
                          {gui::PROPORTIONAL, 12.0f}, theme::muted_text(pal));
    }
}

}  // namespace

void show_lanes(App& app, playback::PlayerContext& player, gui::Ui& ui, gui::Rect rect, double zoom_seconds) {
    // The switch stays outside the scrolled area: rect is a copy, shortened before anything below
    // reads it.
    if (stems_available(app)) {
        stems_switch(app, ui, {rect.min, {rect.max.x, rect.min.y + SWITCH_ROW}});
        rect.min.y += SWITCH_ROW + ROW_GAP;
    }
    const std::vector<LaneRef> lanes = lane_labels(app);
    if (lanes.empty()) return;
    // The lanes scroll when they are taller than the area.
    float content = 0.0f;
    for (const LaneRef& l : lanes) content += (l.kind == LaneRef::Kind::Stem ? STEM_ROW : PART_ROW) + ROW_GAP;
    content -= ROW_GAP;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("deck-lanes-scroll");
    float offset = storage->GetFloat(key, 0.0f);
    const bool hovered = ImGui::IsMouseHoveringRect({rect.min.x, rect.min.y}, {rect.max.x, rect.max.y});
    if (hovered && content > rect.height()) offset -= ImGui::GetIO().MouseWheel * 36.0f;
    // Clamped on every call that has lanes, not only after the wheel, so the offset comes back
    // when lanes disappear or the area grows. With 270 pixels of lanes in 246 it goes up to 24.
    offset = std::clamp(offset, 0.0f, std::max(0.0f, content - rect.height()));
    storage->SetFloat(key, offset);

    const gui::Rect wave_area{{rect.min.x + HEAD_WIDTH + WAVE_GAP, rect.min.y}, rect.max};
    // The position counts only once the engine has the current track; until then it may belong to
    // another one, so the view stands at 0.
    const TimeView view = time_view(app.player.current_track && app.player.engine_track == app.player.current_track
                                        ? app.player.position
                                        : 0.0,
                                    wave_area, zoom_seconds);
    // part_lane is told whether it draws the last part lane. The match is by address, so the loop
    // must go over lanes by reference and the vector must not change in between.
    const auto last_part = std::find_if(lanes.rbegin(), lanes.rend(), [](const LaneRef& l) {
        return l.kind == LaneRef::Kind::Part;
    });
    const LaneRef* last = last_part == lanes.rend() ? nullptr : &*last_part;
    ImGui::PushClipRect({rect.min.x, rect.min.y}, {rect.max.x, rect.max.y}, true);
    float y = rect.min.y - offset;
    for (const LaneRef& l : lanes) {
        const float h = l.kind == LaneRef::Kind::Stem ? STEM_ROW : PART_ROW;
        // Rows outside the area are skipped, but y moves on for them too, or the rows after them
        // would be misplaced.
        if (y + h >= rect.min.y && y <= rect.max.y) {
            const gui::Rect head{{rect.min.x, y}, {rect.min.x + HEAD_WIDTH, y + h}};
            const gui::Rect wave{{rect.min.x + HEAD_WIDTH + WAVE_GAP, y}, {rect.max.x, y + h}};
            if (l.kind == LaneRef::Kind::Stem)
                stem_lane(app, player, ui, l.index, head, wave, view);
            else
                part_lane(app, player, ui, l.index, l.under_stem, &l == last, head, wave, view);
        }
        y += h + ROW_GAP;
    }
    ImGui::PopClipRect();
}

}  // namespace kestruneplayer::ui::stem_deck
