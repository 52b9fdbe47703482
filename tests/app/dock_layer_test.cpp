// The dock layer in headless frames: side panels take their widths off the
// right edge, a grip drag stores a new width, panel places move in the
// settings, the console's top edge resizes it and its height is stored once
// let go, and the docking targets show while a panel is dragged. The main
// bar's buttons: About asks for the About window, View opens the menu whose
// block switches change the settings; its Devices switch picks the devices
// view only where the devices sit in the main area, its full screen entry
// asks the frame once and closes the menu.

#include <optional>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/app/app.hpp"
#include "app/chat/chat_side.hpp"
#include "app/ui/views.hpp"
#include "app/ui/devices/devices_panel.hpp"
#include "app/ui/dock/dock.hpp"
#include "app/ui/icon_button.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "hover_map.hpp"
#include "ui_draw_probe.hpp"

namespace dock = kestruneplayer::ui::dock;
namespace frame = kestruneplayer::ui::frame;
namespace gui = ks_platform::gui;
using kestruneplayer::App;
using ks_core::settings::DockSide;
using ks_core::settings::PanelKey;
using ks_core::settings::PanelPlace;

namespace {

// Rig for the docking tests: one app on a temporary directory and a headless 1200 by 800 display.
// `dir` stands before `app` because the app is built from its path, and members are destroyed in
// reverse, so the directory outlasts the app. The content callbacks and `drawer()` capture `this`,
// so a rig must stay where it was built.
struct DockRig {
    ks_test::TempDir dir;
    App app{ks_core::AppDirs(dir.path())};
    ks_test::UiFixture f{{1200.0f, 800.0f}};
    dock::DockContents contents;
    gui::Rect chat_inner, lyrics_inner, central;

    // The callbacks draw nothing; each records the rectangle its panel leaves for content, which
    // is the panel less its margins. A rectangle keeps its last value when its panel is not drawn,
    // so a stale one can look like a fresh result.
    DockRig() {
        contents.chat = [this](App&, gui::Ui& ui) { chat_inner = ui.available_rect(); };
        contents.lyrics = [this](App&, gui::Ui& ui) { lyrics_inner = ui.available_rect(); };
        contents.playlist = [this](App&, gui::Ui& ui) { central = ui.available_rect(); };
    }
    void draw(gui::Ui&) {
        // A new area covers the whole display each frame. The docked panels take their share from
        // it first and the central view gets the remainder, so swapping these calls would change
        // the layout the tests measure.
        frame::PanelArea area({{0, 0}, {1200, 800}});
        dock::show_docked_panels(app, area, contents);
        dock::show_central(app, area, contents);
        dock::dock_window_pass(app, f.ctx());
    }
    auto drawer() {
        return [this](gui::Ui& u) { draw(u); };
    }
};

}  // namespace

TEST(DockLayer, SidePanelsTakeTheRightEdge) {
    DockRig rig;
    rig.app.settings.ui.chat_panel = true;
    rig.app.settings.ui.chat_width = 400;
    rig.app.settings.ui.lyrics_panel = true;
    rig.app.settings.ui.lyrics_width = 340;
    // The chat panel needs a chat to show, so one is put in place by hand, with four unread
    // entries that the drawing must set back to zero.
    rig.app.chat->shown.emplace(false, "k", 0, std::vector<kestruneplayer::chat::ChatEntry>{});
    rig.app.chat->shown->unread_count = 4;
    rig.f.frames(2, rig.drawer());
    EXPECT_EQ(rig.app.chat->shown->unread_count, 0u) << "what the panel shows counts as seen";
    // Chat outermost (no margin), lyrics inside it (margin 10), the rest central.
    EXPECT_EQ(rig.chat_inner.min.x, 800.0f);
    EXPECT_EQ(rig.chat_inner.max.x, 1200.0f);
    EXPECT_EQ(rig.lyrics_inner.min.x, 460.0f + 10.0f);
    EXPECT_EQ(rig.lyrics_inner.max.x, 800.0f - 10.0f);
    // `central_rect` is the outer area: 1200 less 400 for the chat and 340 for the lyrics leaves
    // 460. The `central` rectangle checked next lies inside it, 8 in from the left.
    EXPECT_EQ(kestruneplayer::ui::views(rig.app).frame_state.central_rect.max.x, 460.0f);
    EXPECT_EQ(rig.central.min.x, 8.0f);

    // No chat exists: its switch alone shows nothing and keeps its width.
    rig.app.chat->shown.reset();
    // The chat's setting is still on here. The lyrics panel moves out to the display's edge, so
    // the main area ends at 860 instead of 460.
    rig.f.frames(2, rig.drawer());
    EXPECT_EQ(kestruneplayer::ui::views(rig.app).frame_state.central_rect.max.x, 1200.0f - 340.0f);
    EXPECT_EQ(rig.app.settings.ui.chat_width, 400.0f);
}

