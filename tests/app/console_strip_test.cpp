// The live input console driven headless: a strip's sections at its height
// thresholds, double-clicks that reset its knobs and fader, its switches,
// an unused strip's card, a radio guest's strip and its take-back, the
// plugin rows and their bypass dot, the add tile, the stem strips, and the
// output faders' ranges.

#include "app/ui/console/console.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/fx_ports.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/fx/chains.hpp"
#include "app/radio/radio_side.hpp"
#include "stream/radio/radio.hpp"
#include "app/stems/jobs.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "hover_map.hpp"

namespace {

namespace console = kestruneplayer::ui::console;
namespace fx = kestruneplayer::fx;
namespace gui = ks_platform::gui;
using ks_core::settings::MidiTarget;
using ks_core::settings::MidiTargetKind;

// Builds an App over a temporary folder and draws parts of the console into a test window. Members
// are destroyed in reverse order, so the App goes before the folder it was given. The draw
// function made by strip holds a pointer to this object, which must therefore stay where it is.
struct Console {
    ks_test::TempDir dir{"ks-console"};
    std::unique_ptr<kestruneplayer::App> app;
    ks_test::UiFixture ui{{900.0f, 700.0f}};
    // The scene on show. The click helpers draw it again for each frame, so it has to be set, by
    // strip or by the test itself, before they are called.
    std::function<void(gui::Ui&)> draw;

    Console() {
        // The folder is made before the App is built on the same root.
        std::filesystem::create_directories(dir.path() / "data");
        app = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(dir.path()));
        app->app_folder_writable = true;
        // No sound server is asked: the recording devices are known.
        kestruneplayer::ui::views(*app).console.devices.emplace();
    }
    // Draws strip `strip` in a rectangle `height` points tall.
    void strip(std::size_t strip, float height) {
        // The strip's number and height are captured by value, so later frames repeat the same
        // strip at the same size. Its top lies at y = 10, which the position checks have to add.
        draw = [this, strip, height](gui::Ui& u) {
            console::show_console_strips(*app, u, strip,
                                         {{10.0f, 10.0f}, {122.0f, 10.0f + height}});
        };
        ui.frame(draw);
    }
    // Reads the widgets described in the last frame. After a change to the settings a new frame is
    // needed before the labels follow.
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& w : ui.ctx().described()) out.push_back(w.label);
        return out;
    }
    // A short prefix matches more than one widget: "M" is also the start of "Mic 1" and "MASTER".
    // Where the exact control matters, use find.
    bool shows(std::string_view prefix) {
        const auto all = labels();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& l) { return l.starts_with(prefix); });
    }
    // The widget of this label, else the first whose label starts with it.
    std::optional<gui::WidgetInfo> find(std::string_view prefix) {
        // The exact pass comes first so that "M" finds the mute button and not the "Mic 1" header
        // drawn before it. Only when no label is equal does the first one with this beginning
        // count.
        for (const auto& w : ui.ctx().described())
            if (w.label == prefix) return w;
        for (const auto& w : ui.ctx().described())
            if (w.label.starts_with(prefix)) return w;
        return std::nullopt;
    }
    // Draws a fresh frame first, so the rectangle clicked is where the widget is now. A failed
    // ASSERT leaves only this helper; the test itself goes on with its next line.
    void click(std::string_view prefix) {
        ui.frame(draw);
        const auto w = find(prefix);
        ASSERT_TRUE(w) << "no " << prefix;
        ui.click(w->rect.center(), draw);
    }
    void double_click(std::string_view prefix) {
        ui.frame(draw);
        const auto w = find(prefix);
        ASSERT_TRUE(w) << "no " << prefix;
        ui.pause(draw);
        ui.move_to(w->rect.center());
        ui.frame(draw);
        // Each press and each release gets a frame of its own, as Dear ImGui takes the button's
        // state once per frame. The pointer stays on one spot so that the two clicks count as a
        // pair.
        for (int i = 0; i < 2; ++i) {
            ui.press();
            ui.frame(draw);
            ui.release();
            ui.frame(draw);
        }
    }
};

TEST(ConsoleStrip, TheSectionsComeAndGoAtTheStripsHeightThresholds) {
    Console c;
    c.app->settings.inputs.slots[0].used = true;
    struct Case {
        float height;
        bool eq, in_button, box, fader;
        std::size_t free_rows;
    };
    // 299 and 300 stand around the equaliser's threshold, 409 and 410 around the tall layout's. In
    // the tall layout the IN… and FX pills give way to the device box and the plugin rows. At 175
    // points there is no room left for the fader.
    for (const Case& k :
         {Case{299.0f, false, true, false, true, 0}, Case{300.0f, true, true, false, true, 0},
          Case{409.0f, true, true, false, true, 0}, Case{410.0f, true, false, true, true, 1},
          Case{471.0f, true, false, true, true, 4}, Case{175.0f, false, true, false, false, 0}}) {
        c.strip(0, k.height);
        EXPECT_EQ(c.shows("HI: "), k.eq) << k.height;
        EXPECT_EQ(c.shows("PAN") || c.shows("Pan: "), k.eq) << k.height;
        EXPECT_EQ(c.shows("IN\u2026"), k.in_button) << k.height;
        EXPECT_EQ(c.shows("FX"), k.in_button) << k.height;
        EXPECT_EQ(c.shows("Recording device: "), k.box) << k.height;
        EXPECT_EQ(c.shows("Mic 1: +0.0 dB"), k.fader) << k.height;
        const auto all = c.labels();
        // A free plugin row is described either with an empty label or as "Add a plugin", so both
        // are counted together: four at 471 points, none in the compact layout.
        EXPECT_EQ(static_cast<std::size_t>(std::count(all.begin(), all.end(), "")) +
                      static_cast<std::size_t>(std::count(all.begin(), all.end(), "Add a plugin")),
                  k.free_rows)
            << k.height;
        // Always: the header, GAIN, LC, M, C and where it goes.
        for (const char* always : {"Capture", "Mic 1", "Gain +0.0 dB", "LC", "M", "C", "MASTER"})
            EXPECT_TRUE(c.shows(always)) << always << " at " << k.height;
    }
    // At 299 points the fader starts at y + 95 (the strip's top is at 10).
    c.strip(0, 299.0f);
    EXPECT_FLOAT_EQ(c.find("Mic 1: ")->rect.min.y, 105.0f);
}

