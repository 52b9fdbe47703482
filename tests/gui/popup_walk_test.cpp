// The walk through every popup: a combo's list, a menu begun with
// BeginPopup and one with BeginPopupEx, a submenu inside one, and a menu
// whose code asks IsPopupOpen first each open once, one after another and
// inside their own popup only, with the items they hold drawn; the walk then
// ends by itself and opens nothing more until it starts again. A popup the
// program opened itself is left as it is, and nothing opens over it.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/ui_fixture.hpp"
#include "platform/gui/popup_walk.hpp"

namespace {

namespace gui = ks_platform::gui;

// What one frame drew inside popups: each item's label.
struct Seen {
    std::map<std::string, int> frames_drawn;
    std::vector<std::string> order;
    void item(const char* label) {
        if (frames_drawn[label]++ == 0) order.emplace_back(label);
    }
};

struct WalkRig {
    ks_test::UiFixture ui{{600.0f, 400.0f}};
    Seen seen;
    bool own_menu_open = false;

    // A window with a combo, a button's menu (BeginPopup) holding a submenu
    // and a combo of its own, a control's menu (BeginPopupEx) and a menu
    // that is begun only once IsPopupOpen says it is open.
    void frame() {
        ui.own_windows_frame([&](gui::Context&) {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({600, 400});
            ImGui::Begin("View", nullptr, ImGuiWindowFlags_NoDecoration);
            if (ImGui::BeginCombo("##kind", "Kind")) {
                seen.item("combo: first");
                seen.item("combo: second");
                ImGui::EndCombo();
            }
            if (ImGui::Button("Menu")) ImGui::OpenPopup("menu");
            if (ImGui::BeginPopup("menu")) {
                seen.item("menu: entry");
                if (ImGui::BeginMenu("More")) {
                    seen.item("submenu: entry");
                    ImGui::EndMenu();
                }
                if (ImGui::BeginCombo("##inner", "Inner")) {
                    seen.item("inner combo: entry");
                    ImGui::EndCombo();
                }
                ImGui::EndPopup();
            }
            const ImGuiID own = ImGui::GetID("own-menu");
            if (own_menu_open && !ImGui::IsPopupOpen(own, 0)) ImGui::OpenPopupEx(own);
            if (ImGui::BeginPopupEx(own, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
                seen.item("own menu: entry");
                ImGui::EndPopup();
            }
            const ImGuiID asked = ImGui::GetID("asked-menu");
            gui::offer_popup(asked);
            if (ImGui::IsPopupOpen(asked, 0) &&
                ImGui::BeginPopupEx(asked, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
                seen.item("asked menu: entry");
                ImGui::EndPopup();
            }
            ImGui::End();
        });
    }

    int open_popups() const { return ImGui::GetCurrentContext()->OpenPopupStack.Size; }

    // Frames until the walk ends (at most `limit`); how many it took.
    int walk(int limit = 200) {
        int n = 0;
        while (n < limit && !gui::popup_walk().finished) {
            frame();
            ++n;
        }
        return n;
    }
};

TEST(PopupWalk, EveryPopupOpensOnceInTurnWithWhatItHoldsAndTheWalkEnds) {
    WalkRig rig;
    rig.frame();
    rig.frame();
    EXPECT_TRUE(rig.seen.order.empty()) << "nothing opens without a walk";

    gui::walk_popups(true);
    EXPECT_TRUE(gui::walking_popups());
    int most_open = 0;
    int frames = 0;
    while (frames < 200 && !gui::popup_walk().finished) {
        rig.frame();
        most_open = std::max(most_open, rig.open_popups());
        ++frames;
    }
    ASSERT_LT(frames, 200) << "the walk did not end";
    EXPECT_EQ(rig.open_popups(), 0);
    // The combo, the menu, its submenu and combo, the control's menu and the
    // menu that asks first.
    EXPECT_EQ(gui::popup_walk().opened, 6u);
    const std::vector<std::string> expected{"combo: first",   "combo: second",      "menu: entry",
                                            "submenu: entry", "inner combo: entry", "own menu: entry",
                                            "asked menu: entry"};
    EXPECT_EQ(rig.seen.order, expected);
    for (const auto& [label, n] : rig.seen.frames_drawn) EXPECT_GE(n, 2) << label << ": measured, then shown";
    // One popup at a time, with one inside it at the most.
    EXPECT_EQ(most_open, 2);

    // Each once: frames after the end open nothing.
    const std::size_t opened = gui::popup_walk().opened;
    for (int i = 0; i < 10; ++i) rig.frame();
    EXPECT_EQ(gui::popup_walk().opened, opened);
    EXPECT_EQ(rig.open_popups(), 0);
    gui::walk_popups(false);
    EXPECT_FALSE(gui::walking_popups());

    // A new walk opens them all again.
    rig.seen = {};
    gui::walk_popups(true);
    EXPECT_LT(rig.walk(), 200);
    EXPECT_EQ(rig.seen.order, expected);
    gui::walk_popups(false);
}

TEST(PopupWalk, APopupTheProgramOpenedIsLeftAloneAndNothingOpensOverIt) {
    WalkRig rig;
    rig.own_menu_open = true;
    rig.frame();
    rig.frame();
    ASSERT_EQ(rig.open_popups(), 1);
    gui::walk_popups(true);
    for (int i = 0; i < 30; ++i) rig.frame();
    EXPECT_EQ(rig.open_popups(), 1) << "the program's own menu stays open";
    EXPECT_EQ(gui::popup_walk().opened, 0u) << "nothing at its level opens over it";
    EXPECT_EQ(rig.seen.order, std::vector<std::string>{"own menu: entry"});
    EXPECT_TRUE(gui::popup_walk().finished) << "nothing more can open for now";

    // Once it is closed, the walk goes on with the rest (its own menu, now
    // closed, among them).
    rig.own_menu_open = false;
    ImGui::ClosePopupToLevel(0, false);
    rig.seen = {};
    rig.frame();
    EXPECT_FALSE(gui::popup_walk().finished);
    EXPECT_LT(rig.walk(), 200);
    EXPECT_EQ(gui::popup_walk().opened, 6u);
    gui::walk_popups(false);
}

TEST(PopupWalk, EndingAWalkClosesWhatItHoldsOpen) {
    WalkRig rig;
    gui::walk_popups(true);
    rig.frame();
    ASSERT_EQ(rig.open_popups(), 1);
    gui::walk_popups(false);
    EXPECT_EQ(rig.open_popups(), 0);
    for (int i = 0; i < 5; ++i) rig.frame();
    EXPECT_EQ(rig.open_popups(), 0);
    EXPECT_TRUE(gui::popup_walk().opened == 0 && !gui::popup_walk().finished);
}

TEST(PopupWalk, TheWalkAsksForFramesUntilItEnds) {
    WalkRig rig;
    gui::walk_popups(true);
    bool asked_every_frame = true;
    int frames = 0;
    while (frames < 200 && !gui::popup_walk().finished) {
        rig.frame();
        asked_every_frame = asked_every_frame && (gui::popup_walk().finished || rig.ui.ctx().repaint_delay() == 0.0);
        ++frames;
    }
    EXPECT_TRUE(asked_every_frame) << "a walk that waits for input would stop half-way in the program";
    rig.frame();
    EXPECT_FALSE(rig.ui.ctx().repaint_delay().has_value());
    gui::walk_popups(false);
}

}  // namespace