TEST(DockLayer, GripDragStoresTheWidth) {
    DockRig rig;
    rig.contents.chat = nullptr;
    rig.app.settings.ui.lyrics_panel = true;
    rig.app.settings.ui.lyrics_width = 340;
    rig.f.frames(2, rig.drawer());
    // The grip runs along the panel's left edge at x 860.
    rig.f.move_to({862, 300});
    // Move, press and drag each get a frame of their own: the grip has to be under the pointer in
    // one frame before the button goes down in another.
    rig.f.frame(rig.drawer());
    rig.f.press();
    rig.f.frame(rig.drawer());
    // The pointer goes 50 to the left, so the width grows from 340 to 390. It was pressed 2 inside
    // the edge, and that offset must not count: measuring from the pointer itself would give 1200
    // - 812 = 388.
    rig.f.move_to({812, 300});
    rig.f.frames(2, rig.drawer());
    rig.f.release();
    rig.f.frame(rig.drawer());
    EXPECT_EQ(rig.app.settings.ui.lyrics_width, 390.0f);
    EXPECT_TRUE(rig.app.settings_changed);

    // Far to the left: the range's top (720).
    rig.f.move_to({862 - 50, 300});
    // With the width at 390 the edge now lies at 810, so 812 is again 2 inside the grip.
    rig.f.frame(rig.drawer());
    rig.f.press();
    rig.f.frame(rig.drawer());
    // This is 802 further left, which would ask for 390 + 802 = 1192, so the stored value shows
    // the clamp and not the pointer's travel.
    rig.f.move_to({10, 300});
    rig.f.frames(2, rig.drawer());
    rig.f.release();
    rig.f.frame(rig.drawer());
    EXPECT_EQ(rig.app.settings.ui.lyrics_width, 720.0f);
}

TEST(DockLayer, TheConsolesTopEdgeResizesItAndTheHeightIsStoredOnlyOnceLetGo) {
    DockRig rig;
    rig.contents.chat = nullptr;
    gui::Rect console;
    // The console's content goes into a local of this test. The callback refers to it, so frames
    // may be drawn only while this test's scope lives.
    rig.contents.mixer = [&](App&, gui::Ui& ui) { console = ui.available_rect(); };
    rig.app.settings.inputs.panel = true;
    rig.app.settings.inputs.panel_height = 400.0f;
    rig.f.frames(2, rig.drawer());
    // A height of 400 puts the console between y 400 and 800; its content starts and ends 8 inside
    // that.
    EXPECT_EQ(console.max.y, 800.0f - 8.0f);
    EXPECT_EQ(console.min.y, 400.0f + 8.0f);
    EXPECT_FALSE(rig.app.settings_changed) << "drawn at its stored height: nothing to store";

    // Dragged 100 up: the panel follows at once, the setting waits.
    rig.f.move_to({600, 400});
    rig.f.frame(rig.drawer());
    rig.f.press();
    rig.f.frame(rig.drawer());
    rig.f.move_to({600, 300});
    rig.f.frames(2, rig.drawer());
    // The drawn height is already 500 here while the setting still says 400, so during a drag the
    // panel's size must come from somewhere other than the setting.
    EXPECT_EQ(console.min.y, 300.0f + 8.0f);
    EXPECT_EQ(rig.app.settings.inputs.panel_height, 400.0f) << "not while the button is down";
    EXPECT_FALSE(rig.app.settings_changed);
    rig.f.release();
    rig.f.frame(rig.drawer());
    // Letting go writes the height once: 400 plus the 100 dragged up.
    EXPECT_EQ(rig.app.settings.inputs.panel_height, 500.0f);
    EXPECT_TRUE(rig.app.settings_changed);

    // Far down: it stops at its least height.
    rig.app.settings_changed = false;
    rig.f.move_to({600, 300});
    rig.f.frame(rig.drawer());
    rig.f.press();
    rig.f.frame(rig.drawer());
    // 490 down from a height of 500 would leave 10, far under the least height of 330.
    rig.f.move_to({600, 790});
    rig.f.frames(2, rig.drawer());
    rig.f.release();
    rig.f.frame(rig.drawer());
    EXPECT_EQ(rig.app.settings.inputs.panel_height, 330.0f);
    // The flag was cleared before this second drag, so it shows that storing a clamped height
    // counts as a change too.
    EXPECT_TRUE(rig.app.settings_changed);
}

