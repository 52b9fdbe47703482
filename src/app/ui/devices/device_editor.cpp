/*
 * Draws one device's editor from its shared block and turns clicks and drags into entries of the
 * caller's change list. show_device_editor gathers the call's references in a Pass, prints the
 * subtitle, draws the kind's own page where it has one, then lets sections lay out the remaining
 * parameters. Each panel starts at the layout cursor and moves it on when closed, so the order of
 * drawing is the order on screen. Edits are not written back here: values keep coming from the
 * block until the caller applies the list. Sizes and state rules come from device_rules.
 */
#include "app/ui/devices/device_editor.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "app/ui/devices/device_rules.hpp"
#include "app/ui/field_helpers.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/widget_helpers.hpp"
#include "app/i18n/i18n.hpp"
#include "core/text.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/popup_walk.hpp"

namespace kestruneplayer::ui::devices {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Pos2;
using gui::Rect;
using ks_core::settings::MidiTarget;
using ks_devices::DeviceKind;
using ks_devices::ParamKind;

namespace {

// Fixed colours shared by the panels and controls; the colour of knobs and lit toggles comes from
// device_accent instead.
constexpr Colour PANEL = Colour::hex(0x1D1D1D);
constexpr Colour EDGE = Colour::hex(0x414141);
constexpr Colour INNER = Colour::hex(0x0B0B0B);
constexpr Colour HOVER = Colour::hex(0x3E3E3E);
constexpr Colour CAPTION = Colour::hex(0x909090);
constexpr Colour READOUT = Colour::hex(0x6DFF9E);
constexpr Colour VALUE = Colour::hex(0xE0E0E0);
constexpr Colour IDLE = Colour::hex(0x313131);
constexpr gui::FontId CAPTION_FONT{gui::SEMIBOLD, 8.5f};

constexpr theme::PillColours PILL{IDLE, HOVER, EDGE, VALUE, Colour::hex(0x101010), false};

// One pass of the editor over one device.
struct Pass {
    // The reference members point at the caller's objects, so a Pass must not outlive the call
    // that built it. They also let the const methods below append to the caller's lists.
    gui::Ui& ui;
    DeviceKind kind;
    const ks_devices::DeviceParams& shared;
    std::vector<ParamChange>& changes;
    EditorContext& context;
    Colour accent;

