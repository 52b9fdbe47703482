// The notice stack and the dialog slot: lifetimes on a fake clock and the
// slot's rules as plain functions, then both drawn in headless frames.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/ui/apply_shortcuts.hpp"
#include "app/ui/dialog_slot.hpp"
#include "app/ui/dialog_windows.hpp"
#include "app/ui/notices.hpp"
#include "app/ui/shortcuts.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/gui/painter.hpp"

namespace {

using kestruneplayer::App;
using kestruneplayer::Toast;
using kestruneplayer::ui::age_toasts;
using kestruneplayer::ui::Dialog;
using kestruneplayer::ui::DialogFrame;
using kestruneplayer::ui::settle_dialog;
namespace ui = kestruneplayer::ui;

// Tests notices and the dialog slot on two levels. The plain functions age_toasts, add_toast and
// settle_dialog are called directly with made-up times and signals; then a fixture runs headless
// frames over a real application, feeding key presses and clicks and looking at which windows were
// drawn. Notices get their end time at the first ageing and leave the list once it is reached. The
// slot holds one dialog at a time, and shortcuts rest while the list of them is open. A last test
// counts the stripes of the shortcuts grid in the drawn vertices.
Toast toast(std::string text, bool error = false, std::optional<std::filesystem::path> path = {}) {
    Toast t;
    t.text = std::move(text);
    t.error = error;
    t.path = std::move(path);
    return t;
}

std::vector<std::string> texts(const std::vector<Toast>& toasts) {
    std::vector<std::string> out;
    for (const auto& t : toasts) out.push_back(t.text);
    return out;
}

TEST(Notices, LifeSpansCountFromTheFirstDraw) {
    struct Case {
        const char* name;
        Toast toast;
        double span;
    };
    const std::vector<Case> cases = {
        {"plain", toast("plain"), 4.0},
        {"error", toast("error", true), 8.0},
        {"with a file", toast("file", false, "/tmp/x.wav"), 8.0},
        {"error with a file", toast("both", true, "/tmp/x.wav"), 8.0},
    };
    for (const auto& c : cases) {
        // Added at t = 100, first drawn at t = 110.
        std::vector<Toast> list{c.toast};
        // The first ageing sets the end, so the wait between adding and drawing costs the notice
        // nothing: a plain one first drawn at 110 ends at 114.
        age_toasts(list, 110.0);
        ASSERT_EQ(list.size(), 1u) << c.name;
        EXPECT_EQ(list[0].until, 110.0 + c.span) << c.name;
        // Ageing again must not push the end back, or a notice drawn in each frame would never go.
        age_toasts(list, 110.0 + c.span - 0.001);
        EXPECT_EQ(list.size(), 1u) << c.name;
        // A notice whose time equals the frame time goes in that frame.
        age_toasts(list, 110.0 + c.span);
        EXPECT_TRUE(list.empty()) << c.name;
    }
}

TEST(Notices, TheSameNoticeAgainIsNotStackedButShownForItsWholeTimeAgain) {
    std::vector<Toast> list;
    kestruneplayer::add_toast(list, toast("Beat loops need the beat grid"));
    age_toasts(list, 10.0);  // shown until 14
    // A repeat adds no entry but makes the one already there start over at the next ageing. Drawn
    // at 13 it lasts until 13 + 4 = 17, where the first run would have ended at 14.
    for (int i = 0; i < 6; ++i) kestruneplayer::add_toast(list, toast("Beat loops need the beat grid"));
    ASSERT_EQ(list.size(), 1u);
    age_toasts(list, 13.0);  // drawn again: four seconds from here
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].until, 17.0);
    // The same text as an error, or about a file, is another notice.
    kestruneplayer::add_toast(list, toast("Beat loops need the beat grid", true));
    kestruneplayer::add_toast(list, toast("Beat loops need the beat grid", false, "/tmp/a.wav"));
    kestruneplayer::add_toast(list, toast("Beat loops need the beat grid", false, "/tmp/a.wav"));
    // The plain notice, the error and the one about a file make three; the second one about the
    // same file was merged into the first.
    EXPECT_EQ(list.size(), 3u);
}

TEST(Notices, ExpiredOnesGoAndTheRestKeepTheirOrder) {
    std::vector<Toast> list{toast("a"), toast("b", true), toast("c")};
    // The ends set here are 4 for "a" and "c" and 8 for the error "b". "d" is first aged at 3 and
    // ends at 7, so the step to 4 drops two and the step to 7 drops "d".
    age_toasts(list, 0.0);
    list.push_back(toast("d"));  // added later, first drawn at 3
    age_toasts(list, 3.0);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "b", "c", "d"}));
    age_toasts(list, 4.0);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"b", "d"}));
    age_toasts(list, 7.0);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"b"}));
}