// No frame is drawn here: `set_panel_place` is called directly and the settings are read straight
// after. Each step starts from what the one before it left.
TEST(DockLayer, PanelPlaces) {
    ks_test::TempDir dir;
    App app{ks_core::AppDirs(dir.path())};
    auto& ui = app.settings.ui;
    // Going to the main area does two things: it stores the dock side and also chooses the panel
    // as the main view.
    dock::set_panel_place(app, dock::DockPanel::Devices, dock::DockPlace::Main);
    EXPECT_EQ(ui.devices_dock, DockSide::Main);
    EXPECT_EQ(ui.main_view, PanelKey::Devices);
    dock::set_panel_place(app, dock::DockPanel::Devices, dock::DockPlace::Side);
    EXPECT_EQ(ui.devices_dock, DockSide::Side);
    EXPECT_EQ(ui.main_view, PanelKey::Playlist);  // the playlist gets its place back

    // Closed beforehand, so that the check after the call shows that placing a panel also opens
    // it.
    app.settings.rack.drum_view.open = false;
    dock::set_panel_place(app, dock::DockPanel::Drum, dock::DockPlace::Main);
    EXPECT_TRUE(app.settings.rack.drum_view.open);
    EXPECT_EQ(app.settings.rack.drum_view.place, PanelPlace::Main);
    EXPECT_EQ(ui.main_view, PanelKey::Drum);
    dock::set_panel_place(app, dock::DockPanel::Drum, dock::DockPlace::Rack);
    EXPECT_EQ(app.settings.rack.drum_view.place, PanelPlace::Rack);
    EXPECT_EQ(ui.main_view, PanelKey::Playlist);
    // The sequencer is not the main view at this point, so moving it must leave the rack there.
    // Only a panel that leaves the main area while chosen brings the playlist back.
    ui.main_view = PanelKey::Rack;
    dock::set_panel_place(app, dock::DockPanel::Seq, dock::DockPlace::Side);
    EXPECT_EQ(ui.main_view, PanelKey::Rack);  // another panel's place stays
    // Checked once at the end, so it shows that at least one of the calls raised the flag, not
    // that each did.
    EXPECT_TRUE(app.settings_changed);
}

