/*
 * Draws the piano roll window and turns mouse, wheel and key input into edits of the shared
 * RollState. The window function reloads the roll, then draws the toolbar and below it the note
 * grid, which follows the playhead, paints from back to front and handles input last. Geometry and
 * small decisions sit in free functions that take plain values. Edits go through an AppRollParts
 * made from the app, and seeking goes to the engine as a command. Since painting comes before
 * input, most edits made in the grid show on the next frame.
 */
#include "app/ui/piano_roll/piano_roll.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/widget_helpers.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/app/app.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/parts_side.hpp"
#include "app/app/roll_app.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "library/db/track.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::piano_roll {

namespace gui = ks_platform::gui;
namespace roll = kestruneplayer::piano_roll;
using gui::Colour;
using gui::Pos2;
using gui::Rect;
using ks_core::settings::MidiTarget;
using ks_core::settings::RollCtl;
using ks_core::settings::RollCtlKind;
using ks_core::text::translate;

namespace {

constexpr Colour WHITE_KEY = Colour::rgb(230, 230, 230);
constexpr Colour BLACK_KEY = Colour::rgb(36, 36, 36);
constexpr Colour KEY_OUTLINE = Colour::rgb(90, 90, 90);
constexpr Colour KEY_LABEL = Colour::rgb(60, 60, 60);
// Black with a low alpha darkens the theme's background instead of replacing it: 40 of 255 is
// about 16 percent, and the 70 below about 27.
constexpr Colour BLACK_ROW = {0, 0, 0, 40};
constexpr Colour AFTER_END = {0, 0, 0, 70};
// Points a wheel notch scrolls.
constexpr float WHEEL_POINTS = 50.0f;

// Alpha is scaled along with the colour, so a factor below 1 both darkens and fades. 200 times
// 0.45 gives 90; results are rounded and held within 0 to 255.
Colour times(Colour c, float f) {
    const auto m = [f](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::clamp(std::round(v * f), 0.0f, 255.0f));
    };
    return {m(c.r), m(c.g), m(c.b), m(c.a)};
}

ImU32 im(Colour c) { return gui::to_imgui_colour(c); }

// A response for an ImGui widget just drawn, for its learn menu.
gui::Response last_item() {
    // ImGui remembers just the last item, so this has to be called before another widget is
    // submitted. Fields not set here keep their defaults.
    gui::Response r;
    r.id = ImGui::GetCurrentContext()->LastItemData.ID;
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    r.rect = {{a.x, a.y}, {b.x, b.y}};
    r.hovered = ImGui::IsItemHovered();
    r.clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    r.secondary_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    return r;
}

// Goes right after the widget it belongs to, as it reads the last item.
void learn(App& app, gui::Ui& ui, RollCtlKind kind) {
    ui::dj::learnable(app, ui, last_item(), MidiTarget::roll(RollCtl{kind, 0}));
}

// The English text is the key for the translation, which is looked up only while the item is
// hovered.
void hover(std::string_view english) {
    if (ImGui::IsItemHovered()) show_hover_text(std::string(translate(english)));
}

// What the grid needs to know about playback, gathered once per draw. Times are in seconds, a
// duration of 0 means unknown, and beats_per_bar is a divisor and so at least 1.
struct Frame {
    double playhead = 0.0;
    bool playing = false;
    double duration = 0.0;
    int beats_per_bar = 4;
};

Frame frame_of(const App& app) {
    Frame f;
    const auto& p = app.player;
    // The engine may still report another track than the current one. Until the two agree its
    // position says nothing about this track, and the playhead stays at 0 and counts as stopped.
    const bool reports_current = p.current_track && p.engine_track == p.current_track;
    f.playhead = reports_current ? p.position : 0.0;
    f.playing = reports_current && p.playing;
    const ks_library::Track* t = p.current_track ? app.track_map.get(*p.current_track) : nullptr;
    // The engine's duration comes first, then the one from the track's metadata with negative
    // values raised to 0, else 0.
    if (reports_current && p.duration)
        f.duration = *p.duration;
    else if (t)
        f.duration = std::max(t->meta.duration_secs.value_or(0.0), 0.0);
    // The track's own time signature wins over the one in the settings.
    const auto sig = t && t->time_sig ? *t->time_sig : app.settings.playback.time_sig;
    f.beats_per_bar = std::max<int>(sig.beats, 1);
    return f;
}

