// The Equalizer window and the application side of the equalizer editor.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/audio_wake.hpp"
#include "app/app/app.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/eq/eq_bands.hpp"
#include "app/ui/eq/eq_editor.hpp"
#include "app/ui/eq/eq_plot.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/wheel_steps.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/records/value_labels.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::eq {

namespace {

// Names each field by hand, so a field added to EqBand has to be added here too, or apply_eq would
// not notice a change to it.
bool same_band(const EqBand& a, const EqBand& b) {
    return a.on == b.on && a.freq == b.freq && a.gain_db == b.gain_db && a.q == b.q &&
           a.kind == b.kind;
}

bool same_eq(const EqSettings& a, const EqSettings& b) {
    if (a.on != b.on) return false;
    for (std::size_t i = 0; i < a.bands.size(); ++i)
        if (!same_band(a.bands[i], b.bands[i])) return false;
    return true;
}

using ks_core::settings::EqBandCtl;
using ks_core::settings::MidiTarget;
using ks_core::text::translate;

// The ImGui item just drawn as a response: where it is and whether it was
// right-clicked, for its MIDI learn menu, its marker and its wheel.
gui::Response item_response() {
    // Reads ImGui's record of the last item, so it has to be called before the next widget
    // replaces that record. Fields not set here keep their defaults.
    gui::Response r;
    r.id = ImGui::GetItemID();
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    r.rect = {{lo.x, lo.y}, {hi.x, hi.y}};
    r.hovered = ImGui::IsItemHovered();
    r.secondary_clicked = r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    return r;
}

// The width of a band's editor.
constexpr float EDITOR_WIDTH = 92.0f;

}  // namespace

void eq_preset_bar(gui::Ui& ui, EqSettings& copy, gui::Response& on_switch) {
    const theme::Palette pal = theme::active_palette();
    {
        // The braces end this font scope after the checkbox, so the preset box does not inherit
        // the semibold face.
        gui::FontScope font({gui::SEMIBOLD, 13.0f});
        const std::string on = std::string(translate("EQ on")) + "##eq-on";
        ImGui::Checkbox(on.c_str(), &copy.on);
        describe_last_item(ui.ctx(), gui::WidgetKind::Checkbox, translate("EQ on"), true, copy.on);
        on_switch = item_response();
    }
    ImGui::SameLine(0.0f, 12.0f);
    ImGui::SetNextItemWidth(130.0f);
    const std::string presets = std::string(translate("Presets"));
    // The box shows the word for presets and not a chosen one, because a preset is written into
    // the bands once and not remembered.
    if (ImGui::BeginCombo("##eq-preset", presets.c_str(), ImGuiComboFlags_HeightLargest)) {
        preset_list(ui, copy);
        ImGui::EndCombo();
    }
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, presets, true);
    ImGui::SameLine();
    gui::FontScope font({gui::PROPORTIONAL, 12.0f});
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(pal.text_dim));
    ImGui::TextUnformatted(
        std::string(translate("Drag a point · wheel for Q · double-click resets · right-click for type")).c_str());
    ImGui::PopStyleColor();
}

void preset_list(gui::Ui& ui, EqSettings& copy) {
    for (std::size_t i = 0; i < EQ_PRESETS.size(); ++i) {
        const std::string label = std::string(translate(EQ_PRESETS[i])) + "##preset-" + std::to_string(i);
        const bool clicked = ImGui::Button(label.c_str());
        describe_last_item(ui.ctx(), gui::WidgetKind::Button, translate(EQ_PRESETS[i]), true);
        if (clicked) {
            apply_preset(copy, i);
            // An ImGui button, unlike a Selectable, does not close the popup it stands in.
            ImGui::CloseCurrentPopup();
        }
    }
}

void band_editor_header(gui::Ui& ui, EqBand& band, std::size_t index, EqLearnables& learnables) {
    const std::string number = std::to_string(index + 1);
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(band_colour(index)));
    ImGui::Checkbox((number + "##band-on").c_str(), &band.on);
    ImGui::PopStyleColor();
    describe_last_item(ui.ctx(), gui::WidgetKind::Checkbox, "Band " + number + " on", true, band.on);
    // The target counts bands from 0, while the label and the description count from 1.
    learnables.emplace_back(item_response(),
                            MidiTarget::eq_band(static_cast<std::uint8_t>(index), EqBandCtl::On));
}

void band_kind_list(gui::Ui& ui, EqBand& band, std::size_t index) {
    const std::string id = "##eq-kind-" + std::to_string(index + 1);
    ImGui::SetNextItemWidth(EDITOR_WIDTH);
    if (ImGui::BeginCombo(id.c_str(), std::string(ks_core::settings::label(band.kind)).c_str())) {
        for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(BandKind::Notch); ++k) {
            const auto kind = static_cast<BandKind>(k);
            const std::string label = std::string(ks_core::settings::label(kind));
            if (ImGui::Selectable((label + "##kind-" + std::to_string(k)).c_str(), band.kind == kind))
                band.kind = kind;
            describe_last_item(ui.ctx(), gui::WidgetKind::Button, label, true, band.kind == kind);
        }
        ImGui::EndCombo();
    }
    describe_last_item(ui.ctx(), gui::WidgetKind::Button,
                       "Band " + std::to_string(index + 1) + " kind", true);
}

