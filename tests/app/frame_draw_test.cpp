// The whole frame in headless ImGui frames over an application object with
// its playlist side: the panels take their places around the main bar, the
// About button opens the About window whose shortcuts button leads on to
// the list, the keyboard's shortcuts and clipboard keys reach the
// playlists, and files dropped on the window (or on a looper pad) go where
// the pointer was.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/app/machines_ports.hpp"
#include "app/machines/rack_state.hpp"
#include "app/stems/jobs.hpp"
#include "app/ui/dialog_slot.hpp"
#include "app/ui/views.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/status_bar.hpp"
#include "app_fixture.hpp"
#include "untranslated_check.hpp"
#include "common/ui_fixture.hpp"
#include "platform/gui/key_events.hpp"

namespace {

namespace frame = kestruneplayer::ui::frame;
namespace gui = ks_platform::gui;
using kestruneplayer::ui::Dialog;

constexpr float WIDTH = 1200.0f;
constexpr float HEIGHT = 800.0f;

struct FrameRig : ::testing::Test, ks_test::app::AppWorld {
    ks_test::UiFixture ui{{WIDTH, HEIGHT}};
    frame::FrameContents contents;
    frame::FrameOutput out;
    gui::Rect player, playlist;

    FrameRig() {
        contents.player = [this](kestruneplayer::App&, gui::Ui& u) { player = u.available_rect(); };
        contents.dock.playlist = [this](kestruneplayer::App&, gui::Ui& u) {
            playlist = u.available_rect();
        };
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            ui.own_windows_frame([this](gui::Context& ctx) {
                out = frame::draw_frame(*app, ctx, {.viewport = {.inner = {WIDTH, HEIGHT}}},
                                        contents);
            });
    }
    // A whole click at `at`, a frame each: time passes, the pointer moves
    // there, the button goes down, and up.
    void click(gui::Pos2 at) {
        ImGuiIO& io = ui.io();
        const float dt = io.DeltaTime;
        io.DeltaTime = io.MouseDoubleClickTime + 0.1f;
        frames(1);
        io.DeltaTime = dt;
        ui.move_to(at);
        frames(1);
        ui.press();
        frames(1);
        ui.release();
        frames(1);
    }
    // A key press as the window reports it, and the frame that takes it.
    void press(int key, bool ctrl = false) {
        gui::push_key_event(ui.ctx(), {.key = key, .physical = key, .ctrl = ctrl});
        frames(1);
    }
    static const ImGuiWindow* shown(const char* name) {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w && w->Active ? w : nullptr;
    }
    std::size_t rows() const {
        const auto& p = *app->playlists;
        return p.tabs[p.active_tab].playlist.entries.size();
    }
};

TEST_F(FrameRig, PanelsSitAroundTheMainBarAndTheSizeRuleFollowsTheBlocks) {
    auto& blocks = app->settings.ui.blocks;
    blocks = {.waveform = true, .loops = true, .filter = true, .effects = false, .playlist = true};
    frames(1);
    // The first frame only sets the smallest size.
    ASSERT_TRUE(out.size.min_size);
    EXPECT_EQ(out.size.min_size->x, 960.0f);
    EXPECT_EQ(out.size.min_size->y, 600.0f);
    EXPECT_FALSE(out.size.inner_size);
    frames(1);
    EXPECT_FALSE(out.size.min_size) << "nothing changed, nothing asked";

    // The bar's 26 points at the bottom; the player at the top with its
    // default height (base 194 + 0.2 × 774 clamped to 72 … 220), its margin
    // 10; the playlist below it with the central panel's margin 8.
    const float bar_top = HEIGHT - kestruneplayer::ui::MAIN_BAR_HEIGHT;
    const float player_height = 194.0f + 0.2f * bar_top;
    // (Windows sit on whole points.)
    EXPECT_FLOAT_EQ(player.min.y, 10.0f);
    EXPECT_NEAR(player.max.y, player_height - 10.0f, 1.0f);
    EXPECT_NEAR(playlist.min.y, player_height + 8.0f, 1.0f);
    EXPECT_FLOAT_EQ(kestruneplayer::ui::views(*app).frame_state.central_rect.max.y, bar_top);

    // Hiding the playlist shrinks the window to the compact player, which
    // then fills everything above the bar.
    blocks.playlist = false;
    frames(1);
    ASSERT_TRUE(out.size.inner_size);
    EXPECT_EQ(out.size.inner_size->x, WIDTH);
    EXPECT_EQ(out.size.inner_size->y, 194.0f + 72.0f + 90.0f + 26.0f);
    frames(1);
    EXPECT_FLOAT_EQ(player.max.y, bar_top - 10.0f);
    EXPECT_FALSE(out.size.inner_size);
}

// The compact window makes room for the stem lanes of the track playing:
// the key changes when the stems come, and the height follows them.
TEST_F(FrameRig, TheCompactWindowGrowsByTheStemLanes) {
    auto& blocks = app->settings.ui.blocks;
    blocks = {.waveform = true, .loops = true, .filter = true, .effects = false, .playlist = false};
    frames(1);
    ASSERT_TRUE(out.size.inner_size);
    EXPECT_EQ(out.size.inner_size->y, 194.0f + 72.0f + 90.0f + 26.0f);

    ks_library::Track t;
    t.id = 7;
    t.path = "/music/Song.flac";
    app->track_map.insert(t);
    app->player.current_track = 7;
    auto& stems = app->stems->player;
    stems.set = ks_library::stems::StemSet{t.path, {}};
    stems.track = 7;
    stems.set->stems.push_back({"vocals", "/music/Stems/vocals.wav"});
    stems.set->stems.push_back({"drums", "/music/Stems/drums.wav"});
    frames(1);
    // Two stem lanes (2 × 36 - 2 + 6) and the switch row above them (28 + 2).
    const float lanes = 76.0f + 30.0f;
    ASSERT_TRUE(out.size.inner_size) << "the lanes changed the key";
    EXPECT_EQ(out.size.inner_size->y, 194.0f + lanes + 72.0f + 90.0f + 26.0f);
    ASSERT_TRUE(out.size.min_size);
    EXPECT_EQ(out.size.min_size->y, 194.0f + lanes + 72.0f + 26.0f);
    frames(1);
    EXPECT_FALSE(out.size.inner_size);

    // Another track: no lanes, back to the player's own height.
    app->player.current_track = 8;
    frames(1);
    ASSERT_TRUE(out.size.inner_size);
    EXPECT_EQ(out.size.inner_size->y, 194.0f + 72.0f + 90.0f + 26.0f);
}

// The window shrunk to its least and grown back shows the player as tall
// as before; at the least size the playlist keeps room for its bars and
// five rows.
TEST_F(FrameRig, SizesComeBackAfterShrinkingToTheLeastAndTheLeastKeepsThePlaylistUsable) {
    app->settings.ui.blocks = {.waveform = true, .loops = true, .filter = true, .effects = false,
                               .playlist = true};
    const auto frame_at = [this](float w, float h) {
        ui.io().DisplaySize = {w, h};
        ui.own_windows_frame([&](gui::Context& ctx) {
            out = frame::draw_frame(*app, ctx, {.viewport = {.inner = {w, h}}}, contents);
        });
    };
    frame_at(WIDTH, HEIGHT);
    frame_at(WIDTH, HEIGHT);
    const gui::Rect first = player;
    for (float h = HEIGHT; h >= 600.0f; h -= 50.0f) frame_at(h * 1.5f > 960.0f ? h * 1.5f : 960.0f, h);
    frame_at(960.0f, 600.0f);
    frame_at(960.0f, 600.0f);
    EXPECT_GE(playlist.height(), 200.0f)
        << "the playlist at the least size: " << playlist.height();
    for (float h = 600.0f; h <= HEIGHT; h += 50.0f) frame_at(WIDTH, h);
    frame_at(WIDTH, HEIGHT);
    EXPECT_FLOAT_EQ(player.max.y, first.max.y);
    ui.io().DisplaySize = {WIDTH, HEIGHT};
}

// With the DJ view on, the console below the playlist takes at most what
// leaves the playlist its tab row, toolbar, header and three rows, however
// low the window; lower than its contents, they keep their height and
// scroll.
TEST_F(FrameRig, TheConsoleUnderTheDjViewLeavesThePlaylistItsTabsAndAFewRows) {
    namespace dock = kestruneplayer::ui::dock;
    gui::Rect console;
    bool console_drawn = false;
    contents.dj = [](kestruneplayer::App&, gui::Ui&) {};
    contents.dock.mixer = [&](kestruneplayer::App&, gui::Ui& u) {
        console = u.available_rect();
        console_drawn = true;
    };
    app->settings.dj.on = true;
    app->settings.inputs.panel = true;
    app->settings.inputs.panel_height = 480.0f;
    struct Size {
        float w, h;
        bool scrolls;
    };
    for (const Size s : {Size{1440, 1200, false}, Size{1440, 880, true}, Size{1280, 720, true}}) {
        ui.io().DisplaySize = {s.w, s.h};
        for (int i = 0; i < 2; ++i)
            ui.own_windows_frame([&](gui::Context& ctx) {
                out = frame::draw_frame(*app, ctx, {.viewport = {.inner = {s.w, s.h}}}, contents);
            });
        ASSERT_TRUE(console_drawn) << s.h;
        const gui::Rect central = kestruneplayer::ui::views(*app).frame_state.central_rect;
        EXPECT_GE(central.height(), dock::MIXER_LEAVES) << "a window " << s.h << " high";
        EXPECT_GT(playlist.height(), 0.0f) << s.h;
        // The console lies below the playlist, its contents as tall as
        // they are laid out for at the least.
        EXPECT_GE(console.min.y, central.max.y) << s.h;
        EXPECT_GE(console.height(), dock::MIXER_CONTENT_HEIGHT - 16.0f) << s.h;
        const ImGuiWindow* scroll = nullptr;
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            const std::string_view name(w->Name);
            if (w->Active && name.substr(name.rfind('/') + 1).starts_with("mixer-scroll_")) scroll = w;
        }
        EXPECT_EQ(scroll != nullptr, s.scrolls) << s.h;
        if (scroll) {
            EXPECT_LE(scroll->Rect().Max.y, s.h - kestruneplayer::ui::MAIN_BAR_HEIGHT) << s.h;
            EXPECT_GT(scroll->ScrollMax.y, 0.0f) << s.h;
        }
        console_drawn = false;
    }
    ui.io().DisplaySize = {WIDTH, HEIGHT};
}