    float value(std::size_t i) const { return shared.value(i); }
    // Moves the response into the list, so a control calls this last, after its final read of r.
    // `press` selects the press target used by the buttons and toggles; knobs, steps and choice
    // boxes pass false.
    void learn(gui::Response r, bool press, std::size_t param) const {
        const auto p = static_cast<std::uint16_t>(param);
        context.learnable.push_back({std::move(r), press ? MidiTarget::param_press(context.chain, context.slot, p)
                                                         : MidiTarget::param(context.chain, context.slot, p)});
    }
    // Entries keep the order in which the controls were drawn, and several may name the same
    // parameter.
    void change(std::size_t param, float v) const {
        changes.push_back({static_cast<std::uint32_t>(param), v});
    }
};

// Changes ASCII letters only. The bytes of a multi-byte UTF-8 character lie outside a..z and pass
// through whole: "mix é" becomes "MIX é".
std::string capitals(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A panel of the full width at the layout's cursor, painted.
Rect open_panel(const Pass& pass, float height) {
    // The cursor is read but not moved; close_panel does that. An open_panel without its
    // close_panel would put the next panel on top of this one. The background is painted here, so
    // contents must be drawn afterwards.
    const Pos2 at = pass.ui.cursor();
    const Rect rect = Rect::from_min_size(at, {pass.context.width, height});
    pass.ui.painter().rect(rect, 4.0f, PANEL, {1.0f, EDGE});
    return rect;
}

// The layout continues below the panel after 8 points of space.
void close_panel(const Pass& pass, Rect rect) {
    pass.ui.advance_cursor_after_rect({rect.min, {rect.max.x, rect.max.y + 8.0f}});
}

// The text's bottom sits 18 points below the panel's top, which keeps it clear of the contents
// that start at 26.
void caption(const gui::Painter& p, Rect panel, std::string_view text) {
    p.text({panel.min.x + 12.0f, panel.min.y + 18.0f}, gui::Align2::left_bottom(), text, CAPTION_FONT,
           CAPTION);
}

gui::Response small_pill(const Pass& pass, Rect rect, std::string_view text, bool lit, Colour lit_fill,
                         std::string_view hover) {
    // An empty hover text leaves the tip unset and is not looked up; STOP uses this.
    std::optional<std::string_view> tip;
    if (!hover.empty()) tip = ks_core::text::translate(hover);
    return theme::pill(pass.ui, rect, text, lit, lit_fill, tip, PILL);
}

// --- the gate's step grid ------------------------------------------------------

void gate_steps(const Pass& pass) {
    // Finds where the step parameters begin. The grid takes 16 consecutive parameters from there,
    // so they must stay together and in playing order. in_sections hides everything from the same
    // index on, so a gate parameter added behind the steps would not get a control in the
    // sections.
    const auto specs = ks_devices::param_specs(pass.kind);
    std::size_t first = specs.size();
    for (std::size_t i = 0; i < specs.size(); ++i)
        if (specs[i].group == "STEPS") {
            first = i;
            break;
        }
    const Rect panel = open_panel(pass, 96.0f);
    const gui::Painter p = pass.ui.painter();
    caption(p, panel, "STEPS (CUSTOM PATTERN)");
    // A status of 16 or more matches no cell, and then no outline is lit.
    const std::size_t current = playing_step(pass.shared.status(0));
    // Sixteen equal shares of the width less 24 points. At a width of 664 the pitch is 40 and each
    // cell 36 wide: the first spans 14 to 50, the next starts at 54, and the last ends at 650, 14
    // short of the edge.
    const float pitch = (pass.context.width - 24.0f) / 16.0f;
    for (std::size_t i = 0; i < 16; ++i) {
        const auto fi = static_cast<float>(i);
        // The cell is 60 points high, the same as STEP_CELL_HEIGHT, by which step_value divides.
        // Change both together or the pointer and the bar will disagree.
        const Rect cell{{panel.min.x + 14.0f + fi * pitch, panel.min.y + 26.0f},
                        {panel.min.x + 10.0f + (fi + 1.0f) * pitch, panel.min.y + 86.0f}};
        const std::size_t param = first + i;
        const gui::Id id = gui::id_with(pass.ui.make_id("step"), static_cast<std::int64_t>(i));
        gui::Response r = pass.ui.interact(cell, id, gui::Sense::click_and_drag());
        // Clamped so that the bar cannot leave its cell.
        const float v = std::clamp(pass.value(param), 0.0f, 1.0f);
        p.rect(cell, 3.0f, INNER, {1.0f, i == current ? VALUE : EDGE});
        if (v > 0.0f) {
            // Colours are premultiplied: the steps between the beats at 75 %.
            const Colour bar = i % 4 == 0 ? Colour::hex(0x00CCFF) : theme::fade(Colour::hex(0x00CCFF), 0.75f);
            // The bar has 56 of the cell's 60 points, with 2 left free at either end. A value of
            // 0.5 is drawn 28 points high.
            p.rect_filled({{cell.min.x + 2.0f, cell.max.y - 2.0f - v * 56.0f}, {cell.max.x - 2.0f, cell.max.y - 2.0f}},
                          2.0f, bar);
        }
        // A plain click sets the step as well as a drag. Only the pointer's height counts, so a
        // drag that slips sideways goes on editing the step it began on.
        if (r.interact_pointer_pos && (r.dragged || r.clicked))
            pass.change(param, step_value(cell.max.y, r.interact_pointer_pos->y));
        pass.ui.ctx().describe({id, gui::WidgetKind::Slider, "Step " + std::to_string(i + 1), true, std::nullopt,
                                static_cast<double>(v), cell});
        pass.learn(std::move(r), false, param);
    }
    close_panel(pass, panel);
}

// --- the repeat pad ----------------------------------------------------------------

void repeat_pad(const Pass& pass) {
    const Rect panel = open_panel(pass, 70.0f);
    const gui::Painter p = pass.ui.painter();
    // 45 % of the panel up to 180 points, a limit reached at a width of 400.
    const float width = std::min(pass.context.width * 0.45f, 180.0f);
    const Rect pad = Rect::from_min_size({panel.min.x + 12.0f, panel.min.y + 10.0f}, {width, 50.0f});
    const gui::Id id = pass.ui.make_id("repeat-pad");
    gui::Response r = pass.ui.interact(pad, id, gui::Sense::click_and_drag());

    // The size is tested first, so parameter 0 is not read from an empty block.
    const bool on = pass.shared.size() > 0 && pass.value(0) >= 0.5f;
    const bool active = pass.shared.status(0) >= 0.5f;
    gui::Memory& memory = pass.ui.ctx().memory();
    const gui::Id latch_key = gui::id_with(id, "latch");
    const gui::Id hold_key = gui::id_with(id, "hold");
    // The pad's state outlives the frame in the GUI memory, as 0 or 1 under keys derived from the
    // pad's id. A missing entry counts as false, so a new pad starts neither latched nor held.
    PadMemory kept{memory.get_float(latch_key).value_or(0.0f) != 0.0f,
                   memory.get_float(hold_key).value_or(0.0f) != 0.0f};
    // The rule sees only the pad's own input and memory, not the parameter's value; that is how a
    // repeat switched on elsewhere is left alone.
    const PadStep step = repeat_pad_step(kept, {r.clicked, pass.ui.shift(), r.dragged});
    if (step.change) pass.change(0, *step.change);
    // Written back every frame, even without a change. If `holding` were lost, the release would
    // no longer switch the repeat off.
    memory.set_float(latch_key, step.memory.latched ? 1.0f : 0.0f);
    memory.set_float(hold_key, step.memory.holding ? 1.0f : 0.0f);

    // The first match wins: repeating now, then switched on but not repeating, then hovered, then
    // idle.
    const Colour fill = active ? Colour::hex(0xFF8A00)
                        : on   ? theme::fade(Colour::hex(0xFFC24D), 128.0f / 255.0f)
                        : r.hovered ? HOVER
                                    : IDLE;
    p.rect(pad, 5.0f, fill, {1.0f, EDGE});
    p.text(pad.center(), gui::Align2::center_center(), "REPEAT", {gui::SEMIBOLD, 14.0f},
           active ? Colour::hex(0x101010) : VALUE);
    pass.ui.ctx().describe({id, gui::WidgetKind::Button, "REPEAT", true, on, std::nullopt, pad});
    r.on_hover_text(ks_core::text::translate("Hold to repeat (Shift+click: stays on until clicked again)"));
    pass.learn(std::move(r), true, 0);

    // The help beside it, wrapped and centred on the pad.
    const std::string_view help = ks_core::text::translate(
        "Hold the pad, or set Mode to Auto: it repeats on its own every Interval, by Chance.");
    const gui::FontChoice f = pass.ui.ctx().font({gui::PROPORTIONAL, 11.0f});
    // Without a loaded font there is nothing to measure with, and the help is left out.
    if (f.font) {
        // The 28 points are the 16 between pad and text and a right margin of 12. A panel 400 wide
        // has its pad end at 192, which leaves 180 for the text. In a very narrow panel the text
        // keeps 60 points and the clip below cuts what sticks out.
        const float wrap = std::max(panel.max.x - pad.max.x - 28.0f, 60.0f);
        const ImVec2 size = f.font->CalcTextSizeA(f.size, FLT_MAX, wrap, help.data(), help.data() + help.size());
        // Rounded to a whole point vertically, since the centring can give a fraction.
        const ImVec2 at{pad.max.x + 16.0f, std::round(pad.center().y - size.y / 2.0f)};
        p.draw_list()->PushClipRect({panel.min.x, panel.min.y}, {panel.max.x, panel.max.y}, true);
        p.draw_list()->AddText(f.font, f.size, at, gui::to_imgui_colour(CAPTION), help.data(),
                               help.data() + help.size(), wrap);
        p.draw_list()->PopClipRect();
    }
    close_panel(pass, panel);
}

// --- the voice looper ----------------------------------------------------------------

// A looper button: a click toggles its parameter.
void looper_button(const Pass& pass, Rect rect, std::string_view text, bool lit, std::size_t param,
                   std::string_view hover) {
    gui::Response r = small_pill(pass, rect, text, lit, Colour::hex(0xFF004D), hover);
    pass.ui.ctx().describe({r.id, gui::WidgetKind::Button, std::string(text), true, lit, std::nullopt, rect});
    // Toggles from the value in the block, with 0.5 counting as on.
    if (r.clicked) pass.change(param, pass.value(param) >= 0.5f ? 0.0f : 1.0f);
    pass.learn(std::move(r), true, param);
}

// Parameters 0 to 3 are the main button, STOP, UNDO and CLEAR; in_sections leaves out the same
// four. Status value 0 is the state, 1 the loop position, 2 the length in beats, 3 the input level
// and 4 the beats per bar.
void voice_looper(const Pass& pass) {
    const float w = pass.context.width;
    const bool wide = looper_wide(w);
    const Rect panel = open_panel(pass, looper_height(w));
    const gui::Painter p = pass.ui.painter();
    const float left = panel.min.x;
    const float top = panel.min.y;
    // Right edge of the display. When narrow it ends 52 points before the panel's edge, which
    // leaves room for the lamp 18 points further on.
    const float x1 = left + 12.0f + (wide ? 250.0f : w - 64.0f);
    const LooperState state = looper_state(pass.shared.status(0));

    const Rect display{{left + 12.0f, top + 12.0f}, {x1, top + 56.0f}};
    p.rect(display, 3.0f, INNER, {1.0f, Colour::hex(0x060606)});
    p.text(display.center(), gui::Align2::center_center(), state.display, {gui::MONOSPACE, 15.0f}, READOUT);
    p.text({x1 - 6.0f, top + 16.0f}, gui::Align2::right_top(),
           looper_length_text(pass.shared.status(2), pass.shared.status(4)), {gui::MONOSPACE, 9.0f}, READOUT);

    const Rect bar{{left + 12.0f, top + 64.0f}, {x1, top + 70.0f}};
    p.rect_filled(bar, 2.0f, IDLE);
    // Compares the text that looper_state returns, so rewording "PLAYING" or "OVERDUB" there would
    // stop the progress bar without any error.
    if (state.display == "PLAYING" || state.display == "OVERDUB") {
        const float pos = pass.shared.status(1);
        // std::clamp would hand a NaN through, so a position that is not finite is turned into 0
        // first.
        const float share = std::isfinite(pos) ? std::clamp(pos, 0.0f, 1.0f) : 0.0f;
        if (share > 0.0f)
            p.rect_filled({bar.min, {bar.min.x + bar.width() * share, bar.max.y}}, 2.0f, state.colour);
    }
    ui::led(p, {x1 + 18.0f, top + 34.0f}, 6.0f, state.colour, state.empty ? 0.0f : 1.0f);

    // Wide, the buttons stand right of the lamp, level with the display; narrow, they move to a
    // row of their own below the bar.
    const Pos2 b = wide ? Pos2{x1 + 40.0f, top + 12.0f} : Pos2{left + 12.0f, top + 92.0f};
    // The hover texts are looked up by the pill:
    // i18n: "Record from the next bar; again: play; again: overdub" "Take the last overdub back" "Empty the looper"
    looper_button(pass, Rect::from_min_size(b, {120.0f, 66.0f}), state.button, state.button_lit, 0,
                  "Record from the next bar; again: play; again: overdub");
    const float g = looper_small_width(w);
    const Pos2 e{b.x + 128.0f, b.y};
    // Cells run left to right, then down: 0 and 1 above, 2 and 3 below. Two rows of 30 points with
    // 6 between make 66, the height of the main button.
    const auto cell = [&](int k) {
        return Rect::from_min_size({e.x + static_cast<float>(k % 2) * (g + 6.0f), e.y + static_cast<float>(k / 2) * 36.0f},
                                   {g, 30.0f});
    };
    looper_button(pass, cell(0), "STOP", false, 1, {});
    looper_button(pass, cell(1), "UNDO", false, 2, "Take the last overdub back");
    looper_button(pass, cell(2), "CLEAR", false, 3, "Empty the looper");

    const Rect meter = cell(3);
    p.rect(meter, 3.0f, INNER, {1.0f, EDGE});
    // Six points less than the cell, for an inset of 3 on each side.
    const float length = meter_length(pass.shared.status(3), g - 6.0f);
    if (length > 0.0f)
        p.rect_filled({{meter.min.x + 3.0f, meter.min.y + 22.0f}, {meter.min.x + 3.0f + length, meter.min.y + 26.0f}},
                      1.0f, Colour::hex(0x3DDC84));
    p.text({meter.center().x, meter.center().y - 4.0f}, gui::Align2::center_center(), "INPUT", CAPTION_FONT,
           CAPTION);
    close_panel(pass, panel);
}

// --- the parameter sections ------------------------------------------------------------

void knob_control(const Pass& pass, std::size_t i, const ks_devices::ParamSpec& spec, const std::string& label,
                  float cx, float ty) {
    // The knob is given a local copy, so the shared block is not written. The read-out and the
    // recorded change both use v after the knob has run.
    const float old = pass.value(i);
    float v = old;
    ui::Knob knob{.value = v,
                  .label = label,
                  .format = [&spec](float x) { return spec.format_value(x); },
                  .centre = {cx, ty + 20.0f},
                  .min = 0.0f,
                  .max = 1.0f,
                  .default_value = knob_default(spec),
                  .colour = pass.accent,
                  .size = 32.0f,
                  .style = ui::KnobStyle::Free};
    gui::Response r = ui::knob(pass.ui, knob);
    pass.ui.painter().text({cx, ty + 50.0f}, gui::Align2::center_top(), spec.format_value(v), {gui::MONOSPACE, 9.5f},
                           VALUE);
    if (r.changed) pass.change(i, v);
    pass.learn(std::move(r), false, i);
}

// A box showing the current choice, with a pop-up that lists them all. The pop-up stays open over
// many frames, so it is drawn whenever it is open and not just on the click.
void choice_control(const Pass& pass, std::size_t i, const ks_devices::ParamSpec& spec, const std::string& label,
                    float cx, float ty, float cell_width) {
    const float v = pass.value(i);
    const float half = (cell_width - 8.0f) / 2.0f;
    const Rect box{{cx - half, ty + 10.0f}, {cx + half, ty + 34.0f}};
    const gui::Id id = gui::id_with(pass.ui.make_id("choice"), static_cast<std::int64_t>(i));
    gui::Response r = pass.ui.interact(box, id, gui::Sense::click_only());
    const gui::Painter p = pass.ui.painter();
    p.rect(box, 3.0f, r.hovered ? HOVER : INNER, {1.0f, EDGE});
    const gui::FontId font{gui::MONOSPACE, 10.5f};
    // Shortened to the box less 3 points on each side, so a long choice name does not run over the
    // edge.
    p.text(box.center(), gui::Align2::center_center(),
           ui::elide_text(pass.ui.ctx(), spec.format_value(v), font, box.width() - 6.0f), font, READOUT);
    p.text({cx, ty + 37.0f}, gui::Align2::center_top(), label, CAPTION_FONT, CAPTION);
    pass.ui.ctx().describe({id, gui::WidgetKind::Button, std::string(spec.name), true, std::nullopt, std::nullopt, box});

    // Derived from the box's id, which holds the parameter index, so each choice box has a pop-up
    // of its own.
    const gui::Id menu = gui::id_with(id, "menu");
    if (r.clicked) ImGui::OpenPopupEx(menu);
    gui::offer_popup(menu);
    if (ImGui::IsPopupOpen(menu, 0)) {
        // Set on each frame the menu is open, which keeps it at the box's lower left corner if the
        // layout moves.
        ImGui::SetNextWindowPos({box.min.x, box.max.y});
        if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                          ImGuiWindowFlags_NoSavedSettings)) {
            // EndPopup may be called only when BeginPopupEx returned true, so it stays inside this
            // branch.
            choice_menu(pass.ui, spec.choices, spec, v, static_cast<std::uint32_t>(i), pass.changes);
            ImGui::EndPopup();
        }
    }
    pass.learn(std::move(r), false, i);
}

// The label is inside the pill, so unlike knobs and choice boxes there is no caption below.
void toggle_control(const Pass& pass, std::size_t i, const std::string& label, float cx, float ty,
                    float cell_width) {
    const bool on = pass.value(i) >= 0.5f;
    const float half = (cell_width - 10.0f) / 2.0f;
    gui::Response r = theme::pill(pass.ui, {{cx - half, ty + 10.0f}, {cx + half, ty + 34.0f}}, label, on,
                                  pass.accent, std::nullopt, PILL);
    pass.ui.ctx().describe({r.id, gui::WidgetKind::Checkbox, label, true, on, std::nullopt, r.rect});
    if (r.clicked) pass.change(i, on ? 0.0f : 1.0f);
    pass.learn(std::move(r), true, i);
}

// Collects the group names in order of first appearance, then draws a panel for each. Members of a
// group need not be neighbours in the table.
void sections(const Pass& pass) {
    const auto specs = ks_devices::param_specs(pass.kind);
    std::vector<std::string_view> groups;
    for (const auto& spec : specs)
        if (std::find(groups.begin(), groups.end(), spec.group) == groups.end()) groups.push_back(spec.group);
    const int columns = section_columns(pass.context.width);
    const float cell_width = (pass.context.width - 24.0f) / static_cast<float>(columns);
    for (const std::string_view group : groups) {
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < specs.size(); ++i)
            if (specs[i].group == group && in_sections(pass.kind, i)) members.push_back(i);
        // A group whose parameters are all on the kind's own page, such as the gate's STEPS, gets
        // no empty panel.
        if (members.empty()) continue;
        const Rect panel = open_panel(pass, section_height(members.size(), columns));
        caption(pass.ui.painter(), panel, group);
        // Both ends are passed because a string_view need not end in a zero byte.
        ImGui::PushID(group.data(), group.data() + group.size());
        for (std::size_t k = 0; k < members.size(); ++k) {
            // k is the place in the grid, i the index in the parameter table. Changes and MIDI
            // targets need i.
            const std::size_t i = members[k];
            const auto& spec = specs[i];
            // Rows fill from the left. At a width of 304 there are 4 columns of 70 points, so
            // member k = 5 falls in column 1, row 1, with cx 117 and ty 100 points from the
            // panel's corner.
            const auto column = static_cast<float>(static_cast<int>(k) % columns);
            const auto row = static_cast<float>(static_cast<int>(k) / columns);
            const float cx = panel.min.x + 12.0f + column * cell_width + cell_width / 2.0f;
            const float ty = panel.min.y + 26.0f + row * SECTION_ROW;
            const std::string label = capitals(spec.name);
            switch (spec.kind) {
                case ParamKind::Linear:
                case ParamKind::Exponential:
                    knob_control(pass, i, spec, label, cx, ty);
                    break;
                case ParamKind::Choice:
                    choice_control(pass, i, spec, label, cx, ty, cell_width);
                    break;
                case ParamKind::Toggle:
                    toggle_control(pass, i, label, cx, ty, cell_width);
                    break;
            }
        }
        ImGui::PopID();
        close_panel(pass, panel);
    }
}

}  // namespace

