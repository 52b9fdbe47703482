// The rack view and the own devices' pages drawn in a real window (a
// private X server, Mesa's software OpenGL) with the program's fonts and
// palette: the RACK tab with its transport and the five machines, each
// machine's panel in the playlist's place at 1440 x 880 and at the
// window's least size, and the gate, repeat and voice pages at 619 and 620
// points with the tab bar over them. The pictures are kept as rack_*.png
// and device_pages_*.png in the tests' build folder for a look.

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>

#include "common/test_window.hpp"
#include "untranslated_check.hpp"
#include "app/app/machines_ports.hpp"
#include "app/machines/rack_state.hpp"
#include "app/ui/devices/device_editor.hpp"
#include "app/ui/dock/main_view_tabs.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/rack/rack_view.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "app_fixture.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "platform/gui/context.hpp"
#include "platform/window/window.hpp"

namespace {

using namespace std::chrono_literals;
namespace gui = ks_platform::gui;
namespace win = ks_platform::window;
namespace theme = kestruneplayer::ui::theme;
namespace st = ks_core::settings;
using kestruneplayer::App;

// A window on its GUI context, opened once or several times in a test. The window is declared
// after the context it was opened on, so it is destroyed first.
struct Screen {
    gui::Context ctx;
    std::unique_ptr<win::Window> window;

    // Gives false when no window can be made. A second size needs a new call, which installs the
    // palette and the fonts again on the same context.
    bool open(int w, int h) {
        win::WindowOptions options;
        options.title = "ks rack test";
        options.width = w;
        options.height = h;
        auto made = win::Window::open(ctx, options);
        if (!made) return false;
        window = std::move(*made);
        theme::install_palette(ctx, theme::midnight());
        theme::install_fonts(ctx, std::nullopt, false);
        return true;
    }
    // Draws until the layout is at rest, then saves one frame as a PNG in the tests' build folder,
    // replacing an earlier picture of that name. A failed ASSERT leaves only this function, so the
    // calling test goes on to its next picture.
    template <typename Draw>
    void shoot(const char* name, Draw draw) {
        // Dear ImGui places some items by sizes measured in the frame before, so the first frames
        // can differ from the settled picture.
        for (int i = 0; i < 4; ++i) ks_test::run_drawn(*window, draw);
        std::optional<win::Image> shot;
        // The request only stores the callback's image once a further frame is run, so the draw
        // below has to come before `shot` is checked. The callback writes to a local by reference
        // and must not outlive this call.
        window->request_screenshot([&](win::Image image) { shot = std::move(image); });
        ks_test::run_drawn(*window, draw);
        ASSERT_TRUE(shot);
        ASSERT_TRUE(win::write_png(*shot, ks_test::binary_dir() / name));
    }
};

}  // namespace

