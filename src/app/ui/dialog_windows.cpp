#include "app/ui/dialog_windows.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>

#include <string>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/ui/dialog_slot.hpp"
#include "app/ui/dialogs/export_dialog.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/playlist/export_window.hpp"
#include "app/ui/shortcuts.hpp"
#include "app/ui/theme/colours.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

void settle_dialog(Dialog& slot, const DialogFrame& frame) {
    if (slot.is<Dialog::About>() && frame.show_shortcuts) {
        slot = Dialog::Shortcuts{};
        return;
    }
    if (frame.close) slot = Dialog::None{};
}

namespace {

constexpr float BACKDROP_ALPHA = 100.0f / 255.0f;
constexpr float SHORTCUTS_WIDTH = 520.0f;
constexpr float SHORTCUTS_LIST_HEIGHT = 460.0f;

std::string translated(std::string_view english) {
    return std::string(ks_core::text::translate(english));
}

// The text wrapped to the content's width in the hint style.
void hint(std::string_view english) {
    gui::FontScope font({gui::PROPORTIONAL, 12.5f});
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::PushTextWrapPos(0.0f);
    kestruneplayer::ui::text_unformatted(translated(english));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

bool close_button() {
    const std::string label = translated("Close");
    const float width = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width);
    return ImGui::Button(label.c_str());
}

// Shows `content` in a centred modal with the given id over the backdrop.
// Returns the close signal: the content asked to close, the backdrop was
// clicked, or Escape was pressed while this modal is the topmost window.
template <typename Content>
bool modal(const gui::Context& ctx, const char* id, Content&& content) {
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    // The backdrop is painted when the frame ends, with the style's colour
    // as it is then.
    ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, BACKDROP_ALPHA);
    bool close = false;
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::BeginPopupModal(id, nullptr, flags)) {
        close = content();
        const ImVec2 min = ImGui::GetWindowPos();
        const ImVec2 max{min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight()};
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsMouseHoveringRect(min, max, false))
            close = true;
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
            gui::key_pressed(ctx, gui::KEY_ESCAPE))
            close = true;
        if (close) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    return close;
}

}  // namespace

void shortcut_rows() {
    const ImU32 accent = gui::to_imgui_colour(theme::accent());
    const auto row = [&](std::string_view keys, std::string_view description) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        {
            gui::FontScope mono({gui::MONOSPACE, 13.0f});
            ImGui::PushStyleColor(ImGuiCol_Text, accent);
            ImGui::TextUnformatted(translated(keys).c_str());
            ImGui::PopStyleColor();
        }
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(translated(description).c_str());
    };
    for (const ShortcutEntry& entry : SHORTCUTS) row(entry.keys, entry.description);
    for (const HelpRow& extra : SHORTCUT_HELP_ROWS) row(extra.keys, extra.description);
}

void shortcuts_grid() {
    // Half the spacing on each side of a cell: 18 points between the
    // columns, 6 between the rows.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {9.0f, 3.0f});
    // The first row plain, every second one after it on the faint
    // background (a row's background is drawn as the next row begins, the
    // last one's as the grid ends).
    ImGui::PushStyleColor(ImGuiCol_TableRowBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_TableRowBgAlt,
                          gui::to_imgui_colour(gui::Context::current().visuals().faint_background));
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg;
    if (ImGui::BeginTable("keys", 2, flags)) {
        ImGui::TableSetupColumn("keys", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("description", ImGuiTableColumnFlags_WidthStretch);
        shortcut_rows();
        ImGui::EndTable();
    }
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
}

bool show_shortcuts() {
    ImGui::Dummy({SHORTCUTS_WIDTH, 0.0f});
    {
        gui::FontScope heading({gui::SEMIBOLD, 18.0f});
        ImGui::TextUnformatted(translated("Keyboard shortcuts").c_str());
    }
    ImGui::Dummy({0.0f, 8.0f});
    if (ImGui::BeginChild("shortcuts-list", {SHORTCUTS_WIDTH, SHORTCUTS_LIST_HEIGHT}, false)) shortcuts_grid();
    ImGui::EndChild();
    ImGui::Dummy({0.0f, 8.0f});
    hint("Media keys work even while the app is in the background.");
    hint("Right-click a knob or button and choose MIDI learn to map a controller.");
    ImGui::Dummy({0.0f, 8.0f});
    return close_button();
}

// The export window: its state is out of the slot while it draws; the
// host then carries out what the frame asked for.
void show_export_window(App& app, const gui::Context& ctx) {
    playlist_files::ExportWithMusicState state =
        std::move(std::get<Dialog::Export>(app.dialog.value).state);
    app.dialog = Dialog::None{};
    const std::filesystem::path destination = playlist_files::default_folder(app, state);
    playlist::ExportRequests requests;
    const bool closed = modal(ctx, "export", [&] {
        const bool cancel = playlist::show_export_with_music(
            state, app.settings.export_, destination, app.export_job.has_value(), requests);
        return cancel || requests.export_now;
    });
    dialogs::settle_export_window(app, std::move(state), destination, requests, closed);
}

void show_dialog(App& app, gui::Context& ctx, const DialogContents& contents) {
    Dialog& slot = app.dialog;
    DialogFrame frame;
    if (slot.is<Dialog::None>()) return;
    if (slot.is<Dialog::Export>()) {
        // The program's own file dialog (its folder choice) is a modal of its
        // own: the window waits behind it, unchanged, until it is answered.
        if (!(app.pending_dialog && app.pending_dialog->in_app)) show_export_window(app, ctx);
        return;
    }
    if (slot.is<Dialog::Settings>()) {
        // The program's own file dialog (a folder choice of a section) is a
        // modal of its own: the window waits behind it until it is answered.
        if (!(app.pending_dialog && app.pending_dialog->in_app)) dialogs::settings_window(app, ctx);
        return;
    }
    if (slot.is<Dialog::Shortcuts>()) {
        frame.close = modal(ctx, "help", [] { return show_shortcuts(); });
    } else if (slot.is<Dialog::About>()) {
        frame.close = modal(ctx, "about", [&] {
            const bool close = contents.about && contents.about(app, frame.show_shortcuts);
            // The shortcuts list replaces the About window in this frame.
            return close || frame.show_shortcuts;
        });
    } else if (const auto* notice = std::get_if<Dialog::Notice>(&slot.value)) {
        // A copy each frame: showing the message never uses the stored text up.
        const std::string text = notice->text;
        frame.close = modal(ctx, "notice", [&] {
            ImGui::PushTextWrapPos(ImGui::GetFontSize() * 36.0f);
            kestruneplayer::ui::text_unformatted(text);
            ImGui::PopTextWrapPos();
            ImGui::Dummy({0.0f, 8.0f});
            return close_button();
        });
    }
    settle_dialog(slot, frame);
}

}  // namespace kestruneplayer::ui
