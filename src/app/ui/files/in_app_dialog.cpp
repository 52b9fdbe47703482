/*
 * Draws the pending dialog anew each frame from the InAppDialog, which holds the folder, entries,
 * selection and name, and passes user input back to it. Whatever ends the dialog (a double click,
 * the confirm button, Enter, a save's late choice or a cancel) is gathered in one optional answer.
 * Only after the popup has ended is that answer handed to finish_dialog.
 */
#include "app/ui/files/in_app_dialog.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>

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

namespace {

// An edit field over a string of the dialog; true when Enter was pressed in it.
bool text_field(const char* id, const std::string& hint, std::string& text, bool enter_returns) {
    // ImGui edits this fixed copy, which shows at most 1023 bytes. The string is written back only
    // on an edit or Enter, so a longer text stays whole while it is merely shown.
    char buffer[1024];
    const std::size_t n = std::min(text.size(), sizeof buffer - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = '\0';
    ImGui::SetNextItemWidth(-1.0f);
    const ImGuiInputTextFlags flags = enter_returns ? ImGuiInputTextFlags_EnterReturnsTrue : 0;
    const bool entered = ImGui::InputTextWithHint(id, hint.c_str(), buffer, sizeof buffer, flags);
    if (entered || ImGui::IsItemEdited()) text = buffer;
    // Without EnterReturnsTrue ImGui returns true for any change of the text, so that result is
    // masked out.
    return entered && enter_returns;
}

// Puts the child window `id` of the current window back at its top before
// it begins (ImGui::SetScrollY would take effect a frame later).
void from_the_top(const char* id) {
    const ImGuiWindow* parent = ImGui::GetCurrentWindow();
    char name[512];
    // This has to match the name ImGui builds for a child window, and GetID depends on the ID
    // stack, so call this at the same level as BeginChild.
    std::snprintf(name, sizeof name, "%s/%s_%08X", parent->Name, id, ImGui::GetID(id));
    // Null until the child has been drawn once; a new child starts at the top anyway.
    if (ImGuiWindow* child = ImGui::FindWindowByName(name)) {
        child->Scroll.y = 0.0f;
        // FLT_MAX means no scroll target, so a scroll requested earlier cannot undo the reset.
        child->ScrollTarget.y = FLT_MAX;
    }
}

}  // namespace

void show_in_app_dialog(App& app, ks_platform::gui::Context& ctx) {
    if (!app.pending_dialog || !app.pending_dialog->in_app) return;
    InAppDialog& dialog = *app.pending_dialog->in_app;
    constexpr const char* ID = "file-dialog";
    // The popup follows the pending dialog: if ImGui has closed it while the dialog still waits,
    // it opens again here.
    if (!ImGui::IsPopupOpen(ID)) ImGui::OpenPopup(ID);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    // Leaves 20 points free on each side in a small window: a width of 600 gives 560, while 1920
    // gives the full 640.
    ImGui::SetNextWindowSize({std::min(640.0f, viewport->Size.x - 40.0f),
                              std::min(460.0f, viewport->Size.y - 40.0f)},
                             ImGuiCond_Always);
    std::optional<DialogPaths> answer;
    constexpr ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar;
    // EndPopup may be called only when this returned true, hence the plain return.
    if (!ImGui::BeginPopupModal(ID, nullptr, flags)) return;

    const DialogKind kind = dialog.kind();
    if (!dialog.request().title.empty()) ImGui::TextUnformatted(dialog.request().title.c_str());
    if (ImGui::Button(tr("Up").c_str())) dialog.up();
    ImGui::SameLine();
    // The shown folder, where another one can be typed (Enter goes there).
    const bool path_entered = text_field("##path", tr("Folder"), dialog.path, true);
    // Asks about the last item drawn, so it must directly follow the path field.
    const bool path_active = ImGui::IsItemActive();
    if (path_entered) dialog.go_to(std::string(dialog.path));

    // Room kept below the list: the filter and button rows, one more for a save's name field, and
    // the line for the problem text.
    const float footer = ImGui::GetFrameHeightWithSpacing() * (kind == DialogKind::SaveFile ? 3.0f : 2.0f) +
                         ImGui::GetTextLineHeightWithSpacing();
    // Opening is put off until the loop is over, since activate may change the entries being
    // walked.
    std::optional<std::size_t> open_at;
    // Another folder is shown from its top, in the frame it first shows.
    if (dialog.take_scroll_reset()) from_the_top("entries");
    if (ImGui::BeginChild("entries", {0.0f, -footer}, true)) {
        const auto& entries = dialog.entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string label = file_dialogs::entry_label(entries[i]);
            // The index keeps entries with equal labels apart for ImGui.
            ImGui::PushID(static_cast<int>(i));
            const bool picked = dialog.selected().contains(i);
            // A file in a dialog that chooses a folder is shown, dimmed, but
            // cannot be taken.
            const bool choosable = file_dialogs::can_choose(kind, entries[i]);
            ImGui::BeginDisabled(!choosable);
            if (ImGui::Selectable(label.c_str(), picked, ImGuiSelectableFlags_AllowDoubleClick)) {
                // The first click of a double click selects the entry; the second lands here and
                // opens it.
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                    open_at = i;
                else
                    dialog.select(i, ImGui::GetIO().KeyCtrl);
            }
            ImGui::EndDisabled();
            ImGui::PopID();
        }
        // The note about an empty folder waits until the listing is done, and gives way to a
        // problem.
        if (entries.empty() && dialog.problem().empty() && !dialog.listing())
            ImGui::TextDisabled("%s", file_dialogs::empty_folder_line(dialog.hidden(), dialog.other_files()).c_str());
    }
    // EndChild is due even when BeginChild returned false.
    ImGui::EndChild();
    if (open_at) answer = dialog.activate(*open_at);

    // Enter is not reported by this field; it reaches the key check below and confirms the save.
    if (kind == DialogKind::SaveFile) (void)text_field("##name", tr("File name"), dialog.name, false);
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
    // Drawn even when empty, so the buttons below do not jump when a problem appears.
    ImGui::TextUnformatted(dialog.problem().c_str());

    const std::string confirm = kind == DialogKind::SaveFile     ? tr("Save")
                                : kind == DialogKind::PickFolder ? tr("Choose")
                                                                 : tr("Open");
    bool cancel = ImGui::Button(tr("Cancel").c_str());
    ImGui::SameLine();
    const bool enter = ks_platform::gui::key_pressed(ctx, ks_platform::gui::KEY_ENTER) ||
                       ks_platform::gui::key_pressed(ctx, ks_platform::gui::KEY_KEYPAD_ENTER);
    // Enter in the path field goes to the folder typed, and takes nothing.
    const bool enter_confirms = enter && !answer && !path_entered && !path_active;
    if (ImGui::Button(confirm.c_str()) || enter_confirms) answer = dialog.confirm();
    // A save's choice, once the look at its name has answered.
    if (!answer) answer = dialog.take_chosen();
    if (ks_platform::gui::key_pressed(ctx, ks_platform::gui::KEY_ESCAPE)) cancel = true;
    // Empty paths stand for a cancel; a choice made in the same frame wins over it.
    if (cancel && !answer) answer = DialogPaths{};
    if (answer) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    // Comes last, so that `dialog` is no longer used once the app has the answer.
    if (answer) file_dialogs::finish_dialog(app, std::move(*answer));
}

}  // namespace kestruneplayer::ui::files