TEST(DialogSlot, AboutShortcutsEscapeAndClose) {
    struct Case {
        const char* name;
        Dialog before;
        DialogFrame frame;
        // In the cases below 0 is no dialog, 1 the shortcuts list and 3 a message. Reordering the
        // variant's alternatives changes these numbers.
        std::size_t after;  // variant index
    };
    const std::vector<Case> cases = {
        {"the about window's shortcuts button wins over Escape", Dialog::About{},
         {.close = true, .show_shortcuts = true}, 1},
        {"the shortcuts button alone", Dialog::About{}, {.show_shortcuts = true}, 1},
        {"Escape closes the about window", Dialog::About{}, {.close = true}, 0},
        {"Escape closes the shortcuts list", Dialog::Shortcuts{}, {.close = true}, 0},
        {"the list stays without a close signal", Dialog::Shortcuts{}, {}, 1},
        {"a message stays without a close signal", Dialog::Notice{"x"}, {}, 3},
        {"a message closes", Dialog::Notice{"x"}, {.close = true}, 0},
        {"nothing open stays so", Dialog::None{}, {.close = true}, 0},
    };
    // Taken by value because settle_dialog changes the dialog it is given, and the table is const.
    for (auto c : cases) {
        settle_dialog(c.before, c.frame);
        EXPECT_EQ(c.before.value.index(), c.after) << c.name;
    }
}

// A headless frame over a real application object.
class DialogFrames : public ::testing::Test {
  protected:
    DialogFrames() {
        std::filesystem::create_directories(dir_.path() / "data");
        app_ = std::make_unique<App>(ks_core::AppDirs(dir_.path()));
    }

    // Shortcuts come before the dialog, so that a dialog opened by a key can be drawn in the same
    // frame. Actions are not carried out here; their tags are collected for the tests to compare.
    void frame() {
        ui_.frame([&](ks_platform::gui::Ui&) {
            ui::apply_shortcuts(*app_, ui_.ctx(),
                                {.action = [&](const auto& a) { actions_.push_back(a.tag()); }});
            ui::show_dialog(*app_, ui_.ctx(), contents_);
            ui::dock::show_toasts(*app_, ui_.ctx());
        });
    }

    // A press of `key` (GLFW's number) as the window reports it, then one
    // frame more.
    void press(int key) {
        ks_platform::gui::push_key_event(ui_.ctx(), {.key = key, .physical = key});
        frame();
        frame();
    }