TEST(ConsoleStrip, DoubleClicksResetTheKnobsAndTheFaderAndMarkTheSettings) {
    Console c;
    // The reference points into the App's own settings, so it shows what the widgets write without
    // asking again.
    auto& s = c.app->settings.inputs.slots[1];
    s.used = true;
    s.name = "Vocals";
    s.trim_db = 7.5f;
    s.eq = {3.0f, -4.5f, 6.0f};
    s.pan = -0.35f;
    s.fader = 0.3f;
    c.strip(1, 480.0f);
    EXPECT_TRUE(c.shows("Gain +7.5 dB (double-click: 0 dB)"));
    EXPECT_TRUE(c.shows("Pan: left 35 % (double-click: centre)"));
    // Cleared here so that the check below can be met only by the double-click.
    c.app->settings_changed = false;
    c.double_click("Gain ");
    EXPECT_EQ(s.trim_db, 0.0f);
    EXPECT_TRUE(c.app->settings_changed);
    c.double_click("MID: ");
    // The bands are stored from low to high: 0 is LOW, 1 is MID, 2 is HI.
    EXPECT_EQ(s.eq[1], 0.0f);
    EXPECT_EQ(s.eq[0], 3.0f) << "the other bands stay";
    c.double_click("Pan: ");
    EXPECT_EQ(s.pan, 0.0f);
    c.double_click("Vocals: ");
    // Position 0.8 is 0 dB in the fader law, so the reset does not go to the top or to 0.
    EXPECT_FLOAT_EQ(s.fader, 0.8f);
    // The label was written before the reset took effect; one more frame brings it up to date.
    c.ui.frame(c.draw);
    EXPECT_TRUE(c.shows("Vocals: +0.0 dB (double-click: 0 dB)"));
}

TEST(ConsoleStrip, TheSwitchesFlipTheirSettingsAndCueNeedsNoHeadphonesToToggle) {
    Console c;
    auto& s = c.app->settings.inputs.slots[0];
    s.used = true;
    c.strip(0, 480.0f);
    // Makes sure that there is no headphones output, so the click on C proves that the cue can be
    // set without one.
    ASSERT_FALSE(c.app->settings.audio.monitor_pair);
    c.click("C");
    EXPECT_TRUE(s.cue);
    c.click("M");
    EXPECT_TRUE(s.mute);
    c.click("LC");
    // The low cut is on by default, so the first click switches it off, unlike the other switches
    // here.
    EXPECT_FALSE(s.low_cut);
    // This button names where the strip goes. The click stores radio_only, and from the next frame
    // the same button reads "AIR ONLY".
    c.click("MASTER");
    EXPECT_TRUE(s.radio_only);
    c.ui.frame(c.draw);
    EXPECT_TRUE(c.shows("AIR ONLY"));
    c.app->settings_changed = false;
    c.click("Capture");
    EXPECT_FALSE(s.on);
    EXPECT_TRUE(c.app->settings_changed);
    EXPECT_TRUE(s.used) << "capture off keeps the strip";
    EXPECT_TRUE(s.cue && s.mute && s.radio_only) << "and its settings";
}

TEST(ConsoleStrip, AnUnusedStripShowsItsCardAndHeaderOnly) {
    Console c;
    c.strip(2, 480.0f);
    // The whole list is compared, so a knob, fader or plugin row that slips into the card of an
    // unused strip fails here even at a height that has room for them all.
    EXPECT_EQ(c.labels(), (std::vector<std::string>{"Capture", "Mic 3"}));
    EXPECT_FALSE(c.app->settings_changed);
}

TEST(ConsoleStrip, AnEmptyNameStillOpensTheStripsMenu) {
    Console c;
    auto& s = c.app->settings.inputs.slots[0];
    s.used = true;
    s.name = "";
    c.strip(0, 480.0f);
    std::optional<gui::WidgetInfo> name;
    // With an empty name there is no label to search for, and free plugin rows are empty too. The
    // header is therefore picked by being a button near the strip's top at y = 10.
    for (const auto& w : c.ui.ctx().described())
        if (w.kind == gui::WidgetKind::Button && w.label.empty() && w.rect.min.y < 40.0f) name = w;
    ASSERT_TRUE(name) << "the header's name area";
    // The name area must keep its width without text, or there would be nothing to click to get
    // the name back.
    EXPECT_GT(name->rect.width(), 60.0f);
    EXPECT_FALSE(c.shows("Remove "));
    c.ui.click(name->rect.center(), c.draw);
    // The menu opened by the click is drawn from the next frame on.
    c.ui.frame(c.draw);
    EXPECT_TRUE(c.shows("Remove ")) << "the menu opens: rename or remove";
    EXPECT_TRUE(c.find("Name"));
}

TEST(ConsoleStrip, AGuestsStripSaysWhetherItIsOnTheAirAndTakesTheVoiceBack) {
    Console c;
    auto& voice = c.app->settings.inputs.voices[1];
    voice.used = true;
    voice.name = "Anna";
    // Voice 1 is strip 5, since four slots come before the voices, and the meters are indexed by
    // strip as well. The last field is live: this guest has been asked but is not on the air yet.
    c.app->radio->guests[1] = kestruneplayer::radio::GuestSlot{"Anna", 42, false};
    c.app->input_capture.input_meters[5].underruns = 1;
    c.strip(5, 480.0f);
    EXPECT_FALSE(c.shows("Capture")) << "a guest has no capture switch";
    EXPECT_TRUE(c.shows("Anna"));
    EXPECT_TRUE(c.shows("TAKE BACK"));
    EXPECT_FALSE(console::guest_on_air(*c.app, 5));
    // Only the guest's live flag changes between the two checks, so an occupied slot alone does
    // not count as being on the air.
    c.app->radio->guests[1]->live = true;
    EXPECT_TRUE(console::guest_on_air(*c.app, 5));

    c.app->settings_changed = false;
    // Taking back frees the radio slot and resets the voice together. The name returns to its
    // default, counted from 1, so "Anna" does not stay on a voice that is free again.
    c.click("TAKE BACK");
    EXPECT_FALSE(c.app->radio->guests[1]) << "the slot is freed";
    EXPECT_FALSE(voice.used);
    EXPECT_EQ(voice.name, "Voice 2");
    EXPECT_TRUE(c.app->settings_changed);
    // An empty slot's TAKE BACK does nothing.
    voice.used = true;
    // The voice is marked as used again so that its strip and button are drawn, but there is no
    // guest behind it. The click must then leave the settings alone and not mark them as changed.
    c.app->settings_changed = false;
    c.click("TAKE BACK");
    EXPECT_TRUE(voice.used);
    EXPECT_FALSE(c.app->settings_changed);
}