// The switch has no default, so a compiler can warn when a kind is added; a value outside the
// enumeration gets an empty text.
std::string_view device_subtitle(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Distortion:
            return "DRIVE · AMP · CABINET";
        case DeviceKind::Gate:
            return "RHYTHMIC GATE · NOISE GATE";
        case DeviceKind::Repeat:
            return "BEAT REPEAT";
        case DeviceKind::Voice:
            return "VOICE LOOPER · VOICE FX";
    }
    return {};
}

// Colours the knobs and lit toggles. The gate grid, repeat pad and looper name their colours
// themselves and do not follow a change made here.
Colour device_accent(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Distortion:
            return Colour::hex(0xFF004D);
        case DeviceKind::Gate:
            return Colour::hex(0x00CCFF);
        case DeviceKind::Repeat:
            return Colour::hex(0xFF8A00);
        case DeviceKind::Voice:
            return Colour::hex(0x3DDC84);
    }
    return Colour::hex(0x00CCFF);
}

void show_device_editor(gui::Ui& ui, DeviceKind kind, const ks_devices::DeviceParams& shared,
                        std::vector<ParamChange>& changes, EditorContext& context) {
    // The page's titles, pads, pills, parameter names and choice labels are
    // printed in English, as on the device; its hover texts and hints are
    // looked up where they are drawn.
    const i18n::PrintedAsTheyStand printed;
    // Filled by position, so the order must match the members of Pass.
    const Pass pass{ui, kind, shared, changes, context, device_accent(kind)};
    // The string is the same for every device. A caller that shows several editors in one window
    // has to push an id of its own around each, or their ids could coincide.
    ImGui::PushID("device-editor");
    const Pos2 at = ui.cursor();
    const Rect line = Rect::from_min_size(at, {context.width, 14.0f});
    ui.painter().text({line.min.x, line.center().y}, gui::Align2::left_center(), device_subtitle(kind), CAPTION_FONT,
                      CAPTION);
    // A line of 14 points and 6 of space; the first panel starts 20 points below the editor's top.
    ui.advance_cursor_after_rect({line.min, {line.max.x, line.max.y + 6.0f}});
    switch (kind) {
        case DeviceKind::Gate:
            gate_steps(pass);
            break;
        case DeviceKind::Repeat:
            repeat_pad(pass);
            break;
        case DeviceKind::Voice:
            voice_looper(pass);
            break;
        // No page of its own: in_sections lets all of its parameters through.
        case DeviceKind::Distortion:
            break;
    }
    sections(pass);
    ImGui::PopID();
}

}  // namespace kestruneplayer::ui::devices