TEST(RackRender, TheRackAndEachMachinesPanel) {
    // The server's screen is larger than the largest window opened below, 1440 x 880.
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    // Declared after the X server, so the window is closed before the server goes away.
    Screen screen;
    ks_test::app::AppWorld world;
    App& app = *world.app;
    // Frames are run by hand here, so a wish for a repaint has nothing to do.
    app.repaint = [] {};
    app.settings.rack.open = true;
    app.settings.ui.main_view = st::PanelKey::Rack;
    kestruneplayer::app::start_machines(app);
    // One pass of the logic a frame's time later by the world's own clock, with no real waiting,
    // before anything is drawn.
    world.clock->at += 16ms;
    app.logic(world.toolkit);
    // Two slots get a name and a path so that the looper's picture is not empty: slot 0 is column
    // 0, row 0, and slot 9 is column 1, row 1.
    app.rack->slot_labels[0] = "Drums 126";
    app.settings.rack.looper.slots[0].path = "/loops/Drums 126.wav";
    app.rack->slot_labels[9] = "Bass loop";
    app.settings.rack.looper.slots[9].path = "/loops/Bass loop.wav";

    kestruneplayer::ui::frame::FrameContents contents;
    // The player and the playlist are a word each; the rack and the machine panels are drawn by
    // the program's own functions.
    contents.player = [](App&, gui::Ui&) { ImGui::TextUnformatted("Player"); };
    contents.dock.playlist = [](App&, gui::Ui&) { ImGui::TextUnformatted("Playlist"); };
    contents.dock.rack = kestruneplayer::ui::rack::show_rack;
    contents.dock.machine = kestruneplayer::ui::rack::show_machine;
    app.settings.ui.blocks.waveform = false;
    app.settings.ui.blocks.loops = false;
    app.settings.ui.blocks.filter = false;
    app.settings.ui.blocks.effects = false;

    // The suffix keeps the pictures of the small window from replacing those of the large one.
    for (const auto& [w, h, suffix] : {std::tuple{1440, 880, ""}, std::tuple{960, 600, "_small"}}) {
        ASSERT_TRUE(screen.open(w, h));
        // The sizes are copied by name because not every compiler lets a lambda capture structured
        // bindings directly. The viewport has to match the window opened above.
        const auto draw = [&, w = w, h = h](gui::Context& c) {
            (void)kestruneplayer::ui::frame::draw_frame(app, c, {.viewport = {.inner = {static_cast<float>(w), static_cast<float>(h)}}},
                                                        contents);
        };
        auto& rack = app.settings.rack;
        // The round before left every machine in the main place; all go back into the rack before
        // its picture is taken.
        for (auto* v : {&rack.drum_view, &rack.looper_view, &rack.bass_view, &rack.synth_view, &rack.seq_view})
            v->place = st::PanelPlace::Rack;
        app.settings.ui.main_view = st::PanelKey::Rack;
        screen.shoot((std::string("rack_view") + suffix + ".png").c_str(), draw);
        // Looks through the widgets the context describes after drawing: a RACK label is not
        // enough, it has to be the selected one.
        bool tab = false;
        for (const auto& wd : screen.ctx.described()) tab = tab || (wd.label == "RACK" && wd.selected == true);
        EXPECT_TRUE(tab);
        const std::pair<st::MachineView*, st::PanelKey> machines[] = {
            {&rack.drum_view, st::PanelKey::Drum},   {&rack.looper_view, st::PanelKey::Looper},
            {&rack.bass_view, st::PanelKey::Bass},   {&rack.synth_view, st::PanelKey::Synth},
            {&rack.seq_view, st::PanelKey::Seq}};
        // Machines already visited stay in the main place, so by the last picture all five are
        // there and `main_view` alone picks the panel shown.
        for (const auto& [view, key] : machines) {
            view->place = st::PanelPlace::Main;
            app.settings.ui.main_view = key;
            const std::string name = std::string("rack_") +
                                     std::string(kestruneplayer::ui::dock::tab_label(kestruneplayer::ui::dock::view_tab(key))) +
                                     suffix + ".png";
            screen.shoot(name.c_str(), draw);
        }
        // The window is closed before the next size is opened; the context lives on and is used
        // again.
        screen.window.reset();
    }
}

TEST(RackRender, TheDevicePagesAt619And620Points) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Screen screen;
    ASSERT_TRUE(screen.open(1440, 880));
    namespace dev = kestruneplayer::ui::devices;
    for (const auto kind : {ks_devices::DeviceKind::Gate, ks_devices::DeviceKind::Repeat, ks_devices::DeviceKind::Voice,
                            ks_devices::DeviceKind::Distortion}) {
        // No device is running, so the status values a page shows are filled in by hand over the
        // kind's default values.
        auto shared = ks_devices::default_values(kind);
        shared->set_status(0, kind == ks_devices::DeviceKind::Voice ? 3.0f : 5.0f);
        shared->set_status(1, 0.4f);
        shared->set_status(2, 16.0f);
        shared->set_status(3, 0.25f);
        shared->set_status(4, 4.0f);
        const auto draw = [&](gui::Context&) {
            // A bare window over the whole surface, so that the positions below count from the
            // window's corner.
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({1440, 880});
            ImGui::Begin("pages", nullptr, ImGuiWindowFlags_NoDecoration);
            gui::Ui ui;
            const std::uint8_t tabs[] = {kestruneplayer::ui::dock::RACK_TAB, kestruneplayer::ui::dock::LOOPER_TAB,
                                         kestruneplayer::ui::dock::DEVICES_TAB};
            (void)kestruneplayer::ui::dock::main_view_tabs(ui, {{0, 0}, {1440, 30}}, tabs, true,
                                                           kestruneplayer::ui::dock::DEVICES_TAB);
            for (const float width : {619.0f, 620.0f}) {
                // Side by side under the 30 point tab bar: the first page runs from 16 to 635, the
                // second from 660 to 1280, both within 1440.
                ImGui::SetCursorScreenPos({width < 620.0f ? 16.0f : 660.0f, 44.0f});
                ImGui::BeginGroup();
                // The same editor is drawn twice in one window; without an ID for each width its
                // widgets would share IDs and Dear ImGui would take them for the same ones.
                ImGui::PushID(static_cast<int>(width));
                // Both lists start empty for each page and are dropped after it; nothing here
                // applies a change.
                std::vector<dev::ParamChange> changes;
                std::vector<dev::LearnableControl> learnable;
                dev::EditorContext context{learnable, width, {st::LanePartKind::Master, 0}, 0};
                dev::show_device_editor(ui, kind, *shared, changes, context);
                ImGui::PopID();
                ImGui::EndGroup();
            }
            ImGui::End();
        };
        // Cuts the first nine characters off the device's id for the file name. `substr` throws
        // for an id shorter than that.
        const std::string name = std::string("device_pages_") + std::string(ks_devices::id(kind).substr(9)) + ".png";
        screen.shoot(name.c_str(), draw);
    }
}