// Each control goes through the same steps: draw the widget, take its response, apply the wheel to
// the value, then hand the response to `learnables`. The move into `learnables` has to come last,
// since wheel_steps still reads the response.
void band_editor(gui::Ui& ui, EqBand& band, std::size_t index, EqLearnables& learnables) {
    const std::string number = std::to_string(index + 1);
    const auto target = [&](EqBandCtl c) { return MidiTarget::eq_band(static_cast<std::uint8_t>(index), c); };
    band_editor_header(ui, band, index, learnables);
    band_kind_list(ui, band, index);

    // The frequency: its drag speed as the frame starts.
    ImGui::SetNextItemWidth(EDITOR_WIDTH);
    // The speed is 0.4 % of the frequency per pixel, 0.4 Hz at 100 Hz and 40 Hz at 10 kHz, which
    // suits a logarithmic scale. AlwaysClamp holds typed numbers to the limits too.
    ImGui::DragFloat(("##freq-" + number).c_str(), &band.freq, band.freq * 0.004f, 20.0f, 20000.0f, "%.0f Hz",
                     ImGuiSliderFlags_AlwaysClamp);
    gui::Response freq = item_response();
    describe_last_item(ui.ctx(), gui::WidgetKind::Slider, "Band " + number + " frequency", true);
    if (const std::int32_t s = wheel_steps(ui, freq); s != 0) band.freq = chip_wheel_freq(band.freq, s);
    learnables.emplace_back(std::move(freq), target(EqBandCtl::Freq));

    // Read after the kind box, so a kind picked in this frame already decides whether the gain can
    // be edited.
    const bool gain_on = has_gain_handle(band.kind);
    // Disabled and not left out, so that chips of different kinds keep the same height.
    // IsItemHovered is false for a disabled item by default, so its response reports neither hover
    // nor right-click.
    ImGui::BeginDisabled(!gain_on);
    ImGui::SetNextItemWidth(EDITOR_WIDTH);
    ImGui::DragFloat(("##gain-" + number).c_str(), &band.gain_db, 0.05f, -18.0f, 18.0f, "%.2f dB",
                     ImGuiSliderFlags_AlwaysClamp);
    ImGui::EndDisabled();
    gui::Response gain = item_response();
    describe_last_item(ui.ctx(), gui::WidgetKind::Slider, "Band " + number + " gain", gain_on);
    if (gain_on)
        if (const std::int32_t s = wheel_steps(ui, gain); s != 0) band.gain_db = chip_wheel_gain(band.gain_db, s);
    learnables.emplace_back(std::move(gain), target(EqBandCtl::Gain));

    ImGui::SetNextItemWidth(EDITOR_WIDTH);
    ImGui::DragFloat(("##q-" + number).c_str(), &band.q, 0.01f, 0.1f, 18.0f, "Q %.2f", ImGuiSliderFlags_AlwaysClamp);
    gui::Response q = item_response();
    describe_last_item(ui.ctx(), gui::WidgetKind::Slider, "Band " + number + " Q", true);
    if (const std::int32_t s = wheel_steps(ui, q); s != 0) band.q = chip_wheel_q(band.q, s);
    learnables.emplace_back(std::move(q), target(EqBandCtl::Q));
}

