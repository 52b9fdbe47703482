// The equalizer's curve editor and its band menu.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/ui/views.hpp"
#include "app/ui/eq/eq_editor.hpp"
#include "app/ui/eq/eq_plot.hpp"
#include "app/ui/eq/spectrum.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/wheel_steps.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/records/value_labels.hpp"
#include "core/text.hpp"
#include "engine/dsp/equalizer.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::eq {

namespace {

constexpr std::array<float, 8> GRID_FREQS{50, 100, 200, 500, 1000, 2000, 5000, 10000};
constexpr std::array<float, 5> GRID_GAINS{-12, -6, 0, 6, 12};
constexpr gui::FontId LABEL_FONT{gui::MONOSPACE, 10.0f};
constexpr gui::FontId NUMBER_FONT{gui::SEMIBOLD, 10.5f};
constexpr gui::FontId READOUT_FONT{gui::PROPORTIONAL, 12.0f};
// Dark, because band_colour gives every band the same high brightness.
constexpr gui::Colour NUMBER_ON_FILL = gui::Colour::rgb(17, 17, 17);
constexpr float ROUNDING = 6.0f;

void paint_grid(const gui::Painter& painter, const gui::Rect& plot, const theme::Palette& pal) {
    const gui::Colour ghost = theme::text_ghost(pal);
    const gui::Colour faint = theme::text_faint(pal);
    for (const float f : GRID_FREQS) {
        // The half point puts the centre of a one-point line in the middle of a pixel column at
        // scale 1; on a whole coordinate it would be smeared over two.
        const float x = std::round(freq_to_x(plot, f)) + 0.5f;
        painter.line_segment({x, plot.min.y}, {x, plot.max.y}, {1.0f, ghost});
        painter.text({x + 3.0f, plot.max.y - 3.0f}, gui::Align2::left_bottom(), freq_text(f),
                     LABEL_FONT, pal.text_dim);
    }
    for (const float g : GRID_GAINS) {
        const float y = std::round(gain_to_y(plot, g)) + 0.5f;
        painter.line_segment({plot.min.x, y}, {plot.max.x, y}, {1.0f, g == 0.0f ? faint : ghost});
        painter.text({plot.min.x + 4.0f, y - 2.0f}, gui::Align2::left_bottom(), gain_grid_text(g),
                     LABEL_FONT, pal.text_dim);
    }
}

// The bands' own curves (while the equalizer is on), the fill between the
// summed curve and the 0 dB line, and the summed curve.
void paint_curves(const gui::Painter& painter, const gui::Rect& plot,
                  const ks_core::settings::EqSettings& eq, float rate, const theme::Palette& pal) {
    // One buffer serves the whole function: each band that is on overwrites every level before its
    // curve is drawn, and the sum does so again below.
    const std::vector<float> freqs = curve_frequencies(plot);
    std::vector<float> db(freqs.size());
    if (eq.on) {
        for (std::size_t b = 0; b < eq.bands.size(); ++b) {
            if (!eq.bands[b].on) continue;
            for (std::size_t i = 0; i < freqs.size(); ++i)
                db[i] = ks_engine::render::band_response_db(eq.bands[b], rate, freqs[i]);
            painter.polyline(curve_points(plot, freqs, db),
                             {1.0f, theme::fade(band_colour(b), 0.45f)});
        }
    }
    // The sum is worked out and painted with the equalizer off too; then the line takes the dim
    // text colour instead of the accent.
    for (std::size_t i = 0; i < freqs.size(); ++i)
        db[i] = ks_engine::render::eq_curve_db(eq, rate, freqs[i]);
    const std::vector<gui::Pos2> sum = curve_points(plot, freqs, db);
    const float zero = zero_y(plot);
    const gui::Colour fill = theme::fade(pal.accent, 0.1f);
    // The area under a whole curve need not be convex, so it is painted as one strip for each pair
    // of neighbouring points. Writing the test as i + 1 < size keeps an empty curve out, where
    // size() - 1 would wrap round to a huge number.
    for (std::size_t i = 0; i + 1 < sum.size(); ++i) {
        const std::array<gui::Pos2, 4> quad{sum[i], sum[i + 1], gui::Pos2{sum[i + 1].x, zero},
                                            gui::Pos2{sum[i].x, zero}};
        painter.convex_polygon(quad, fill);
    }
    painter.polyline(sum, {2.0f, eq.on ? pal.accent : pal.text_dim});
}

void paint_points(const gui::Painter& painter, const gui::Rect& plot,
                  const ks_core::settings::EqSettings& eq, std::optional<std::size_t> hovered,
                  std::optional<std::size_t> held, const theme::Palette& pal) {
    const float zero = zero_y(plot);
    for (std::size_t i = 0; i < eq.bands.size(); ++i) {
        const gui::Pos2 p = band_point(plot, zero, eq.bands[i]);
        // An empty optional compares unequal to any index, so no separate test is needed when
        // nothing is hovered or held.
        const float radius = (hovered == i || held == i) ? 9.0f : 7.5f;
        const gui::Colour colour = band_colour(i);
        const std::string number = std::to_string(i + 1);
        if (eq.bands[i].on) {
            painter.circle_filled(p, radius, colour);
            painter.text(p, gui::Align2::center_center(), number, NUMBER_FONT, NUMBER_ON_FILL);
        } else {
            // A band that is off is filled with the background first, so that the grid and the
            // curves do not show through its ring and number.
            painter.circle_filled(p, radius, pal.bg);
            painter.circle_stroke(p, radius, {1.5f, colour});
            painter.text(p, gui::Align2::center_center(), number, NUMBER_FONT, colour);
        }
    }
}

}  // namespace

