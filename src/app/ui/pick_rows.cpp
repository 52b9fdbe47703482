/*
 * Draws small ImGui rows afresh on each call and keeps no state between calls. Picks go straight
 * back through the caller's reference or optional. Each describe_last_item call comes right after
 * the item it reports on, since it works on the last one drawn.
 */
#include "app/ui/pick_rows.hpp"

#include <imgui.h>

#include <string>

#include "app/app/app.hpp"
#include "app/desktop/links.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "library/db/track.hpp"
#include "platform/gui/one_line.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using ks_core::settings::FilterSlope;

void number_pick_list(gui::Ui& ui, std::span<const std::uint32_t> numbers, std::uint32_t& current,
                      bool& changed) {
    for (const std::uint32_t n : numbers) {
        const std::string label = std::to_string(n);
        ImGui::PushID(static_cast<int>(n));
        const bool selected = n == current;
        // Clicking the number that is already current leaves `changed` alone: with 4 current, a
        // click on 4 does nothing and one on 8 sets both. The flag is never cleared here, so the
        // caller has to start it at false.
        if (ImGui::Selectable(label.c_str(), selected) && !selected) {
            current = n;
            changed = true;
        }
        describe_last_item(ui.ctx(), gui::WidgetKind::Button, label, true, selected);
        ImGui::PopID();
    }
}

void toast_row(const Toast& toast, gui::Ui& ui, const std::function<void(std::string)>& failed) {
    const theme::Palette palette = theme::active_palette();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(gui::to_imgui_colour(
                                             toast.error ? palette.accent : palette.text)));
    // A notice is one line: a title in it holding a line break stays on it.
    const std::string text = gui::one_line(toast.text);
    ImGui::TextUnformatted(text.c_str());
    describe_last_item(ui.ctx(), gui::WidgetKind::Label, text);
    // Popped before the early return, so a notice without a path leaves the style stack balanced
    // and the button keeps the normal text colour.
    ImGui::PopStyleColor();
    if (!toast.path) return;
    ImGui::SameLine();
    const std::string label(ks_core::text::translate("Show in the file manager"));
    if (ImGui::SmallButton(label.c_str())) reveal_in_explorer(toast.path->string(), failed);
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, label);
}

void intensity_submenu(std::optional<IntensityPick>& slot, const ks_library::Track& track,
                       gui::Ui&) {
    // Without a pick the slot keeps what it held, so a later frame doesn't erase an earlier
    // choice.
    if (auto pick = intensity_menu(track.meta.intensity)) slot = *pick;
}

void filter_slope_row(FilterSlope& slope, gui::Ui& ui) {
    ImGui::TextUnformatted(std::string(ks_core::text::translate("Slope")).c_str());
    for (const auto& [value, english] :
         {std::pair{FilterSlope::Db12, "12 dB/oct"}, std::pair{FilterSlope::Db24, "24 dB/oct"}}) {
        ImGui::SameLine();
        const std::string label(ks_core::text::translate(english));
        const bool selected = slope == value;
        // A Selectable of zero width would stretch over the rest of the line; the text's own size
        // lets both choices share the row with the caption.
        const ImVec2 size = ImGui::CalcTextSize(label.c_str());
        if (ImGui::Selectable(label.c_str(), selected, 0, size)) slope = value;
        describe_last_item(ui.ctx(), gui::WidgetKind::Button, label, true, selected);
    }
}

}  // namespace kestruneplayer::ui