TEST(ConsoleStrip, EveryControlOffersMidiLearnForItsOwnTarget) {
    Console c;
    auto& s = c.app->settings.inputs.slots[3];
    s.used = true;
    s.name = "Keys";
    c.strip(3, 480.0f);
    using K = ks_core::settings::StripCtlKind;
    struct Case {
        const char* control;
        K kind;
        std::uint8_t band;
    };
    // The band matters only to the equaliser, where HI is 2, MID 1 and LOW 0. The other controls
    // expect 0, since a different band would make a different target.
    for (const Case& k : {Case{"Capture", K::On, 0}, Case{"Gain ", K::Gain, 0},
                          Case{"LC", K::LowCut, 0}, Case{"HI: ", K::Eq, 2},
                          Case{"MID: ", K::Eq, 1}, Case{"LOW: ", K::Eq, 0}, Case{"Pan", K::Pan, 0},
                          Case{"Keys: ", K::Fader, 0}, Case{"M", K::Mute, 0},
                          Case{"C", K::Cue, 0}, Case{"MASTER", K::AirOnly, 0}}) {
        // Ends the learning of the previous case; otherwise a control without a menu could pass
        // with a target that was left over.
        c.app->midi->dispatch.cancel_learn();
        c.ui.frame(c.draw);
        const auto w = c.find(k.control);
        ASSERT_TRUE(w) << k.control;
        c.ui.pause(c.draw);
        c.ui.move_to(w->rect.center());
        c.ui.frame(c.draw);
        // Button 1 is the right mouse button in Dear ImGui.
        c.ui.press(1);
        c.ui.frame(c.draw);
        c.ui.release(1);
        c.ui.frame(c.draw);
        c.click("MIDI learn");
        // The target carries the strip's index next to the control, so a control learned on strip
        // 3 does not move the same one on another strip.
        EXPECT_EQ(c.app->midi->dispatch.learn_target(),
                  std::optional(MidiTarget::strip(3, {k.kind, k.band})))
            << k.control;
    }
}

TEST(ConsoleStrip, AGuestOnTheAirShowsItsGapsAndOnlyThen) {
    Console c;
    auto& voice = c.app->settings.inputs.voices[0];
    voice.used = true;
    c.app->radio->guests[0] = kestruneplayer::radio::GuestSlot{"Anna", 7, true};
    const auto accent = gui::to_imgui_colour(kestruneplayer::ui::theme::active_palette().accent);
    // Dear ImGui stores a colour in each vertex, so counting the vertices in the accent colour
    // shows whether something was drawn in it. Both the guest's state and the gap count are set
    // before each drawing, so the order of the calls does not matter.
    const auto accent_vertices = [&](std::uint32_t gaps, bool live) {
        c.app->radio->guests[0]->live = live;
        c.app->input_capture.input_meters[4].underruns = gaps;
        c.strip(4, 480.0f);
        return c.ui.vertices_in_colour(accent);
    };
    // The strip may use the accent colour elsewhere, so this count without gaps is the base for
    // the comparison.
    const int none = accent_vertices(0, true);
    EXPECT_GT(accent_vertices(1, true), none) << "1 gap is written in the accent colour";
    // Equal counts mean that five gaps add nothing to the drawing while the guest is not live.
    EXPECT_EQ(accent_vertices(5, false), accent_vertices(0, false))
        << "a guest who is only asked shows no gaps whatever the count";
}

TEST(ConsoleStrip, TheCompactFxButtonCountsThePluginsAndOpensTheStripsChain) {
    Console c;
    c.app->settings.inputs.slots[2].used = true;
    const fx::ChainId input = fx::ChainId::input(2);
    // 380 points lie under the tall layout's 410, so the strip has the FX pill and no plugin rows.
    c.strip(2, 380.0f);  // compact: IN… beside FX
    auto fx_pill = c.find("FX");
    ASSERT_TRUE(fx_pill);
    // No number is shown for an empty chain; "FX 0" would also pass the prefix search above.
    EXPECT_EQ(fx_pill->label, "FX");
    EXPECT_EQ(fx_pill->selected, std::optional<bool>(false));
    c.click("FX");
    EXPECT_EQ(c.app->fx.devices.chain, input);
    EXPECT_TRUE(c.app->fx.devices.chooser) << "an empty chain opens on the add page";

    // with_fx lends the context that the chain operations need. The ASSERT inside leaves only the
    // lambda, so a plugin that could not be added shows up again in the checks that follow.
    kestruneplayer::app::with_fx(*c.app, [&](fx::FxContext& ctx) {
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(fx::add_plugin_to_chain(
                ctx, input, {"kestrune:gate", std::nullopt, ks_plugins::PluginFormat::Native},
                false));
    });
    auto& chain = fx::chain_of(c.app->fx.chains, input);
    // The pill is lit by plugins that play, not by plugins that are there. Both are bypassed
    // first, then one is switched back on, to tell the two apart.
    for (const std::size_t k : chain.occupied_slots()) chain.slots[k].bypass = true;
    c.ui.frame(c.draw);
    fx_pill = c.find("FX 2");
    ASSERT_TRUE(fx_pill) << "two plugins: FX 2";
    EXPECT_EQ(fx_pill->selected, std::optional<bool>(false)) << "every plugin bypassed: not lit";
    chain.slots[chain.occupied_slots()[1]].bypass = false;
    c.ui.frame(c.draw);
    EXPECT_EQ(c.find("FX 2")->selected, std::optional<bool>(true)) << "one plays: lit";

    // The plugins window is pointed at another strip first, so the next check proves that the
    // click set the chain and did not merely find it.
    c.app->fx.devices.chain = fx::ChainId::input(0);
    c.click("FX 2");
    EXPECT_EQ(c.app->fx.devices.chain, input);
    EXPECT_FALSE(c.app->fx.devices.chooser) << "a chain with plugins opens on its list";
}

