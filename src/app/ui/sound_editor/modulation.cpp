// The modulation matrix page, the modulators panel with its envelope
// editor, and the LFO shape editor.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/app/app.hpp"
#include "app/machines/rack_state.hpp"
#include "app/sounds/editor_geometry.hpp"
#include "app/sounds/routings.hpp"
#include "app/sounds/value_texts.hpp"
#include "app/ui/sound_editor/sound_editor.hpp"
#include "app/ui/sound_editor/widgets.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "engine/machines/shared.hpp"
#include "engine/machines/sound/modulation.hpp"
#include "engine/machines/sound/plan.hpp"

namespace kestruneplayer::ui::sound_editor {

namespace layout = ks_engine::machines::sound::layout;
namespace sound = ks_engine::machines::sound;
namespace cell = ks_engine::machines::cell;
using ks_core::text::translate;

namespace {

// A modulation source's number with the text on its chip. The numbering is shared by three places:
// the tabs of modulators_panel use 1 to 7, these chips 8 to 14, and the macro chips 15 to 18.
struct Chip {
    std::uint8_t source;
    const char* label;
};
// ACCENT has to stay last: matrix_page draws the first six entries for any machine and the seventh
// just for the bass.
constexpr Chip SOURCE_CHIPS[7] = {{8, "VELO"},   {9, "NOTE"}, {10, "WHEEL"}, {11, "PRESS"},
                                  {12, "SLIDE"}, {13, "RAND"}, {14, "ACCENT"}};

// Looks the index up in the machine's layout table. An index past the end gives a dash instead of
// an out-of-range read.
std::string dest_name(Ed& e, std::size_t d) {
    const auto entries = sounds::layout_of(e.m);
    return d < entries.size() ? std::string(entries[d].name) : std::string("\u2014");
}

// The routing of slot s as stored (for a menu opened on it).
sounds::ModRouting stored_routing(Ed& e, std::size_t s) {
    // Matches on the slot field instead of indexing, so a routing's place in the list need not
    // equal its slot number.
    for (const auto& r : sounds::routings(e.knobs()))
        if (r.slot == s) return r;
    // A slot without a routing, for example one removed since its menu was opened, yields that
    // slot with zeros elsewhere, so a pick in the menu still has a routing to change and write.
    return {s, 0, 0.0f, 0.0f, 0, 0};
}

// ImGui::GetID hashes a name together with the id stack in force when it runs. Constructing this
// once, before any row pushes its slot, gives the rows that open a menu and the code that draws it
// the same three ids.
struct MenuIds {
    ImGuiID source = ImGui::GetID("mod-source-menu");
    ImGuiID destination = ImGui::GetID("mod-destination-menu");
    ImGuiID via = ImGui::GetID("mod-via-menu");
};

// BeginPopup adds these flags on its own, BeginPopupEx does not. Without them the menus would get
// a title bar and an entry in ImGui's saved settings.
constexpr ImGuiWindowFlags MENU_FLAGS =
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings;

// Draws whichever of the three menus is open. One set serves every row: the clicked pill leaves
// its slot in e.st.menu_slot, and a pick reads that slot's routing afresh, changes one field and
// writes the whole routing back.
void routing_menus(Ed& e, const MenuIds& menus) {
    // The slot lives in the editor state because the menu stays open over many frames, while the
    // click that chose the row lasts one.
    const std::size_t s = e.st.menu_slot;
    if (ImGui::BeginPopupEx(menus.source, MENU_FLAGS)) {
        // Starts at 1, since 0 means "none" and is offered just in the via menu.
        for (std::uint8_t n = 1; n <= 18; ++n)
            if (ImGui::Selectable(sounds::mod_source_name(e.meta(), n).c_str())) {
                // Read at the moment of the pick, so that the amount, curve and other fields
                // written back are the current ones.
                auto r = stored_routing(e, s);
                r.source = n;
                sounds::write_routing(e.rack, e.m, r);
            }
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopupEx(menus.destination, MENU_FLAGS)) {
        const auto entries = sounds::layout_of(e.m);
        for (const auto& section : sounds::destination_sections()) {
            if (!ImGui::BeginMenu(std::string(section.name).c_str())) continue;
            // A section is a half-open range of layout indices. The second test stops at the end
            // of this machine's table when a section reaches beyond it.
            for (std::size_t p = section.first; p < section.last && p < entries.size(); ++p) {
                // ImGui derives an item's id from its label, so the index is pushed to keep equal
                // names within a section apart.
                ImGui::PushID(static_cast<int>(p));
                if (ImGui::Selectable(std::string(entries[p].name).c_str())) {
                    auto r = stored_routing(e, s);
                    r.target = p;
                    sounds::write_routing(e.rack, e.m, r);
                }
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopupEx(menus.via, MENU_FLAGS)) {
        // Unlike the source menu this one includes 0, shown as ×1: no second source, so the amount
        // is left unscaled.
        for (std::uint8_t n = 0; n <= 18; ++n) {
            const std::string label = n == 0 ? std::string("\u00d71") : sounds::mod_source_name(e.meta(), n);
            ImGui::PushID(n);
            if (ImGui::Selectable(label.c_str())) {
                auto r = stored_routing(e, s);
                r.via = n;
                sounds::write_routing(e.rack, e.m, r);
            }
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
}

}  // namespace

// Lays out the source chips, then one 22-pixel row per routing of the shown page, then the menus
// and page buttons. Each row works on a copy of its routing; an edit goes through write_routing
// and the row's picture follows on the next frame, because this frame has already read the list.
void matrix_page(Ed& e, gui::Rect r) {
    const gui::Painter p = e.painter();
    const gui::Rect c = panel(p, r, "MATRIX");
    page_tabs(e, r.min.y, r.max.x - 8.0f);
    const float L = c.min.x, T = c.min.y, R = c.max.x, B = c.max.y, Wc = R - L;
    const std::size_t chips = e.m == NoteMachineKey::Bass ? 7 : 6;
    for (std::size_t i = 0; i < chips; ++i) {
        // Chips share the width evenly with a 4-pixel gap. With Wc = 420 and seven chips, each
        // cell is 60 wide and each chip 56.
        const float x0 = L + static_cast<float>(i) * Wc / static_cast<float>(chips);
        const float x1 = L + static_cast<float>(i + 1) * Wc / static_cast<float>(chips) - 4.0f;
        source_chip(e, {{x0, T}, {x1, T + 18.0f}}, SOURCE_CHIPS[i].source, SOURCE_CHIPS[i].label);
    }
    const auto list = sounds::routings(e.knobs());
    const float Y0 = T + 26.0f;
    if (list.empty()) {
        p.text({(L + R) / 2.0f, (Y0 + B) / 2.0f}, gui::Align2::center_center(),
               translate("Drag a source onto a knob to modulate it"), {gui::SEMIBOLD, 10.0f}, DIM);
        return;
    }
    const auto pages = sounds::matrix_pages(Y0, B, list.size(), e.st.matrix_page);
    // Must be built here, outside the PushID below; inside it the ids would differ per row and
    // routing_menus would not find the popup that was opened.
    const MenuIds menus;
    // The other columns and their gaps take 282 pixels and the destination pill gets the rest: Wc
    // = 600 gives W = 318, which puts the right edge of the remove pill at L + 600. The floor of
    // 40 keeps the pill usable in a narrow panel.
    const float W = std::max(Wc - 282.0f, 40.0f);
    for (std::size_t j = 0; j < pages.rows; ++j) {
        // Row j of the shown page. With 8 rows a page and page 1 shown, row 2 is list entry 10.
        // The last page may be partly filled, hence the break.
        const std::size_t i = pages.shown * pages.rows + j;
        if (i >= list.size()) break;
        const sounds::ModRouting rt = list[i];
        const float y0 = Y0 + 22.0f * static_cast<float>(j), y1 = y0 + 18.0f;
        // The rows reuse the same widget names, such as "amount" and "curve", so the slot is
        // pushed to tell them apart.
        ImGui::PushID(static_cast<int>(rt.slot));
        if (fixed_pill(e, {{L, y0}, {L + 66.0f, y1}}, sounds::mod_source_name(e.meta(), rt.source), false, e.accent,
                       "Its source (click for another)")
                .clicked) {
            e.st.menu_slot = rt.slot;
            ImGui::OpenPopupEx(menus.source);
        }
        if (fixed_pill(e, {{L + 70.0f, y0}, {L + 70.0f + W, y1}}, dest_name(e, rt.target), false, e.accent,
                       "The knob it moves (click for another)")
                .clicked) {
            e.st.menu_slot = rt.slot;
            ImGui::OpenPopupEx(menus.destination);
        }
        // The amount's well.
        const gui::Rect well{{L + 74.0f + W, y0}, {L + 158.0f + W, y1}};
        // Drags and double-clicks on the well are read before it is painted over the same
        // rectangle.
        gui::Response amount = e.ui.interact(well, e.ui.make_id("amount"), gui::Sense::click_and_drag());
        e.ui.ctx().describe({amount.id, gui::WidgetKind::Slider,
                             fmt::format("{} amount {}", machine_display_name(e.m), j + 1), true, std::nullopt,
                             static_cast<double>(rt.amount), well});
        amount.on_hover_text(translate("How far it moves the knob: drag either way (double-click: half)"));
        // Tested before the drag, so that a double-click with a slight movement sets one half and
        // is not overwritten by a drag step.
        if (amount.double_clicked) {
            auto w = rt;
            w.amount = 0.5f;
            sounds::write_routing(e.rack, e.m, w);
        } else if (amount.dragged) {
            auto w = rt;
            // Works from the stored amount of this frame, so a drag builds up step by step and no
            // start value has to be remembered.
            w.amount = sounds::dragged_amount(rt.amount, amount.drag_delta.x, e.ui.shift());
            sounds::write_routing(e.rack, e.m, w);
        }
        const float xc = well.center().x;
        p.rect(well, 3.0f, WELL, {1.0f, EDGE});
        // The bar grows from the centre of the well and may end on either side of it, so min and
        // max put its corners in order.
        const float end = sounds::amount_bar_end(xc, rt.amount);
        p.rect_filled({{std::min(xc, end), y0 + 3.0f}, {std::max(xc, end), y1 - 3.0f}}, 2.0f, with_alpha(AMBER, 140));
        // The well is 84 wide, so its centre has 42 pixels on each side. Scaling the clamped level
        // by 40 keeps the marker 2 pixels inside: a level of -0.5 puts it 20 pixels left of the
        // centre.
        const float live = xc + std::clamp(e.live_level(rt.slot), -1.0f, 1.0f) * 40.0f;
        p.line_segment({live, y0}, {live, y1}, {2.0f, AMBER});
        p.line_segment({xc, y0}, {xc, y1}, {1.0f, EDGE});
        p.text(well.center(), gui::Align2::center_center(), fmt::format("{:+.0f}%", rt.amount * 100.0f),
               {gui::SEMIBOLD, 9.0f}, TEXT);
        // The curve's box.
        const gui::Rect box{{L + 162.0f + W, y0}, {L + 196.0f + W, y1}};
        // Same pattern as the amount, but the vertical movement counts and a double-click returns
        // the curve to 0, a straight line.
        gui::Response curve = e.ui.interact(box, e.ui.make_id("curve"), gui::Sense::click_and_drag());
        e.ui.ctx().describe({curve.id, gui::WidgetKind::Slider,
                             fmt::format("{} curve {}", machine_display_name(e.m), j + 1), true, std::nullopt,
                             static_cast<double>(rt.curve), box});
        curve.on_hover_text(translate("Its curve: drag up or down (double-click: straight)"));
        if (curve.double_clicked) {
            auto w = rt;
            w.curve = 0.0f;
            sounds::write_routing(e.rack, e.m, w);
        } else if (curve.dragged) {
            auto w = rt;
            w.curve = sounds::dragged_curve(rt.curve, curve.drag_delta.y);
            sounds::write_routing(e.rack, e.m, w);
        }
        p.rect(box, 3.0f, WELL, {1.0f, EDGE});
        // Thirteen points make twelve segments. The box is 34 by 18, so 28 across and 12 up leave
        // a 3-pixel margin: an output of 0 is drawn at y1 - 3 and an output of 1 at y0 + 3.
        std::array<gui::Pos2, 13> pts{};
        for (std::size_t k = 0; k <= 12; ++k) {
            const float t = static_cast<float>(k) / 12.0f;
            pts[k] = {box.min.x + 3.0f + 28.0f * t, y1 - 3.0f - 12.0f * sound::shape_curve(t, rt.curve)};
        }
        p.polyline(pts, {1.4f, AMBER});
        // Via and remove.
        const std::string via = rt.via == 0 ? std::string("\u00d71")
                                            : "\u00d7" + sounds::mod_source_name(e.meta(), rt.via);
        // The text is cut to 52 pixels to fit the 56-pixel pill. The pill is lit when a second
        // source is set.
        if (fixed_pill(e, {{L + 200.0f + W, y0}, {L + 256.0f + W, y1}},
                       elide_text(e.ui.ctx(), via, {gui::SEMIBOLD, 10.5f}, 52.0f), rt.via != 0, AMBER,
                       "A second source scaling it (click to choose)")
                .clicked) {
            e.st.menu_slot = rt.slot;
            ImGui::OpenPopupEx(menus.via);
        }
        if (fixed_pill(e, {{L + 260.0f + W, y0}, {L + 282.0f + W, y1}}, "\u00d7", false, e.accent,
                       "Remove this modulation")
                .clicked)
            sounds::remove_routing(e.rack, e.m, rt.slot);
        ImGui::PopID();
    }
    // Called once after the rows, with the ids made before them, so an open menu is drawn a single
    // time and not once per row.
    routing_menus(e, menus);
    if (pages.pages >= 2)
        for (std::size_t i = 0; i < pages.pages; ++i) {
            // Buttons are 30 wide in steps of 34. The lit one follows pages.shown, the page laid
            // out above; a click changes e.st.matrix_page, which is read again on the next frame.
            const float x = L + 34.0f * static_cast<float>(i);
            if (fixed_pill(e, {{x, B - 18.0f}, {x + 30.0f, B}}, std::to_string(i + 1), i == pages.shown, e.accent)
                    .clicked)
                e.st.matrix_page = i;
        }
}

namespace {

// Draws LFO L (0 to 3) in one of three ways by its shape: step bars, an editable path, or a plain
// curve without editing. The plan is computed once from the values at the start, then the input is
// read and changes are written back with e.set.
void lfo_editor(Ed& e, gui::Rect r, std::size_t L) {
    const gui::Painter p = e.painter();
    picture_frame(p, r);
    // lfo_plan takes the complete value array, so the current values are gathered into one first.
    std::vector<float> copy(layout::SOUND_VALUES);
    for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = e.value(i);
    const sound::LfoPlan plan = sound::plan::lfo_plan(copy, L);
    // Ten pixels of margin at the sides and below, and 22 above to leave room for the rate and
    // mode text.
    const sounds::ShapePlot s{{{r.min.x + 10.0f, r.min.y + 22.0f}, {r.max.x - 10.0f, r.max.y - 10.0f}}};
    const gui::Rect plot = s.plot;
    // A frame too small for the margins gets no picture, no input and no text, and nothing below
    // has to cope with a zero or negative size.
    if (!plot.is_positive()) return;
    const float left = plot.min.x, w = plot.width(), ym = s.y_mid(), h = s.half();
    p.line_segment({left, ym}, {plot.max.x, ym}, {1.0f, gui::Colour{40, 40, 40, 255}});
    const std::string name = machine_display_name(e.m);
    // Tells the playhead further down whether the picture spans one cycle or two.
    bool two_cycles = false;
    if (plan.shape == sound::LfoShape::Steps) {
        // Each LFO owns 16 stored steps, so the count is held to 2 to 16 before it divides the
        // width or indexes the table.
        const std::size_t n = std::clamp<std::size_t>(plan.step_count, 2, 16);
        const float cw = w / static_cast<float>(n);
        for (std::size_t k = 0; k < n; ++k) {
            const float v = plan.steps[k];
            // Screen y grows downwards, so a positive step lies above the middle line: v = 0.5
            // ends half of h above ym. The corners are ordered with min and max because v may be
            // negative.
            const float y = ym - v * h;
            p.rect_filled({{left + static_cast<float>(k) * cw + 1.5f, std::min(ym, y)},
                           {left + static_cast<float>(k + 1) * cw - 1.5f, std::max(ym, y)}},
                          2.0f, scaled(e.accent, 0.5f + 0.5f * std::fabs(v)));
        }
        gui::Response area = e.ui.interact(plot, e.ui.make_id("lfo-steps"), gui::Sense::click_and_drag());
        e.ui.ctx().describe({area.id, gui::WidgetKind::Slider, fmt::format("{} LFO {} steps", name, L + 1), true,
                             std::nullopt, std::nullopt, plot});
        area.on_hover_text(translate("Draw the steps"));
        // A plain click counts as well as a drag, so one press sets a step without any movement.
        if ((area.clicked || area.dragged) && area.interact_pointer_pos) {
            const gui::Pos2 q = *area.interact_pointer_pos;
            // The step under the pointer's x takes the value at its y. For L = 2 and step 5 the
            // index is STEP_TABLES + 37.
            e.set(layout::STEP_TABLES + 16 * L + sounds::step_at(s, n, q.x), sounds::step_value_at(s, q.y));
        }
    } else if (plan.shape == sound::LfoShape::Path) {
        // A working copy holding just the points in use, between 1 and 16. Edits change this copy,
        // and it is written back as a whole at the end of the branch.
        std::vector<sound::PathPoint> pts(plan.points.begin(),
                                          plan.points.begin() + std::clamp<std::size_t>(plan.point_count, 1, 16));
        std::array<gui::Pos2, 201> curve{};
        for (std::size_t j = 0; j <= 200; ++j) {
            const auto pt = sound::modulation::shape_value(pts, left, w, ym, h, j);
            curve[j] = {pt.x, pt.y};
        }
        // Clipped to the outer frame and not to the plot, so the stroke keeps its full width where
        // the curve touches the plot's edge.
        p.with_clip_rect(r).polyline(curve, {2.0f, e.accent});
        const auto squares = sounds::bend_squares(s, pts);
        // Six pixels larger than the plot, so a handle sitting on its border can be grabbed from
        // outside too.
        const gui::Rect grown = plot.expand(6.0f);
        gui::Response area = e.ui.interact(grown, e.ui.make_id("lfo-path"), gui::Sense::click_and_drag());
        e.ui.ctx().describe({area.id, gui::WidgetKind::Slider, fmt::format("{} LFO {} path", name, L + 1), true,
                             std::nullopt, std::nullopt, grown});
        area.on_hover_text(translate("Drag the points; double-click to add or take one away; drag a segment's square to bend it"));
        std::optional<gui::Pos2> at = area.interact_pointer_pos;
        if (!at) at = e.ui.pointer_pos();
        bool changed = false;
        if (area.double_clicked && at) {
            changed = sounds::double_click_path(s, pts, sounds::hit_shape_point(s, pts, squares, *at), *at);
        } else if (area.drag_started) {
            // The hit test uses the place where the button went down. When a drag is recognised
            // the pointer may already have left the small handle.
            const ImVec2 origin = ImGui::GetIO().MouseClickedPos[0];
            const std::optional<gui::Pos2> from =
                ImGui::IsMousePosValid(&origin) ? std::optional<gui::Pos2>(gui::Pos2{origin.x, origin.y}) : at;
            // Cleared first, so a drag that starts away from every handle moves nothing instead of
            // carrying on with the previous one.
            e.st.path_drag.reset();
            if (from)
                if (const auto hit = sounds::hit_shape_point(s, pts, squares, *from))
                    e.st.path_drag = PathDrag{hit->bend, hit->index};
        } else if (area.dragged && e.st.path_drag && at && e.st.path_drag->index < pts.size()) {
            // The points are rebuilt each frame and may have become fewer, which is why the index
            // is checked against the size before this.
            const std::size_t i = e.st.path_drag->index;
            // A bend changes by the drag's vertical movement, while a point follows the pointer's
            // position.
            if (e.st.path_drag->bend)
                pts[i].bend = sounds::dragged_bend(pts, i, area.drag_delta.y);
            else
                pts[i] = sounds::dragged_point(s, pts, i, *at);
            changed = true;
        }
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const bool held = e.st.path_drag && !e.st.path_drag->bend && e.st.path_drag->index == i;
            const gui::Pos2 c = s.at(pts[i].x, pts[i].y);
            p.circle_filled(c, held ? 6.0f : 4.5f, WELL);
            p.circle_stroke(c, held ? 6.0f : 4.5f, {1.6f, held ? TEXT : e.accent});
        }
        for (std::size_t i = 0; i < squares.size(); ++i) {
            const bool held = e.st.path_drag && e.st.path_drag->bend && e.st.path_drag->index == i;
            const gui::Rect sq = gui::Rect::from_center_size(squares[i], {7.0f, 7.0f});
            p.rect(sq, 1.0f, WELL, {1.2f, held ? TEXT : AMBER});
        }
        // Released after the handles are drawn and after the last drag step, so the final frame
        // still shows the held one lit.
        if (area.drag_stopped) e.st.path_drag.reset();
        if (changed) {
            // The path is stored in order of x. The stable sort keeps points that share an x in
            // their present order.
            if (pts.size() >= 2)
                std::stable_sort(pts.begin(), pts.end(),
                                 [](const sound::PathPoint& a, const sound::PathPoint& b) { return a.x < b.x; });
            // A path is stored as its point count followed by x, y and bend for each point. Point
            // 2 therefore fills base + 7, base + 8 and base + 9. Values beyond the last point are
            // left as they were; the count marks the end.
            const std::size_t base = layout::PATHS + layout::PATH_VALUES * L;
            e.set(base, static_cast<float>(pts.size()));
            for (std::size_t i = 0; i < pts.size(); ++i) {
                e.set(base + 1 + 3 * i, pts[i].x);
                e.set(base + 2 + 3 * i, pts[i].y);
                e.set(base + 3 + 3 * i, pts[i].bend);
            }
        }
    } else {
        // The remaining shapes are pictured over two cycles, so the playhead covers half the plot
        // in one.
        two_cycles = true;
        std::array<gui::Pos2, 161> curve{};
        for (std::size_t k = 0; k <= 160; ++k) {
            const auto pt = sound::modulation::lfo_value(plan, left, w, ym, h, k);
            curve[k] = {pt.x, pt.y};
        }
        p.with_clip_rect(r).polyline(curve, {2.0f, e.accent});
    }
    // Phase and output come from cells shared with the running sound, and are clamped so the
    // playhead stays inside the plot.
    const float phase = std::clamp(e.shared_cell(cell::LFO_PHASES + L), 0.0f, 1.0f);
    const float out = std::clamp(e.shared_cell(cell::LFO_OUTPUTS + L), -1.0f, 1.0f);
    // A phase of 0.5 falls at half the width for steps and paths, but at a quarter for a two-cycle
    // curve.
    const float x = left + w * (two_cycles ? phase / 2.0f : phase);
    p.line_segment({x, plot.min.y}, {x, plot.max.y}, {1.0f, gui::Colour{56, 56, 56, 128}});
    p.circle_filled({x, ym - out * h}, 3.5f, TEXT);
    const std::size_t b = layout::LFOS + 8 * L;
    // The plan's period decides which of two values is printed as the rate: b + 1 when it is
    // positive, b + 2 otherwise.
    const std::string rate = plan.period > 0.0 ? value_text(e, b + 1) : value_text(e, b + 2);
    static constexpr const char* MODES[3] = {"FREE", "RETRIG", "ENV"};
    p.text({r.min.x + 6.0f, r.min.y + 4.0f}, gui::Align2::left_top(),
           fmt::format("{}  {}", rate, MODES[std::min<std::size_t>(static_cast<std::size_t>(plan.mode), 2)]),
           {gui::SEMIBOLD, 9.0f}, MINT);
}

// Draws envelope E (0 to 2) with its handles and a dot for the running stage, then handles
// dragging. Input comes last, so the picture shows the values from before this frame's edit.
void env_editor(Ed& e, gui::Rect r, std::size_t E) {
    const gui::Painter p = e.painter();
    picture_frame(p, r);
    // Six values per envelope: delay, attack, hold, decay, sustain and release, in that order. The
    // three bends, for attack, decay and release, are stored apart.
    const std::size_t b = layout::ENVELOPES + 6 * E;
    std::array<float, 6> v{};
    for (std::size_t i = 0; i < 6; ++i) v[i] = std::clamp(e.value(b + i), 0.0f, 1.0f);
    std::array<float, 3> curves{};
    for (std::size_t i = 0; i < 3; ++i) curves[i] = e.value(layout::ENV_CURVES + 3 * E + i);
    const gui::Rect plot{{r.min.x + 10.0f, r.min.y + 22.0f}, {r.max.x - 10.0f, r.max.y - 10.0f}};
    if (!plot.is_positive()) return;
    const sounds::EnvGeometry g = sounds::env_geometry(plot, v, curves);
    const float S = v[4];
    std::vector<gui::Pos2> line{{g.x0, g.level_y(0.0f)}, {g.xd, g.level_y(0.0f)}};
    // Adds a curved stage as 24 points from t = 0 to 23/24, then its end at exactly t = 1, so that
    // the next stage joins without a rounding gap.
    const auto piece = [&](float from, float to, auto level) {
        for (int k = 0; k < 24; ++k) {
            const float t = static_cast<float>(k) / 24.0f;
            line.push_back({from + t * (to - from), g.level_y(level(t))});
        }
        line.push_back({to, g.level_y(level(1.0f))});
    };
    piece(g.xd, g.xa, [&](float t) { return sounds::attack_level(t, curves[0]); });
    // Hold is level, so its end point alone is enough; the sustain stretch below is done the same
    // way.
    line.push_back({g.xh, g.level_y(1.0f)});
    piece(g.xh, g.xde, [&](float t) { return sounds::decay_level(t, S, curves[1]); });
    line.push_back({g.xs, g.level_y(S)});
    piece(g.xs, g.xr, [&](float t) { return sounds::release_level(t, S, curves[2]); });
    p.with_clip_rect(r.expand(2.0f)).polyline(line, {2.0f, e.accent});
    for (std::size_t i = 0; i < 5; ++i) {
        // Handle codes in env_drag: 0 to 4 are the points, 10 to 12 the squares that bend attack,
        // decay and release. An empty env_drag equals none of them.
        const bool held = e.st.env_drag == static_cast<int>(i);
        p.circle_filled(g.points[i], held ? 6.0f : 4.5f, WELL);
        p.circle_stroke(g.points[i], held ? 6.0f : 4.5f, {1.6f, held ? TEXT : e.accent});
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const bool held = e.st.env_drag == static_cast<int>(10 + i);
        p.rect(gui::Rect::from_center_size(g.squares[i], {7.0f, 7.0f}), 1.0f, WELL, {1.2f, held ? TEXT : AMBER});
    }
    // Where the running envelope is.
    const float stage = e.shared_cell(cell::ENV_STAGES + E);
    // The whole part names the stage and the fraction is the progress through it: 2.25 is a
    // quarter of the way through the attack. Anything outside stages 1 to 6 draws no dot.
    if (stage >= 1.0f && std::floor(stage) <= 6.0f) {
        const int s = static_cast<int>(std::floor(stage));
        const float f = stage - std::floor(stage);
        gui::Pos2 dot{};
        switch (s) {
            case 1: dot = {g.x0 + (g.xd - g.x0) * f, g.level_y(0.0f)}; break;
            case 2: dot = {g.xd + (g.xa - g.xd) * f, g.level_y(sounds::attack_level(f, curves[0]))}; break;
            case 3: dot = {g.xa + (g.xh - g.xa) * f, g.level_y(1.0f)}; break;
            case 4: dot = {g.xh + (g.xde - g.xh) * f, g.level_y(sounds::decay_level(f, S, curves[1]))}; break;
            // Sustain has no set length, so the dot rests in the middle of its stretch and the
            // fraction is ignored.
            case 5: dot = {(g.xde + g.xs) / 2.0f, g.level_y(S)}; break;
            default: dot = {g.xs + (g.xr - g.xs) * f, g.level_y(sounds::release_level(f, S, curves[2]))}; break;
        }
        p.circle_filled(dot, 4.0f, TEXT);
    }
    p.text({r.min.x + 6.0f, r.min.y + 4.0f}, gui::Align2::left_top(),
           fmt::format("DLY {}  A {}  H {}  D {}  S {}  R {}", value_text(e, b), value_text(e, b + 1),
                       value_text(e, b + 2), value_text(e, b + 3), value_text(e, b + 4), value_text(e, b + 5)),
           {gui::SEMIBOLD, 9.0f}, MINT);
    const gui::Rect grown = plot.expand(8.0f);
    gui::Response area = e.ui.interact(grown, e.ui.make_id("envelope"), gui::Sense::drag_only());
    e.ui.ctx().describe({area.id, gui::WidgetKind::Slider, fmt::format("{} envelope", machine_display_name(e.m)),
                         true, std::nullopt, std::nullopt, grown});
    area.on_hover_text(translate("Drag the points to shape it; drag a curve's square up or down to bend it"));
    if (area.drag_started) {
        const ImVec2 origin = ImGui::GetIO().MouseClickedPos[0];
        std::optional<gui::Pos2> from;
        if (ImGui::IsMousePosValid(&origin))
            from = gui::Pos2{origin.x, origin.y};
        else
            from = area.interact_pointer_pos;
        // Decided once, at the start of the drag, from the press position. The same handle is then
        // held until release even if the pointer passes over another.
        e.st.env_drag = from ? sounds::env_target(g, *from) : std::nullopt;
    }
    if (area.dragged && e.st.env_drag && area.interact_pointer_pos) {
        const int t = *e.st.env_drag;
        // Codes from 10 up are squares; subtracting 10 gives the bend's index, so 11 is the decay.
        if (t >= 10) {
            const std::size_t ci = layout::ENV_CURVES + 3 * E + static_cast<std::size_t>(t - 10);
            e.set(ci, sounds::env_curve_drag(t, curves[static_cast<std::size_t>(t - 10)], area.drag_delta.y));
        } else {
            // One point can control more than one value, so each returned pair is written; w.knob
            // counts from the envelope's first value.
            for (const auto& w : sounds::env_point_drag(g, t, *area.interact_pointer_pos)) e.set(b + w.knob, w.value);
        }
    }
    if (area.drag_stopped) e.st.env_drag.reset();
}

}  // namespace

// Seven tabs, an editor for the chosen envelope or LFO, and a row with its knobs. Tabs 0 to 2 are
// envelopes and 3 to 6 LFOs, and a tab's source number is its index plus one.
void modulators_panel(Ed& e, gui::Rect r) {
    const gui::Painter p = e.painter();
    p.rect(r, 6.0f, PANEL, {1.0f, EDGE});
    const std::size_t tab = std::min<std::size_t>(e.st.mod_tab, 6);
    const auto used = sounds::routings(e.knobs());
    const float tw = (r.width() - 16.0f) / 7.0f;
    static constexpr const char* TABS[7] = {"ENV 1", "ENV 2", "ENV 3", "LFO 1", "LFO 2", "LFO 3", "LFO 4"};
    for (std::size_t i = 0; i < 7; ++i) {
        const gui::Rect t{{r.min.x + 8.0f + static_cast<float>(i) * tw, r.min.y + 6.0f},
                          {r.min.x + 8.0f + static_cast<float>(i + 1) * tw - 4.0f, r.min.y + 26.0f}};
        gui::Response resp = e.ui.interact(t, e.ui.make_id(TABS[i]), gui::Sense::click_and_drag());
        // An amber border marks a modulator that at least one routing uses as its source.
        const bool is_used = std::any_of(used.begin(), used.end(), [&](const auto& rt) { return rt.source == i + 1; });
        const bool shown = i == tab;
        p.rect(t, 4.0f, shown ? e.accent : resp.hovered ? CHIP_HOVER : CHIP, {1.0f, is_used ? AMBER : EDGE});
        p.text(t.center(), gui::Align2::center_center(), TABS[i], {gui::SEMIBOLD, 10.0f},
               shown ? DARK_TEXT : is_used ? AMBER : TEXT);
        e.ui.ctx().describe({resp.id, gui::WidgetKind::Button, TABS[i], true, shown, std::nullopt, t});
        resp.on_hover_text(translate("Click to show it; drag onto a knob to modulate it"));
        // Records which source is being dragged, for a knob to pick up when it is dropped there.
        if (resp.drag_started) e.st.mod_drag = static_cast<std::uint8_t>(i + 1);
        if (resp.clicked) e.st.mod_tab = i;
    }
    // Read again after the tabs, so a click changes the editor and knobs in this same frame; the
    // highlight above uses the earlier value and follows one frame later.
    const std::size_t shown = std::min<std::size_t>(e.st.mod_tab, 6);
    const gui::Rect content{{r.min.x + 8.0f, r.min.y + 32.0f}, {r.max.x - 8.0f, r.max.y - 56.0f}};
    const gui::Rect knobs{{r.min.x + 8.0f, r.max.y - 52.0f}, {r.max.x - 8.0f, r.max.y - 6.0f}};
    std::vector<std::vector<std::size_t>> rows(1);
    if (shown >= 3) {
        // LFO tabs start at 3. Tab 5 is LFO index 2, whose eight knobs begin at LFOS + 16.
        const std::size_t L = shown - 3;
        if (content.is_positive()) lfo_editor(e, content, L);
        for (std::size_t k = 0; k < 8; ++k) rows[0].push_back(layout::LFOS + 8 * L + k);
    } else {
        if (content.is_positive()) env_editor(e, content, shown);
        for (std::size_t k = 0; k < 6; ++k) rows[0].push_back(layout::ENVELOPES + 6 * shown + k);
    }
    knob_grid(e, knobs, rows, e.accent);
}

}  // namespace kestruneplayer::ui::sound_editor