// The rack and each machine with its effect chain hold no text left in
// English in any built-in language.
TEST(RackRender, TheRackAndEachMachineWithItsChainAreInEveryLanguage) {
    ks_test::Xvfb x(1440, 880);
    ASSERT_TRUE(x.ok()) << x.error();
    Screen screen;
    ks_test::app::AppWorld world;
    App& app = *world.app;
    app.repaint = [] {};
    app.settings.rack.open = true;
    app.settings.ui.main_view = st::PanelKey::Rack;
    kestruneplayer::app::start_machines(app);
    world.clock->at += 16ms;
    app.logic(world.toolkit);
    kestruneplayer::ui::frame::FrameContents contents;
    // The player and the playlist draw nothing, so that no text of theirs can turn up among the
    // untranslated ones.
    contents.player = [](App&, gui::Ui&) {};
    contents.dock.playlist = [](App&, gui::Ui&) {};
    contents.dock.rack = kestruneplayer::ui::rack::show_rack;
    contents.dock.machine = kestruneplayer::ui::rack::show_machine;
    ASSERT_TRUE(screen.open(1440, 880));
    const auto draw = [&](gui::Context& c) {
        (void)kestruneplayer::ui::frame::draw_frame(app, c, {.viewport = {.inner = {1440.0f, 880.0f}}}, contents);
    };
    auto& rack = app.settings.rack;
    const std::pair<st::MachineView*, st::PanelKey> machines[] = {
        {&rack.drum_view, st::PanelKey::Drum},   {&rack.looper_view, st::PanelKey::Looper},
        {&rack.bass_view, st::PanelKey::Bass},   {&rack.synth_view, st::PanelKey::Synth},
        {&rack.seq_view, st::PanelKey::Seq}};
    const std::string left = ks_test::app::untranslated_in_every_language("rack", [&] {
        // The pass can run again for another language, and the loop below leaves the machines in
        // the main place, so each pass first puts them back into the rack.
        for (const auto& [view, key] : machines) view->place = st::PanelPlace::Rack;
        app.settings.ui.main_view = st::PanelKey::Rack;
        for (int i = 0; i < 3; ++i) ks_test::run_drawn(*screen.window, draw);
        // The helper is handed a way to draw a frame, since a popup's text is only there to be
        // checked once it has been drawn.
        ks_test::app::open_every_popup([&] { ks_test::run_drawn(*screen.window, draw); });
        for (const auto& [view, key] : machines) {
            view->place = st::PanelPlace::Main;
            // The chain is opened with the panel so that the texts of the effects are drawn and
            // checked too.
            view->chain = true;
            app.settings.ui.main_view = key;
            for (int i = 0; i < 3; ++i) ks_test::run_drawn(*screen.window, draw);
            ks_test::app::open_every_popup([&] { ks_test::run_drawn(*screen.window, draw); });
        }
    });
    // The helper returns its findings as text: empty means none, and anything else is printed with
    // the failure.
    EXPECT_TRUE(left.empty()) << "left in English (language, text, where drawn):\n" << left;
}
