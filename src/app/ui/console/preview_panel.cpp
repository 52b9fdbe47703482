/*
 * Draws the preview player inside the headphones card: the track's title and artist, play and
 * stop, the time and a seek slider. The caller builds a fresh PreviewView for each frame;
 * preview_panel draws it and hands the buttons to preview_controls. A click becomes an engine
 * command, and its effect shows once a later view reports it. Between frames only the position of
 * a held slider is remembered here. While no headphones output is chosen, headphones_hint is drawn
 * in the panel's place.
 */
#include "app/ui/console/preview_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "app/app/app.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::console {

namespace gui = ks_platform::gui;
using ks_core::text::translate;
using ks_engine::engine::EngineCommand;

namespace {

// Whole seconds as "m:ss".
std::string clock_text(double seconds) {
    // Infinite, NaN and negative times count as 0, which also keeps the conversion to an integer
    // defined. Fractions are cut off, not rounded: 125.9 gives "2:05".
    const auto whole = std::isfinite(seconds) && seconds > 0.0 ? static_cast<long long>(seconds) : 0LL;
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

void send(App& app, EngineCommand command) {
    if (app.engine) app.engine->send(std::move(command));
}

// A line of text cut short to `width`.
void one_line(gui::Ui& ui, const std::string& text, gui::FontId font, gui::Colour colour, float width) {
    // Only the drawn text is shortened; the description below gets the full one.
    const std::string shown = elide_text(ui.ctx(), text, font, width);
    gui::FontScope scope(font);
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(colour));
    ImGui::TextUnformatted(shown.c_str());
    ImGui::PopStyleColor();
    describe_last_item(ui.ctx(), gui::WidgetKind::Label, text);
}

}  // namespace

// An unknown length reads as zero: position 75 without a duration gives "1:15 / 0:00".
std::string preview_time_text(double position, std::optional<double> duration) {
    return clock_text(position) + " / " + clock_text(duration.value_or(0.0));
}

void preview_controls(App& app, gui::Ui& ui, bool playing, double position, std::optional<double> duration) {
    const theme::Palette pal = theme::active_palette();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, 4.0f});
    const std::string play_tip(translate(playing ? "Pause" : "Play"));
    const bool play = ImGui::SmallButton(playing ? "\u23F8##preview-play" : "\u25B6##preview-play");
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, play_tip);
    if (ImGui::IsItemHovered()) show_hover_text(play_tip);
    // The command follows from the same `playing` that chose the icon, so a click does what the
    // button showed, even if the engine's state has changed since the view was made.
    if (play) send(app, playing ? EngineCommand{EngineCommand::PreviewPause{}} : EngineCommand{EngineCommand::PreviewPlay{}});

    ImGui::SameLine();
    const std::string stop_tip(translate("Stop"));
    const bool stop = ImGui::SmallButton("\u25A0##preview-stop");
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, stop_tip);
    if (ImGui::IsItemHovered()) show_hover_text(stop_tip);
    if (stop) {
        send(app, EngineCommand::PreviewStop{});
        // Clearing the previewed track leaves the next view without a title, which brings the
        // panel's hint back.
        app.player.previewed.reset();
    }

    ImGui::SameLine();
    const std::string time = preview_time_text(position, duration);
    {
        gui::FontScope font({gui::MONOSPACE, 10.0f});
        ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(pal.text_dim));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(time.c_str());
        ImGui::PopStyleColor();
    }
    describe_last_item(ui.ctx(), gui::WidgetKind::Label, time);
    ImGui::PopStyleVar();
}

void preview_panel(App& app, gui::Ui& ui, const PreviewView& view) {
    const theme::Palette pal = theme::active_palette();
    // Only the vertical spacing is changed. Every way out of this function has to pop it again,
    // the early return below included.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 4.0f});
    // Never below 10, so the shortened lines and the slider still get a positive width in a very
    // narrow card.
    const float width = std::max(view.rect.width() - 4.0f, 10.0f);
    one_line(ui, std::string(translate("PREVIEW")), {gui::SEMIBOLD, 9.0f}, pal.text_dim, width);
    if (!view.title) {
        dialogs::hint(translate("Select a track and press C (or right-click \u2192 Cue on the headphones) to hear it "
                                "here while the master plays on."));
        ImGui::PopStyleVar();
        return;
    }
    one_line(ui, *view.title, {gui::SEMIBOLD, 12.0f}, pal.text, width);
    if (!view.artist.empty()) one_line(ui, view.artist, {gui::PROPORTIONAL, 10.5f}, pal.text_dim, width);
    preview_controls(app, ui, view.playing, view.position, view.duration);
    // Without a known length above zero there is nothing to seek in, and the slider's range would
    // be empty.
    if (view.duration && *view.duration > 0.0) {
        // A copy of the position, or while the slider is held where the
        // pointer took it (the widget's memory): the engine seeks once, where
        // a drag ends or where the track was clicked, when it is let go.
        const ImGuiID id = ImGui::GetID("##preview-seek");
        ImGuiStorage& memory = *ImGui::GetStateStorage();
        double at = std::clamp(view.position, 0.0, *view.duration);
        // Suppose the preview plays at 40 s and the slider is held at 90. The view moves on to 41,
        // but the slider starts from the remembered 90 and doesn't jump back. On the frame of the
        // release the slider is still active at this point, so `at` holds 90 when the seek is
        // sent.
        if (ImGui::GetActiveID() == id) at = memory.GetFloat(id, static_cast<float>(at));
        const double lowest = 0.0;
        ImGui::SetNextItemWidth(width);
        ImGui::SliderScalar("##preview-seek", ImGuiDataType_Double, &at, &lowest, &*view.duration, "");
        describe_last_item(ui.ctx(), gui::WidgetKind::Slider, translate("Seek"));
        // Stored after the slider has run, so that the next frame starts from where the pointer
        // has just put it.
        if (ImGui::IsItemActive()) memory.SetFloat(id, static_cast<float>(at));
        if (ImGui::IsItemDeactivatedAfterEdit()) send(app, EngineCommand::PreviewSeek{at});
    }
    ImGui::PopStyleVar();
}

// Says why the card is empty, and its button opens the audio output settings, where the missing
// output can be chosen.
void headphones_hint(App& app, gui::Ui& ui) {
    dialogs::hint(translate("No headphones output yet: choose one in Routing\u2026 (a sound interface with 4 outputs "
                            "or more). Then the selected track plays there with C, and the strips' and decks' cues "
                            "send them there."));
    ImGui::Dummy({0.0f, 6.0f});
    const std::string routing(translate("Routing\u2026"));
    const bool clicked = ImGui::Button(routing.c_str());
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, routing);
    if (clicked) dialogs::open_settings_at(app, dialogs::SettingsSection::AudioOutput);
}

}  // namespace kestruneplayer::ui::console