TEST(ConsoleStrip, PluginRowsShowWhatFitsAndTheDotSwitchesAPluginOff) {
    Console c;
    auto& s = c.app->settings.inputs.slots[0];
    s.used = true;
    const fx::ChainId input = fx::ChainId::input(0);
    // Adds plugins of one built-in kind, so they all have the same name and labels have to be told
    // apart by their count and order.
    const auto add = [&](int n) {
        kestruneplayer::app::with_fx(*c.app, [&](fx::FxContext& ctx) {
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE(fx::add_plugin_to_chain(
                    ctx, input, {"kestrune:gate", std::nullopt, ks_plugins::PluginFormat::Native},
                    false));
        });
    };
    add(2);
    c.strip(0, 480.0f);  // four rows
    const auto chain = fx::chain_of(c.app->fx.chains, input).occupied_slots();
    ASSERT_EQ(chain.size(), 2u);
    const std::string name = fx::chain_of(c.app->fx.chains, input).slots[chain[0]].plugin.name();
    // Two plugins take two of the four rows, with two widgets each: four labels with the name. Of
    // the two rows left, one offers to add and the other is empty.
    auto all = c.labels();
    EXPECT_EQ(std::count(all.begin(), all.end(), name), 4) << "a dot and a name per plugin";
    EXPECT_EQ(std::count(all.begin(), all.end(), "Add a plugin"), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), ""), 1) << "row 4 stays free";

    // The first plugin's dot: its checkbox, the first described with its name.
    c.app->settings_changed = false;
    // Several widgets have this label. The helper takes the first described, which is the dot of
    // the first plugin.
    c.click(name);
    EXPECT_TRUE(fx::chain_of(c.app->fx.chains, input).slots[chain[0]].bypass);
    ASSERT_EQ(s.chain.size(), 2u);
    // The bypass is held in the running chain and in the strip's settings. Both must change, or
    // the switch would be lost when the chain is next built from the settings.
    EXPECT_TRUE(s.chain[0].bypass) << "the saved chain follows";
    EXPECT_FALSE(s.chain[1].bypass);
    EXPECT_TRUE(c.app->settings_changed);

    // Now five plugins share four rows. The last row is given to the "more" entry, so three stay
    // visible with two widgets each, and two are hidden.
    add(3);
    c.ui.frame(c.draw);
    all = c.labels();
    EXPECT_EQ(std::count(all.begin(), all.end(), name), 6) << "three plugins shown";
    EXPECT_EQ(std::count(all.begin(), all.end(), "All the plugins"), 1) << "+2 more…";
}

TEST(ConsoleStrip, ThePluginRowsOpenTheAddPageOrTheListAndTheMenuRemovesAPlugin) {
    Console c;
    c.app->settings.inputs.slots[1].used = true;
    const fx::ChainId input = fx::ChainId::input(1);
    // One point range of the tall layout has a single row, from 410 to below 435. Here a second
    // plugin is already one too many.
    c.strip(1, 430.0f);  // tall, one row
    c.click("Add a plugin");
    EXPECT_EQ(c.app->fx.devices.chain, input);
    EXPECT_TRUE(c.app->fx.devices.chooser) << "a free row opens the add page";

    kestruneplayer::app::with_fx(*c.app, [&](fx::FxContext& ctx) {
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(fx::add_plugin_to_chain(
                ctx, input, {"kestrune:gate", std::nullopt, ks_plugins::PluginFormat::Native},
                false));
    });
    // Set by hand so that the false below must come from the click on the "more" row.
    c.app->fx.devices.chooser = true;
    c.ui.frame(c.draw);
    EXPECT_FALSE(c.shows("Add a plugin")) << "one row, two plugins: only +2 more…";
    c.click("All the plugins");
    EXPECT_FALSE(c.app->fx.devices.chooser) << "+2 more… opens the chain's list";

    // Four rows: a plugin's right-click menu removes it.
    c.strip(1, 480.0f);
    const std::string name =
        fx::chain_of(c.app->fx.chains, input).slots[fx::chain_of(c.app->fx.chains, input)
                                                        .occupied_slots()[0]]
            .plugin.name();
    // A plugin's dot and its name share a label, and only the name is a button. The loop does not
    // stop at the first, so the menu opened is that of the last plugin shown.
    std::optional<gui::WidgetInfo> row;
    for (const auto& w : c.ui.ctx().described())
        if (w.label == name && w.kind == gui::WidgetKind::Button) row = w;
    ASSERT_TRUE(row);
    c.ui.pause(c.draw);
    c.ui.move_to(row->rect.center());
    c.ui.frame(c.draw);
    c.ui.press(1);
    c.ui.frame(c.draw);
    c.ui.release(1);
    c.ui.frame(c.draw);
    c.click("Remove");
    // Two plugins were added and one removed; the running chain and the saved one must agree on
    // the one left.
    EXPECT_EQ(fx::chain_of(c.app->fx.chains, input).occupied_slots().size(), 1u);
    EXPECT_EQ(c.app->settings.inputs.slots[1].chain.size(), 1u) << "the saved chain follows";
}

// The lines beside FX open this strip's chain in the plugins window, and
// close it again when it shows this strip's chain already; another strip's
// chain showing is replaced by this one.
TEST(ConsoleStrip, TheEffectsWindowButtonOpensAndClosesTheStripsChain) {
    Console c;
    c.app->settings.inputs.slots[3].used = true;
    c.strip(3, 430.0f);  // tall: the FX list with its header
    ASSERT_TRUE(c.find("Effects window"));
    // The window is open on another strip's chain. The click must then switch the chain and leave
    // the window open; only a click for the chain on show closes it.
    c.app->fx.devices.open = true;
    c.app->fx.devices.chain = fx::ChainId::input(0);
    c.click("Effects window");
    EXPECT_TRUE(c.app->fx.devices.open);
    EXPECT_EQ(c.app->fx.devices.chain, fx::ChainId::input(3));
    EXPECT_TRUE(c.app->fx.devices.chooser) << "an empty chain opens on the add page";
    // Cleared so that the check at the end proves that closing the window marks the settings too.
    c.app->settings_changed = false;
    c.click("Effects window");
    EXPECT_FALSE(c.app->fx.devices.open) << "the same chain again: the window closes";
    EXPECT_TRUE(c.app->settings_changed);
}

