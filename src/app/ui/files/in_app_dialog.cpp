#include "app/ui/files/in_app_dialog.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/file_dialogs/in_app_dialog.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/key_events.hpp"

namespace kestruneplayer::ui::files {

using file_dialogs::DialogKind;
using file_dialogs::DialogPaths;
using file_dialogs::InAppDialog;
using ks_core::text::tr;

void show_in_app_dialog(App& app, ks_platform::gui::Context& ctx) {
    if (!app.pending_dialog || !app.pending_dialog->in_app) return;
    InAppDialog& dialog = *app.pending_dialog->in_app;
    constexpr const char* ID = "file-dialog";
    if (!ImGui::IsPopupOpen(ID)) ImGui::OpenPopup(ID);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({std::min(640.0f, viewport->Size.x - 40.0f),
                              std::min(460.0f, viewport->Size.y - 40.0f)},
                             ImGuiCond_Always);
    std::optional<DialogPaths> answer;
    constexpr ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar;
    if (!ImGui::BeginPopupModal(ID, nullptr, flags)) return;

    const DialogKind kind = dialog.kind();
    if (!dialog.request().title.empty()) ImGui::TextUnformatted(dialog.request().title.c_str());
    if (ImGui::Button(tr("Up").c_str())) dialog.up();
    ImGui::SameLine();
    ImGui::TextUnformatted(dialog.folder().string().c_str());

    const float footer = ImGui::GetFrameHeightWithSpacing() * (kind == DialogKind::SaveFile ? 3.0f : 2.0f) +
                         ImGui::GetTextLineHeightWithSpacing();
    std::optional<std::size_t> open_at;
    if (ImGui::BeginChild("entries", {0.0f, -footer}, true)) {
        const auto& entries = dialog.entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string label = entries[i].folder ? entries[i].name + "/" : entries[i].name;
            ImGui::PushID(static_cast<int>(i));
            const bool picked = dialog.selected().contains(i);
            if (ImGui::Selectable(label.c_str(), picked, ImGuiSelectableFlags_AllowDoubleClick)) {
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                    open_at = i;
                else
                    dialog.select(i, ImGui::GetIO().KeyCtrl);
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    if (open_at) answer = dialog.activate(*open_at);

    if (kind == DialogKind::SaveFile) {
        char buffer[512];
        const std::size_t n = std::min(dialog.name.size(), sizeof buffer - 1);
        std::copy_n(dialog.name.data(), n, buffer);
        buffer[n] = '\0';
        ImGui::SetNextItemWidth(-1.0f);
        if (ImGui::InputTextWithHint("##name", tr("File name").c_str(), buffer, sizeof buffer))
            dialog.name = buffer;
    }
    const auto& filters = dialog.request().filters;
    if (kind != DialogKind::PickFolder && !filters.empty()) {
        ImGui::SetNextItemWidth(-1.0f);
        if (ImGui::BeginCombo("##filter", filters[dialog.filter_index()].name.c_str())) {
            for (std::size_t i = 0; i < filters.size(); ++i)
                if (ImGui::Selectable(filters[i].name.c_str(), i == dialog.filter_index()))
                    dialog.choose_filter(i);
            ImGui::EndCombo();
        }
    }
    ImGui::TextUnformatted(dialog.problem().c_str());

    const std::string confirm = kind == DialogKind::SaveFile     ? tr("Save")
                                : kind == DialogKind::PickFolder ? tr("Choose")
                                                                 : tr("Open");
    bool cancel = ImGui::Button(tr("Cancel").c_str());
    ImGui::SameLine();
    const bool enter = ks_platform::gui::key_pressed(ctx, ks_platform::gui::KEY_ENTER) ||
                       ks_platform::gui::key_pressed(ctx, ks_platform::gui::KEY_KEYPAD_ENTER);
    if (ImGui::Button(confirm.c_str()) || (enter && !answer)) answer = dialog.confirm();
    // A save's choice, once the look at its name has answered.
    if (!answer) answer = dialog.take_chosen();
    if (ks_platform::gui::key_pressed(ctx, ks_platform::gui::KEY_ESCAPE)) cancel = true;
    if (cancel && !answer) answer = DialogPaths{};
    if (answer) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (answer) file_dialogs::finish_dialog(app, std::move(*answer));
}

}  // namespace kestruneplayer::ui::files