void toolbar(App& app, gui::Ui& ui) {
    RollState& r = roll::roll_of(app);
    const auto& list = kestruneplayer::parts::store(app).list;
    ImGui::SetNextItemWidth(150.0f);
    // Part names come from MIDI files: shown as they stand, each row under
    // its own id however alike two names are.
    if (verbatim_combo("##roll-part", r.part_name)) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& p = list[i];
            const bool current = p.name == r.part_name;
            if (verbatim_selectable(ui.ctx(), p.name, static_cast<int>(i), current)) roll::edit_part(app, p.name);
            if (current) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    learn(app, ui, RollCtlKind::NextPart);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(std::string(translate("Snap")).c_str());
    ImGui::SameLine();
    const auto choices = roll::snap_choices();
    // A snap step that matches no choice leaves this empty: the box then shows "1/16" and no row
    // is marked.
    const auto at = roll::snap_choice_of(r.snap_step);
    ImGui::SetNextItemWidth(64.0f);
    if (ImGui::BeginCombo("##roll-snap", at ? choices[*at].label : "1/16")) {
        for (std::size_t i = 0; i < choices.size(); ++i)
            if (ImGui::Selectable(choices[i].label, at == i)) r.snap_step = choices[i].beats;
        ImGui::EndCombo();
    }
    learn(app, ui, RollCtlKind::SnapNext);
    ImGui::SameLine();
    ImGui::Checkbox(std::string(translate("Follow")).c_str(), &r.follow_playhead);
    hover("Keep the playhead in view");
    learn(app, ui, RollCtlKind::Follow);
    roll::AppRollParts parts(app);
    ImGui::SameLine();
    if (ImGui::Button(std::string(translate("Quantize")).c_str()))
        roll::quantize(r, parts, roll::beat_source(app));
    hover("Move the selected notes' starts (all, if none is selected) onto the snap");
    learn(app, ui, RollCtlKind::Quantize);
    ImGui::SameLine();
    if (ImGui::Button(std::string(translate("Delete")).c_str())) roll::delete_selected(r, parts);
    hover("Remove the selected notes (Delete)");
    learn(app, ui, RollCtlKind::Delete);
    ImGui::SameLine();
    // With an empty history there is nothing to undo, so the button is greyed out.
    ImGui::BeginDisabled(r.history.empty());
    if (ImGui::Button(std::string(translate("Undo")).c_str())) roll::undo(r, parts);
    ImGui::EndDisabled();
    hover("Ctrl+Z");
    learn(app, ui, RollCtlKind::Undo);
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
    if (ImGui::Button(std::string(translate("New part")).c_str())) roll::new_part(app);
    hover("An empty part to draw notes into");
    learn(app, ui, RollCtlKind::NewPart);
    ImGui::SameLine();
    if (ImGui::Button(std::string(translate("Remove part")).c_str())) roll::remove_open_part(app);
    hover("Take this part out of the track (its source file stays)");
    learn(app, ui, RollCtlKind::RemovePart);
    ImGui::SameLine();
    if (ImGui::Button(std::string(translate("Export MIDI\u2026")).c_str())) kestruneplayer::parts::export_parts_dialog(app);
    hover("Every part of the track as one multi-track MIDI file");
    learn(app, ui, RollCtlKind::Export);
}

// From "###" on, ImGui takes the id from this text alone. takes_keys also finds the window by this
// ending.
constexpr std::string_view WINDOW_ID = "###piano-roll";

// A main window made smaller than the roll leaves the roll inside it, no
// smaller than its own minimum.
void keep_inside_display() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // The size is settled first because the position's limit depends on it. On a display 800 wide,
    // a window of 960 at x 140 becomes 800 wide at x 0. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp does not allow; on a display 400 wide the roll
    // stays 520 wide at 0.
    const ImVec2 fit{std::clamp(size.x, 520.0f, std::max(520.0f, display.x)),
                     std::clamp(size.y, 280.0f, std::max(280.0f, display.y))};
    const ImVec2 at{std::clamp(pos.x, 0.0f, std::max(0.0f, display.x - fit.x)),
                    std::clamp(pos.y, 0.0f, std::max(0.0f, display.y - fit.y))};
    // Size and position are set just when they differ, so a window that fits is left alone.
    if (fit.x != size.x || fit.y != size.y) ImGui::SetWindowSize(fit);
    if (at.x != pos.x || at.y != pos.y) ImGui::SetWindowPos(at);
}

}  // namespace