// The frame tells the settings' save whether a control is held with the
// pointer (a knob dragged): while a slider is held, and no longer once it
// is let go; a text field typed in does not count.
TEST_F(FrameRig, AControlHeldWithThePointerIsToldToTheSave) {
    float value = 0.5f;
    char text[16] = "";
    gui::Rect knob, field;
    contents.player = [&](kestruneplayer::App&, gui::Ui& u) {
        const gui::Pos2 at = u.cursor();
        ImGui::SetNextItemWidth(200.0f);
        ImGui::SliderFloat("##held-knob", &value, 0.0f, 1.0f);
        knob = {{at.x, at.y}, {at.x + 200.0f, at.y + ImGui::GetFrameHeight()}};
        const ImVec2 f = ImGui::GetCursorScreenPos();
        ImGui::SetNextItemWidth(200.0f);
        ImGui::InputText("##held-field", text, sizeof text);
        field = {{f.x, f.y}, {f.x + 200.0f, f.y + ImGui::GetFrameHeight()}};
    };
    frames(2);
    ui.move_to(knob.center());
    frames(1);
    ui.press();
    frames(2);
    EXPECT_TRUE(app->control_held) << "held";
    ui.move_to({knob.center().x + 40.0f, knob.center().y});
    frames(1);
    EXPECT_TRUE(app->control_held) << "dragged";
    ui.release();
    frames(1);
    EXPECT_FALSE(app->control_held) << "let go";
    click(field.center());
    frames(1);
    ASSERT_TRUE(ImGui::IsAnyItemActive()) << "the field is being typed in";
    EXPECT_FALSE(app->control_held);
}