TEST(DockLayer, TargetsShowWhileDraggingAndAPendingMoveApplies) {
    DockRig rig;
    rig.contents.chat = nullptr;
    const auto pal = kestruneplayer::ui::theme::active_palette();
    // The drag is started by setting the state directly, without a handle, so the targets are
    // tested apart from any panel's header.
    kestruneplayer::ui::views(rig.app).frame_state.dragged_panel = dock::DockPanel::Devices;
    rig.f.move_to({1100, 400});
    rig.f.press();
    rig.f.frame(rig.drawer());
    // The targets paint on the foreground layer: hovered Side fill, the
    // playlist's place not hovered.
    const ImDrawList* fg = ImGui::GetForegroundDrawList();
    // One vertex in the exact accent colour is enough. The comparison includes alpha, so a
    // translucent tint of the accent does not count as the hovered fill.
    bool hovered_fill = false;
    for (const ImDrawVert& v : fg->VtxBuffer)
        if (v.col == gui::to_imgui_colour(pal.accent)) hovered_fill = true;
    EXPECT_TRUE(hovered_fill);
    EXPECT_TRUE(kestruneplayer::ui::views(rig.app).frame_state.dragged_panel);

    // The button goes up: the drag ends and nothing more is drawn.
    rig.f.release();
    rig.f.frame(rig.drawer());
    EXPECT_FALSE(kestruneplayer::ui::views(rig.app).frame_state.dragged_panel);

    // The move is requested by hand, without a drop. A single frame has to both apply it and clear
    // the request; a request left standing would be applied again in the next frame.
    kestruneplayer::ui::views(rig.app).frame_state.pending_move = {dock::DockPanel::Devices, dock::DockPlace::Side};
    rig.f.frame(rig.drawer());
    EXPECT_FALSE(kestruneplayer::ui::views(rig.app).frame_state.pending_move);
    EXPECT_EQ(rig.app.settings.ui.devices_dock, DockSide::Side);
}

// Dragging the devices panel by its header: the targets name the place it
// is in now, and letting go over the other place moves it there.
TEST(DockLayer, TheDevicesHeaderDraggedOntoATargetDocksThePanelThere) {
    namespace devices = kestruneplayer::ui::devices;
    DockRig rig;
    rig.contents.chat = nullptr;
    // The real devices panel is drawn here in place of a recording callback, because the test
    // needs the handle in its header.
    rig.contents.devices = [](App& a, gui::Ui& ui) { devices::show(a, ui); };
    rig.app.fx.devices.open = true;
    auto& ui = rig.app.settings.ui;
    ui.devices_dock = DockSide::Main;
    ui.main_view = PanelKey::Devices;
    // Static, so the hook's lambda can use it without a capture. It is emptied before each drag.
    static std::vector<std::string> drawn;
    gui::set_text_drawn_hook([](std::string_view text, std::string_view) { drawn.emplace_back(text); });
    // Takes the hook off on every way out of the test, including the early return of a failed
    // `ASSERT_TRUE`. Otherwise later tests would go on adding text to the list.
    struct HookOff {
        ~HookOff() { gui::set_text_drawn_hook(nullptr); }
    } hook_off;
    const auto drawn_has = [](std::string_view text) { return std::ranges::find(drawn, text) != drawn.end(); };
    auto& st = kestruneplayer::ui::views(rig.app).frame_state;
    // The panels are windows of their own over the test's area, as over the
    // program's window: kept behind them, the area never takes the pointer.
    const auto draw = [&](gui::Ui& u) {
        rig.draw(u);
        ImGui::BringWindowToDisplayBack(ImGui::FindWindowByName("##ks-test-area"));
    };

    // One drag: where it lets go, the two target labels expected while it is carried, and the dock
    // side afterwards. The cases share one rig and run in order, so the second starts from the
    // side where the first left the panel.
    struct Case {
        const char* what;
        gui::Pos2 drop;
        const char* here_now;
        const char* other;
        DockSide after;
    };
    for (const Case& c : {Case{"from the playlist's place to the side", {1100, 400},
                               "Playlist's place (here now)", "Side", DockSide::Side},
                          Case{"from the side back to the playlist's place", {200, 400}, "Side (here now)",
                               "Playlist's place", DockSide::Main}}) {
        SCOPED_TRACE(c.what);
        // The panel has just changed place in the second case, so it is drawn anew before its
        // handle is looked up; the old position would miss it.
        rig.f.frames(2, draw);
        const auto grab = ks_test::described(rig.f.ctx(), "dock-grab");
        ASSERT_TRUE(grab) << "the header's handle is drawn";
        // Only text drawn during the carry may count, or the labels of the previous case would
        // satisfy the checks.
        drawn.clear();
        // The button is still down when this returns, which is why the targets and the dragged
        // panel can be checked before the release.
        rig.f.press_and_carry(grab->rect.center(), c.drop, draw);
        EXPECT_EQ(st.dragged_panel, dock::DockPanel::Devices);
        EXPECT_TRUE(drawn_has(c.here_now));
        EXPECT_TRUE(drawn_has(c.other));
        // Both the drop and the move it asks for must be finished within these two frames, leaving
        // neither a dragged panel nor a pending move.
        rig.f.release();
        rig.f.frames(2, draw);
        EXPECT_FALSE(st.dragged_panel);
        EXPECT_FALSE(st.pending_move);
        EXPECT_EQ(ui.devices_dock, c.after);
        EXPECT_TRUE(rig.app.fx.devices.open) << "a move keeps the panel open";
    }
    EXPECT_EQ(ui.main_view, PanelKey::Devices);
}