// A plugin's name opens its menu on a right-click: switched off and on
// again (the menu says which), then removed, the saved chain following.
TEST(ConsoleStrip, APluginsMenuSwitchesItOffAndOnAndRemovesIt) {
    Console c;
    c.app->settings.inputs.slots[0].used = true;
    const fx::ChainId input = fx::ChainId::input(0);
    kestruneplayer::app::with_fx(*c.app, [&](fx::FxContext& ctx) {
        ASSERT_TRUE(fx::add_plugin_to_chain(
            ctx, input, {"kestrune:gate", std::nullopt, ks_plugins::PluginFormat::Native}, false));
    });
    c.strip(0, 480.0f);
    // A reference to the running slot, so the checks see each switch without a new lookup. It is
    // not read after the plugin is removed.
    const fx::Slot& slot = fx::chain_of(c.app->fx.chains, input).slots[0];
    const std::string name = slot.plugin.name();
    // Opens the menu from the state of the moment. It draws first, since the menu before has
    // closed and the chip's rectangle is taken from the last frame.
    const auto menu = [&] {
        c.ui.frame(c.draw);
        // The chip's name: the second widget described with the plugin's name.
        std::optional<gui::WidgetInfo> chip;
        // The dot is described before the name, so the second match is the one with the menu.
        int seen = 0;
        for (const auto& w : c.ui.ctx().described())
            if (w.label == name && ++seen == 2) chip = w;
        ASSERT_TRUE(chip);
        c.ui.pause(c.draw);
        c.ui.move_to(chip->rect.center());
        c.ui.frame(c.draw);
        c.ui.press(1);
        c.ui.frame(c.draw);
        c.ui.release(1);
        // A menu that fits itself to its content needs a frame to measure it before its size is
        // right, so the entries are read after the second frame.
        c.ui.frames(2, c.draw);
    };
    menu();
    EXPECT_TRUE(c.shows("Open its window"));
    ASSERT_TRUE(c.find("Switch off (bypass)"));
    // The menu sizes itself to its entries: none is cut to a sliver.
    EXPECT_GT(c.find("Switch off (bypass)")->rect.width(), 80.0f);
    c.click("Switch off (bypass)");
    EXPECT_TRUE(slot.bypass);
    ASSERT_EQ(c.app->settings.inputs.slots[0].chain.size(), 1u);
    EXPECT_TRUE(c.app->settings.inputs.slots[0].chain[0].bypass);
    // Frames are drawn before the menu is looked for, so an entry found here would mean that it
    // stayed open. The label would by now read "Switch on".
    c.ui.frames(2, c.draw);
    EXPECT_FALSE(c.shows("Switch on")) << "the menu closed";

    menu();
    ASSERT_TRUE(c.shows("Switch on"));
    c.click("Switch on");
    EXPECT_FALSE(slot.bypass);
    EXPECT_FALSE(c.app->settings.inputs.slots[0].chain[0].bypass);

    menu();
    c.click("Remove");
    EXPECT_TRUE(fx::chain_of(c.app->fx.chains, input).occupied_slots().empty());
    EXPECT_TRUE(c.app->settings.inputs.slots[0].chain.empty());
}

TEST(ConsoleStrip, TheAddTileTakesTheLowestFreeInputAndStopsAtFour) {
    ks_core::settings::InputsSettings in;
    in.slots[0].used = true;
    in.slots[2].used = true;
    // Leftovers in an unused slot. A slot that is taken again must start clean, or the new input
    // would inherit an old gain and plugins.
    in.slots[1].chain.push_back({});
    in.slots[1].trim_db = 9.0f;
    // Slots 0 and 2 are taken, so the lowest free one is 1 and its default name counts from 1.
    // Slot 3 is next, and after it there is none.
    EXPECT_EQ(console::add_input(in), std::optional<std::size_t>(1));
    EXPECT_TRUE(in.slots[1].used);
    EXPECT_EQ(in.slots[1].name, "Mic 2");
    EXPECT_TRUE(in.slots[1].chain.empty());
    EXPECT_EQ(in.slots[1].trim_db, 0.0f);
    // Adding an input also opens the panel that shows it.
    EXPECT_TRUE(in.panel);
    EXPECT_EQ(console::add_input(in), std::optional<std::size_t>(3));
    in.voices[0].used = false;
    EXPECT_FALSE(console::add_input(in)) << "all four are used; the voices neither count nor block";
}

TEST(ConsoleStrip, TheMixerRowAddsAnInputFromItsTile) {
    Console c;
    c.app->settings.inputs.slots[0].used = true;
    // The rectangle is only a point wide, but the strips are laid out to the right past its edge;
    // what counts is its corner and its height of 480. The lists are worked out in each frame, so
    // an input added by a click appears in the next.
    c.draw = [&](gui::Ui& u) {
        console::show_mixer(*c.app, u, console::mixer_strips(*c.app),
                            {{10.0f, 10.0f}, {11.0f, 490.0f}},
                            console::used_strips(c.app->settings.inputs));
    };
    c.ui.frame(c.draw);
    EXPECT_TRUE(c.shows("The deck's level: +0.0 dB"))
        << "the player's strip while the DJ mixer is off";
    // Slot 0 is in use, so the tile takes slot 1.
    c.click("Add an input");
    EXPECT_TRUE(c.app->settings.inputs.slots[1].used);
    EXPECT_TRUE(c.app->settings_changed);
    c.app->settings.dj.on = true;
    // The DJ mixer takes the deck's strip away, and without stems nothing else is left in this
    // part of the row.
    EXPECT_TRUE(console::mixer_strips(*c.app).empty());
}