TEST_F(FrameRig, TheAboutButtonOpensAboutAndItsShortcutsButtonTheList) {
    frames(2);
    // The About button is the bar's rightmost one.
    click({WIDTH - 8.0f - 8.0f, HEIGHT - 13.0f});
    EXPECT_TRUE(app->dialog.is<Dialog::About>());
    frames(2);
    const ImGuiWindow* about = shown("about");
    ASSERT_NE(about, nullptr);
    EXPECT_GE(about->Size.x, 460.0f);
    // "Keyboard shortcuts" is the footer's first button.
    const ImGuiStyle& style = ImGui::GetStyle();
    const gui::Pos2 footer{
        about->Pos.x + style.WindowPadding.x + 10.0f,
        about->Pos.y + about->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() / 2.0f};
    click(footer);
    EXPECT_TRUE(app->dialog.is<Dialog::Shortcuts>());
    frames(2);
    EXPECT_EQ(shown("about"), nullptr);
    EXPECT_NE(shown("help"), nullptr);
}

// The frame around the panels, the About window and the shortcuts list
// hold no text left in English in any built-in language.
TEST_F(FrameRig, TheFrameAboutAndTheShortcutsAreInEveryLanguage) {
    const std::string left = ks_test::app::untranslated_in_every_language("frame", [&] {
        app->dialog = Dialog::None{};
        frames(2);
        EXPECT_GT(ks_test::app::open_every_popup([&] { frames(1); }), 0u);
        app->dialog = Dialog::About{};
        frames(2);
        EXPECT_NE(shown("about"), nullptr);
        app->dialog = Dialog::Shortcuts{};
        frames(2);
        EXPECT_NE(shown("help"), nullptr);
    });
    EXPECT_TRUE(left.empty()) << "left in English (language, text, where drawn):\n" << left;
}

