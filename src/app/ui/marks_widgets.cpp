/*
 * Lays out and draws the rating stars and the intensity badge, and turns clicks on them into a
 * pick that is handed back and not applied here. The star functions share one geometry: star_gap
 * gives the spacing, rating_stars_width the total, and hovered_star inverts it to find the star
 * under a pointer, so drawing and hit testing agree. rating_stars and intensity_badge follow the
 * same path: work out the area, interact, describe the widget, paint. Their translated texts sit
 * in thread-local memos keyed by the language and the shown value. intensity_menu instead draws
 * plain ImGui items and expects an open popup around it.
 */
#include "app/ui/marks_widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/i18n/i18n.hpp"
#include "app/ui/painters.hpp"
#include "app/ui/text_memo.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "library/tags/marks.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

namespace {

// A fifth of the star's size, rounded to whole points: stars of 14 give 2.8, so a gap of 3.
float star_gap(float size) {
    return std::round(size * 0.2f);
}

std::string badge_text(std::optional<std::int8_t> intensity) {
    return intensity ? ks_library::marks::shown_intensity_label(*intensity) : std::string("\u2014");
}

constexpr float BADGE_FONT = 11.0f;
constexpr float PICKER_FONT = 12.5f;

}  // namespace

// Five stars with the four gaps between them: for size 14 that is 5 × 14 + 4 × 3 = 82. There is no
// gap after the last star.
float rating_stars_width(float size) {
    return 5.0f * size + 4.0f * star_gap(size);
}

// A star owns the gap to its right: at size 14 the step is 17, so 15 points from the left is still
// star 1 and 20 points gives floor(1.18) + 1 = 2. Positions outside the row are clamped to 1 or 5.
// A step of zero makes the quotient infinite or NaN, which would have no valid conversion to an
// integer, so that returns 1.
std::uint8_t hovered_star(float x, float left, float size) {
    const float step = size + star_gap(size);
    const float h = std::floor((x - left) / step) + 1.0f;
    if (!std::isfinite(h)) return 1;
    return static_cast<std::uint8_t>(std::clamp(h, 1.0f, 5.0f));
}

RatingPick rating_click(std::optional<std::uint8_t> rating, std::uint8_t star) {
    if (rating && *rating == star) return {std::nullopt};
    return {star};
}

std::optional<RatingPick> rating_stars(gui::Ui& ui, gui::Rect rect,
                                       std::optional<std::uint8_t> rating, float size) {
    const float g = star_gap(size);
    const gui::Rect area = gui::Rect::from_min_size({rect.min.x, rect.center().y - size / 2.0f},
                                                    {rating_stars_width(size), size});
    const gui::Id id = ui.next_auto_id();
    gui::Response r = ui.interact(area, id, gui::Sense::click_only());
    // Made again when the rating or the language changes.
    struct DescriptionKey {
        // The address stands for the language here, so the key compares without looking at any
        // text.
        const void* language;
        std::uint32_t rating;  // 0: none, else the stars + 1
        std::uint32_t unused;
    };
    thread_local TextMemo<DescriptionKey> described;
    // A rating of 0 becomes 1 in the key and no rating becomes 0, so the two don't share a kept
    // description.
    const std::string& description = described.get(
        {memo_language(), rating ? *rating + 1u : 0u, 0u}, [&] {
            return rating ? i18n::translate_plural(*rating, "Rating: {n} star", "Rating: {n} stars")
                          : std::string(ks_core::text::translate("Rating: none"));
        });
    ui.ctx().describe({id, gui::WidgetKind::Button, description, true, {}, {}});

    const auto palette = theme::active_palette();
    std::uint8_t filled = rating.value_or(0);
    gui::Colour fill = palette.accent;
    std::optional<std::uint8_t> hover;
    // While the pointer is over the stars they preview what a click would pick: the count follows
    // the pointer, and the text colour replaces the accent to set it apart from the stored rating.
    if (r.hovered && r.interact_pointer_pos) {
        hover = hovered_star(r.interact_pointer_pos->x, area.min.x, size);
        filled = *hover;
        fill = palette.text;
    }
    const gui::Painter painter = ui.painter();
    const gui::Colour muted = theme::muted_text(palette);
    // The five stars mostly look as they did the frame before (a playlist
    // draws them in every row): kept with what they are drawn from.
    struct Look {
        float x, y, size, gap;
        std::uint32_t filled;
        gui::Colour fill, muted;
    };
    // The struct's raw bytes serve as the key below, so it must have no padding, whose bytes would
    // be indeterminate. Five 4-byte fields and two 4-byte colours make 28; a new field has to keep
    // the layout gapless, and this number has to change with it.
    static_assert(sizeof(Look) == 28);
    const Look look{area.min.x, area.center().y, size, g, filled, fill, muted};
    painter.kept_group({reinterpret_cast<const char*>(&look), sizeof look}, {}, [&] {
        for (int i = 0; i < 5; ++i) {
            const gui::Pos2 c{area.min.x + size / 2.0f + static_cast<float>(i) * (size + g),
                              area.center().y};
            if (i < filled)
                rating_star(painter, c, size / 2.0f, fill, fill);
            else
                rating_star(painter, c, size / 2.0f, std::nullopt, muted);
        }
    });
    if (r.hovered)
        r.on_hover_text(ks_core::text::translate(
            "Rate (click the same star again to clear) · Ctrl+1…5 rates the selection"));
    if (!r.clicked) return std::nullopt;
    if (r.interact_pointer_pos)
        return rating_click(rating, hovered_star(r.interact_pointer_pos->x, area.min.x, size));
    // A click without a pointer position can't name a star, so it steps through the ratings
    // instead: none gives 1, 3 gives 4, and 5 clears.
    if (!rating) return RatingPick{1};
    if (*rating >= 5) return RatingPick{std::nullopt};
    return RatingPick{static_cast<std::uint8_t>(*rating + 1)};
}

