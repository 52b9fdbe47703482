/*
 * Draws the popup's rows and turns clicks and drags into a single pick in `GridMenuChoice`. The
 * menu function lays the rows out from top to bottom and hands the same choice to the tempo rows,
 * which assign to it as well, so a later row's pick replaces an earlier one of the same frame.
 * When no row is used the choice stays as it came in.
 */
#include "app/ui/dj/beat_grid_menu.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/analysis/jobs.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/time_signature.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "library/db/add_paths.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::dj {

namespace gui = ks_platform::gui;
using ks_core::text::fill;
using ks_core::text::translate;

namespace {

std::string tr(std::string_view english) { return std::string(translate(english)); }

void caption(std::string_view english) {
    const theme::Palette pal = theme::active_palette();
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(pal.text_dim));
    ImGui::TextUnformatted(tr(english).c_str());
    ImGui::PopStyleColor();
}

// A menu line; `fit`: only as wide as its text, so that another can follow
// it on the same line (a full-width one would take the other's clicks).
bool button(std::string_view english, bool fit = false) {
    const std::string label = tr(english);
    const ImVec2 size = fit ? ImVec2(ImGui::CalcTextSize(label.c_str()).x, 0.0f) : ImVec2(0.0f, 0.0f);
    // The flag keeps the popup open after a click, so that Halve can be pressed several times. The
    // translated label also serves as the ImGui id, so two lines with the same text in one id
    // scope would clash.
    const bool clicked = ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_DontClosePopups, size);
    describe_last_item(gui::Context::current(), gui::WidgetKind::Button, label);
    return clicked;
}

}  // namespace

TempoSummary tempo_summary(const ks_core::analysis::TempoMap& map) {
    const auto [low, high] = ks_library::bpm_range(map.beats());
    return {map.bpm(), low, high};
}

double shown_tempo(const GridSource& source) {
    // A map source whose pointer is null counts as tempo 0, as does no grid at all.
    if (const auto* m = std::get_if<GridSource::Map>(&source.value)) return m->map ? m->map->bpm() : 0.0;
    // `period` is the seconds per beat: 0.5 gives 120 BPM.
    if (const auto* s = std::get_if<GridSource::Steady>(&source.value)) return 60.0 / s->period;
    return 0.0;
}

void tempo_editor_row(const std::optional<TempoSummary>& summary, const GridSource& source,
                      GridMenuChoice& choice, std::optional<double> dragging) {
    ImGui::TextUnformatted(tr("Tempo").c_str());
    ImGui::SameLine();
    // A drag under way wins over the stored tempo; otherwise the number would jump back every
    // frame until the drag ends.
    double v = dragging ? *dragging : summary ? summary->bpm : shown_tempo(source);
    const double lo = 30.0;
    const double hi = 400.0;
    ImGui::SetNextItemWidth(120.0f);
    // Moves 0.01 BPM per point dragged; the flag holds typed numbers to the range too.
    const bool changed = ImGui::DragScalar("##dj-grid-tempo", ImGuiDataType_Double, &v, 0.01f, &lo, &hi,
                                           "%.2f BPM", ImGuiSliderFlags_AlwaysClamp);
    describe_last_item(gui::Context::current(), gui::WidgetKind::Slider, tr("Tempo"));
    if (ImGui::IsItemHovered())
        show_hover_text(std::holds_alternative<GridSource::Map>(source.value)
                                    ? tr("Drag or type it: the beat grid becomes steady at that tempo, "
                                         "the beat at the playhead staying where it is")
                                          .c_str()
                                    : tr("Drag or type it: the beat at the playhead stays where it is"));
    // Asks about the last submitted item, so a new widget must not come between the drag field and
    // this line. It can be true in a frame where `changed` is false, and that frame still has to
    // send the final pick.
    const bool done = ImGui::IsItemDeactivatedAfterEdit();
    // The clamp also covers a value that began outside the range, such as the 0 of a null map,
    // which would be sent as 30.
    if (changed || done) choice.pick = GridMenuChoice::SetTempo{std::clamp(v, lo, hi), done};
}

void halve_double_row(GridMenuChoice& choice) {
    if (button("Halve", true)) choice.pick = GridMenuChoice::ScaleTempo{0.5};
    ImGui::SameLine();
    if (button("Double", true)) choice.pick = GridMenuChoice::ScaleTempo{2.0};
}

void beat_grid_menu(GridMenuChoice& choice, const GridSource& source, std::optional<ks_core::TimeSig> own,
                    ks_core::TimeSig fallback, std::optional<double> dragging) {
    caption("Beat grid");
    if (button("Beat 1 here (at the playhead)")) choice.pick = GridMenuChoice::BeatOneHere{};
    // Without a grid there is no tempo to edit or scale, so the rows up to the separator are left
    // out.
    if (source.present()) {
        std::optional<TempoSummary> summary;
        // A null map leaves `summary` empty, and the tempo row then falls back to `shown_tempo`.
        if (const auto* m = std::get_if<GridSource::Map>(&source.value); m && m->map) {
            summary = tempo_summary(*m->map);
            const theme::Palette pal = theme::active_palette();
            ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(pal.text_dim));
            ImGui::TextUnformatted(fill(translate("The tempo changes: {low}–{high} BPM"),
                                        {{"low", fmt::format("{:.1f}", summary->low)},
                                         {"high", fmt::format("{:.1f}", summary->high)}})
                                       .c_str());
            ImGui::PopStyleColor();
        }
        tempo_editor_row(summary, source, choice, dragging);
        halve_double_row(choice);
    }
    ImGui::Separator();
    caption("Re-analyze the BPM within");
    for (const auto& range : analysis::RANGE_CHOICES)
        if (button(range.label)) choice.pick = GridMenuChoice::Reanalyze{range.range.low, range.range.high};
    ImGui::Separator();
    const TimeSigComboChoice sig = time_signature_combo(own, fallback);
    // An empty signature inside the pick asks for the default; an empty `pick` means that nothing
    // was chosen.
    if (sig.kind == TimeSigComboChoice::Kind::UseDefault)
        choice.pick = GridMenuChoice::SetTimeSignature{std::nullopt};
    else if (sig.kind == TimeSigComboChoice::Kind::Set)
        choice.pick = GridMenuChoice::SetTimeSignature{sig.sig};
}

}  // namespace kestruneplayer::ui::dj