// Runs once a frame in two halves: painting from back to front, then input. An edit made in the
// second half reaches the screen with the next frame, provided the caller stores `eq` in between.
// What has to last between frames (the held band, the menu's band, the spectrum) lives in the
// EqEditor.
void show_eq_curve(App& app, gui::Ui& ui, ks_core::settings::EqSettings& eq) {
    EqEditor& editor = views(app).eq_editor;
    const gui::Response r = ui.allocate_exact_size(PLOT_SIZE, gui::Sense::click_and_drag());
    const gui::Rect plot = r.rect;
    ui.ctx().describe({r.id, gui::WidgetKind::Other, std::string(ks_core::text::translate("Equalizer curve")), true,
                       std::nullopt, std::nullopt, plot});
    const gui::Painter painter = ui.painter().with_clip_rect(plot);
    const theme::Palette pal = theme::active_palette();
    const float rate = engine_rate(app);

    // The peaks have to be brought up to date before paint_spectrum reads them. The max keeps a
    // negative width from being converted to an unsigned count, which is undefined for a float.
    update_spectrum(app, static_cast<std::size_t>(std::max(plot.width(), 0.0f)));
    painter.rect_filled(plot, ROUNDING, pal.bg);
    paint_spectrum(painter, plot, editor.spectrum.peaks);
    paint_grid(painter, plot, pal);
    paint_curves(painter, plot, eq, rate, pal);

    const float zero = zero_y(plot);
    const std::optional<gui::Pos2> pos = r.interact_pointer_pos;
    const std::optional<std::size_t> hovered =
        pos ? band_at(plot, zero, eq, *pos) : std::optional<std::size_t>{};
    paint_points(painter, plot, eq, hovered, editor.drag, pal);
    // The point under the pointer wins. The held band is the fallback, for instance when a drag
    // has gone past the gain limit and the pointer has left the point behind.
    if (const std::optional<std::size_t> shown = hovered ? hovered : editor.drag;
        shown && *shown < eq.bands.size()) {
        painter.text({plot.max.x - 8.0f, plot.min.y + 6.0f}, gui::Align2::right_top(),
                     readout_text(eq.bands[*shown]), READOUT_FONT, band_colour(*shown));
    }

    // Input; what was drawn above shows the values as the frame found them.
    if (r.drag_started) editor.drag = pos ? band_at(plot, zero, eq, *pos) : std::nullopt;
    // The band is chosen once, when the drag starts, and stays the same while the pointer passes
    // over other points. A drag that starts on empty plot leaves editor.drag empty and so moves
    // nothing.
    if (r.dragged && pos && editor.drag) drag_band(eq, *editor.drag, plot, *pos);
    if (r.drag_stopped) editor.drag.reset();
    const std::int32_t steps = wheel_steps(ui, r);
    // `hovered` was found before this frame's drag moved anything, so the wheel and the
    // double-click act on the point the user saw under the pointer.
    if (hovered) {
        EqBand& band = eq.bands[*hovered];
        if (steps != 0) band.q = wheel_q(band.q, steps);
        // Comes after the wheel step, so the default Q wins if both arrive in one frame.
        if (r.double_clicked) reset_band(eq, *hovered);
    }
    const gui::Id menu = gui::id_with(r.id, "band-menu");
    if (r.secondary_clicked) {
        // Kept in the editor because the popup stays open over many frames while the pointer moves
        // off the point and into the menu. A click on empty plot stores an empty value, which
        // makes the menu show its hint.
        editor.menu_band = hovered;
        // This call and BeginPopupEx take a finished id and do not hash it with ImGui's id stack,
        // so both must be given the same `menu` value.
        ImGui::OpenPopupEx(menu);
    }
    if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                      ImGuiWindowFlags_NoSavedSettings)) {
        show_band_menu(editor.menu_band, eq);
        // Belongs inside the if: ImGui wants EndPopup only after a BeginPopupEx that returned
        // true.
        ImGui::EndPopup();
    }

    // Painted last, so that the spectrum, the fill and the curves do not cover the border.
    painter.rect_stroke(plot, ROUNDING, {1.0f, pal.line}, gui::StrokeKind::Inside);
}