gui::Response intensity_badge(gui::Ui& ui, gui::Rect rect, std::optional<std::int8_t> intensity) {
    const auto palette = theme::active_palette();
    // Made again when the level or the language changes.
    struct BadgeKey {
        const void* language;
        // Adding 1000 keeps the codes clear of the 0 for none: an 8-bit code lands between 872 and
        // 1127, so a level with code 0 is still told from no level.
        std::int32_t level;  // 0: none, else the level's code + 1000
        std::int32_t unused;
    };
    const BadgeKey key{memo_language(), intensity ? *intensity + 1000 : 0, 0};
    thread_local TextMemo<BadgeKey> badge;
    // The label and its description have the same key but different texts, so they need a memo
    // each. The description is built from the label, which is why the label is fetched first.
    thread_local TextMemo<BadgeKey> badge_description;
    const std::string& text = badge.get(key, [&] { return badge_text(intensity); });
    const gui::FontId font{gui::SEMIBOLD, BADGE_FONT};
    const gui::Vec2 size = gui::Painter::text_size(font, text);
    // The area is the text plus 6 points at the left and right and 3 above and below; the text is
    // drawn at that same offset further down, so the two have to change together.
    const gui::Rect area = gui::Rect::from_min_size(
        {rect.min.x, rect.center().y - (size.y + 6.0f) / 2.0f}, {size.x + 12.0f, size.y + 6.0f});
    const gui::Id id = ui.next_auto_id();
    gui::Response r = ui.interact(area, id, gui::Sense::click_only());
    ui.ctx().describe({id,
                       gui::WidgetKind::Button,
                       badge_description.get(key, [&] {
                           return ks_core::text::tr("Intensity: {intensity}", {{"intensity", text}});
                       }),
                       true,
                       {},
                       {}});
    const gui::Painter painter = ui.painter();
    gui::Colour colour = theme::muted_text(palette);
    if (intensity) {
        colour = theme::intensity_colour(palette, static_cast<std::uint8_t>(*intensity));
        painter.rect(area, 4.0f, theme::fade(colour, 0.15f),
                     {1.0f, r.hovered ? colour : theme::fade(colour, 0.5f)});
    } else if (r.hovered) {
        painter.rect_stroke(area, 4.0f, {1.0f, palette.line});
    }
    painter.text({area.min.x + 6.0f, area.min.y + 3.0f}, gui::Align2::left_top(), text, font,
                 colour);
    r.on_hover_text(ks_core::text::translate("Intensity: click to pick"));
    return r;
}

std::optional<IntensityPick> intensity_menu(std::optional<std::int8_t> intensity) {
    std::optional<IntensityPick> pick;
    const auto palette = theme::active_palette();
    gui::FontScope font({gui::SEMIBOLD, PICKER_FONT});
    for (const auto& level : ks_library::marks::builtin_levels()) {
        const std::string label = ks_library::marks::shown_intensity_label(level.code);
        // The code keeps the ImGui ids apart even if two levels were to show the same label.
        ImGui::PushID(level.code);
        ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(theme::intensity_colour(
                                                 palette, static_cast<std::uint8_t>(level.code))));
        if (ImGui::Selectable(label.c_str(), intensity == level.code)) pick = {level.code};
        ImGui::PopStyleColor();
        ImGui::PopID();
    }
    if (intensity) {
        ImGui::Separator();
        // A Selectable closes its popup by itself when clicked, but a Button doesn't, hence the
        // explicit close.
        if (ImGui::Button(std::string(ks_core::text::translate("Clear")).c_str())) {
            pick = IntensityPick{std::nullopt};
            ImGui::CloseCurrentPopup();
        }
    }
    return pick;
}

}  // namespace kestruneplayer::ui
