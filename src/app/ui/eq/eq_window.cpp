// The Equalizer window and the application side of the equalizer editor.

#include <imgui.h>

#include <string>

#include "app/app/app.hpp"
#include "app/ui/eq/eq_editor.hpp"
#include "app/ui/eq/eq_plot.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::eq {

namespace {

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

}  // namespace

bool apply_eq(App& app, EqSettings copy) {
    if (same_eq(copy, app.settings.eq)) return false;
    copy.sanitize();
    app.settings.eq = copy;
    app.settings_changed = true;
    if (app.engine) app.engine->send(ks_engine::engine::EngineCommand::Equalizer{copy});
    return true;
}

void show_eq_window(App& app, gui::Ui& ui) {
    EqSettings copy = app.settings.eq;
    // The on switch and presets above the plot and the band controls below
    // it join here when they are built.
    ImGui::Dummy({0.0f, 6.0f});
    show_eq_curve(app, ui, copy);
    ImGui::Dummy({0.0f, 8.0f});
    apply_eq(app, copy);
}

void set_eq_window_open(App& app, bool open) {
    app.eq_window_open = open;
    if (app.engine) app.engine->shared()->spectrum_on.store(open, std::memory_order_relaxed);
}

void show_eq_tool_window(App& app, gui::Context& ctx) {
    if (!app.eq_window_open) return;
    const theme::Palette pal = theme::active_palette();
    ImGui::SetNextWindowPos({120.0f, 140.0f}, ImGuiCond_FirstUseEver);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, gui::to_imgui_colour(pal.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, gui::to_imgui_colour(pal.line));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {10.0f, 10.0f});
    const std::string title = std::string(ks_core::text::translate("Equalizer")) + "###eq-window";
    bool open = true;
    {
        // The title in the semibold face; the contents in the usual one.
        gui::FontScope title_font({gui::SEMIBOLD, 14.0f});
        const bool shown =
            ImGui::Begin(title.c_str(), &open,
                         ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse);
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(2);
        if (shown) {
            gui::FontScope body_font({gui::PROPORTIONAL, 13.0f});
            gui::Ui ui(ctx);
            show_eq_window(app, ui);
        }
        ImGui::End();
    }
    if (!open) set_eq_window_open(app, false);
}

}  // namespace kestruneplayer::ui::eq