    // ImGui keeps a window it has once created and still finds it by name after it stops being
    // drawn, so finding it is not enough. A window never begun gives a null pointer, which counts
    // as not shown.
    static bool window_shown(const char* name) {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w && w->Active;  // begun in the last frame
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the
    // application that uses it.
    ks_test::TempDir dir_;
    std::unique_ptr<App> app_;
    ks_test::UiFixture ui_{{1440.0f, 880.0f}};
    ui::DialogContents contents_;
    std::vector<int> actions_;
};

TEST_F(DialogFrames, F1OpensTheListEscapeClosesItAndShortcutsWaitMeanwhile) {
    frame();
    EXPECT_FALSE(window_shown("help"));
    press(GLFW_KEY_F1);
    EXPECT_TRUE(app_->dialog.is<Dialog::Shortcuts>());
    EXPECT_TRUE(window_shown("help"));
    // While the list is open no shortcut applies.
    press(GLFW_KEY_SPACE);
    EXPECT_TRUE(actions_.empty());
    press(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(app_->dialog.open());
    frame();
    EXPECT_FALSE(window_shown("help"));
    press(GLFW_KEY_SPACE);
    // A single entry: the Space pressed while the list was open left nothing behind to be applied
    // later, and the two frames of this press gave one action, not two.
    EXPECT_EQ(actions_, std::vector<int>{0});
}

TEST_F(DialogFrames, ATextFieldKeepsItsLetters) {
    char search[32] = "";
    const auto draw = [&](ks_platform::gui::Ui&) {
        ImGui::SetKeyboardFocusHere();
        ImGui::InputText("search", search, sizeof search);
        ui::apply_shortcuts(*app_, ui_.ctx(),
                            {.action = [&](const auto& a) { actions_.push_back(a.tag()); }});
    };
    // ImGui grants the requested focus in a later frame and reports WantTextInput after that, so a
    // single frame would be too early for the check below.
    ui_.frames(3, draw);
    ASSERT_TRUE(ui_.io().WantTextInput);
    // A key event carries no text. It tests the shortcuts alone, and the letter has to be typed
    // separately to reach the field.
    ks_platform::gui::push_key_event(ui_.ctx(), {.key = GLFW_KEY_T, .physical = GLFW_KEY_T});
    ui_.frame(draw);
    EXPECT_TRUE(actions_.empty());
    // The letter reaches the field as typed text.
    ui_.type("t");
    ui_.frames(2, draw);
    EXPECT_STREQ(search, "t");
}

TEST_F(DialogFrames, AboutShortcutsButtonAndEscapeInOneFrameOpenTheList) {
    bool ask = false;
    // `ask` plays the about window's shortcuts button. It stays off for the first frame, so the
    // window is seen open, and goes on together with Escape in the next.
    contents_.about = [&](App&, bool& show_shortcuts) {
        ImGui::TextUnformatted("about");
        show_shortcuts = ask;
        return false;
    };
    app_->dialog = Dialog::About{};
    frame();
    EXPECT_TRUE(window_shown("about"));
    ask = true;
    ks_platform::gui::push_key_event(ui_.ctx(),
                                     {.key = GLFW_KEY_ESCAPE, .physical = GLFW_KEY_ESCAPE});
    frame();
    EXPECT_TRUE(app_->dialog.is<Dialog::Shortcuts>());
    frame();
    EXPECT_TRUE(window_shown("help"));
}

TEST_F(DialogFrames, AMessageKeepsItsTextAndABackdropClickClosesIt) {
    app_->dialog = Dialog::Notice{"The library could not be opened."};
    ui_.frames(3, [&](ks_platform::gui::Ui&) { ui::show_dialog(*app_, ui_.ctx()); });
    // This points into the dialog slot itself, so it is read before the click that empties the
    // slot.
    const auto* notice = std::get_if<Dialog::Notice>(&app_->dialog.value);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text, "The library could not be opened.");
    EXPECT_TRUE(window_shown("notice"));
    ui_.click({10.0f, 10.0f}, [&](ks_platform::gui::Ui&) { ui::show_dialog(*app_, ui_.ctx()); });
    EXPECT_FALSE(app_->dialog.open());
}

TEST_F(DialogFrames, NoticesShowUntilTheirTimeOnTheToolkitClock) {
    kestruneplayer::push_toast(*app_, "Exported 3 files");
    // The braces would be a format field if the text were ever used as a format string; the check
    // below wants them back unchanged.
    kestruneplayer::push_error_toast(*app_, "Can't play {title}: {:>99999999}");
    frame();
    EXPECT_TRUE(window_shown("toasts"));
    ASSERT_EQ(app_->toast_list.size(), 2u);
    // Four seconds later the plain notice is gone, the error stays.
    ui_.io().DeltaTime = 4.0f;
    frame();
    ui_.io().DeltaTime = 1.0f / 60.0f;
    ASSERT_EQ(app_->toast_list.size(), 1u);
    EXPECT_EQ(app_->toast_list[0].text, "Can't play {title}: {:>99999999}");
    ui_.io().DeltaTime = 4.0f;
    frame();
    // This frame has no notice left to draw, so the stack's window is no longer active when it is
    // looked up.
    frame();
    EXPECT_TRUE(app_->toast_list.empty());
    EXPECT_FALSE(window_shown("toasts"));
}

}  // namespace

namespace {

// The shortcuts grid stripes every second row, starting with the second,
// on the faint background: one stripe per pair of rows, none over the
// first row.
TEST(ShortcutsGrid, EverySecondRowFromTheSecondIsStriped) {
    ks_test::UiFixture f({700.0f, 1400.0f});
    float row_top = 0.0f;
    for (int i = 0; i < 2; ++i)
        f.frame([&](ks_platform::gui::Ui&) {
            // Overwritten in each frame, so it ends up with the position from the second one, the
            // frame whose draw data is examined below.
            row_top = ImGui::GetCursorScreenPos().y;
            ui::shortcuts_grid();
        });
    const std::uint32_t faint = ks_platform::gui::to_imgui_colour(f.ctx().visuals().faint_background);
    float first_stripe = 1e9f;
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    int vertices = 0;
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == faint) {
                ++vertices;
                first_stripe = std::min(first_stripe, v.pos.y);
            }
    // A plain filled rectangle has four vertices, so 40 of them would mean 10 stripes.
    const int stripes = vertices / 4;
    const int rows = static_cast<int>(ui::SHORTCUTS.size() + ui::SHORTCUT_HELP_ROWS.size());
    // Whole-number division fits a start at the second row: 7 rows would have stripes on the 2nd,
    // 4th and 6th, which is 7 / 2 = 3.
    EXPECT_EQ(stripes, rows / 2);
    // The count alone would also hold for an even number of rows striped from the first, so the
    // topmost stripe must begin more than 12 points below the grid's top.
    EXPECT_GT(first_stripe, row_top + 12.0f) << "the first row is not striped";
}

}  // namespace
