// The main area's tabs: which views are placed there and which one shows,
// the strip drawn headless (the playlist's tab alone, a click storing the
// tab's view, its geometry), labels that stay as written in another
// language, the text measurer, and whether a live input or the console's
// falling meters keep the window drawing.

#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "app/app/app.hpp"
#include "app/i18n/i18n.hpp"
#include "app/inputs/live_busy.hpp"
#include "app/ui/dock/dock.hpp"
#include "app/ui/dock/main_view_tabs.hpp"
#include "app/ui/text_metrics.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"

namespace dock = kestruneplayer::ui::dock;
namespace gui = ks_platform::gui;
using kestruneplayer::App;
using ks_core::settings::DockSide;
using ks_core::settings::PanelKey;
using ks_core::settings::PanelPlace;

namespace {

struct Strip {
    std::vector<std::uint8_t> tabs;
    bool playlist = true;
    std::uint8_t current = dock::PLAYLIST_TAB;
    std::optional<PanelKey> picked;
    std::vector<gui::WidgetInfo> widgets;

    void operator()(gui::Ui& ui) {
        const gui::Rect bar{{0.0f, 0.0f}, {800.0f, 30.0f}};
        if (auto p = dock::main_view_tabs(ui, bar, tabs, playlist, current)) picked = p;
        widgets = ui.ctx().described();
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& w : widgets) out.push_back(w.label);
        return out;
    }
};

}  // namespace

TEST(MainViewTabs, ThePlaylistAloneAndAClickStoringTheTabsView) {
    ks_test::UiFixture ui({900.0f, 200.0f});
    Strip strip;
    auto draw = [&](gui::Ui& u) { strip(u); };
    ui.frame(draw);
    EXPECT_EQ(strip.labels(), std::vector<std::string>{"PLAYLIST"});
    ASSERT_EQ(strip.widgets.size(), 1u);
    EXPECT_EQ(strip.widgets[0].selected, true);
    EXPECT_FLOAT_EQ(strip.widgets[0].rect.min.x, 8.0f);
    EXPECT_FLOAT_EQ(strip.widgets[0].rect.min.y, 4.0f);
    EXPECT_FLOAT_EQ(strip.widgets[0].rect.max.y, 30.0f);

    strip.tabs = {dock::RACK_TAB, dock::LOOPER_TAB, dock::DEVICES_TAB};
    ui.frame(draw);
    EXPECT_EQ(strip.labels(), (std::vector<std::string>{"PLAYLIST", "RACK", "KESTRUNELOOPER", "DEVICES"}));
    // Tabs follow each other 2 points apart, each its text plus 28.
    for (std::size_t i = 1; i < strip.widgets.size(); ++i)
        EXPECT_FLOAT_EQ(strip.widgets[i].rect.min.x, strip.widgets[i - 1].rect.max.x + 2.0f);
    const gui::Rect devices = strip.widgets[3].rect;
    EXPECT_FLOAT_EQ(devices.width(), std::round(devices.width()));
    ui.click(devices.center(), draw);
    ASSERT_TRUE(strip.picked);
    EXPECT_EQ(*strip.picked, PanelKey::Devices);
    EXPECT_EQ(static_cast<int>(*strip.picked), 2) << "the third view, though its tab is 6";
    // A click on the shown tab is a pick too.
    strip.picked.reset();
    ui.click(strip.widgets[0].rect.center(), draw);
    EXPECT_EQ(strip.picked, PanelKey::Playlist);
}

TEST(MainViewTabs, CodesAndViews) {
    const std::pair<std::uint8_t, PanelKey> table[] = {
        {dock::PLAYLIST_TAB, PanelKey::Playlist}, {dock::RACK_TAB, PanelKey::Rack},   {dock::DRUM_TAB, PanelKey::Drum},
        {dock::LOOPER_TAB, PanelKey::Looper},     {dock::BASS_TAB, PanelKey::Bass},   {dock::SYNTH_TAB, PanelKey::Synth},
        {dock::SEQ_TAB, PanelKey::Seq},           {dock::DEVICES_TAB, PanelKey::Devices}};
    for (const auto& [code, view] : table) {
        EXPECT_EQ(dock::tab_view(code), view);
        EXPECT_EQ(dock::view_tab(view), code);
    }
    EXPECT_EQ(dock::tab_label(dock::LOOPER_TAB), "KESTRUNELOOPER");
}

TEST(MainViewTabs, TheMachinesNamesAreNotTranslated) {
    ks_test::TempDir dir;
    std::ofstream(dir.path() / "sv.toml")
        << "[language]\ncode = \"sv\"\nname = \"Svenska\"\n\n[text]\n\"RACK\" = \"STATIV\"\n"
           "\"KESTRUNEBASS\" = \"BAS\"\n\"PLAYLIST\" = \"SPELLISTA\"\n";
    kestruneplayer::i18n::init(dir.path(), "sv");
    EXPECT_EQ(dock::tab_text(dock::RACK_TAB), "STATIV");
    EXPECT_EQ(dock::tab_text(dock::PLAYLIST_TAB), "SPELLISTA");
    EXPECT_EQ(dock::tab_text(dock::BASS_TAB), "KESTRUNEBASS");
    EXPECT_EQ(dock::tab_text(dock::SEQ_TAB), "KESTRUNESEQUENCER");
    ks_test::TempDir empty;
    kestruneplayer::i18n::init(empty.path(), "en");
}