// Lays the chips out in one row. A chip's size is known only after its editor has been submitted,
// so each pass draws the editor, measures it, claims the padded area and then paints the frame
// beneath it.
void band_chips(gui::Ui& ui, std::array<EqBand, ks_core::settings::EQ_BANDS>& bands, EqLearnables& learnables) {
    const theme::Palette pal = theme::active_palette();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, 4.0f});
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        // Puts each chip's items in an id scope of their own, so equal labels in two chips cannot
        // clash.
        ImGui::PushID(static_cast<int>(i));
        ImDrawList* draw = ImGui::GetWindowDrawList();
        // The chip's frame goes under its editor: the editor first on a
        // channel above, then the frame around what it took.
        draw->ChannelsSplit(2);
        draw->ChannelsSetCurrent(1);
        const ImVec2 top_left = ImGui::GetCursorScreenPos();
        ImGui::BeginGroup();
        ImGui::SetCursorScreenPos({top_left.x + 6.0f, top_left.y + 6.0f});
        // The inner group exists to be measured: right after its EndGroup, GetItemRectMax gives
        // the corner of the whole editor.
        ImGui::BeginGroup();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, 4.0f});
        band_editor(ui, bands[i], i, learnables);
        ImGui::PopStyleVar();
        ImGui::EndGroup();
        const ImVec2 inner = ImGui::GetItemRectMax();
        // Six points of padding on each side make a chip at least 104 wide. Eight of them with
        // seven gaps of 6 take 874 points, which fits under the 890 of the curve.
        const ImVec2 bottom_right{std::max(inner.x, top_left.x + 6.0f + EDITOR_WIDTH) + 6.0f, inner.y + 6.0f};
        ImGui::SetCursorScreenPos(top_left);
        // Claims the padded area from the corner, so the outer group covers the whole frame and
        // SameLine puts the next chip beside it. Without it the group would end at the editor and
        // the right and bottom padding would not count.
        ImGui::Dummy({bottom_right.x - top_left.x, bottom_right.y - top_left.y});
        ImGui::EndGroup();
        draw->ChannelsSetCurrent(0);
        // Reads the on switch after the editor has run, so a click on it recolours the outline in
        // the same frame.
        const gui::Colour outline = chip_outline(band_colour(i), bands[i].on, pal.line);
        draw->AddRectFilled(top_left, bottom_right, gui::to_imgui_colour(pal.bg), 6.0f);
        draw->AddRect(top_left, bottom_right, gui::to_imgui_colour(outline), 6.0f, 0, 1.0f);
        // Has to happen before the next pass, because a draw list's channels cannot be split again
        // while they are still split.
        draw->ChannelsMerge();
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
}

bool apply_eq(App& app, EqSettings copy) {
    // show_eq_window calls this in every frame, so this test is what keeps an idle window from
    // marking the settings changed and sending a command each time.
    if (same_eq(copy, app.settings.eq)) return false;
    // Sanitised before it is stored and sent, so the settings and the engine get the same record.
    copy.sanitize();
    app.settings.eq = copy;
    app.settings_changed = true;
    // With no engine the change is still stored and marked.
    if (app.engine) app.engine->send(ks_engine::engine::EngineCommand::Equalizer{copy});
    return true;
}

// The bar, the curve and the chips edit one copy in turn, so a preset picked in the bar already
// shows in the curve and chips drawn after it, and the edits of a frame go out as one change.
void show_eq_window(App& app, gui::Ui& ui) {
    EqSettings copy = app.settings.eq;
    EqLearnables learnables;
    gui::Response on_switch;
    eq_preset_bar(ui, copy, on_switch);
    ImGui::Dummy({0.0f, 6.0f});
    show_eq_curve(app, ui, copy);
    ImGui::Dummy({0.0f, 8.0f});
    band_chips(ui, copy.bands, learnables);
    // The copy dates from the top of the frame. Anything else written to the stored equalizer in
    // between would differ from it and be overwritten here.
    apply_eq(app, copy);
    for (const auto& [response, target] : learnables) dj::learnable(app, ui, response, target);
    dj::learnable(app, ui, on_switch, MidiTarget::of(ks_core::settings::MidiTargetKind::EqOn));
}

void set_eq_window_open(App& app, bool open) {
    app.eq_window_open = open;
    // The exchange returns the previous state, so the wake call is made only when the tap really
    // switches; opening an open window wakes nothing.
    if (app.engine && app.engine->shared()->spectrum_on.exchange(open) != open)
        ks_core::audio_wake::wake();
}

void show_eq_tool_window(App& app, gui::Context& ctx) {
    if (!app.eq_window_open) return;
    const theme::Palette pal = theme::active_palette();
    // Applies on the window's first appearance only, so a position the user drags it to holds in
    // later frames.
    ImGui::SetNextWindowPos({120.0f, 140.0f}, ImGuiCond_FirstUseEver);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, gui::to_imgui_colour(pal.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, gui::to_imgui_colour(pal.line));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {10.0f, 10.0f});
    // With "###" ImGui builds the id from that part alone, so the window stays the same one when
    // the translated title changes.
    const std::string title = std::string(ks_core::text::translate("Equalizer")) + "###eq-window";
    bool open = true;
    {
        // The title in the semibold face; the contents in the usual one.
        gui::FontScope title_font({gui::SEMIBOLD, 14.0f});
        const bool shown =
            ImGui::Begin(title.c_str(), &open,
                         ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse);
        // Begin has already used these colours and sizes, so they are popped here, before popups
        // opened by the contents could inherit them. The counts match the two pushes of each sort
        // above.
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(2);
        if (shown) {
            gui::FontScope body_font({gui::PROPORTIONAL, 13.0f});
            gui::Ui ui(ctx);
            show_eq_window(app, ui);
        }
        // Unlike EndPopup, End is due whatever Begin returned, so it stands outside the if.
        ImGui::End();
    }
    // Begin clears `open` when the close button is clicked. Going through set_eq_window_open, and
    // not just clearing the flag, also switches the spectrum tap off.
    if (!open) set_eq_window_open(app, false);
}

}  // namespace kestruneplayer::ui::eq
