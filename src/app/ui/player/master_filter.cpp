/*
 * Draws the master filter's controls and turns edits of them into one change of the live filter.
 * The controls work on a plain copy: show_filter_block takes it, filter_block lets the menu, the
 * chip and the knobs write into it in turn, and filter_change compares the result with the live
 * setting. Only a difference reaches playback::set_master_filter, so a frame without input sends
 * nothing. The text functions above are pure and share filter_frequency, which maps a knob
 * position to hertz.
 */
#include "app/ui/player/master_filter.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "app/playback/actions.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/pick_rows.hpp"
#include "app/ui/player/master_section.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/records/value_labels.hpp"
#include "core/text.hpp"
#include "platform/gui/popup.hpp"
#include "platform/gui/popup_walk.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using gui::Pos2;
using gui::Rect;
using ks_core::settings::FilterSlope;

namespace {

// The order in which the menu lists the kinds; a kind missing here could not be picked from it.
constexpr std::array<FilterKind, 5> KINDS{FilterKind::HighPass, FilterKind::LowPass,
                                          FilterKind::BandPass, FilterKind::Notch, FilterKind::Dj};

// For these kinds the second knob is labelled as a width instead of a resonance.
bool band_kind(FilterKind kind) {
    return kind == FilterKind::BandPass || kind == FilterKind::Notch;
}

// "548 Hz" below 1 kHz, "1.2 kHz" from there on.
std::string frequency_text(double hz) {
    if (hz < 1000.0) return fmt::format("{} Hz", std::lround(hz));
    return fmt::format("{:.1f} kHz", hz / 1000.0);
}

// The small tab beside the kind chip with its down-pointing triangle.
void paint_menu_tab(const gui::Painter& p, const theme::Palette& pal, Pos2 c) {
    p.rect({{c.x + 43.0f, c.y + 2.0f}, {c.x + 52.0f, c.y + 30.0f}}, 4.0f, pal.panel_hi,
           {1.0f, pal.line});
    const std::array<Pos2, 3> triangle{Pos2{c.x + 44.0f, c.y + 14.0f},
                                       Pos2{c.x + 50.0f, c.y + 14.0f},
                                       Pos2{c.x + 47.0f, c.y + 18.0f}};
    p.convex_polygon(triangle, pal.text_dim);
}

}  // namespace

std::string_view filter_chip_label(FilterKind kind) {
    // Indexed by the numeric value of the kind, so the order must follow the enum's. The modulo
    // keeps an out-of-range value inside the array.
    static constexpr std::array<std::string_view, 5> LABELS{"HPF", "LPF", "BPF", "NOTCH", "DJ"};
    return LABELS[static_cast<std::size_t>(kind) % LABELS.size()];
}

std::string filter_chip_tooltip(FilterKind kind, bool steep) {
    return ks_core::text::tr(
        "{kind}, {slope} dB/oct — click to change",
        {{"kind", ks_core::settings::label(kind)}, {"slope", steep ? "24" : "12"}});
}

double filter_frequency(float x) {
    const double clamped = std::clamp(static_cast<double>(x), 0.0, 1.0);
    // Exponential sweep, so equal turns multiply the frequency by equal factors: 0 gives 20 Hz,
    // 0.5 gives 20 * sqrt(750), about 548 Hz, and 1 gives 15000 Hz.
    return 20.0 * std::pow(750.0, clamped);
}

std::string filter_cutoff_text(FilterKind kind, float cutoff) {
    // Asked first, so the branches below only word positions at which the filter acts.
    if (!ks_engine::render::filter_works(kind, cutoff))
        return std::string(ks_core::text::translate("off"));
    if (kind != FilterKind::Dj) return frequency_text(filter_frequency(cutoff));
    // The DJ knob holds two sweeps, each half stretched to the full 0 to 1: 0.25 becomes 0.5 and
    // reads "LP 548 Hz", and 0.75 also becomes 0.5 and reads "HP 548 Hz".
    if (cutoff < 0.5f) return "LP " + frequency_text(filter_frequency(2.0f * cutoff));
    return "HP " + frequency_text(filter_frequency(2.0f * (cutoff - 0.5f)));
}

std::string filter_resonance_text(float resonance) {
    return fmt::format("{}%", std::lround(static_cast<double>(resonance) * 100.0));
}

std::string_view filter_cutoff_label(FilterKind kind) {
    return kind == FilterKind::Dj ? std::string_view("LP · HP")
                                  : ks_core::text::translate("Cutoff");
}

std::string_view filter_resonance_label(FilterKind kind) {
    return ks_core::text::translate(band_kind(kind) ? "Width" : "Reso");
}

// The copy comes in by value, so its cutoff can be replaced here without touching the caller's.
std::optional<FilterSetting> filter_change(const FilterSetting& live, FilterSetting copy) {
    // Done before the comparison, since the same cutoff position means something else under
    // another kind.
    if (copy.kind != live.kind) copy.value = ks_engine::render::filter_neutral(copy.kind);
    // Exact float comparison is enough: a control that was not used leaves its field bit for bit
    // as it was copied.
    if (copy.value == live.value && copy.resonance == live.resonance && copy.on == live.on &&
        copy.kind == live.kind && copy.steep == live.steep)
        return std::nullopt;
    return copy;
}

