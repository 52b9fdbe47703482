/*
 * Draws the editor's controls at given rectangles and turns clicks, drags and wheel steps into
 * changes of the machine's sound. An Ed holds one frame's references; the controls read parameters
 * through Ed::value and write them through Ed::set, so none keeps its own copy between frames.
 * Modulation is dragged in two halves that share st.mod_drag: source_chip stores the source when a
 * drag starts, and mod_drop_target, run by knob_grid for each control it draws, hands source and
 * parameter to sounds::drop_routing when a button is released over it. The rings around a knob
 * combine the stored routings with the live levels the rack publishes.
 */
#include "app/ui/sound_editor/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "app/app/app.hpp"
#include "app/machines/note_patterns.hpp"
#include "app/machines/sound_presets.hpp"
#include "app/sounds/routings.hpp"
#include "app/sounds/value_texts.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/wheel_steps.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "engine/machines/shared.hpp"

namespace kestruneplayer::ui::sound_editor {

namespace st = ks_core::settings;
namespace cell = ks_engine::machines::cell;
using ks_core::text::translate;

const theme::PillColours FIXED_PILL_COLORS{CHIP, CHIP_HOVER, EDGE, TEXT, DARK_TEXT, true};

// Alpha is replaced, not multiplied: the factor is the wanted alpha over the present one. AMBER
// {255, 194, 77, 255} with 179 gives a factor of about 0.702 and so {179, 136, 54, 179}. A fully
// transparent colour divides by 1 instead of 0.
gui::Colour with_alpha(gui::Colour c, std::uint8_t a) {
    // Colours are premultiplied: every channel scales with the alpha.
    const float f = static_cast<float>(a) / static_cast<float>(std::max<std::uint8_t>(c.a, 1));
    return scaled(c, f);
}

// Multiplies alpha along with the three colours, which keeps a premultiplied colour consistent. A
// factor above 1 saturates at 255 rather than wrapping round in the byte.
gui::Colour scaled(gui::Colour c, float f) {
    const auto ch = [f](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::clamp(std::round(static_cast<float>(v) * f), 0.0f, 255.0f));
    };
    return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

gui::Painter Ed::painter() const { return ui.painter(); }

// The reference leads into the settings themselves, although the method is const: a write through
// it changes the sound at once, without passing through set().
std::vector<float>& Ed::knobs() const { return note_machines::machine_settings(rack.settings.rack, m).knobs; }

st::SoundMeta& Ed::meta() const { return note_machines::machine_settings(rack.settings.rack, m).meta; }

float Ed::value(std::size_t p) const { return sounds::param_value(knobs(), m, p); }

void Ed::set(std::size_t p, float v) const { machines::set_sound_param(rack, m, p, v); }

// Reads a float from the machine's own note block. The sequencer is turned away before its key is
// used as a block number, and a missing shared block or a NaN or infinite cell reads as 0, so
// callers can use the result in drawing coordinates unchecked.
float Ed::shared_cell(std::size_t offset) const {
    if (!rack.state.shared || m == NoteMachineKey::Seq) return 0.0f;
    const float v = rack.state.shared->f32(cell::note_block(static_cast<std::size_t>(m)) + offset);
    return std::isfinite(v) ? v : 0.0f;
}

// The bound keeps a larger slot number from reading the cells behind the 16 levels; such a slot
// counts as silent.
float Ed::live_level(std::size_t slot) const { return slot < 16 ? shared_cell(cell::ROUTE_LEVELS + slot) : 0.0f; }

gui::Response fixed_pill(Ed& e, gui::Rect r, std::string_view text, bool lit, gui::Colour colour,
                         std::string_view tooltip) {
    // The translated text is copied into a string that lives until the pill is drawn, because the
    // pill is given only a view of it. An empty tooltip becomes no tooltip at all instead of an
    // empty one.
    const std::string tip = tooltip.empty() ? std::string() : std::string(translate(tooltip));
    gui::Response resp = theme::pill(e.ui, r, text, lit, colour,
                                     tooltip.empty() ? std::nullopt : std::optional<std::string_view>(tip),
                                     FIXED_PILL_COLORS);
    // Named like the editor's chips and tabs, for assistive technology.
    e.ui.ctx().describe({resp.id, gui::WidgetKind::Button, std::string(text), true, lit, std::nullopt, r});
    return resp;
}

void text_box(const gui::Painter& p, gui::Rect r, std::string_view text, gui::FontId font, gui::Colour colour) {
    p.rect(r, 3.0f, WELL, {1.0f, BOX_EDGE});
    // The clip matters for long text: being centred, it would otherwise run out of the box on both
    // sides.
    p.with_clip_rect(r).text(r.center(), gui::Align2::center_center(), text, font, colour);
}

void picture_frame(const gui::Painter& p, gui::Rect r) { p.rect(r, 4.0f, WELL, {1.0f, EDGE}); }

gui::Rect panel(const gui::Painter& p, gui::Rect r, std::string_view title) { return panel_header(p, r, title); }

std::string value_text(Ed& e, std::size_t p) { return sounds::param_text(e.m, p, e.value(p)); }

// Builds the rack target that names this control and attaches the learn menu to its response, so
// the control has to be drawn first. The number is stored in one byte and must therefore be below
// 256.
void learn_note_control(Ed& e, const gui::Response& r, ks_core::settings::NoteCtlKind kind, std::size_t value) {
    st::MidiTarget target;
    target.kind = st::MidiTargetKind::Rack;
    target.rack_ctl.kind = st::RackCtlKind::Notes;
    target.rack_ctl.machine = e.m;
    target.rack_ctl.note = {kind, static_cast<std::uint8_t>(value)};
    dj::learnable(e.app, e.ui, r, target);
}

void learn_knob(Ed& e, const gui::Response& r, std::size_t p) { learn_note_control(e, r, st::NoteCtlKind::Knob, p); }

// Shows a stepped parameter as a pill with the name of its current choice. The stored float is
// turned into an index by choice_index, and a new index is stored back as a float. A parameter
// number outside the machine's layout still takes up its rectangle but only senses hovering.
gui::Response choice_button(Ed& e, gui::Rect r, std::size_t p, gui::Colour accent) {
    const auto entries = sounds::layout_of(e.m);
    if (p >= entries.size()) return e.ui.allocate_rect(r, gui::Sense::hover());
    const auto& param = entries[p];
    const std::size_t n = param.choices.size();
    const std::size_t shown = sounds::choice_index(e.value(p), n);
    const std::string label = n > 0 ? std::string(param.choices[shown]) : std::string();
    const std::string tip = std::string(param.name) + ": " +
                            std::string(translate("click for the next (Shift: the one before; or the wheel)"));
    gui::Response resp = theme::pill(e.ui, r, label, sounds::choice_lit(param, shown), accent,
                                     std::optional<std::string_view>(tip), FIXED_PILL_COLORS);
    learn_knob(e, resp, p);
    std::optional<std::size_t> next;
    // A click wins over the wheel, so one frame makes at most one change. The wheel is looked at
    // only under the pointer.
    if (resp.clicked) {
        next = sounds::clicked_choice(shown, n, e.ui.shift());
    } else if (resp.hovered) {
        const int steps = wheel_steps(e.ui, resp);
        if (steps != 0) next = sounds::wheeled_choice(shown, n, steps);
    }
    // With an empty list of choices there is no index to store, so a click then changes nothing.
    // The pill itself knows nothing of the parameter; marking the response tells the caller that
    // the value was set.
    if (next && n > 0) {
        e.set(p, static_cast<float>(*next));
        resp.mark_changed();
    }
    return resp;
}

void page_tabs(Ed& e, float top, float right) {
    struct Tab {
        const char* label;
        float width;
        float left;
    };
    // The third number is the distance from the right edge to the tab's left side. With right =
    // 500 the tabs span 336 to 400, 404 to 444 and 448 to 492: gaps of 4 px and a margin of 8. A
    // tab's place in the table is the page number kept in lower_page, so reordering the table
    // changes which page a tab opens.
    static constexpr Tab TABS[3] = {{"MATRIX", 64.0f, 164.0f}, {"FX", 40.0f, 96.0f}, {"ARP", 44.0f, 52.0f}};
    for (std::size_t i = 0; i < 3; ++i) {
        const gui::Rect r{{right - TABS[i].left, top + 3.0f}, {right - TABS[i].left + TABS[i].width, top + 20.0f}};
        // Whether the tab is lit is decided before its click is known, so a newly clicked tab
        // lights up in the next frame.
        if (theme::pill(e.ui, r, TABS[i].label, e.st.lower_page == i, e.accent, std::nullopt, FIXED_PILL_COLORS)
                .clicked)
            e.st.lower_page = i;
    }
}

// A source used by at least one routing of the sound gets an amber edge and label. The routings
// are searched anew each frame, so a chip changes colour as soon as a routing is added or removed.
gui::Response source_chip(Ed& e, gui::Rect r, std::uint8_t source, std::string_view label) {
    gui::Response resp = e.ui.allocate_rect(r, gui::Sense::click_and_drag());
    bool routed = false;
    for (const auto& rt : sounds::routings(e.knobs())) routed = routed || rt.source == source;
    const gui::Painter p = e.painter();
    p.rect(r, 4.0f, resp.hovered ? CHIP_HOVER : CHIP, {1.0f, routed ? AMBER : EDGE});
    const gui::FontId font{gui::SEMIBOLD, 9.0f};
    p.text(r.center(), gui::Align2::center_center(), elide_text(e.ui.ctx(), label, font, r.width() - 4.0f), font,
           routed ? AMBER : TEXT);
    e.ui.ctx().describe({resp.id, gui::WidgetKind::Button,
                         std::string(ks_engine::machines::sound::mod_source_name(source)) + " source", true,
                         std::nullopt, std::nullopt, r});
    // From here on the drop targets react to the pointer; they find the source in this field, not
    // in the chip.
    if (resp.drag_started) e.st.mod_drag = source;
    resp.on_hover_text(translate("Drag onto a knob to modulate it"));
    return resp;
}

// Call it in each frame, after the control it covers, so that the outline lies on top. It does
// nothing unless a source is being dragged, and it reads mod_drag without clearing it.
void mod_drop_target(Ed& e, gui::Rect r, std::size_t p) {
    if (!e.st.mod_drag) return;
    // The raw mouse position is compared instead of a hover state, because ImGui withholds
    // hovering from other items while the dragged chip is active. The position is invalid when
    // there is no mouse to report.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (!ImGui::IsMousePosValid(&mouse)) return;
    if (!r.expand(4.0f).contains({mouse.x, mouse.y})) return;
    e.painter().rect_stroke(r.expand(3.0f), 6.0f, {1.5f, AMBER}, gui::StrokeKind::Middle);
    bool released = false;
    // ImGui reports a release for a single frame, and the routing is made in that frame. Any
    // button counts.
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) released = released || ImGui::IsMouseReleased(b);
    if (released) sounds::drop_routing(e.rack, e.m, *e.st.mod_drag, p);
}

