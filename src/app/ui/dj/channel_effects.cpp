// A mixer channel's effect rows: the send knobs, GATE with its rate, the
// beat repeat RPT with its length, the compressor CMP, their right-click
// menus; and the menu bodies of the limiter's ceiling and the filter's
// resonance.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "app/app/app.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/dj/dj_view.hpp"
#include "app/ui/dj/view_rules.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "dj/dj_engine.hpp"

namespace kestruneplayer::ui::dj {

namespace gui = ks_platform::gui;
using ks_core::settings::ChannelCtlKind;
using ks_core::settings::MidiTarget;
using ks_core::text::fill;
using ks_core::text::translate;

namespace {

constexpr ImGuiWindowFlags MENU_FLAGS =
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings;

// A value in dB with the minus sign for negatives.
std::string db_readout(std::string text) {
    // Only the sign is replaced, so "-6.0" becomes "−6.0 dB"; the new sign takes more than one
    // byte, which `replace` makes room for.
    if (!text.empty() && text[0] == '-') text.replace(0, 1, "\u2212");
    return text + " dB";
}

// A value to a tenth at most, without a trailing ".0": −18, −17.5.
std::string tenths_text(float value) {
    std::string text = fmt::format("{:.1f}", value);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    // A tiny negative such as -0.04 is formatted as "-0.0", loses its ".0" above and would
    // otherwise read as minus zero.
    if (text == "-0") text = "0";
    return text;
}

// `value` stored back into `field` when it is a number and differs.
void store(std::atomic<float>& field, float value) {
    // The finite check keeps a NaN or an infinity out of the controls shared with the engine; the
    // comparison skips the write when the field already holds the value.
    if (std::isfinite(value) && value != field.load()) field.store(value);
}

// A control's own right-click menu: `body` then the learn items; the
// choice carried out and the marker painted.
void menu_with_learn(App& app, gui::Ui& ui, const gui::Response& r, const MidiTarget& target,
                     const std::function<void()>& body) {
    // Derived from the control's own id, so that every control has its own popup. Opening and
    // beginning must use the same id, as both calls take it as it is.
    const gui::Id id = gui::id_with(r.id, "menu");
    if (r.secondary_clicked) ImGui::OpenPopupEx(id);
    learn::LearnChoice choice = learn::LearnChoice::None;
    if (ImGui::BeginPopupEx(id, MENU_FLAGS)) {
        // `body` runs only while the popup is open, so the values it loads are fresh in every
        // frame and nothing is stored by a closed menu.
        body();
        ImGui::Separator();
        choice = learn::learn_menu_items(is_mapped(app, target));
        // Turning a knob in `body` leaves the menu open; picking a learn item ends it.
        if (choice != learn::LearnChoice::None) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // Called in every frame, with `None` too, because it also paints the marker on the control.
    apply_learn(app, ui, r.rect, target, choice);
}

}  // namespace

// Contents only: the caller owns the popup, stores the edited `ceiling` and carries out `choice`,
// which is overwritten in every call.
void limiter_ceiling_menu(gui::Ui& ui, float& ceiling, bool mapped, learn::LearnChoice& choice) {
    // The readout is formatted before the knob can edit the value, so it follows a turn one frame
    // later.
    range_knob(ui, ceiling, -24.0f, 0.0f, -1.0f, translate("Ceiling"), db_readout(fmt::format("{:.1f}", ceiling)));
    ImGui::Separator();
    choice = learn::learn_menu_items(mapped);
}

void filter_resonance_menu(gui::Ui& ui, float& resonance, bool mapped, learn::LearnChoice& choice) {
    // Kept as a fraction and shown in percent: 0.25 reads "25%".
    range_knob(ui, resonance, 0.0f, 1.0f, 0.25f, translate("Reso"), fmt::format("{:.0f}%", resonance * 100.0f));
    ImGui::Separator();
    choice = learn::learn_menu_items(mapped);
}

void compressor_knobs(gui::Ui& ui, float& threshold, float& ratio, float& gain) {
    // Each knob is wrapped in a group so that whatever it submits counts as one item, and
    // `SameLine` puts the next knob beside the whole of it.
    ImGui::BeginGroup();
    range_knob(ui, threshold, -48.0f, 0.0f, -18.0f, translate("Threshold"), db_readout(tenths_text(threshold)));
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    range_knob(ui, ratio, 1.0f, 20.0f, 4.0f, translate("Ratio"), fmt::format("{:.1f}:1", ratio));
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    // The format writes the sign for gains as well: 6 reads "+6.0 dB".
    range_knob(ui, gain, 0.0f, 24.0f, 0.0f, translate("Make-up"), fmt::format("{:+.1f} dB", gain));
    ImGui::EndGroup();
}

// Lays out four rows below `top` and returns where the next content starts. The controls are
// atomics shared with the engine: a row loads one into a local, lets the widget edit the copy and
// stores it back. The rows at 22, 44 and 66 are 18 high, so the last ends at 84 and 4 points of
// space remain.
float show_channel_effects(App& app, gui::Ui& ui, std::size_t channel, float left, float right, float top) {
    // The same height is returned when nothing can be drawn, so that what lies below does not
    // move.
    if (!app.dj.engine || channel >= ks_dj::DECKS) return top + 88.0f;
    ImGui::PushID("dj-effects");
    ks_dj::DjShared& sh = *app.dj.engine->shared();
    ks_dj::ChannelControls& ch = sh.channels[channel];
    kestruneplayer::dj::DeckState& deck = app.dj.decks[channel];
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    const float width = right - left;
    const float column = std::floor(width / 4.0f);
    // Two halves with 4 points between them: a width of 200 gives 98 each, the right one starting
    // at 102.
    const float half = (width - 4.0f) / 2.0f;

    // The sends: an empty ring where the unit is an insert.
    for (std::size_t n = 0; n < ks_dj::UNITS; ++n) {
        const gui::Pos2 centre{left + (static_cast<float>(n) + 0.5f) * column, top + 9.0f};
        // An insert unit gets no knob, and so no learn menu for its send either.
        if (ks_dj::switch_on(sh.units[n].insert.load())) {
            p.circle_stroke(centre, 6.0f, {1.0f, pal.line});
            continue;
        }
        float send = ch.send[n].load();
        const std::string hover = fill(translate("Send to effect unit {n}"), {{"n", n + 1}});
        ImGui::PushID(static_cast<int>(n));
        const gui::Response r = knob(ui, {.value = send,
                                          .label = hover,
                                          .centre = centre,
                                          .min = 0.0f,
                                          .max = 1.0f,
                                          .default_value = 0.0f,
                                          .colour = UNIT_COLOURS[n],
                                          .size = 14.0f,
                                          .style = KnobStyle::Compact});
        ImGui::PopID();
        // Stored only when the knob moved, so that the copy loaded above does not overwrite a
        // value set elsewhere in the meantime.
        if (r.changed) store(ch.send[n], send);
        learnable(app, ui, r, channel_target(channel, ChannelCtlKind::Send, static_cast<std::uint8_t>(n)));
    }

    const auto row = [&](float y0, float a, float b) { return gui::Rect{{a, top + y0}, {b, top + y0 + 18.0f}}; };
    // A pill for a choice kept as a float index: `shown_index` turns it into a place in `names`,
    // and a click stores what `next_index` makes of the same value.
    const auto index_pill = [&](gui::Rect r, std::atomic<float>& field, const auto& names, std::string_view tip,
                                ChannelCtlKind kind) {
        const float value = field.load();
        const gui::Response pill =
            theme::theme_pill(ui, r, names[shown_index(value, names.size())], false, pal.accent, translate(tip));
        if (pill.clicked) field.store(next_index(value, names.size()));
        learnable(app, ui, pill, channel_target(channel, kind));
    };

    // GATE and its rate.
    float gate = ch.gate.load();
    const gui::Response gate_chip =
        toggle_float(ui, row(22, left, left + half), gate, translate("GATE"),
                     translate("Gate: chops the sound on the beat (right-click: depth)"));
    // `toggle_float` works on the local copy; without this store a click would have no effect on
    // the sound.
    if (gate_chip.clicked) ch.gate.store(gate);
    menu_with_learn(app, ui, gate_chip, channel_target(channel, ChannelCtlKind::Gate), [&] {
        float depth = ch.gate_depth.load();
        range_knob(ui, depth, 0.0f, 1.0f, 1.0f, translate("Depth"), fmt::format("{:.0f}%", depth * 100.0f));
        store(ch.gate_depth, depth);
    });
    index_pill(row(22, left + half + 4.0f, right), ch.gate_rate, GATE_RATES, "Gate rate (click for the next)",
               ChannelCtlKind::GateRate);

    // RPT: held, latched with Shift, or held on a controller.
    const gui::Rect rpt = row(44, left, left + half);
    const gui::Response repeat =
        ui.interact(rpt, gui::id_with(ui.id(), "rpt"), gui::Sense::click_and_drag());
    // The latch flips when the Shift+click completes. A plain press while latched leaves the latch
    // alone, so the repeat goes on after letting go.
    if (repeat.clicked && ui.shift()) deck.repeat_latched = !deck.repeat_latched;
    // Taken from ImGui's active item and not from `clicked`, because the repeat has to sound from
    // the press on.
    deck.repeat_held = ImGui::GetActiveID() == repeat.id;
    const bool active = deck.repeat_held || deck.repeat_latched || deck.repeat_midi;
    // Written in every frame this row is drawn, so a value stored in `repeat` from elsewhere would
    // be replaced here. A further source of repeats needs its own flag in `active`.
    ch.repeat.store(active ? 1.0f : 0.0f);
    if (active)
        p.rect(rpt, 4.0f, pal.accent, {1.0f, pal.accent});
    else
        p.rect(rpt, 4.0f, pal.panel_hi, {1.0f, pal.line});
    const std::string rpt_label(translate("RPT"));
    p.text(rpt.center(), gui::Align2::center_center(), rpt_label, {gui::SEMIBOLD, 10.5f},
           active ? theme::contrast_text(pal.accent) : pal.text);
    // The button is painted by hand, so it has to describe itself, with `active` as its state.
    ui.ctx().describe({repeat.id, gui::WidgetKind::Button, rpt_label, true, active, {}, rpt});
    gui::Response repeat_hover = repeat;
    repeat_hover.on_hover_text(translate(
        "Beat repeat while held, the track playing on underneath (Shift+click latches it; right-click: mix)"));
    menu_with_learn(app, ui, repeat_hover, channel_target(channel, ChannelCtlKind::Repeat), [&] {
        float mix = ch.repeat_mix.load();
        range_knob(ui, mix, 0.0f, 1.0f, 1.0f, translate("Mix"), fmt::format("{:.0f}%", mix * 100.0f));
        store(ch.repeat_mix, mix);
    });
    index_pill(row(44, left + half + 4.0f, right), ch.repeat_size, REPEAT_LENGTHS,
               "Beat repeat length (click for the next)", ChannelCtlKind::RepeatSize);

    // CMP.
    float comp = ch.comp.load();
    const gui::Response cmp = toggle_float(ui, row(66, left, right), comp, translate("CMP"),
                                           translate("Compressor (right-click: threshold, ratio, make-up)"));
    if (cmp.clicked) ch.comp.store(comp);
    // The three values are edited together but stored one by one, so that turning one knob writes
    // one field.
    menu_with_learn(app, ui, cmp, channel_target(channel, ChannelCtlKind::Comp), [&] {
        float threshold = ch.comp_threshold.load();
        float ratio = ch.comp_ratio.load();
        float gain = ch.comp_gain.load();
        compressor_knobs(ui, threshold, ratio, gain);
        store(ch.comp_threshold, threshold);
        store(ch.comp_ratio, ratio);
        store(ch.comp_gain, gain);
    });
    ImGui::PopID();
    return top + 88.0f;
}

}  // namespace kestruneplayer::ui::dj