// The key column takes the full height, beside the ruler and the velocity lane too. Ruler, grid
// and lane share the same left and right edges, so one time has the same x in the three of them.
RollLayout roll_layout(Rect r) {
    RollLayout L;
    const float gx = r.min.x + KEYS_WIDTH;
    L.keys = {{r.min.x, r.min.y}, {gx, r.max.y}};
    L.ruler = {{gx, r.min.y}, {r.max.x, r.min.y + RULER_HEIGHT}};
    L.grid = {{gx, r.min.y + RULER_HEIGHT}, {r.max.x, r.max.y - LANE_HEIGHT - LANE_GAP}};
    L.lane = {{gx, r.max.y - LANE_HEIGHT}, {r.max.x, r.max.y}};
    return L;
}

std::string key_name(int key) {
    static constexpr const char* NAMES[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // C++ division rounds towards zero, so negative keys need the shift by 11 to round down. Key
    // 60 gives 5 - 1 = 4, "C4"; key 0 gives "C-1"; key -1 gives "B-2".
    const int octave = (key >= 0 ? key / 12 : (key - 11) / 12) - 1;
    return std::string(NAMES[((key % 12) + 12) % 12]) + std::to_string(octave);
}

bool black_key(int key) {
    switch (((key % 12) + 12) % 12) {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}

// The snap step is in beats: 0.25 gives 4 parts, 0.5 gives 2, and a step of 2 or 4 beats gives 1.
// Zero, negative and NaN steps fail the test and give 4.
int subdivisions(double snap_step) {
    if (!(snap_step > 0.0)) return 4;
    return std::max(1, static_cast<int>(std::lround(1.0 / snap_step)));
}

// Lines closer than 8 pixels are left out. A beat of 0.5 s in 4 parts gives 12.5 pixels at 100
// pixels per second, which is shown, and 7.5 at 60, which is not.
bool subdivisions_shown(double snap_step, double beat_length, float px_per_sec) {
    const int n = subdivisions(snap_step);
    return n > 1 && beat_length * px_per_sec / n >= 8.0;
}

// The view jumps when the playhead is left of it or beyond 90 percent of it, and then puts the
// playhead at 10 percent. With 10 s visible from 20, a playhead at 29.5 moves the start to 28.5.
// The start never goes below 0.
void follow(RollState& r, double playhead, float visible_width) {
    const double visible = visible_width / r.px_per_sec;
    if (r.view_start > playhead || playhead > r.view_start + 0.9 * visible)
        r.view_start = std::max(0.0, playhead - 0.1 * visible);
}

// Call this once per frame, as it also records the playhead. A changed position while stopped
// counts as a seek; the first call has nothing to compare with and does not. The position is
// recorded even with following off, so switching it on later does not react to an old seek. During
// a drag the view holds still under the pointer.
bool follows_now(RollState& r, bool playing, double playhead) {
    const bool seeked = r.seen_playhead && *r.seen_playhead != playhead;
    r.seen_playhead = playhead;
    return r.follow_playhead && !r.drag && (playing || seeked);
}

// The order of the steps matters: the view is moved first, so everything painted after it uses one
// view, and later layers cover earlier ones. Clip rects pushed here are popped in reverse order,
// the outermost at the very end.
void note_grid(App& app, gui::Ui& ui, Rect area) {
    RollState& r = roll::roll_of(app);
    const theme::Palette pal = theme::active_palette();
    const Colour faint = theme::text_faint(pal), ghost = theme::text_ghost(pal);
    const Frame f = frame_of(app);
    const roll::BeatSource beats = roll::beat_source(app);
    const RollLayout L = roll_layout(area);
    const roll::GridGeometry g{L.grid.min.x, L.grid.min.y};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect({area.min.x, area.min.y}, {area.max.x, area.max.y}, true);

    // 1 Follow the playhead.
    if (follows_now(r, f.playing, f.playhead)) follow(r, f.playhead, area.max.x - L.grid.min.x);

    // 2-3 Background and key rows.
    dl->AddRectFilled({L.grid.min.x, L.grid.min.y}, {L.grid.max.x, L.grid.max.y}, im(pal.bg));
    dl->AddRectFilled({L.lane.min.x, L.lane.min.y}, {L.lane.max.x, L.lane.max.y}, im(pal.panel_hi));
    // This clip takes in the key column as well as the grid, and keeps half-visible rows out of
    // the ruler and the velocity lane.
    dl->PushClipRect({area.min.x, L.grid.min.y}, {area.max.x, L.grid.max.y}, true);
    const int top = static_cast<int>(std::floor(r.top_key));
    const int rows = static_cast<int>(std::ceil(L.grid.height() / r.row_height));
    // top_key can be fractional, which leaves a partial row at both ends, so more keys are tried
    // than fit. A grid 300 high with rows of 14 gives 22 rows and 24 keys. Keys outside 0 to 127
    // do not exist in MIDI.
    for (int k = top - rows - 1; k <= top; ++k) {
        if (k < 0 || k > 127) continue;
        const float y0 = g.row_top(r, k), y1 = y0 + r.row_height;
        if (black_key(k)) dl->AddRectFilled({L.grid.min.x, y0}, {L.grid.max.x, y1}, im(BLACK_ROW));
        // Higher keys lie higher up, so the lower edge of a C row is the border between two
        // octaves.
        if (k % 12 == 0) dl->AddLine({L.grid.min.x, y1}, {L.grid.max.x, y1}, im(pal.line));
        const float w = black_key(k) ? 28.52f : KEYS_WIDTH;
        dl->AddRectFilled({area.min.x, y0 + 0.5f}, {area.min.x + w, y1 - 0.5f}, im(black_key(k) ? BLACK_KEY : WHITE_KEY), 1.0f);
        dl->AddRect({area.min.x, y0 + 0.5f}, {area.min.x + w, y1 - 0.5f}, im(KEY_OUTLINE), 1.0f, 0, 0.5f);
        // The label is 9 points high and is left out when the row is lower than that.
        if (k % 12 == 0 && r.row_height >= 9.0f) {
            const std::string name = key_name(k);
            ImFont* font = ImGui::GetFont();
            const ImVec2 size = font->CalcTextSizeA(9.0f, 1e9f, 0.0f, name.c_str());
            dl->AddText(font, 9.0f, {area.min.x + KEYS_WIDTH - 3.0f - size.x, (y0 + y1 - size.y) / 2}, im(KEY_LABEL),
                        name.c_str());
        }
    }
    dl->PopClipRect();

    // 4 Beat lines, bar numbers and subdivisions.
    const double t_right = g.time_at(r, L.grid.max.x);
    // Rounding outwards includes the beats just beyond both edges, so subdivisions of a partly
    // visible beat are drawn as well.
    const auto first = static_cast<long>(std::floor(roll::beat_at(beats, r.view_start)));
    const auto last = static_cast<long>(std::ceil(roll::beat_at(beats, t_right)));
    const int n = subdivisions(r.snap_step);
    const bool subs = subdivisions_shown(r.snap_step, roll::beat_length_at(beats, r.view_start), r.px_per_sec);
    // The count is capped so that an extreme zoom or tempo cannot stall the frame.
    for (long u = first; u <= last && u - first < 100000; ++u) {
        const float x = g.x_of(r, roll::time_of_beat(beats, static_cast<double>(u)));
        // Beats before the first one are negative, and adding a bar keeps the remainder in range:
        // beat -1 with 4 beats a bar is 3, the last of its bar.
        const long in_bar = ((u % f.beats_per_bar) + f.beats_per_bar) % f.beats_per_bar;
        dl->AddLine({x, L.grid.min.y}, {x, L.grid.max.y}, im(in_bar == 0 ? faint : ghost));
        if (in_bar == 0) {
            // Rounding down before adding 1 numbers beats 0 to 3 as bar 1, beat 4 as bar 2 and
            // beat -1 as bar 0.
            const long bar = static_cast<long>(std::floor(static_cast<double>(u) / f.beats_per_bar)) + 1;
            const std::string label = std::to_string(bar);
            dl->AddText(ImGui::GetFont(), 10.0f, {x + 3.0f, L.ruler.min.y + (RULER_HEIGHT - 10.0f) / 2}, im(pal.text_dim),
                        label.c_str());
        }
        if (subs)
            for (int i = 1; i < n; ++i) {
                // The position goes through beat time rather than splitting the pixels between two
                // lines, so it uses the same mapping as the beats.
                const float xs = g.x_of(r, roll::time_of_beat(beats, static_cast<double>(u) + static_cast<double>(i) / n));
                dl->AddLine({xs, L.grid.min.y}, {xs, L.grid.max.y}, im(times(ghost, 0.45f)), 0.5f);
            }
    }

    // 5 After the track's end.
    if (f.duration > 0.0) {
        // When the end is scrolled off to the left, the shade starts at the grid's edge and does
        // not cover the keys.
        const float xe = g.x_of(r, f.duration);
        if (xe < area.max.x)
            dl->AddRectFilled({std::max(xe, L.grid.min.x), L.grid.min.y}, {L.grid.max.x, L.grid.max.y}, im(AFTER_END));
    }

    // 6 Notes.
    dl->PushClipRect({L.grid.min.x, L.grid.min.y}, {L.grid.max.x, L.grid.max.y}, true);
    for (std::size_t i = 0; i < r.notes.size(); ++i) {
        const auto& nt = r.notes[i];
        const float x0 = g.x_of(r, nt.start);
        // A very short note is still drawn 3 pixels wide so that it can be seen.
        const float x1 = std::max(x0 + 3.0f, g.x_of(r, nt.end));
        if (x1 < L.grid.min.x || x0 > L.grid.max.x) continue;
        const float y0 = g.row_top(r, nt.key);
        if (y0 > L.grid.max.y || y0 + r.row_height < L.grid.min.y) continue;
        // Velocity sets the strength of the fill: 0 gives 0.35 of the accent, 64 about 0.68 and
        // 127 the full colour.
        dl->AddRectFilled({x0, y0 + 1.0f}, {x1, y0 + r.row_height - 1.0f},
                          im(times(pal.accent, 0.35f + 0.65f * nt.velocity / 127.0f)), 2.0f);
        const bool sel = roll::is_selected(r, i);
        dl->AddRect({x0, y0 + 1.0f}, {x1, y0 + r.row_height - 1.0f}, im(sel ? pal.text : pal.accent), 2.0f, 0,
                    sel ? 2.0f : 1.0f);
    }
    dl->PopClipRect();

    // 7 Velocity lane.
    for (std::size_t i = 0; i < r.notes.size(); ++i) {
        // One stem per note at its start, up to 56 points high: velocity 64 gives 28.2. Notes of a
        // chord share an x, and the later ones in the list are painted over the earlier.
        const float x = g.x_of(r, r.notes[i].start);
        if (x < L.grid.min.x - 2.0f || x > area.max.x) continue;
        const float h = r.notes[i].velocity * 56.0f / 127.0f;
        const Colour c = roll::is_selected(r, i) ? pal.text : pal.accent;
        dl->AddLine({x, area.max.y}, {x, area.max.y - h}, im(c), 2.0f);
        dl->AddCircleFilled({x, area.max.y - h}, 2.5f, im(c));
    }
    {
        const std::string label(translate("Velocity"));
        dl->AddText(ImGui::GetFont(), 9.5f, {area.min.x + 4.0f, L.lane.center().y - 5.0f}, im(pal.text_dim), label.c_str());
    }

    // 8 Playhead.
    const float xp = g.x_of(r, f.playhead);
    // Outside the visible time the line is skipped, so it does not run across the keys.
    if (xp >= L.grid.min.x && xp <= area.max.x)
        dl->AddLine({xp, area.min.y}, {xp, area.max.y}, im(pal.playhead), 1.5f);

    // 9 Wheel.
    const ImGuiIO& io = ImGui::GetIO();
    const Rect right_part{{L.grid.min.x, area.min.y}, area.max};
    // The key column does not count as over, so the wheel does nothing there. The key handling at
    // the end uses this value too.
    const bool over = ImGui::IsWindowHovered() && right_part.contains({io.MousePos.x, io.MousePos.y});
    if (over) {
        const float dy = io.MouseWheel * WHEEL_POINTS, dx = io.MouseWheelH * WHEEL_POINTS;
        // Ctrl is tested first, so it zooms even with Shift held.
        if (dy != 0.0f && io.KeyCtrl) {
            const float anchor = ImGui::IsMousePosValid() ? io.MousePos.x : L.grid.center().x;
            // The exponential makes steps multiply: a notch of 50 gives a factor of 1.284, and a
            // notch back undoes it exactly, apart from rounding.
            roll::zoom_about(r, anchor, L.grid.min.x, std::exp(dy / 200.0f));
        } else if (dx != 0.0f || (io.KeyShift && dy != 0.0f)) {
            // Pixels divided by pixels per second are seconds: a notch of 50 at 100 pixels per
            // second moves the view half a second, towards the start for a positive wheel.
            r.view_start = std::max(0.0, r.view_start - (dx != 0.0f ? dx : dy) / r.px_per_sec);
        } else if (dy != 0.0f) {
            // A notch moves 50 points' worth of keys, 5 keys with rows of 10.
            r.top_key = std::clamp(r.top_key + dy / r.row_height, roll::MIN_TOP_KEY, roll::MAX_TOP_KEY);
        }
    }

    // 10 Ruler: a click seeks.
    const gui::Response ruler = ui.interact(L.ruler, ui.make_id("roll-ruler"), gui::Sense::click_only());
    // The playhead is not moved here; it follows once the engine reports its new position. Without
    // an engine the click has no effect.
    if (ruler.clicked && ruler.interact_pointer_pos && app.engine)
        app.engine->send(ks_engine::engine::EngineCommand::Seek{std::max(g.time_at(r, ruler.interact_pointer_pos->x), 0.0)});

    // 11 Grid gestures.
    roll::AppRollParts parts(app);
    const gui::Response grid = ui.interact(L.grid, ui.make_id("roll-grid"), gui::Sense::click_and_drag());
    const bool ctrl = ui.ctrl();
    if (grid.hovered && grid.interact_pointer_pos) {
        const roll::Point p{grid.interact_pointer_pos->x, grid.interact_pointer_pos->y};
        if (const auto hit = roll::hit_note(r, g, p))
            ImGui::SetMouseCursor(roll::on_resize_edge(r, g, *hit, p) ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_Hand);
    }
    if (grid.interact_pointer_pos) {
        const roll::Point p{grid.interact_pointer_pos->x, grid.interact_pointer_pos->y};
        bool clicked = grid.clicked;
        // A double click on a note still counts as a click on it. On an empty place it adds a
        // note, and the click is cancelled so that roll::click does not act on the same press.
        if (grid.double_clicked) {
            if (roll::hit_note(r, g, p))
                clicked = true;
            else {
                roll::add_note_at(r, parts, beats, g, p);
                clicked = false;
            }
        }
        // A drag is one once the pointer has left the press's place: a
        // press that stays is a click, and only that.
        if (grid.dragged && !r.drag && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
            // By the time ImGui calls it a drag the pointer has moved past the threshold. Starting
            // from the place of the press picks the note that was actually pressed.
            const ImVec2 pressed = io.MouseClickedPos[ImGuiMouseButton_Left];
            roll::drag_start(r, g, {pressed.x, pressed.y}, ctrl);
        }
        if (clicked) roll::click(r, g, p, ctrl);
        if (grid.secondary_clicked) roll::secondary_click(r, parts, g, p);
        // Both areas keep their drag in r.drag, and a velocity drag belongs to the lane below, so
        // the grid leaves it alone here and at the release.
        if (grid.dragged && r.drag && !std::holds_alternative<roll::DragVelocity>(*r.drag)) {
            roll::drag_to(r, beats, g, p, ctrl);
            if (const auto* box = std::get_if<roll::DragBox>(&*r.drag)) {
                // The box may be pulled in any direction, so its corners are sorted before
                // drawing.
                const ImVec2 a{std::min(box->start.x, p.x), std::min(box->start.y, p.y)};
                const ImVec2 b{std::max(box->start.x, p.x), std::max(box->start.y, p.y)};
                dl->AddRectFilled(a, b, im(times(pal.accent, 0.12f)));
                dl->AddRect(a, b, im(pal.accent));
            }
        }
    }
    // This stands outside the block above so that a release ends the drag even when there is no
    // pointer position.
    if (grid.drag_stopped && r.drag && !std::holds_alternative<roll::DragVelocity>(*r.drag)) roll::drag_end(r, parts);

    // 12 Velocity lane.
    const gui::Response lane = ui.interact(L.lane, ui.make_id("roll-lane"), gui::Sense::click_and_drag());
    const roll::VelocityLane vl{area.max.y, LANE_HEIGHT - 4.0f};
    // A plain click sets the velocity as well, through the same call as a drag.
    if ((lane.clicked || lane.dragged || lane.drag_started) && lane.interact_pointer_pos)
        roll::velocity_drag(r, g, vl, {lane.interact_pointer_pos->x, lane.interact_pointer_pos->y});
    // A click has to be ended too, not just a drag, and after the call above so that its change is
    // included.
    if (lane.clicked || lane.drag_stopped) roll::velocity_end(r, parts);

    // 13 Keys.
    if (over || ImGui::IsWindowFocused()) {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), false) ||
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false))
            roll::delete_selected(r, parts);
        if (io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Z), false)) roll::undo(r, parts);
        if (io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_A), false)) roll::select_all(r);
    }
    dl->PopClipRect();
}

