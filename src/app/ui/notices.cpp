/*
 * Keeps the list of notices up to date and draws it as a stack anchored at the bottom right of the
 * main window. Each frame show_toasts first ages app.toast_list, stops if nothing is left, then
 * opens one transparent window and has every notice draw its own frame in it. A notice's clock
 * starts the first time it is aged, not when it is added to the list.
 */
#include "app/ui/notices.hpp"

#include <imgui.h>

#include <string>

#include "app/app/app.hpp"
#include "app/ui/pick_rows.hpp"
#include "app/ui/playlist/panel.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui {

// The loop gives every notice an end time, which the removal below relies on when it dereferences
// until. At now = 10 a plain notice gets 14 and an error or file notice 18; a time already set is
// left alone.
void age_toasts(std::vector<Toast>& toasts, double now) {
    for (Toast& toast : toasts)
        if (!toast.until)
            toast.until = now + (toast.error || toast.path ? LONG_NOTICE_SECONDS : NOTICE_SECONDS);
    std::erase_if(toasts, [&](const Toast& toast) { return *toast.until <= now; });
}

}  // namespace kestruneplayer::ui

namespace kestruneplayer::ui::dock {

namespace {

namespace gui = ks_platform::gui;

// The stack sits this far from the corner, clear of the main bar and of
// the playlist's toolbar above it: a notice never covers their buttons.
constexpr float CORNER_X = 12.0f;
// The heights of the two bars plus the gap, measured up from the bottom of the work area.
constexpr float CORNER_Y = MAIN_BAR_HEIGHT + playlist::TOOLBAR_BAR_HEIGHT + NOTICES_GAP;
constexpr float GAP = 4.0f;
constexpr float PAD_X = 10.0f;
constexpr float PAD_Y = 6.0f;
constexpr float ROUNDING = 6.0f;

// One notice: a framed row with its text and, for a file, the button that
// shows it.
void draw_toast(App& app, const Toast& toast, std::size_t index, const theme::Palette& palette) {
    // The frame's size is known only after the text is laid out, yet the frame must lie beneath
    // it. So the text goes to channel 1 first, the frame to channel 0 afterwards, and the merge
    // puts channel 0 underneath.
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos({start.x + PAD_X, start.y + PAD_Y});
    ImGui::BeginGroup();
    // Keeps the buttons of different notices apart, whose labels may be the same.
    ImGui::PushID(static_cast<int>(index));
    gui::Ui ui;
    toast_row(toast, ui, notice_from_thread(app));
    ImGui::PopID();
    ImGui::EndGroup();
    // The group just closed counts as the last item, so this is the far corner of the whole row.
    const ImVec2 inner_max = ImGui::GetItemRectMax();
    const ImVec2 end{inner_max.x + PAD_X, inner_max.y + PAD_Y};
    list->ChannelsSetCurrent(0);
    list->AddRectFilled(start, end, ks_platform::gui::to_imgui_colour(palette.panel_hi), ROUNDING);
    list->AddRect(start, end,
                  ks_platform::gui::to_imgui_colour(toast.error ? palette.accent : palette.line),
                  ROUNDING, 0, 1.0f);
    list->ChannelsMerge();
    // The group covers only the inner part. Going back to the start and placing one item of the
    // full size makes the auto-sized window count the padding and the gap too.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({end.x - start.x, end.y - start.y + GAP});
}

}  // namespace

void show_toasts(App& app, ks_platform::gui::Context& ctx) {
    (void)ctx;
    age_toasts(app.toast_list, ImGui::GetTime());
    if (app.toast_list.empty()) return;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 corner{viewport->WorkPos.x + viewport->WorkSize.x - CORNER_X,
                        viewport->WorkPos.y + viewport->WorkSize.y - CORNER_Y};
    // The pivot {1, 1} pins the window's bottom-right corner, so the stack grows upwards and to
    // the left as notices are added.
    ImGui::SetNextWindowPos(corner, ImGuiCond_Always, {1.0f, 1.0f});
    ImGui::SetNextWindowBgAlpha(0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // No vertical spacing, so GAP alone sets the distance between frames.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8.0f, 0.0f});
    constexpr ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
        ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;
    if (ImGui::Begin("toasts", nullptr, flags)) {
        const theme::Palette palette = theme::active_palette();
        for (std::size_t i = 0; i < app.toast_list.size(); ++i)
            draw_toast(app, app.toast_list[i], i, palette);
    }
    // End is due whatever Begin returned, and the three pops match the three pushes above.
    ImGui::End();
    ImGui::PopStyleVar(3);
}

}  // namespace kestruneplayer::ui::dock
