/*
 * Lays out the export dialog with ImGui, afresh on each frame, and turns clicks into edited
 * settings or raised flags. show_export_with_music draws from top to bottom, taking the name and
 * the planned sizes from the state. The rows below it write the format and the numbering straight
 * into the settings, while a change of folder and the export itself are left as flags in
 * ExportRequests for the caller. Labels, buttons and boxes are described from ImGui's last item,
 * so describe_last has to follow its widget before another item is submitted.
 */
#include "app/ui/playlist/export_window.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include <fmt/format.h>

#include "app/i18n/i18n.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;
namespace fs = std::filesystem;

namespace {

constexpr float WINDOW_WIDTH = 440.0f;
constexpr double MEGABYTE = 1024.0 * 1024.0;

std::string translated(std::string_view english) {
    return std::string(ks_core::text::translate(english));
}

void describe_last(gui::WidgetKind kind, std::string label, bool enabled = true,
                   std::optional<bool> selected = std::nullopt) {
    gui::Context::current().describe(
        {ImGui::GetItemID(), kind, std::move(label), enabled, selected, {}});
}

void label(const std::string& text, std::optional<gui::Colour> colour = std::nullopt) {
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(*colour));
    kestruneplayer::ui::text_unformatted(text);
    if (colour) ImGui::PopStyleColor();
    describe_last(gui::WidgetKind::Label, text);
}

// Matches the width ImGui gives a button without a set size. export_buttons needs it before the
// buttons exist, to find where the row starts.
float button_width(const std::string& text) {
    return ImGui::CalcTextSize(text.c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

}  // namespace

// The unit follows from the unrounded megabytes: 314572800 bytes are 300 and give "300 MB",
// 1610612736 bytes are 1536 and give "1.5 GB". Less than half a megabyte shows as "0 MB".
std::string export_size_text(std::uint64_t total_bytes) {
    const double m = static_cast<double>(total_bytes) / MEGABYTE;
    if (m >= 1024.0) return fmt::format("{:.1f} GB", m / 1024.0);
    return fmt::format("{:.0f} MB", std::round(m));
}

// Both radio buttons show the same bool, so one of them is on at a time. A click on the first is
// stored before the second is drawn; a click on the second reaches the first in the next frame.
void export_as_row(ks_core::settings::ExportSettings& settings) {
    label(translated("Export as"));
    ImGui::SameLine();
    const std::string zip = translated("a ZIP file");
    if (ImGui::RadioButton(zip.c_str(), settings.zip)) settings.zip = true;
    describe_last(gui::WidgetKind::Checkbox, zip, true, settings.zip);
    ImGui::SameLine();
    const std::string folder = translated("a folder");
    if (ImGui::RadioButton(folder.c_str(), !settings.zip)) settings.zip = false;
    describe_last(gui::WidgetKind::Checkbox, folder, true, !settings.zip);
}

void save_in_row(const fs::path& destination, ExportRequests& requests) {
    label(translated("Save in"));
    ImGui::SameLine();
    {
        // The block limits the small font to the path, so the button after it has the row's font
        // again.
        gui::FontScope font({gui::PROPORTIONAL, 12.0f});
        // The path as text; bytes that are not UTF-8 show as U+FFFD.
        label(ks_core::path_text(destination));
    }
    ImGui::SameLine();
    const std::string change = translated("Change…");
    // The flag is raised here but not lowered, so the caller must pass cleared requests or handle
    // a raised one once.
    if (ImGui::Button(change.c_str())) requests.change_folder = true;
    describe_last(gui::WidgetKind::Button, change);
}

bool export_buttons(bool can_export, ExportRequests& requests) {
    const std::string cancel = translated("Cancel");
    const std::string go = translated("Export");
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Right to left: Export at the right edge, Cancel before it.
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    // With the right edge at 440, both buttons 60 wide and a spacing of 8, the cursor goes to 312:
    // Cancel takes 312 to 372 and Export 380 to 440.
    ImGui::SetCursorPosX(right - button_width(go) - spacing - button_width(cancel));
    const bool cancelled = ImGui::Button(cancel.c_str());
    describe_last(gui::WidgetKind::Button, cancel);
    ImGui::SameLine();
    const gui::Colour accent = theme::active_palette().accent;
    const ImU32 fill = gui::to_imgui_colour(accent);
    // One fill for rest, hover and press keeps Export in the accent colour throughout. The four
    // pushes here are undone together by PopStyleColor(4).
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(theme::contrast_text(accent)));
    // A disabled ImGui button does not report clicks, so export_now cannot be raised while
    // can_export is false.
    ImGui::BeginDisabled(!can_export);
    if (ImGui::Button(go.c_str())) requests.export_now = true;
    describe_last(gui::WidgetKind::Button, go, can_export);
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    return cancelled;
}

bool show_export_with_music(playlist_files::ExportWithMusicState& state,
                            ks_core::settings::ExportSettings& settings,
                            const fs::path& destination, bool export_running,
                            ExportRequests& requests) {
    const theme::Palette pal = theme::active_palette();
    // An item without height that holds the content at least 440 wide, however short the texts
    // are.
    ImGui::Dummy({WINDOW_WIDTH, 0.0f});
    {
        gui::FontScope heading({gui::SEMIBOLD, 17.0f});
        label(ks_core::text::tr("Export “{name}” with its music", {{"name", state.name}}));
    }
    ImGui::Dummy({0.0f, 4.0f});
    // Taken before the numbering box can plan again, so the count shown and the state of Export
    // agree within a frame.
    const std::size_t files = state.files_to_copy();
    // The counts come once the files have been looked at.
    if (state.files) {
        label(i18n::translate_plural(files, "{n} track · {size}", "{n} tracks · {size}",
                                     {{"size", export_size_text(state.plan.total_bytes)}}),
              pal.text_dim);
        if (state.plan.missing > 0)
            label(i18n::translate_plural(state.plan.missing, "{n} file is missing and is left out",
                                         "{n} files are missing and are left out"),
                  pal.accent);
    }
    ImGui::Dummy({0.0f, 10.0f});
    export_as_row(settings);
    save_in_row(destination, requests);
    const std::string numbered = translated("Number the files in playlist order");
    // ImGui writes the new value into the setting before it returns true, so replan gets the
    // changed numbering.
    if (ImGui::Checkbox(numbered.c_str(), &settings.numbered))
        state.replan(settings.numbered);
    describe_last(gui::WidgetKind::Checkbox, numbered, true, settings.numbered);
    ImGui::Dummy({0.0f, 6.0f});
    {
        gui::FontScope note({gui::PROPORTIONAL, 12.5f});
        // ImGui wants a position within the window here, not a width, hence the cursor's x is
        // added.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WINDOW_WIDTH);
        label(translated("The playlist goes with a copy of every track, side by side: it opens "
                         "wherever you take them, on any computer or player."),
              pal.text_dim);
        ImGui::PopTextWrapPos();
    }
    ImGui::Dummy({0.0f, 10.0f});
    return export_buttons(files > 0 && !export_running, requests);
}

}  // namespace kestruneplayer::ui::playlist
