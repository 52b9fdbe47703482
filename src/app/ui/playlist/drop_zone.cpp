/*
 * Draws the prompt shown for dropping tracks: a title, a hint if there is height for it, and a
 * button for opening a playlist file. All sizes are measured first, because the choice of layout
 * and the starting height depend on the total; the items are then placed from top to bottom with a
 * running y. The click is only reported to the caller.
 */
#include "app/ui/playlist/drop_zone.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/ui/field_helpers.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;
using ks_core::text::tr;

namespace {

constexpr gui::FontId TITLE_FONT{gui::SEMIBOLD, 18.0f};

// Puts ImGui's cursor where an item `width` wide is centred across `area`
// at height `y`.
void centre_at(gui::Rect area, float width, float y) {
    ImGui::SetCursorScreenPos({area.center().x - width / 2.0f, y});
}

}  // namespace

void drop_zone(gui::Ui& ui, gui::Rect area, bool& clicked) {
    const theme::Palette pal = theme::active_palette();
    const float gap = ImGui::GetStyle().ItemSpacing.y;
    ImGui::PushClipRect({area.min.x, area.min.y}, {area.max.x, area.max.y}, true);
    const std::string title = tr("Drop tracks or folders here");
    const std::string hint = tr("On the player they play now · folders open in a new tab");
    ImVec2 title_size;
    {
        gui::FontScope font(TITLE_FONT);
        title_size = ImGui::CalcTextSize(title.c_str());
    }
    const ImVec2 hint_size = ImGui::CalcTextSize(hint.c_str());
    // The title, the hint and the button, centred in the height; in a short
    // area (the DJ view's playlist) the hint is left out so that the button
    // stays whole.
    const float button_height = ImGui::GetFrameHeight();
    // These sums must match the steps added to y below. With a title of 22, hint 16, button 22 and
    // gap 6, they come to 90 and 60, so the hint needs a height of at least 98.
    const float with_hint = title_size.y + gap + 4.0f + hint_size.y + gap + 14.0f + button_height;
    const float without_hint = title_size.y + gap + 10.0f + button_height;
    const bool show_hint = with_hint + 8.0f <= area.height();
    const float content = show_hint ? with_hint : without_hint;
    // The top margin is capped at 20. Content of 90 starts 15 down in a height of 120, but only 20
    // down in a height of 300.
    float y = area.min.y + std::clamp((area.height() - content) / 2.0f, 0.0f, 20.0f);
    {
        gui::FontScope font(TITLE_FONT);
        centre_at(area, title_size.x, y);
        colour_label(title, pal.text);
        describe_last_item(ui.ctx(), gui::WidgetKind::Label, title);
        y += title_size.y + gap + (show_hint ? 4.0f : 10.0f);
    }
    if (show_hint) {
        centre_at(area, hint_size.x, y);
        colour_label(hint, pal.text_dim);
        describe_last_item(ui.ctx(), gui::WidgetKind::Label, hint);
        y += hint_size.y + gap + 14.0f;
    }
    const std::string label = tr("Open a playlist file…");
    const ImVec2 text = ImGui::CalcTextSize(label.c_str());
    const float width = text.x + 2.0f * ImGui::GetStyle().FramePadding.x;
    centre_at(area, width, y);
    // ImGui does not show the part after "##" but includes it in the id, which is why the width is
    // measured from the bare label.
    clicked = ImGui::Button((label + "##drop-zone-open").c_str(), {width, ImGui::GetFrameHeight()});
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, label);
    if (ImGui::IsItemHovered()) {
        const std::string tip = tr("M3U, M3U8, PLS or Traktor NML");
        show_hover_text(tip);
    }
    ImGui::PopClipRect();
    ui.advance_cursor_after_rect(area);
}

}  // namespace kestruneplayer::ui::playlist