namespace {

// Rig for the bar tests: the status bar alone on a 1000 by 600 display. `last` is overwritten by
// each frame's answer, so a request has to be read before another frame is drawn.
struct DockBarRig {
    ks_test::TempDir dir;
    App app{ks_core::AppDirs(dir.path())};
    ks_test::UiFixture f{{1000.0f, 600.0f}};
    kestruneplayer::ui::BarRequests last;
    void draw(gui::Ui& u) {
        // The bar is 26 high and ends at the bottom edge: 600 - 26 = 574. Its middle is y 587, the
        // height the clicks below use.
        ImGui::SetCursorScreenPos({0.0f, 574.0f});
        ImGui::BeginChild("bar", {1000.0f, 26.0f});
        // A new `Ui` made inside the child window, so the bar lays itself out there and not in the
        // area passed in.
        gui::Ui bar(u.ctx());
        last = kestruneplayer::ui::show_status_bar(app, bar);
        ImGui::EndChild();
    }
    auto drawer() {
        return [this](gui::Ui& u) { draw(u); };
    }
};

}  // namespace

TEST(MainBar, AboutButtonAndViewMenu) {
    DockBarRig rig;
    // The About button sits at the right edge, 26 points wide.
    rig.f.click({1000 - 13, 587}, rig.drawer());
    EXPECT_TRUE(rig.last.open_about);
    // One more frame without a click: the request must hold for a single frame, or the window
    // would be asked for again and again.
    rig.f.frame(rig.drawer());
    EXPECT_FALSE(rig.last.open_about);

    // The Settings button is left of it.
    const float settings_w = kestruneplayer::ui::icon_button_width("Settings");
    // Positions are counted from the right edge: 26 for About, a gap of 4, then half the button.
    // With a width of 80 the click would land at x 930. The widths are measured because they
    // depend on the label and font.
    rig.f.click({1000 - 26 - 4 - settings_w / 2, 587}, rig.drawer());
    EXPECT_TRUE(rig.last.open_settings);
    EXPECT_FALSE(rig.last.open_about);

    // The View button is left of that and the Radio button; its menu lists
    // the block switches.
    const float radio_w = kestruneplayer::ui::icon_button_width("Radio");
    const float view_w = kestruneplayer::ui::icon_button_width("View");
    rig.f.click({1000 - 26 - 4 - settings_w - 4 - radio_w - 4 - view_w / 2, 587}, rig.drawer());
    // The click opens the menu; this further frame makes sure it is drawn and active before the
    // windows are searched.
    rig.f.frame(rig.drawer());
    ImGuiWindow* menu = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) menu = w;
    ASSERT_NE(menu, nullptr);
    // The bar's top is at 574, so the menu may reach at most 2 into it.
    EXPECT_LE(menu->Pos.y + menu->Size.y, 576.0f) << "the menu opens above the button";
    // The first switch ("Waveform") is under the "WINDOW" heading.
    EXPECT_TRUE(rig.app.settings.ui.blocks.waveform);
    // The row's centre is added up from the menu's top: padding, the heading's height, one item
    // spacing, then half a row. A changed heading font or an entry placed before this one would
    // move the click off its target.
    const float heading = gui::Painter::text_size({gui::SEMIBOLD, 10.5f}, "WINDOW").y;
    const float row_y = menu->Pos.y + menu->WindowPadding.y + heading +
                        ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeight() / 2;
    // A checkbox's square is as wide as a frame is high, so half of that past the padding hits its
    // middle.
    const float box_x = menu->Pos.x + menu->WindowPadding.x + ImGui::GetFrameHeight() / 2;
    rig.f.click({box_x, row_y}, rig.drawer());
    EXPECT_FALSE(rig.app.settings.ui.blocks.waveform);
    EXPECT_TRUE(rig.app.settings_changed);
}