// The player plays the stems of its current track (7): vocals, drums and
// a stem of a name the program does not know.
void play_stems(kestruneplayer::App& app, std::size_t count = 3) {
    // The same id goes into the track map, the player's current track and the stems' player. The
    // strips appear only while the last two agree, so the three must be changed together.
    ks_library::Track t;
    t.id = 7;
    t.path = "/music/Song.flac";
    t.meta.title = "Song";
    app.track_map.insert(t);
    app.player.current_track = 7;
    auto& player = app.stems->player;
    player.set = ks_library::stems::StemSet{t.path, {}};
    player.track = 7;
    // There are seven names, one more than the row can show. A count above seven would read past
    // the end of this array.
    const char* names[] = {"vocals", "drums", "theremin", "bass", "other", "piano", "guitar"};
    for (std::size_t k = 0; k < count; ++k)
        player.set->stems.push_back({names[k], std::string("/music/Stems/") + names[k] + ".wav"});
}

TEST(ConsoleStrip, TheStemStripsMuteSoloAndSetTheirStemsLevel) {
    Console c;
    play_stems(*c.app);
    auto& player = c.app->stems->player;
    // A volume of 0.5 is heard as 0.25, so the fader's text must say -12.0 dB and not -6.0.
    player.mix[1].volume = 0.5f;
    c.draw = [&](gui::Ui& u) {
        console::show_mixer(*c.app, u, console::mixer_strips(*c.app),
                            {{10.0f, 10.0f}, {11.0f, 490.0f}}, {});
    };
    c.ui.frame(c.draw);
    // Collects the widgets with exactly this label in the order they were drawn, which is left to
    // right, so the index is the stem's index.
    const auto all = [&](std::string_view label) {
        std::vector<gui::WidgetInfo> out;
        for (const auto& w : c.ui.ctx().described())
            if (w.label == label) out.push_back(w);
        return out;
    };
    // Three stems give three buttons of each kind: the deck's strip, which is drawn too, has
    // neither an M nor an S of its own.
    ASSERT_EQ(all("M").size(), 3u);
    ASSERT_EQ(all("S").size(), 3u);
    EXPECT_TRUE(c.shows("The deck's level: +0.0 dB")) << "the deck leads while the DJ mixer is off";
    const auto faders = [&] {
        std::vector<gui::WidgetInfo> out;
        for (const auto& w : c.ui.ctx().described())
            if (w.label.starts_with("This stem's level: ")) out.push_back(w);
        return out;
    };
    ASSERT_EQ(faders().size(), 3u);
    EXPECT_EQ(faders()[1].label,
              "This stem's level: -12.0 dB (double-click: 0 dB; right-click: MIDI learn)");
    // The strips follow the deck's, left to right, 112 wide with 6 between.
    EXPECT_FLOAT_EQ(all("M")[0].rect.min.x, 10.0f + 118.0f + 6.0f);
    EXPECT_FLOAT_EQ(all("M")[1].rect.min.x - all("M")[0].rect.min.x, 118.0f);

    // M mutes the drums: the gains the engine is sent leave them out.
    c.ui.click(all("M")[1].rect.center(), c.draw);
    EXPECT_TRUE(player.mix[1].mute);
    // The gains have six places, and those without a stem stay 0. The drums' volume of 0.5 would
    // give 0.25 here; the mute sends 0 and keeps the volume.
    EXPECT_EQ(player.sent, (kestruneplayer::stems::Gains{1.0f, 0.0f, 1.0f, 0, 0, 0}));
    // S solos the third: only it plays; again and the mute holds once more.
    c.ui.click(all("S")[2].rect.center(), c.draw);
    EXPECT_TRUE(player.mix[2].solo);
    // Solo silences the stems that are not soloed, but does not touch their own settings. That is
    // why the drums' mute is back as soon as the solo ends.
    EXPECT_EQ(player.sent, (kestruneplayer::stems::Gains{0, 0, 1.0f, 0, 0, 0}));
    c.ui.click(all("S")[2].rect.center(), c.draw);
    EXPECT_FALSE(player.mix[2].solo);
    EXPECT_EQ(player.sent, (kestruneplayer::stems::Gains{1.0f, 0.0f, 1.0f, 0, 0, 0}));

    // A double-click brings the drums to 0 dB, a drag to the bottom silences
    // the vocals exactly.
    c.double_click("This stem's level: -12.0 dB");
    EXPECT_EQ(player.mix[1].volume, 1.0f);
    const auto vocals = faders()[0].rect;
    // The drag ends far below the fader, so the position is held at the bottom. The volume must
    // then be exactly 0, not the small value that -60 dB would stand for.
    c.ui.press_and_carry({vocals.center().x, vocals.min.y + 30.0f},
                         {vocals.center().x, vocals.max.y + 200.0f}, c.draw);
    c.ui.release();
    c.ui.frame(c.draw);
    EXPECT_EQ(player.mix[0].volume, 0.0f);
    EXPECT_TRUE(c.shows("This stem's level: \u2212\u221E dB"));
    // Halfway up: the volume follows the level as it is heard, squared.
    c.ui.press_and_carry({vocals.center().x, vocals.max.y - 1.0f},
                         {vocals.center().x, vocals.min.y + 0.5f * vocals.height()}, c.draw);
    c.ui.release();
    c.ui.frame(c.draw);
    const float v = player.mix[0].volume;
    EXPECT_GT(v, 0.0f);
    EXPECT_LT(v, 1.0f);
    // The volume is stored as it is and squared only when sent, so 0.5 would go out as 0.25.
    // Squaring it at both places would make the level on the label wrong.
    EXPECT_NEAR(player.sent->at(0), v * v, 1e-6f);
    EXPECT_EQ(faders()[0].label, "This stem's level: " +
                                     console::db_text(console::stem_level_db(v)) +
                                     " dB (double-click: 0 dB; right-click: MIDI learn)");
}

