#include "platform/gui/popup_walk.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <unordered_set>
#include <vector>

namespace ks_platform::gui {

namespace {

// Frames a walked popup stays open once it is the innermost one: the first
// measures it unseen, the second shows it.
constexpr int POPUP_HOLD_FRAMES = 2;

// A popup the walk opened, at its depth in ImGui's popup stack.
struct HeldPopup {
    ImGuiID id = 0;
    int level = 0;
    int frames_left = POPUP_HOLD_FRAMES;
};

struct WalkState {
    // The ImGui context the walk runs in; none while no walk is on.
    ImGuiContext* context = nullptr;
    // Started before any context was made: the first frame's context.
    bool waiting_for_context = false;
    std::unordered_set<ImGuiID> done;
    // Outermost first: a popup held inside the one before it.
    std::vector<HeldPopup> held;
    std::size_t opened = 0;
    bool opened_this_frame = false;
    int quiet_frames = 0;
    // This frame logs to ImGui's buffer for the walk (nothing is clipped).
    bool unclipped = false;
};

// Only the drawing thread walks.
WalkState& the_walk() {
    static WalkState w;
    return w;
}

bool walk_is_here() {
    const WalkState& w = the_walk();
    return w.context != nullptr && w.context == ImGui::GetCurrentContext();
}

// Forgets the held popups that are no longer open where the walk opened
// them (a click closed one, or the program opened its own there), with
// every one held inside them.
void drop_closed_popups(WalkState& w) {
    const ImGuiContext& g = *w.context;
    for (std::size_t i = 0; i < w.held.size(); ++i) {
        const HeldPopup& h = w.held[i];
        if (g.OpenPopupStack.Size <= h.level || g.OpenPopupStack[h.level].PopupId != h.id) {
            w.held.resize(i);
            return;
        }
    }
}

// Set by the combo's and the menu's wrappers around ImGui's own code: the
// next IsPopupOpen is the widget asking about its popup.
bool widget_asks = false;

}  // namespace

void walk_popups(bool on) {
    WalkState& w = the_walk();
    if (!w.held.empty() && walk_is_here()) {
        drop_closed_popups(w);
        if (!w.held.empty()) ImGui::ClosePopupToLevel(w.held.front().level, true);
    }
    w = WalkState{};
    if (on) {
        w.context = ImGui::GetCurrentContext();
        w.waiting_for_context = w.context == nullptr;
    }
}

bool walking_popups() { return walk_is_here() || the_walk().waiting_for_context; }

PopupWalk popup_walk() {
    const WalkState& w = the_walk();
    return {w.opened, w.context != nullptr && w.held.empty() && !w.opened_this_frame && w.quiet_frames >= 2};
}

void offer_popup(Id popup) {
    if (!walk_is_here()) return;
    WalkState& w = the_walk();
    ImGuiContext& g = *w.context;
    if (g.CurrentWindow == nullptr || w.done.contains(popup)) return;
    drop_closed_popups(w);
    const int level = g.BeginPopupStack.Size;
    // Never over a popup open at this depth, the program's or the walk's.
    if (g.OpenPopupStack.Size > level) return;
    if (!w.held.empty()) {
        // Inside the innermost popup held, and nowhere else meanwhile.
        const HeldPopup& inner = w.held.back();
        if (level != inner.level + 1 || g.BeginPopupStack[inner.level].PopupId != inner.id) return;
    }
    ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
    w.done.insert(popup);
    w.held.push_back({popup, level, POPUP_HOLD_FRAMES});
    ++w.opened;
    w.opened_this_frame = true;
}

void popup_walk_before_frame() {
    WalkState& w = the_walk();
    if (w.waiting_for_context && ImGui::GetCurrentContext() != nullptr) {
        w.context = ImGui::GetCurrentContext();
        w.waiting_for_context = false;
    }
    if (!walk_is_here()) return;
    w.quiet_frames = w.opened_this_frame || !w.held.empty() ? 0 : w.quiet_frames + 1;
    w.opened_this_frame = false;
    drop_closed_popups(w);
    if (w.held.empty()) return;
    HeldPopup& inner = w.held.back();
    if (--inner.frames_left > 0) return;
    ImGui::ClosePopupToLevel(inner.level, true);
    w.held.pop_back();
}

void popup_walk_frame_begun() {
    if (!walk_is_here() || GImGui->LogEnabled) return;
    // No tree node opens for the log (depth 0).
    ImGui::LogToBuffer(0);
    the_walk().unclipped = true;
}

void popup_walk_frame_ending() {
    WalkState& w = the_walk();
    if (!w.unclipped || !walk_is_here()) return;
    w.unclipped = false;
    ImGui::LogFinish();
    GImGui->LogBuffer.clear();
}

bool popup_walk_wants_frame() { return walk_is_here() && !popup_walk().finished; }

}  // namespace ks_platform::gui