// The toolbar comes first, so a changed snap or part already applies to the grid in this frame.
// The dummy reserves the grid's space in the layout, and note_grid then paints and takes input
// inside it, at least 100 by 200 points.
void show_piano_roll(App& app, gui::Ui& ui) {
    toolbar(app, ui);
    ImGui::Dummy({0.0f, 4.0f});
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float h = std::max(avail.y, 200.0f);
    const Rect area{{at.x, at.y}, {at.x + std::max(avail.x, 100.0f), at.y + h}};
    ImGui::Dummy({area.width(), h});
    note_grid(app, ui, area);
}

// True when a key press is meant for the roll: it is open, no text field is taking input, and the
// hovered or focused window is the roll. Comparing the root window includes child windows inside
// it.
bool takes_keys(const App& app) {
    if (!app.parts->roll.is_open || ImGui::GetIO().WantTextInput) return false;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const auto is_roll = [](const ImGuiWindow* w) {
        return w && w->RootWindow && std::string_view(w->RootWindow->Name).ends_with(WINDOW_ID);
    };
    return is_roll(g.HoveredWindow) || is_roll(g.NavWindow);
}

void show_piano_roll_window(App& app, gui::Context& ctx) {
    RollState& r = roll::roll_of(app);
    if (!r.is_open) return;
    roll::AppRollParts parts(app);
    roll::reload(r, parts);
    // reload may have closed the roll, so the flag is tested again before anything is drawn.
    if (!r.is_open) return;
    const theme::Palette pal = theme::active_palette();
    // FirstUseEver applies just when ImGui has no stored place for the window, so the user's own
    // arrangement is kept.
    ImGui::SetNextWindowPos({140.0f, 200.0f}, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize({960.0f, 520.0f}, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints({520.0f, 280.0f}, {1e6f, 1e6f});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, gui::to_imgui_colour(pal.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, gui::to_imgui_colour(pal.line));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {10.0f, 10.0f});
    // The part's name comes from a MIDI file and may hold "##": the window
    // is named by its id alone and its title painted as it stands.
    const std::string title = ks_core::text::tr("Piano roll \u00B7 {part}", {{"part", r.part_name}});
    bool open = true;
    {
        // This block ends after ImGui::End, so the font set before Begin is taken back after the
        // window is finished. body_font lives in the inner block and is gone before End.
        gui::FontScope title_font({gui::SEMIBOLD, 14.0f});
        const bool shown = ImGui::Begin(std::string(WINDOW_ID).c_str(), &open,
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
                                            ImGuiWindowFlags_NoScrollWithMouse);
        verbatim_title(title);
        // The pushed styles are read by Begin; popping them here keeps the border and padding from
        // reaching widgets and popups inside.
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(2);
        if (shown) {
            keep_inside_display();
            gui::FontScope body_font({gui::PROPORTIONAL, 13.0f});
            gui::Ui ui(ctx);
            show_piano_roll(app, ui);
        }
        // ImGui wants End after each Begin, even when Begin returned false and the content was
        // skipped.
        ImGui::End();
    }
    // Begin clears open when the title bar's close button is used.
    if (!open) r.is_open = false;
}

}  // namespace kestruneplayer::ui::piano_roll