TEST(MainBar, TheViewMenuSwitchesTheLyricsPanel) {
    DockBarRig rig;
    const float settings_w = kestruneplayer::ui::icon_button_width("Settings");
    const float radio_w = kestruneplayer::ui::icon_button_width("Radio");
    const float view_w = kestruneplayer::ui::icon_button_width("View");
    rig.f.click({1000 - 26 - 4 - settings_w - 4 - radio_w - 4 - view_w / 2, 587}, rig.drawer());
    rig.f.frame(rig.drawer());
    // Answers a copy of what the latest frame described. The copy does not follow later changes,
    // so the state after the click has to be looked up anew.
    const auto lyrics_box = [&]() -> std::optional<gui::WidgetInfo> {
        for (const auto& w : rig.f.ctx().described())
            if (w.label == "Lyrics") return w;
        return std::nullopt;
    };
    const auto box = lyrics_box();
    ASSERT_TRUE(box) << "the menu lists the lyrics panel";
    // Read first and compared against, so the test holds whichever way the panel's default is set.
    const bool before = rig.app.settings.ui.lyrics_panel;
    EXPECT_EQ(box->selected, before);
    rig.f.click(box->rect.center(), rig.drawer());
    EXPECT_NE(rig.app.settings.ui.lyrics_panel, before);
    EXPECT_TRUE(rig.app.settings_changed);
    rig.f.frame(rig.drawer());
    ASSERT_TRUE(lyrics_box()) << "the menu stays open";
    EXPECT_EQ(lyrics_box()->selected, !before);
}

TEST(MainBar, StatusItemsFromTheApplication) {
    ks_test::TempDir dir;
    App app{ks_core::AppDirs(dir.path())};
    EXPECT_EQ(kestruneplayer::ui::status_inputs(app).tags_left, 0u);
    EXPECT_EQ(kestruneplayer::ui::status_inputs(app).output_name, "");
    // Four tracks go in and two are counted, so the count depends on `meta_state` and not merely
    // on the size of the map.
    for (std::uint8_t state : {0, 1, 2, 0}) {
        ks_library::Track t;
        // The map grows with each insert, so size plus one gives every track an id of its own.
        t.id = static_cast<std::int64_t>(app.track_map.size() + 1);
        t.meta_state = state;
        app.track_map.insert(t);
    }
    EXPECT_EQ(kestruneplayer::ui::status_inputs(app).tags_left, 2u);
    app.output_name = "Null output";
    EXPECT_EQ(kestruneplayer::ui::status_inputs(app).output_name, "Null output");
}

namespace {

// Opens the View menu of the bar and answers the widget the menu describes
// under that label, if it draws one.
std::optional<gui::WidgetInfo> view_menu_item(DockBarRig& rig, std::string_view label) {
    // The same sum from the right edge as in the tests above. Call it on a rig whose menu is still
    // closed, since the first thing it does is click the View button.
    const float settings_w = kestruneplayer::ui::icon_button_width("Settings");
    const float radio_w = kestruneplayer::ui::icon_button_width("Radio");
    const float view_w = kestruneplayer::ui::icon_button_width("View");
    rig.f.click({1000 - 26 - 4 - settings_w - 4 - radio_w - 4 - view_w / 2, 587}, rig.drawer());
    rig.f.frame(rig.drawer());
    // The label must match in full, and the first match is returned as a copy.
    for (const auto& w : rig.f.ctx().described())
        if (w.label == label) return w;
    return std::nullopt;
}

bool a_menu_is_open() {
    // ImGui clears `Active` when a frame starts and sets it when the window is begun, so this
    // tells what the last frame drew. It accepts any popup, not just the View menu.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) return true;
    return false;
}

}  // namespace

