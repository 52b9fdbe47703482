/*
 * Draws the contents of an open popup menu with Dear ImGui: a heading when several rows are
 * affected, then rows of painted stars from five down to one, then a clear entry if a rating
 * exists. Each star row is an ImGui selectable without visible text, over which the stars are
 * painted using the rectangle of the item just submitted. A click is only remembered while drawing
 * goes on, and becomes one row action at the end.
 */
#include "app/ui/playlist/rating_menu.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/i18n/i18n.hpp"
#include "app/ui/painters.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;

namespace {

constexpr gui::Vec2 STARS_ENTRY{88.0f, 20.0f};
constexpr float FIRST_STAR_X = 14.0f;
constexpr float STAR_STEP = 15.0f;
constexpr float STAR_RADIUS = 6.0f;
constexpr int MAX_STARS = 5;

// Valid only until another ImGui item is submitted, since ImGui keeps just the last one.
gui::Rect last_item_rect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return {{min.x, min.y}, {max.x, max.y}};
}

// `d` of the five stars filled with the accent, the rest outlined halfway
// between the panel and the dimmed text colour.
void paint_stars(gui::Rect entry, int d) {
    const theme::Palette pal = theme::active_palette();
    const gui::Colour empty_outline = theme::mix(pal.text_dim, pal.panel, 0.5f);
    const ImVec2 clip_min = ImGui::GetWindowDrawList()->GetClipRectMin();
    const ImVec2 clip_max = ImGui::GetWindowDrawList()->GetClipRectMax();
    const gui::Painter painter(ImGui::GetWindowDrawList(),
                               {{clip_min.x, clip_min.y}, {clip_max.x, clip_max.y}});
    const float y = entry.center().y;
    for (int k = 0; k < MAX_STARS; ++k) {
        // Centres lie 14, 29, 44, 59 and 74 points from the left edge; with radius 6 the last star
        // ends at 80, inside the entry's 88.
        const gui::Pos2 centre{entry.min.x + FIRST_STAR_X + STAR_STEP * static_cast<float>(k), y};
        if (k < d)
            rating_star(painter, centre, STAR_RADIUS, pal.accent, pal.accent);
        else
            rating_star(painter, centre, STAR_RADIUS, std::nullopt, empty_outline);
    }
}

}  // namespace

void selection_heading(std::uint64_t n) {
    if (n < 2) return;
    const std::string text =
        i18n::translate_plural(n, "For the {n} selected row", "For the {n} selected rows");
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(theme::active_palette().text_dim));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    gui::Context::current().describe(
        {ImGui::GetItemID(), gui::WidgetKind::Label, text, true, {}, {}});
    ImGui::Separator();
}

void marks_menu(std::uint64_t n, std::optional<std::uint8_t> rating, std::uint64_t row,
                std::vector<playback::RowAction>& actions) {
    selection_heading(n);
    // The outer optional tells whether anything was clicked, so clearing stays distinct from no
    // choice.
    std::optional<std::optional<std::uint8_t>> chosen;  // stars, or none to clear
    gui::Context& ctx = gui::Context::current();
    for (int d = MAX_STARS; d >= 1; --d) {
        const bool current = rating && *rating == d;
        // The entries share the label "##stars", so the pushed number is what keeps their ImGui
        // IDs apart.
        ImGui::PushID(d);
        // Every entry is drawn even in the frame one was clicked; the menu
        // closes at the end of the frame.
        if (ImGui::Selectable("##stars", current, 0, {STARS_ENTRY.x, STARS_ENTRY.y}))
            chosen = static_cast<std::uint8_t>(d);
        ctx.describe({ImGui::GetItemID(), gui::WidgetKind::Button,
                      i18n::translate_plural(static_cast<std::uint64_t>(d), "{n} star",
                                             "{n} stars"),
                      true, current, {}});
        // Painted after the selectable, so the stars lie on top of its highlight.
        paint_stars(last_item_rect(), d);
        ImGui::PopID();
    }
    // Tests for presence, not value: a stored 0 would highlight no star row yet still offer this
    // entry.
    if (rating) {
        ImGui::Separator();
        const std::string clear(ks_core::text::translate("Clear"));
        // A plain nullopt here would empty the outer optional and lose the click.
        if (ImGui::Selectable(clear.c_str())) chosen = std::optional<std::uint8_t>{};
        ctx.describe({ImGui::GetItemID(), gui::WidgetKind::Button, clear, true, {}, {}});
    }
    if (chosen) actions.emplace_back(playback::RowAction::SetRating{row, *chosen, true});
}

}  // namespace kestruneplayer::ui::playlist
