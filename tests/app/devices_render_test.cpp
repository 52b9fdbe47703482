// The devices panel drawn in a real window (a private X server, Mesa's
// software OpenGL) with the program's fonts and palette, over chains that
// hold real plugins: the browser column with its groups of a catalog, the
// master chain in the playlist's place (an own device's panel, a VST2
// test plugin's card, the add tile), the same chain docked at the side,
// and a DJ effect unit. The pictures are kept as devices_browser.png,
// devices_chain.png, devices_side.png and devices_unit.png in the tests'
// build folder for a look.

#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>

#include "common/test_window.hpp"
#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/ui/devices/devices_panel.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "platform/gui/context.hpp"
#include "platform/window/window.hpp"
#include "common/wait_until.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace win = ks_platform::window;
namespace fs = std::filesystem;
namespace fx = kestruneplayer::fx;
namespace theme = kestruneplayer::ui::theme;
using kestruneplayer::App;

constexpr int WIDTH = 1440;
constexpr int HEIGHT = 880;

void put_file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(DevicesRender, TheBrowserTheChainAndAUnitInThePanel) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    ks_test::TempDir dir;
    fs::create_directories(dir.path() / "data");
    gui::Context ctx;
    win::WindowOptions options;
    options.title = "ks devices test";
    options.width = WIDTH;
    options.height = HEIGHT;
    auto window = win::Window::open(ctx, options);
    ASSERT_TRUE(window) << window.error();
    theme::install_palette(ctx, theme::midnight());
    theme::install_fonts(ctx, std::nullopt, false);

    App app{ks_core::AppDirs(dir.path())};
    app.app_folder_writable = true;
    app.playlists.reset();
    // A catalog of a few files: described ones and one not scanned.
    const fs::path folder = dir.path() / "plugins";
    app.fx.catalog.emplace(dir.path() / "data");
    app.fx.catalog->set_folder_list(
        [folder](const fs::path&, std::span<const std::string>) { return std::vector<fs::path>{folder}; });
    for (const char* name : {"Acme Delay.so", "Dragon Verb.so", "tone.vst3/x", "Unknown Box.so"})
        put_file(folder / name);
    for (const auto& [file, cls, vendor, cats] :
         std::vector<std::tuple<const char*, const char*, const char*, const char*>>{
             {"Acme Delay.so", "Acme Delay", "Acme Audio", "Fx"},
             {"Dragon Verb.so", "Dragon Room Reverb", "Dragonfly", "Fx"},
             {"tone.vst3", "Tone Synth", "KestrunePlayer Tests", "Instrument|Synth"}})
        app.fx.catalog->put({folder / file, ks_formats::plugins::modified_seconds(folder / file),
                             {{cls, vendor, std::string(cats).starts_with("I") ? "0123456789ABCDEF0123456789ABCDEF" : "", cats}},
                             std::nullopt});
    app.fx.catalog->refresh({}, {}, true, fx::Clock::now());
    ASSERT_TRUE(ks_test::wait_until([&] { return !app.fx.catalog->poll(fx::Clock::now()); }));

    // The master chain: the gate, the test plugin, the repeat.
    kestruneplayer::app::with_fx(app, [&](fx::FxContext& c) {
        ASSERT_TRUE(fx::add_plugin_to_chain(c, fx::ChainId::master(),
                                            {"kestrune:gate", std::nullopt, ks_plugins::PluginFormat::Native}, false));
        ASSERT_TRUE(fx::add_plugin_to_chain(c, fx::ChainId::master(),
                                            {KS_TEST_VST2, std::nullopt, ks_plugins::PluginFormat::Vst2}, false));
        ASSERT_TRUE(fx::add_plugin_to_chain(c, fx::ChainId::master(),
                                            {"kestrune:repeat", std::nullopt, ks_plugins::PluginFormat::Native}, false));
        fx::set_slot_bypass(c, fx::ChainId::master(), 2, true);
    });
    app.fx.devices.open = true;
    app.fx.devices.chooser = true;
    app.settings.ui.main_view = ks_core::settings::PanelKey::Devices;

    kestruneplayer::ui::frame::FrameContents contents;
    contents.player = [](App&, gui::Ui&) { ImGui::TextUnformatted("Player"); };
    contents.dock.playlist = [](App&, gui::Ui&) { ImGui::TextUnformatted("Playlist"); };
    contents.dock.devices = kestruneplayer::ui::devices::show;
    const auto draw = [&](gui::Context& c) {
        (void)kestruneplayer::ui::frame::draw_frame(app, c, {.viewport = {.inner = {WIDTH, HEIGHT}}}, contents);
    };
    const auto shoot = [&](const char* name) {
        for (int i = 0; i < 4; ++i) ks_test::run_drawn(*(*window), draw);
        std::optional<win::Image> shot;
        (*window)->request_screenshot([&](win::Image image) { shot = std::move(image); });
        ks_test::run_drawn(*(*window), draw);
        ASSERT_TRUE(shot);
        ASSERT_TRUE(win::write_png(*shot, ks_test::binary_dir() / name));
    };
    shoot("devices_browser.png");
    // The rows of the browser: the master takes no instrument.
    std::vector<std::string> rows;
    for (const auto& w : ctx.described())
        if (w.label == "Acme Delay" || w.label == "Dragon Room Reverb" || w.label == "Unknown Box" ||
            w.label == "Tone Synth")
            rows.push_back(w.label);
    EXPECT_EQ(rows, (std::vector<std::string>{"Acme Delay", "Dragon Room Reverb", "Unknown Box"}));

    app.fx.devices.chooser = false;
    shoot("devices_chain.png");
    bool tile = false;
    for (const auto& w : ctx.described()) tile = tile || w.label == "Add effect\u2026";
    EXPECT_TRUE(tile);

    app.settings.ui.devices_dock = ks_core::settings::DockSide::Side;
    app.settings.ui.devices_width = 460;
    shoot("devices_side.png");

    // A DJ effect unit with the distortion.
    kestruneplayer::app::start_dj(app);
    app.settings.dj.on = true;
    kestruneplayer::app::with_dj(app, [](kestruneplayer::dj::DjContext& c) {
        EXPECT_FALSE(kestruneplayer::dj::load_fx_unit(c, 1, {"kestrune:distortion", "native", {}, false},
                                                      std::chrono::system_clock::now(),
                                                      std::chrono::steady_clock::now()));
    });
    app.settings.ui.devices_dock = ks_core::settings::DockSide::Main;
    app.fx.devices.unit = 1;
    shoot("devices_unit.png");
    bool unit_pill = false;
    for (const auto& w : ctx.described()) unit_pill = unit_pill || (w.label == "FX2" && w.selected == true);
    EXPECT_TRUE(unit_pill);
}

}  // namespace