TEST(MainViewTabs, TheViewsPlacedInThePlaylistsPlace) {
    ks_test::TempDir dir;
    App app{ks_core::AppDirs(dir.path())};
    dock::DockContents contents;
    const auto none = [](App&, gui::Ui&) {};
    contents.rack = none;
    contents.devices = none;
    contents.machine = [](App&, gui::Ui&, PanelKey) {};
    auto& rack = app.settings.rack;

    // Nothing placed: no tabs, the playlist shows.
    auto v = dock::main_views(app, contents);
    EXPECT_TRUE(v.tabs.empty());
    EXPECT_EQ(v.current, dock::PLAYLIST_TAB);

    rack.open = true;
    rack.bass_view.place = PanelPlace::Main;
    rack.seq_view.place = PanelPlace::Main;
    rack.seq_view.open = false;
    app.fx.devices.open = true;
    app.settings.ui.main_view = PanelKey::Bass;
    v = dock::main_views(app, contents);
    EXPECT_EQ(v.tabs, (std::vector<std::uint8_t>{dock::RACK_TAB, dock::BASS_TAB, dock::DEVICES_TAB}));
    EXPECT_EQ(v.current, dock::BASS_TAB);

    // A view that is not placed there leaves the playlist shown, or with
    // the playlist block off the first tab.
    app.settings.ui.main_view = PanelKey::Seq;
    EXPECT_EQ(dock::main_views(app, contents).current, dock::PLAYLIST_TAB);
    app.settings.ui.blocks.playlist = false;
    v = dock::main_views(app, contents);
    EXPECT_FALSE(v.playlist);
    EXPECT_EQ(v.current, dock::RACK_TAB);

    // The rack and the devices at the side have no tab.
    app.settings.ui.rack_dock = DockSide::Side;
    app.settings.ui.devices_dock = DockSide::Side;
    EXPECT_EQ(dock::main_views(app, contents).tabs, std::vector<std::uint8_t>{dock::BASS_TAB});
}

TEST(TextWidth, AnEmptyTextMeasuresNothingAndMeasuringDrawsNothing) {
    ks_test::UiFixture ui({400.0f, 200.0f});
    ui.frame([&](gui::Ui& u) {
        const gui::Pos2 before = u.cursor();
        const auto* list = ImGui::GetWindowDrawList();
        const int vertices = list->VtxBuffer.Size;
        EXPECT_FLOAT_EQ(kestruneplayer::ui::text_width(u, "", {gui::SEMIBOLD, 11.5f}), 0.0f);
        const float one = kestruneplayer::ui::text_width(u, "PLAY", {gui::SEMIBOLD, 11.5f});
        const float two = kestruneplayer::ui::text_width(u, "PLAYPLAY", {gui::SEMIBOLD, 11.5f});
        EXPECT_GT(one, 0.0f);
        EXPECT_NEAR(two, 2.0f * one, 0.5f);
        EXPECT_EQ(u.cursor().x, before.x);
        EXPECT_EQ(u.cursor().y, before.y);
        EXPECT_EQ(list->VtxBuffer.Size, vertices);
    });
}

// The console's meters fall frame by frame: while one still draws a level,
// frames must come, or the strip stays lit after the sound stopped (the
// master meters' own floor lies far above what a strip draws).
TEST(ConsoleMetersLit, FramesComeUntilEveryShownMeterHasFallenBelowWhatItDraws) {
    using kestruneplayer::inputs::CONSOLE_METER_FLOOR;
    using kestruneplayer::inputs::console_meters_lit;
    const float minus_60_db = 0.001f;  // still a bar on the strip
    struct Row {
        const char* name;
        bool panel, strips, dj_on;
        std::vector<float> levels;
        bool lit;
    } rows[] = {
        {"console open, all silent", true, true, false, {0.0f, 0.0f, 0.0f}, false},
        {"console open, a strip at -60 dB", true, false, false, {0.0f, minus_60_db, 0.0f}, true},
        {"console open, at the floor", true, true, false, {CONSOLE_METER_FLOOR, 0.0f}, false},
        {"console open, just above the floor", true, true, false, {CONSOLE_METER_FLOOR * 1.01f}, true},
        {"console closed", false, true, false, {1.0f}, false},
        {"strips in the DJ mixer", false, true, true, {minus_60_db}, true},
        {"DJ mixer without the strips", false, false, true, {minus_60_db}, false},
        {"a meter that is not a number", true, true, false, {std::nanf("")}, false},
    };
    for (const Row& r : rows) {
        ks_core::settings::InputsSettings in;
        in.panel = r.panel;
        in.strips = r.strips;
        EXPECT_EQ(console_meters_lit(in, r.dj_on, r.levels), r.lit) << r.name;
    }
}

TEST(LiveInputBusy, OnlyALiveInputWhoseMetersShowKeepsTheWindowDrawing) {
    ks_core::settings::InputsSettings in;
    struct Row {
        bool slot_used, slot_on, voice_used, voice_on, panel, strips, dj_on, busy;
    } rows[] = {
        {false, true, false, true, true, true, true, false},   // nothing live
        {true, false, false, true, true, true, true, false},   // a used microphone switched off
        {true, true, false, true, true, false, false, true},   // a live microphone, the console open
        {false, false, true, false, true, false, false, true}, // a used guest voice, whatever its switch
        {true, true, false, true, false, true, true, true},    // the strips in the DJ mixer
        {true, true, false, true, false, true, false, false},  // strips, but the DJ mixer off
        {true, true, false, true, false, false, true, false},  // DJ mixer on without the strips
    };
    for (const Row& r : rows) {
        in = {};
        in.slots[2].used = r.slot_used;
        in.slots[2].on = r.slot_on;
        in.voices[1].used = r.voice_used;
        in.voices[1].on = r.voice_on;
        in.panel = r.panel;
        in.strips = r.strips;
        EXPECT_EQ(kestruneplayer::inputs::live_input_busy(in, r.dj_on), r.busy)
            << r.slot_used << r.slot_on << r.voice_used << r.voice_on << r.panel << r.strips << r.dj_on;
    }
}