TEST(MainBar, TheViewMenusDevicesSwitchMovesTheMainViewOnlyWhereTheDevicesSitInIt) {
    // The state before one click on the switch and the main view expected after it. The click
    // always flips `open_before`, so that result needs no field of its own.
    struct Case {
        const char* what;
        bool open_before;
        DockSide dock;
        PanelKey view_before;
        PanelKey view_after;
    };
    // The main view changes only when the devices sit in the main area, and on closing only if
    // they were the chosen view. In the last case the rack is chosen, so closing the devices must
    // not bring the playlist up.
    const Case cases[] = {
        {"on in the main area: the devices view is chosen", false, DockSide::Main, PanelKey::Playlist,
         PanelKey::Devices},
        {"on at the side: the main view stays", false, DockSide::Side, PanelKey::Playlist, PanelKey::Playlist},
        {"off while the devices view is chosen: the playlist comes back", true, DockSide::Main,
         PanelKey::Devices, PanelKey::Playlist},
        {"off while another view is chosen: it stays", true, DockSide::Main, PanelKey::Rack, PanelKey::Rack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case: the menu starts closed and no setting or changed flag carries
        // over.
        DockBarRig rig;
        rig.app.fx.devices.open = c.open_before;
        rig.app.settings.ui.devices_dock = c.dock;
        rig.app.settings.ui.main_view = c.view_before;
        const auto box = view_menu_item(rig, "Devices");
        ASSERT_TRUE(box) << "the menu lists the devices panel";
        EXPECT_EQ(box->selected, c.open_before);
        rig.f.click(box->rect.center(), rig.drawer());
        EXPECT_EQ(rig.app.fx.devices.open, !c.open_before);
        EXPECT_EQ(rig.app.settings.ui.main_view, c.view_after);
        // The switch opens and closes the panel but must not move it to another place.
        EXPECT_EQ(rig.app.settings.ui.devices_dock, c.dock);
        EXPECT_TRUE(rig.app.settings_changed);
    }
}

TEST(MainBar, TheViewMenusMixerFlipsTheConsoleAndFullScreenAsksOnceAndCloses) {
    DockBarRig rig;
    const bool mixer_before = rig.app.settings.inputs.panel;
    const auto mixer = view_menu_item(rig, "Mixer");
    ASSERT_TRUE(mixer);
    rig.f.click(mixer->rect.center(), rig.drawer());
    EXPECT_NE(rig.app.settings.inputs.panel, mixer_before);
    EXPECT_TRUE(rig.app.settings_changed);

    // Full screen is not switched here: the frame's step takes the request.
    DockBarRig full;
    ASSERT_FALSE(kestruneplayer::ui::views(full.app).frame_state.toggle_full_screen);
    const auto box = view_menu_item(full, "Full screen (F11)");
    ASSERT_TRUE(box) << "the menu lists full screen";
    EXPECT_EQ(box->selected, false);
    full.f.click(box->rect.center(), full.drawer());
    // The flag is still up because this rig draws only the bar, and nothing in it takes the
    // request.
    EXPECT_TRUE(kestruneplayer::ui::views(full.app).frame_state.toggle_full_screen);
    EXPECT_FALSE(full.app.full_screen) << "the window's state is the frame's to change";
    // The click only asks the menu to close; a frame drawn afterwards shows whether it is really
    // gone.
    full.f.frame(full.drawer());
    EXPECT_FALSE(a_menu_is_open()) << "the menu closes after the request";
}

TEST(MainBar, TheViewMenusMidiMappingsEntryClosesTheMenu) {
    DockBarRig rig;
    // The label ends in the single ellipsis character, not three dots; with dots the lookup would
    // find nothing.
    const auto entry = view_menu_item(rig, "MIDI mappings…");
    ASSERT_TRUE(entry);
    // Checked before the click, so that the closed menu at the end is the entry's doing and not a
    // menu that was never open.
    ASSERT_TRUE(a_menu_is_open());
    rig.f.click(entry->rect.center(), rig.drawer());
    rig.f.frame(rig.drawer());
    EXPECT_FALSE(a_menu_is_open());
}