TEST(ConsoleStrip, TheMixerRowHoldsStemStripsOnlyForTheCurrentTracksStems) {
    using S = console::MixerStrip;
    Console c;
    play_stems(*c.app, 7);
    // Of the seven strips one is the deck's, so the seventh stem is left out.
    EXPECT_EQ(console::mixer_strips(*c.app).size(), 7u) << "the deck and six of seven stems";
    c.app->settings.dj.on = true;
    EXPECT_EQ(console::mixer_strips(*c.app).front(), (S{1, 0})) << "no deck with the DJ mixer on";
    // The stems still belong to a loaded set, but its track is no longer the current one. Showing
    // them would offer faders for something that is not playing.
    c.app->stems->player.track = 8;
    EXPECT_TRUE(console::mixer_strips(*c.app).empty()) << "a set of another track";
    // Put back, so that the next check fails or passes by the missing current track alone.
    c.app->stems->player.track = 7;
    c.app->player.current_track.reset();
    EXPECT_TRUE(console::mixer_strips(*c.app).empty()) << "no current track";
}

TEST(ConsoleStrip, RescanDevicesForgetsTheListAndTheCapturePlanButAddsNoInput) {
    Console c;
    // Gives the capture a plan to forget. The device list was filled when the fixture was built,
    // so both resets can be seen.
    c.app->input_capture.groups.emplace();
    c.draw = [&](gui::Ui& u) {
        console::show_mixer(*c.app, u, {}, {{10.0f, 10.0f}, {11.0f, 490.0f}},
                            console::used_strips(c.app->settings.inputs));
    };
    // Copied before the click. Raising the number by 1 is what marks an answer to an older request
    // as out of date.
    const auto generation = kestruneplayer::ui::views(*c.app).console.generation;
    c.click("Rescan devices");
    const auto& st = kestruneplayer::ui::views(*c.app).console;
    EXPECT_FALSE(st.devices);
    EXPECT_EQ(st.generation, generation + 1) << "an answer still on its way is dropped";
    EXPECT_FALSE(c.app->input_capture.groups);
    EXPECT_TRUE(console::used_strips(c.app->settings.inputs).empty()) << "the tile under it adds nothing";
}

TEST(ConsoleStrip, OutputFadersStayInsideTheirRangeAndDoubleClickToZeroDb) {
    Console c;
    // The test plays the caller's part: it passes the level in and stores what comes back. The
    // fader returns nothing while it is not moved, so got stays empty until the first change.
    float level = 0.0f;
    float top = 0.0f;
    std::optional<float> got;
    const MidiTarget volume = MidiTarget::of(MidiTargetKind::Volume);
    c.draw = [&](gui::Ui& u) {
        const auto r = console::output_fader(*c.app, u, {{10.0f, 10.0f}, {90.0f, 310.0f}}, level,
                                             top, std::nullopt, volume, "Master volume");
        if (r) got = r;
        if (r) level = *r;
    };
    c.ui.frame(c.draw);
    const auto f = c.find("Master volume");
    ASSERT_TRUE(f);
    // Dragging up at the top changes nothing.
    const gui::Pos2 cap{f->rect.center().x, f->rect.min.y + 0.2f * f->rect.height()};
    c.ui.press_and_carry(cap, {cap.x, cap.y - 80.0f}, c.draw);
    c.ui.release();
    c.ui.frame(c.draw);
    EXPECT_LE(level, 0.0f);
    // Down to the bottom: -60 dB, not minus infinity.
    c.ui.press_and_carry({cap.x, f->rect.min.y + 40.0f}, {cap.x, f->rect.max.y + 200.0f}, c.draw);
    c.ui.release();
    c.ui.frame(c.draw);
    ASSERT_TRUE(got);
    // The fader law gives minus infinity at the bottom, but an output's level is kept finite at
    // -60 dB.
    EXPECT_EQ(level, -60.0f);
    c.double_click("Master volume");
    EXPECT_NEAR(level, 0.0f, 1e-5f);

    // With +6 dB on top the highest level is about +5.8 dB.
    top = 6.0f;
    level = 0.0f;
    c.ui.frame(c.draw);
    // The rectangle found in the first frame still holds, as the fader is drawn in the same place.
    // The drag ends above it, so the position is held at 1, which the law turns into 5.81 dB even
    // though 6 dB would be allowed.
    c.ui.press_and_carry({cap.x, f->rect.max.y - 60.0f}, {cap.x, f->rect.min.y - 200.0f}, c.draw);
    c.ui.release();
    c.ui.frame(c.draw);
    EXPECT_NEAR(level, 5.81f, 0.01f);
}

TEST(ConsoleStrip, AShortOutputShowsOnlyItsReadout) {
    Console c;
    c.draw = [&](gui::Ui& u) {
        // The area runs from 10 to 74, so it is 64 points high and keeps only the text.
        console::output_fader(*c.app, u, {{10.0f, 10.0f}, {90.0f, 74.0f}}, 0.0f, 0.0f, std::nullopt,
                              MidiTarget::of(MidiTargetKind::Volume), "Master volume");
    };
    c.ui.frame(c.draw);
    EXPECT_FALSE(c.find("Master volume")) << "64 points: no fader";
}

TEST(ConsoleStrip, TheOutputColumnHoldsTheDjCardOnlyWhileTheDjMixerIsOn) {
    Console c;
    c.draw = [&](gui::Ui& u) { console::show_output(*c.app, u); };
    c.ui.frame(c.draw);
    EXPECT_TRUE(c.shows("Master volume: +0.0 dB"));
    EXPECT_TRUE(c.shows("The radio's level: +0.0 dB"));
    EXPECT_FALSE(c.shows("The DJ mixer's master"));
    EXPECT_TRUE(c.shows("Routing\u2026")) << "the headphones hint without a headphones output";
    EXPECT_FALSE(c.shows("The headphones' level"));
    // Choosing a headphones output replaces the hint and its Routing… button by the level fader
    // and the mix knob.
    c.app->settings.audio.monitor_pair = 2;
    // The text gives the cue's share first: a mix of 0.3 towards the master reads 70 / 30.
    c.app->settings.playback.cue_mix = 0.3f;
    c.ui.frame(c.draw);
    EXPECT_TRUE(c.shows("The headphones' level: +0.0 dB"));
    EXPECT_TRUE(c.shows(
        "The headphones: the cue alone (left), the master alone (right), or a mix. Now 70 / 30"));
}