// The wrapped ImGui entries (see the header). Each offers its popup, then
// runs ImGui's own code.
extern "C" {
// bool ImGui::BeginPopupEx(ImGuiID, ImGuiWindowFlags)
bool __real__ZN5ImGui12BeginPopupExEji(ImGuiID id, ImGuiWindowFlags flags);
bool __wrap__ZN5ImGui12BeginPopupExEji(ImGuiID id, ImGuiWindowFlags flags) {
    ks_platform::gui::offer_popup(id);
    return __real__ZN5ImGui12BeginPopupExEji(id, flags);
}

// bool ImGui::BeginPopup(const char*, ImGuiWindowFlags): the id as it makes it.
bool __real__ZN5ImGui10BeginPopupEPKci(const char* str_id, ImGuiWindowFlags flags);
bool __wrap__ZN5ImGui10BeginPopupEPKci(const char* str_id, ImGuiWindowFlags flags) {
    if (ks_platform::gui::walking_popups() && GImGui->CurrentWindow != nullptr)
        ks_platform::gui::offer_popup(GImGui->CurrentWindow->GetID(str_id));
    return __real__ZN5ImGui10BeginPopupEPKci(str_id, flags);
}

// bool ImGui::IsPopupOpen(ImGuiID, ImGuiPopupFlags): asked by a combo or a
// menu about its own popup first.
bool __real__ZN5ImGui11IsPopupOpenEji(ImGuiID id, ImGuiPopupFlags flags);
bool __wrap__ZN5ImGui11IsPopupOpenEji(ImGuiID id, ImGuiPopupFlags flags) {
    if (ks_platform::gui::widget_asks) {
        ks_platform::gui::widget_asks = false;
        if ((flags & (ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) == 0)
            ks_platform::gui::offer_popup(id);
    }
    return __real__ZN5ImGui11IsPopupOpenEji(id, flags);
}

// bool ImGui::BeginCombo(const char*, const char*, ImGuiComboFlags)
bool __real__ZN5ImGui10BeginComboEPKcS1_i(const char* label, const char* preview, ImGuiComboFlags flags);
bool __wrap__ZN5ImGui10BeginComboEPKcS1_i(const char* label, const char* preview, ImGuiComboFlags flags) {
    ks_platform::gui::widget_asks = ks_platform::gui::walking_popups();
    const bool open = __real__ZN5ImGui10BeginComboEPKcS1_i(label, preview, flags);
    ks_platform::gui::widget_asks = false;
    return open;
}

// bool ImGui::BeginMenu(const char*, bool)
bool __real__ZN5ImGui9BeginMenuEPKcb(const char* label, bool enabled);
bool __wrap__ZN5ImGui9BeginMenuEPKcb(const char* label, bool enabled) {
    ks_platform::gui::widget_asks = ks_platform::gui::walking_popups() && enabled;
    const bool open = __real__ZN5ImGui9BeginMenuEPKcb(label, enabled);
    ks_platform::gui::widget_asks = false;
    return open;
}
}