void filter_kind_menu(gui::Ui& ui, FilterKind& kind, bool& steep) {
    for (const FilterKind k : KINDS) {
        const std::string name(ks_core::settings::label(k));
        const bool selected = k == kind;
        // The menu stays open: the slope is chosen next.
        if (ImGui::Selectable(name.c_str(), selected, ImGuiSelectableFlags_DontClosePopups)) kind = k;
        // Reports the selection as it was before a click in this frame, matching what the
        // Selectable was drawn with.
        describe_last_item(ui.ctx(), gui::WidgetKind::Button, name, true, selected);
    }
    ImGui::Separator();
    // The slope row works on the enum, so the flag is converted for it and read back afterwards.
    FilterSlope slope = steep ? FilterSlope::Db24 : FilterSlope::Db12;
    filter_slope_row(slope, ui);
    steep = slope == FilterSlope::Db24;
}

// The controls run from top left to right and each sees the edits of those before it: a kind
// picked in the menu already changes the knobs' labels and texts in this frame, while the cutoff
// moves to its neutral position only later, in filter_change.
void filter_block(gui::Ui& ui, Pos2 c, FilterSetting& copy, learn::Learning* learn) {
    const theme::Palette pal = theme::active_palette();
    ImGui::PushID("master-filter");
    using K = ks_core::settings::MidiTargetKind;
    const auto learnable = [&](const gui::Response& r, K kind) {
        if (learn) learn->control(ui, r, ks_core::settings::MidiTarget::of(kind));
    };

    // The kind chip and its menu, opening under it.
    const Rect chip_rect{{c.x, c.y + 2.0f}, {c.x + 44.0f, c.y + 30.0f}};
    gui::Response chip = chip_button(ui, pal, chip_rect, filter_chip_label(copy.kind), false, true,
                                     std::nullopt, -1);
    // The tooltip is formatted and translated only when it is about to be shown.
    if (hover_text_wanted(chip)) chip.on_hover_text(filter_chip_tooltip(copy.kind, copy.steep));
    // Painted after the chip, whose right edge at 44 it overlaps by one point; together they span
    // 52 points, the width of the ON chip below.
    paint_menu_tab(ui.painter(), pal, c);
    learnable(chip, K::FilterType);
    // The kind menu: placed and begun only when it opens or some menu is open.
    if (chip.clicked || learn::menu_may_be_open() || gui::walking_popups()) {
        // Derived from the chip's id; opening, placing and beginning the popup must all use this
        // same id. Opening comes before BeginPopupEx, so the menu can appear in the frame of the
        // click.
        const gui::Id menu = gui::id_with(chip.id, "filter-kind-menu");
        if (chip.clicked) ImGui::OpenPopupEx(menu);
        gui::place_popup(menu, chip_rect, false);
        if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize |
                                          ImGuiWindowFlags_NoTitleBar |
                                          ImGuiWindowFlags_NoSavedSettings)) {
            filter_kind_menu(ui, copy.kind, copy.steep);
            ImGui::EndPopup();
        }
    } else {
        learn::skip_menu();
    }

    const gui::Response on = chip_button(ui, pal, {{c.x, c.y + 36.0f}, {c.x + 52.0f, c.y + 64.0f}},
                                         ks_core::text::translate("ON"), copy.on, true,
                                         ks_core::text::translate("Filter on / off (F)"), -1);
    // The chip was drawn with the old state; the knobs below already take the new one for their
    // lit look.
    if (on.clicked) copy.on = !copy.on;
    learnable(on, K::FilterOn);

    // The knobs' value texts, kept while their values stay ("off" is
    // looked up each time).
    thread_local std::array<KnobText, 2> texts;
    // The kind is part of the cached text's key because one position reads differently per kind:
    // 0.25 is "105 Hz" on a plain low-pass but "LP 548 Hz" on the DJ knob.
    const gui::Response cutoff = knob_at(
        ui, {c.x + 56.0f, c.y},
        Knob{.value_text =
                 ks_engine::render::filter_works(copy.kind, copy.value)
                     ? texts[0].of(copy.value, static_cast<std::uint32_t>(copy.kind),
                                   [&](float v) { return filter_cutoff_text(copy.kind, v); })
                     : filter_cutoff_text(copy.kind, copy.value),
             .value = copy.value,
             .label = filter_cutoff_label(copy.kind),
             .default_value = ks_engine::render::filter_neutral(copy.kind),
             .colour = pal.playhead,
             .size = MASTER_KNOB_SIZE,
             .lit = copy.on});
    learnable(cutoff, K::Cutoff);
    // This text depends on the value alone, so the second key stays 0.
    const gui::Response resonance =
        knob_at(ui, {c.x + 116.0f, c.y},
                Knob{.value_text = texts[1].of(copy.resonance, 0, filter_resonance_text),
                     .value = copy.resonance,
                     .label = filter_resonance_label(copy.kind),
                     .default_value = 0.0f,
                     .colour = pal.playhead,
                     .size = MASTER_KNOB_SIZE,
                     .lit = copy.on});
    learnable(resonance, K::Resonance);
    ImGui::PopID();
}

void show_filter_block(gui::Ui& ui, Pos2 corner, playback::Playlists& playlists,
                       playback::MasterControls& master, learn::Learning* learn) {
    // The live filter stays untouched while drawing, which gives filter_change the old state to
    // compare with.
    FilterSetting copy = master.filter;
    filter_block(ui, corner, copy, learn);
    if (const auto changed = filter_change(master.filter, copy))
        playback::set_master_filter(playlists, master, *changed);
}

}  // namespace kestruneplayer::ui