// Must be called between the begin and end of a popup or window, as it submits plain ImGui items.
// Edits go straight into `eq`, so the caller sees them in the same frame.
void show_band_menu(std::optional<std::size_t> band, ks_core::settings::EqSettings& eq) {
    gui::Context& ctx = gui::Context::current();
    if (!band || *band >= eq.bands.size()) {
        const std::string_view hint = ks_core::text::translate("Right-click a point to change its type.");
        // Passes both ends of the text because a string_view need not end in a zero byte.
        ImGui::TextUnformatted(hint.data(), hint.data() + hint.size());
        describe_last_item(ctx, gui::WidgetKind::Label, hint);
        return;
    }
    EqBand& b = eq.bands[*band];
    const std::string heading = ks_core::text::tr("Band {number}", {{"number", *band + 1}});
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(band_colour(*band)));
    ImGui::TextUnformatted(heading.c_str());
    ImGui::PopStyleColor();
    describe_last_item(ctx, gui::WidgetKind::Label, heading);
    const std::string_view on = ks_core::text::translate("On");
    // ImGui does not display what follows "##" but counts it towards the item's id, which keeps
    // this switch apart from other items with the same visible text.
    ImGui::Checkbox((std::string(on) + "##band-on").c_str(), &b.on);
    describe_last_item(ctx, gui::WidgetKind::Checkbox, on, true, b.on);
    ImGui::Separator();
    // Walks the enum by number, so it relies on Notch being the last kind and on the values having
    // no gaps. A kind added after Notch would be missing from the menu until this bound is moved.
    for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(BandKind::Notch); ++k) {
        const auto kind = static_cast<BandKind>(k);
        const std::string label(ks_core::settings::label(kind));
        // A click on a Selectable also closes the popup by ImGui's default, whereas the checkbox
        // above leaves it open. The kind is set before the item is described, so the description
        // already reports the new choice.
        if (ImGui::Selectable((label + "##kind-" + std::to_string(k)).c_str(), b.kind == kind)) b.kind = kind;
        describe_last_item(ctx, gui::WidgetKind::Button, label, true, b.kind == kind);
    }
}

}  // namespace kestruneplayer::ui::eq