TEST_F(FrameRig, ShortcutsReachThePlaylistSideAndTheWindow) {
    frames(2);
    const std::size_t tabs = app->playlists->tabs.size();
    press(GLFW_KEY_T, true);
    EXPECT_EQ(app->playlists->tabs.size(), tabs + 1);

    press(GLFW_KEY_MINUS);
    EXPECT_FLOAT_EQ(app->master.volume_db, -1.0f);
    EXPECT_FLOAT_EQ(app->settings.playback.volume_db, -1.0f);

    press(GLFW_KEY_F11);
    EXPECT_TRUE(out.toggle_full_screen);
    frames(1);
    EXPECT_FALSE(out.toggle_full_screen) << "one request, one change";

    press(GLFW_KEY_F1);
    EXPECT_TRUE(app->dialog.is<Dialog::Shortcuts>());
}

TEST_F(FrameRig, CopyCutAndPasteMoveRowsThroughTheClipboard) {
    const auto paths = files("music", {"a.flac", "b.mp3", "notes.txt"});
    frames(2);
    // Paths on the clipboard become rows of the current tab, selected.
    ImGui::SetClipboardText(
        (paths[0].string() + "\n" + paths[1].string() + "\n" + paths[2].string()).c_str());
    press(GLFW_KEY_V, true);
    settle_imports();
    ASSERT_EQ(rows(), 2u);

    // Copy puts their paths on the clipboard; cut takes them out.
    press(GLFW_KEY_C, true);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()),
              paths[0].string() + "\r\n" + paths[1].string());
    press(GLFW_KEY_X, true);
    EXPECT_EQ(rows(), 0u);

    // Pasting what was cut brings the rows back (the rows, not the files),
    // once however many presses the frame holds.
    gui::push_key_event(ui.ctx(), {.key = GLFW_KEY_V, .physical = GLFW_KEY_V, .ctrl = true});
    press(GLFW_KEY_V, true);
    settle_imports(0);
    EXPECT_EQ(rows(), 2u);
}

}  // namespace

TEST_F(FrameRig, FilesDroppedOnTheWindowGoWhereThePointerWas) {
    const auto dropped = [&](gui::Pos2 at, const std::vector<std::string>& names) {
        ui.move_to(at);
        frames(1);
        ui.own_windows_frame([&](gui::Context& ctx) {
            out = frame::draw_frame(
                *app, ctx,
                {.viewport = {.inner = {WIDTH, HEIGHT}}, .dropped = files("drop", names)}, contents);
        });
        finish_tasks();
        settle_imports();
    };
    auto& st = kestruneplayer::ui::views(*app).frame_state;
    st.player_rect = gui::Rect{{0, 0}, {800, 200}};
    st.playlist_rect = gui::Rect{{0, 210}, {800, 700}};
    // An empty tab: the end.
    dropped({100, 400}, {"e1.mp3"});
    EXPECT_EQ(rows(), 1u);
    // Six rows drawn from y 220, 20 points each.
    dropped({100, 400}, {"e2.mp3", "e3.mp3", "e4.mp3", "e5.mp3", "e6.mp3"});
    for (std::size_t i = 0; i < 6; ++i)
        st.drop_rows.push_back({i, 220.0f + 20.0f * i, 240.0f + 20.0f * i});
    const auto names = [&] { return AppWorld::rows(app->playlists->active_tab); };
    // Upper half of the fourth row: before it; lower half: after it.
    dropped({100, 285}, {"upper.mp3"});
    dropped({100, 295}, {"lower.mp3"});
    EXPECT_EQ(names(), (std::vector<std::string>{"e1.mp3", "e2.mp3", "e3.mp3", "upper.mp3",
                                                 "lower.mp3", "e4.mp3", "e5.mp3", "e6.mp3"}));
    // Below the last drawn row: after it; beside the playlist: the end; on
    // the player (nothing plays): the end, and it plays.
    dropped({100, 650}, {"below.mp3"});
    EXPECT_EQ(names().at(6), "below.mp3");
    dropped({900, 650}, {"aside.mp3"});
    EXPECT_EQ(names().back(), "aside.mp3");
    dropped({100, 100}, {"play.mp3"});
    EXPECT_EQ(names().back(), "play.mp3");
    ASSERT_TRUE(app->playlists->current);
    EXPECT_EQ(app->playlists->current->row_id,
              app->playlists->tabs[app->playlists->active_tab].playlist.entries.back().row_id);
}