namespace {

// Maps a knob position from 0 to 1 onto its 270 degree sweep. As y grows downwards, 0 lies at 135
// degrees (lower left), 0.5 at 270 (the top) and 1 at 405 (lower right).
gui::Pos2 on_circle(gui::Pos2 c, float radius, float t) {
    const float a = (135.0f + 270.0f * t) * std::numbers::pi_v<float> / 180.0f;
    return {c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
}

// The parameter number must lie within the layout, which knob_grid has checked. The value is first
// brought to 0 to 1 over the parameter's range; the small floor avoids a division by zero where
// minimum and maximum are equal.
void rings(Ed& e, gui::Pos2 c, std::size_t p, float value) {
    const auto entries = sounds::layout_of(e.m);
    const auto& param = entries[p];
    const float pos = (value - param.min) / std::max(param.max - param.min, 0.000001f);
    std::array<float, sounds::ROUTING_SLOTS> live{};
    for (std::size_t s = 0; s < live.size(); ++s) live[s] = e.live_level(s);
    const gui::Painter painter = e.painter();
    const auto drawn = sounds::knob_rings(e.knobs(), p, pos, live);
    for (std::size_t k = 0; k < drawn.size(); ++k) {
        const sounds::KnobRing& ring = drawn[k];
        // The knob's own radius is 13.5 px, so the first ring clears it by 2.5 px and each further
        // one lies another 2.5 px out: 16, 18.5, 21.
        const float radius = 16.0f + 2.5f * static_cast<float>(k);
        std::array<gui::Pos2, 21> pts{};
        for (std::size_t i = 0; i <= 20; ++i)
            pts[i] = on_circle(c, radius, ring.from + (ring.to - ring.from) * static_cast<float>(i) / 20.0f);
        painter.polyline(pts, {1.6f, with_alpha(AMBER, 179)});
        painter.circle_filled(on_circle(c, radius, ring.dot), 2.2f, AMBER);
    }
}

}  // namespace

// The longest row sets the column width, and shorter rows fill it from the left, so knobs line up
// between rows. In a width of 180 with three columns, w is 60 and the centres lie at 30, 90 and
// 150. Starting at one column avoids a division by zero when the rows are empty.
void knob_grid(Ed& e, gui::Rect r, std::span<const std::vector<std::size_t>> rows, gui::Colour accent) {
    std::size_t columns = 1;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    const float w = r.width() / static_cast<float>(columns);
    const auto entries = sounds::layout_of(e.m);
    const gui::Painter p = e.painter();
    for (std::size_t ri = 0; ri < rows.size(); ++ri) {
        const float y = r.min.y + 46.0f * static_cast<float>(ri) + 15.5f;
        for (std::size_t j = 0; j < rows[ri].size(); ++j) {
            const std::size_t n = rows[ri][j];
            // An unknown number leaves its cell blank; the others keep their places.
            if (n >= entries.size()) continue;
            const float x = r.min.x + (static_cast<float>(j) + 0.5f) * w;
            const auto& param = entries[n];
            p.text({x, y + 15.5f}, gui::Align2::center_top(), sounds::short_label(param.name), {gui::SEMIBOLD, 8.5f},
                   GREY);
            if (!param.choices.empty()) {
                // Half the button's width: a 60 px column gives 54 / 2 = 27, while an 80 px one
                // stops at 64 / 2 = 32.
                const float h = std::clamp(w - 6.0f, 30.0f, 64.0f) / 2.0f;
                const gui::Rect cell{{x - h, y - 11.0f}, {x + h, y + 11.0f}};
                choice_button(e, cell, n, accent);
                mod_drop_target(e, cell, n);
                continue;
            }
            // The knob edits this local copy, which reaches the sound only through set() and only
            // when it changed.
            float v = e.value(n);
            const std::string name(param.name);
            const gui::Response resp =
                knob(e.ui, Knob{.value = v,
                                .label = name,
                                .format = [m = e.m, n](float x) { return sounds::param_text(m, n, x); },
                                .centre = {x, y},
                                .min = param.min,
                                .max = param.max,
                                .default_value = param.def,
                                .colour = accent,
                                .size = 27.0f,
                                .style = KnobStyle::Free});
            learn_knob(e, resp, n);
            if (resp.changed) e.set(n, v);
            // Reads the parameter again instead of using v, so the rings start from what was
            // stored.
            rings(e, {x, y}, n, e.value(n));
            mod_drop_target(e, gui::Rect::from_center_size({x, y}, {27.0f, 27.0f}), n);
        }
    }
}

namespace {

// ImGui calls this when the text's length changes. Resizing keeps the string's length equal to the
// text and may move its memory, so Buf must be pointed at the new place or ImGui would go on
// writing into the old one.
int grow_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

}  // namespace

bool line_field(gui::Rect r, const char* id, std::string& text, std::string_view hint) {
    ImGui::SetCursorScreenPos({r.min.x, r.min.y});
    // ImGui derives a field's height from font and padding, so half of what the font leaves over
    // makes it fill the rectangle: 22 px with a 13 px font gives 4.5 above and below. A rectangle
    // lower than the font gets no padding.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {6.0f, std::max((r.height() - ImGui::GetFontSize()) / 2.0f, 0.0f)});
    ImGui::PushStyleColor(ImGuiCol_FrameBg, gui::to_imgui_colour(WELL));
    const std::string hint_text(translate(hint));
    ImGui::SetNextItemWidth(r.width());
    // The size given is the capacity plus the closing zero, which std::string keeps room for. The
    // string passed as user data must be the one whose buffer is edited, since grow_string resizes
    // it.
    const bool changed = ImGui::InputTextWithHint(id, hint_text.c_str(), text.data(), text.capacity() + 1,
                                                  ImGuiInputTextFlags_CallbackResize, grow_string, &text);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    return changed;
}

}  // namespace kestruneplayer::ui::sound_editor