TEST(ConsoleStrip, TheOutputCardsStoreTheirLevelsAndRoutingOpensTheAudioSettings) {
    namespace dialogs = kestruneplayer::ui::dialogs;
    Console c;
    auto& pb = c.app->settings.playback;
    c.app->settings.audio.monitor_pair = 2;
    pb.cue_mix = 0.3f;
    c.draw = [&](gui::Ui& u) { console::show_output(*c.app, u); };
    c.ui.frame(c.draw);

    // The radio's level: dragged to the bottom it stores -60 dB.
    c.app->settings_changed = false;
    const auto radio = c.find("The radio's level: ");
    ASSERT_TRUE(radio);
    // The press at the fader's centre is enough to take hold of it, and the end far below it holds
    // the level at the bottom.
    c.ui.press_and_carry(radio->rect.center(), {radio->rect.center().x, radio->rect.max.y + 300.0f},
                         c.draw);
    c.ui.release();
    c.ui.frame(c.draw);
    // The stored level is the finite -60 dB, while the text for the same value is minus infinity.
    EXPECT_EQ(pb.radio_db, -60.0f);
    EXPECT_TRUE(c.app->settings_changed);
    EXPECT_TRUE(c.shows("The radio's level: \u2212\u221E dB")) << "the hover text follows";
    c.double_click("The radio's level: ");
    EXPECT_NEAR(pb.radio_db, 0.0f, 1e-5f);

    // The headphones' level keeps the mix; a double-click on the mix knob
    // gives the cue alone.
    const auto phones = c.find("The headphones' level: ");
    ASSERT_TRUE(phones);
    c.ui.press_and_carry(phones->rect.center(),
                         {phones->rect.center().x, phones->rect.max.y + 300.0f}, c.draw);
    c.ui.release();
    c.ui.frame(c.draw);
    // The level and the mix stand in the same card, so each step also checks that the other value
    // did not move.
    EXPECT_EQ(pb.monitor_db, -60.0f);
    EXPECT_FLOAT_EQ(pb.cue_mix, 0.3f);
    c.double_click("The headphones: ");
    // 0 is the cue alone, so the reset does not go to an even mix. The text then reads 100 / 0.
    EXPECT_EQ(pb.cue_mix, 0.0f);
    EXPECT_EQ(pb.monitor_db, -60.0f);
    c.ui.frame(c.draw);
    EXPECT_TRUE(c.shows("The headphones: the cue alone (left), the master alone (right), or a mix. "
                        "Now 100 / 0"));

    // Routing… opens the settings on the audio output.
    EXPECT_FALSE(dialogs::open_settings_window(*c.app));
    c.click("Routing\u2026");
    const dialogs::SettingsWindow* window = dialogs::open_settings_window(*c.app);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->section, dialogs::SettingsSection::AudioOutput);
}

TEST(ConsoleWidgets, ARoundToggleIsFilledByItsStateAndASectionCardGivesItsContent) {
    namespace theme = kestruneplayer::ui::theme;
    const theme::Palette pal = theme::active_palette();
    ks_test::UiFixture ui{{300.0f, 300.0f}};
    // The drawing function reads this by reference, so changing it here changes the toggle in the
    // next frame.
    bool on = false;
    const gui::Colour own = gui::Colour::hex(0x12AB34);
    gui::Rect content{};
    const auto draw = [&](gui::Ui& u) {
        console::round_toggle(u, {50.0f, 50.0f}, "M", on, own, "Mute");
        content = console::section_card(u, {{100.0f, 0.0f}, {212.0f, 300.0f}}, "RADIO", own);
    };
    const auto count = [&](gui::Colour c) { return ui.vertices_in_colour(gui::to_imgui_colour(c)); };
    // The pointer is taken away first, so the base counts are those of a toggle that is neither on
    // nor hovered.
    ui.leave();
    ui.frame(draw);
    const int panel_hi_off = count(pal.panel_hi);
    const int own_off = count(own);  // the card's band only
    ui.move_to({50.0f, 50.0f});
    ui.frame(draw);
    EXPECT_GT(count(theme::hover_fill(pal)), 0) << "off and hovered: the hover fill";
    // Hovering replaces the resting fill, so fewer vertices keep that colour. Were it drawn on
    // top, the count would stay the same.
    EXPECT_LT(count(pal.panel_hi), panel_hi_off);
    on = true;
    ui.frame(draw);
    EXPECT_GT(count(own), own_off) << "on: its own colour, hovered or not";
    ui.leave();
    ui.frame(draw);
    // This is checked again without the pointer, as a state shown only on hover would be of no
    // use.
    EXPECT_GT(count(own), own_off);
    // The card keeps 6 points free at the left, right and bottom and 31 at the top, where its
    // title band is: 100 + 6 = 106 and 212 - 6 = 206.
    EXPECT_EQ(content, (gui::Rect{{106.0f, 31.0f}, {206.0f, 294.0f}}));
}

TEST(ConsoleStrip, TheRadioCardTurnsRedWhileTheStationIsOnTheAir) {
    namespace theme = kestruneplayer::ui::theme;
    Console c;
    c.draw = [&](gui::Ui& u) { console::show_output(*c.app, u); };
    const auto danger = gui::to_imgui_colour(theme::active_palette().danger);
    c.ui.frame(c.draw);
    // The card may show the danger colour for other reasons, so the test compares counts with this
    // one and not with zero.
    const int off_air = c.ui.vertices_in_colour(danger);

    // A directory client whose server never answers: on the air all the
    // same, with nobody listening (no stream host).
    auto http = std::make_shared<ks_stream::radio::HttpFunction>(
        [](const std::string&, const std::string&, bool) -> std::expected<std::string, std::string> {
            return std::unexpected(std::string("refused"));
        });
    ks_stream::radio::StationConfig config;
    config.server = "http://127.0.0.1:9";
    config.code = "G3F8X-1IA8G";
    config.secret = "station secret";
    c.app->radio->radio.emplace(ks_stream::radio::Radio::start(
        std::move(config), nullptr, http, std::make_shared<std::function<void()>>([] {})));
    c.ui.frame(c.draw);
    EXPECT_GT(c.ui.vertices_in_colour(danger), off_air) << "its band and its status";
    // Without the station the count must fall back to exactly the first one, which proves that the
    // red came from it alone.
    c.app->radio->radio.reset();
    c.ui.frame(c.draw);
    EXPECT_EQ(c.ui.vertices_in_colour(danger), off_air);
}

}  // namespace