namespace {

// Files dropped on a looper pad drawn in the last frame go into its slot
// (the first audio file of them); anywhere else they go to the playlist.
TEST_F(FrameRig, FilesDroppedOnALoopPadGoIntoItsSlot) {
    app->repaint = [] {};
    kestruneplayer::app::start_machines(*app);
    app->logic(toolkit);
    auto& st = kestruneplayer::ui::views(*app).frame_state;
    const auto drop = [&](gui::Pos2 at, const std::vector<std::string>& names) {
        // As the looper draws its pads each frame.
        st.loop_pads = {{5, gui::Rect{{300, 300}, {400, 340}}}};
        ui.move_to(at);
        frames(1);
        ui.own_windows_frame([&](gui::Context& ctx) {
            out = frame::draw_frame(*app, ctx,
                                    {.viewport = {.inner = {WIDTH, HEIGHT}}, .dropped = files("drop", names)},
                                    contents);
        });
    };
    drop({350, 320}, {"notes.txt", "Break 4 beats.wav", "b.wav"});
    const auto& slots = app->settings.rack.looper.slots;
    ASSERT_GT(slots.size(), 5u);
    ASSERT_TRUE(slots[5].path);
    EXPECT_EQ(std::filesystem::path(*slots[5].path).filename(), "Break 4 beats.wav");
    EXPECT_EQ(app->rack->slot_labels[5], "Break 4 beats");
    EXPECT_EQ(rows(), 0u);
    // Beside the pad: the playlist takes it.
    st.playlist_rect = gui::Rect{{0, 400}, {800, 700}};
    drop({100, 500}, {"song.wav"});
    finish_tasks();
    settle_imports();
    EXPECT_EQ(rows(), 1u);
    EXPECT_EQ(std::filesystem::path(*slots[5].path).filename(), "Break 4 beats.wav");
}

}  // namespace

// The status bar's stem item acts on the application: its menu stops the
// job it names (the first one waiting while none runs), and a click opens
// the Stems window.
TEST_F(FrameRig, TheStatusBarsStemItemStopsItsJobAndOpensTheStemsWindow) {
    namespace stems = kestruneplayer::stems;
    for (const auto& [title, id] : {std::pair{"One", 1u}, std::pair{"Two", 2u}}) {
        stems::StemJob job;
        job.title = title;
        job.id = id;
        app->stems->jobs.push_back(job);
    }
    const auto item = [&](std::string_view label) -> std::optional<gui::Rect> {
        for (const auto& d : ui.ctx().described())
            if (d.label == label) return d.rect;
        return std::nullopt;
    };
    frames(2);
    const auto first = item("Separating stems \u00b7 One \u00b7 Waiting\u2026");
    ASSERT_TRUE(first) << "the first job waiting shows";
    ui.move_to(first->center());
    frames(1);
    ui.press(1);
    frames(1);
    ui.release(1);
    frames(2);
    ASSERT_TRUE(item("Stop it and the tracks waiting")) << "one more waits";
    const auto stop = item("Stop this separation");
    ASSERT_TRUE(stop);
    click(stop->center());
    EXPECT_TRUE(std::holds_alternative<stems::job_state::Cancelled>(app->stems->jobs[0].state));
    EXPECT_TRUE(std::holds_alternative<stems::job_state::Queued>(app->stems->jobs[1].state));
    EXPECT_FALSE(app->stems->window_open) << "the menu opens no window";

    frames(2);
    const auto second = item("Separating stems \u00b7 Two \u00b7 Waiting\u2026");
    ASSERT_TRUE(second) << "the next one waiting takes its place";
    click(second->center());
    EXPECT_TRUE(app->stems->window_open);
}
