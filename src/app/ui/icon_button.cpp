/*
 * Draws small buttons made of a line icon and an optional label, plus dim captions. icon_button
 * sizes a rectangle at the layout's cursor and hands it to icon_button_in, which takes the click,
 * describes the button and paints it. The icons are built from strokes around a centre point and
 * go through a kept group keyed by everything that affects their look.
 */
#include "app/ui/icon_button.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

namespace {

// Used both to measure and to draw the label, so the button's width matches its text.
constexpr gui::FontId LABEL_FONT{gui::PROPORTIONAL, 12.5f};

// An open arc through nine points around `centre`, mirrored when `side`
// is -1.
void arc(const gui::Painter& p, gui::Pos2 centre, float side, float radius, float span,
         gui::Stroke stroke) {
    std::array<gui::Pos2, 9> points;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Eight equal steps from -span to +span: with 0.75 each step is 0.1875, and the fifth
        // point, at angle 0, lies straight out to the side.
        const float a = -span + 2.0f * span * static_cast<float>(i) / 8.0f;
        points[i] = {centre.x + side * radius * std::cos(a), centre.y + radius * std::sin(a)};
    }
    p.polyline(points, stroke);
}

}  // namespace

// Without a label the button is just the icon's width; with one, the text and a gap of 6 are
// added.
float icon_button_width(std::string_view label) {
    if (label.empty()) return ICON_BUTTON_WIDTH;
    return gui::Painter::text_size(LABEL_FONT, label).x + 6.0f + ICON_BUTTON_WIDTH;
}

namespace {

void paint_top_icon_now(const gui::Painter& p, gui::Pos2 c, TopIcon icon, gui::Colour colour) {
    switch (icon) {
        case TopIcon::Gear:
            // Eight teeth 45 degrees apart, each starting on the ring of radius 4.6 drawn after
            // them and reaching out to 7.2.
            for (int k = 0; k < 8; ++k) {
                const gui::Vec2 d =
                    gui::direction(static_cast<float>(k) * 2.0f * std::numbers::pi_v<float> * 0.125f);
                p.line_segment(c + d * 4.6f, c + d * 7.2f, {2.4f, colour});
            }
            p.circle_stroke(c, 4.6f, {1.6f, colour});
            p.circle_stroke(c, 1.8f, {1.3f, colour});
            break;
        case TopIcon::Info:
            p.circle_stroke(c, 7.0f, {1.4f, colour});
            p.circle_filled(c + gui::Vec2{0.0f, -3.3f}, 1.1f, colour);
            p.line_segment(c + gui::Vec2{0.0f, -0.8f}, c + gui::Vec2{0.0f, 4.0f}, {1.6f, colour});
            break;
        case TopIcon::Window:
            p.rect_stroke({c + gui::Vec2{-7.0f, -6.0f}, c + gui::Vec2{7.0f, 6.0f}}, 2.0f,
                          {1.4f, colour}, gui::StrokeKind::Middle);
            p.line_segment(c + gui::Vec2{-7.0f, -1.0f}, c + gui::Vec2{7.0f, -1.0f}, {1.4f, colour});
            break;
        case TopIcon::Radio: {
            // The dot and the arcs share a centre 1.5 above the icon's own, from which the two
            // legs spread downwards.
            const gui::Pos2 dot = c + gui::Vec2{0.0f, -1.5f};
            p.circle_filled(dot, 1.7f, colour);
            p.line_segment(c, c + gui::Vec2{-3.0f, 7.0f}, {1.3f, colour});
            p.line_segment(c, c + gui::Vec2{3.0f, 7.0f}, {1.3f, colour});
            for (float side : {-1.0f, 1.0f}) {
                arc(p, dot, side, 4.5f, 0.75f, {1.3f, colour});
                arc(p, dot, side, 7.5f, 0.7f, {1.3f, colour});
            }
            break;
        }
    }
}

}  // namespace

void paint_top_icon(const gui::Painter& p, gui::Pos2 c, TopIcon icon, gui::Colour colour) {
    // Kept with what it is drawn from: an icon mostly looks as it did.
    struct Look {
        float x, y;
        std::uint32_t icon;
        gui::Colour colour;
    };
    // Four fields of 4 bytes leave no padding, so the raw bytes used as the key below are all set.
    // A new field must keep it that way.
    static_assert(sizeof(Look) == 16);
    const Look look{c.x, c.y, static_cast<std::uint32_t>(icon), colour};
    // The key holds the position, icon and colour, which is all the drawing depends on. Anything
    // else that comes to affect it must join Look, or an outdated icon could be reused.
    p.kept_group({reinterpret_cast<const char*>(&look), sizeof look}, {},
                 [&] { paint_top_icon_now(p, c, icon, colour); });
}

gui::Response icon_button_in(gui::Ui& ui, gui::Rect rect, TopIcon icon, std::string_view label,
                             std::string_view hover_text) {
    gui::Response r = ui.allocate_rect(rect, gui::Sense::click_only());
    // A button without a label has no text to be described by, so it is described as "About"
    // whichever icon it shows.
    const std::string described =
        label.empty() ? std::string(ks_core::text::translate("About")) : std::string(label);
    ui.ctx().describe({r.id, gui::WidgetKind::Button, described, true, {}, {}});
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    // Painted before the icon and label so that it lies behind them.
    if (r.hovered) p.rect_filled(r.rect, 5.0f, pal.panel_hi);
    // Measured from the left edge rather than the middle, so the icon stays put when there is a
    // label, which starts at 26.
    const gui::Pos2 c{r.rect.min.x + 13.0f, r.rect.center().y};
    paint_top_icon(p, c, icon, r.hovered ? pal.text : pal.text_dim);
    if (!label.empty()) {
        const gui::Vec2 size = gui::Painter::text_size(LABEL_FONT, label);
        p.text({r.rect.min.x + 26.0f, r.rect.center().y - size.y / 2.0f}, gui::Align2::left_top(),
               label, LABEL_FONT, pal.text);
    }
    r.on_hover_text(hover_text);
    return r;
}

gui::Response icon_button(gui::Ui& ui, TopIcon icon, std::string_view label,
                          std::string_view hover_text) {
    // The width comes from the same label that is drawn, so text and button agree.
    const gui::Rect rect =
        gui::Rect::from_min_size(ui.cursor(), {icon_button_width(label), ICON_BUTTON_HEIGHT});
    return icon_button_in(ui, rect, icon, label, hover_text);
}

// `at` is the middle of the text's left edge, and the rectangle the text took is returned so the
// caller can place things beside it.
gui::Rect paint_caption(const gui::Painter& painter, gui::Pos2 at, std::string_view text) {
    return painter.text(at, gui::Align2::left_center(), text, {gui::SEMIBOLD, 10.0f},
                        theme::active_palette().text_dim);
}

}  // namespace kestruneplayer::ui
