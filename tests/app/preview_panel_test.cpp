// The headphones preview's panel: its time text, and, driven headless with
// the pointer over a real engine on the null output, play and pause, a
// seek slider that seeks once where a drag is let go, stop clearing the
// cued track, the hint without one, and the headphones hint's Routing…
// opening the settings at Audio output.

#include "app/ui/console/preview_panel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "app/app/app.hpp"
#include "app/ui/dialog_slot.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app_fixture.hpp"
#include "common/fixture_cache.hpp"
#include "common/ui_fixture.hpp"
#include "engine/engine.hpp"
#include "hover_map.hpp"
#include "common/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
namespace console = kestruneplayer::ui::console;
namespace gui = ks_platform::gui;
using ks_engine::engine::EngineCommand;

TEST(PreviewPanel, TheTimeReadsWholeMinutesAndSeconds) {
    struct Case {
        double position;
        std::optional<double> duration;
        const char* text;
    };
    for (const Case c : {Case{75.9, 200.0, "1:15 / 3:20"}, Case{12.0, std::nullopt, "0:12 / 0:00"},
                         Case{3725.0, 3725.9, "62:05 / 62:05"}, Case{-3.0, 0.4, "0:00 / 0:00"},
                         Case{59.999, 60.0, "0:59 / 1:00"}})
        EXPECT_EQ(console::preview_time_text(c.position, c.duration), c.text) << c.position;
}

struct PreviewRig : ks_test::app::AppWorld {
    ks_test::UiFixture ui{{400.0f, 300.0f}};
    std::optional<std::string> title = "Alpha";
    std::string artist;

    PreviewRig() {
        app->engine = std::make_unique<ks_engine::EngineHandle>(
            ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    }
    ks_engine::engine::PreviewStatus status() const { return app->engine->player_position(); }
    // The panel as the output section draws it, from the engine's report.
    void draw(gui::Ui& u) {
        const auto s = status();
        console::preview_panel(*app, u, {title, artist, s.playing, s.position, s.length, {{0, 0}, {300, 300}}});
    }
    void frame() {
        clock->at += 16ms;
        app->logic(toolkit);
        ui.frame([&](gui::Ui& u) { draw(u); });
    }
    bool frames_until(const std::function<bool()>& done) {
        return ks_test::wait_until([&] {
            frame();
            return done();
        });
    }
    std::optional<gui::WidgetInfo> widget(std::string_view label) { return ks_test::described(ui.ctx(), label); }
    void click(std::string_view label) {
        EXPECT_TRUE(ks_test::click_described(ui, label, [&](gui::Ui& u) { draw(u); })) << "no " << label;
    }
};

TEST(PreviewPanel, PlayPauseSeekAndStopReachThePreview) {
    PreviewRig r;
    const auto song = ks_test::tone(r.dir, "a.wav", 4.0);
    r.app->engine->send(EngineCommand::Preview{0.0f, 0.0, song});
    r.app->player.previewed = 7;
    ASSERT_TRUE(r.frames_until([&] { return r.status().length.has_value(); }));
    EXPECT_NEAR(*r.status().length, 4.0, 0.01);
    EXPECT_TRUE(r.widget("PREVIEW"));
    EXPECT_TRUE(r.widget("Alpha"));
    EXPECT_TRUE(r.widget("0:00 / 0:04"));

    r.click("Play");
    ASSERT_TRUE(r.frames_until([&] { return r.status().playing; }));
    r.click("Pause");
    ASSERT_TRUE(r.frames_until([&] { return !r.status().playing; }));
    const double paused_at = r.status().position;
    ASSERT_LT(paused_at, 2.0);

    // A drag along the slider seeks nothing until it is let go, then once,
    // where it was let go.
    r.frame();
    const auto slider = r.widget("Seek");
    ASSERT_TRUE(slider);
    const gui::Rect s = slider->rect;
    const gui::Pos2 from{s.min.x + s.width() * 0.1f, s.center().y};
    const gui::Pos2 to{s.min.x + s.width() * 0.75f, s.center().y};
    r.ui.press_and_carry(from, to, [&](gui::Ui& u) { r.draw(u); });
    for (int i = 0; i < 5; ++i) r.frame();
    EXPECT_NEAR(r.status().position, paused_at, 0.1) << "no seek while the slider is held";
    r.ui.release();
    EXPECT_TRUE(r.frames_until([&] { return std::abs(r.status().position - 3.0) < 0.15; }))
        << "at " << r.status().position;

    // Stop: the engine lets go and the cued track is cleared; without a
    // title the panel shows its hint.
    r.click("Stop");
    EXPECT_FALSE(r.app->player.previewed);
    ASSERT_TRUE(r.frames_until([&] { return !r.status().loaded; }));
    r.title.reset();
    r.frame();
    EXPECT_FALSE(r.widget("Play"));
    EXPECT_TRUE(r.widget("Select a track and press C (or right-click \u2192 Cue on the headphones) to hear it here "
                         "while the master plays on."));
}

// The output section names the cued track from the library: a cued id the
// library does not hold shows the hint though the engine still holds the
// preview. A single click on the slider's track seeks there at once.
TEST(PreviewPanel, TheCuedTrackIsNamedFromTheLibraryAndAClickOnTheTrackSeeksAtOnce) {
    PreviewRig r;
    const auto song = ks_test::tone(r.dir, "a.wav", 4.0);
    ks_library::Track t;
    t.id = 7;
    t.path = song;
    t.meta.title = "Song A";
    t.meta.artist = "The Band";
    r.app->track_map.insert(std::move(t));
    r.app->engine->send(EngineCommand::Preview{0.0f, 0.0, song});
    r.app->player.previewed = 7;
    ASSERT_TRUE(r.frames_until([&] { return r.status().length.has_value(); }));
    const gui::Rect area{{0, 0}, {300, 300}};
    const console::PreviewView seen = console::preview_view(*r.app, area);
    EXPECT_EQ(seen.title, std::optional<std::string>("Song A"));
    EXPECT_EQ(seen.artist, "The Band");
    EXPECT_FALSE(seen.playing);
    ASSERT_TRUE(seen.duration);
    EXPECT_NEAR(*seen.duration, 4.0, 0.01);

    const auto through_the_section = [&](gui::Ui& u) {
        console::preview_panel(*r.app, u, console::preview_view(*r.app, area));
    };
    r.ui.frame(through_the_section);
    EXPECT_TRUE(r.widget("Song A"));
    EXPECT_TRUE(r.widget("The Band"));
    const auto slider = r.widget("Seek");
    ASSERT_TRUE(slider);
    const gui::Rect s = slider->rect;
    r.ui.click({s.min.x + s.width() * 0.75f, s.center().y}, through_the_section);
    EXPECT_TRUE(r.frames_until([&] { return std::abs(r.status().position - 3.0) < 0.15; }))
        << "at " << r.status().position;

    r.app->player.previewed = 99;
    EXPECT_FALSE(console::preview_view(*r.app, area).title);
    r.ui.frame(through_the_section);
    EXPECT_FALSE(r.widget("Play"));
    EXPECT_TRUE(r.widget("Select a track and press C (or right-click \u2192 Cue on the headphones) to hear it here "
                         "while the master plays on."));
}

TEST(PreviewPanel, TheArtistShowsOnlyWhenKnown) {
    PreviewRig r;
    r.frame();
    EXPECT_TRUE(r.widget("Alpha"));
    EXPECT_FALSE(r.widget("Seek")) << "no slider without a length";
    EXPECT_TRUE(r.widget("0:00 / 0:00"));
    r.artist = "The Band";
    r.frame();
    EXPECT_TRUE(r.widget("The Band"));
}

TEST(PreviewPanel, RoutingOpensTheSettingsAtAudioOutput) {
    ks_test::app::AppWorld w;
    ks_test::UiFixture ui{{400.0f, 300.0f}};
    const auto draw = [&](gui::Ui& u) { console::headphones_hint(*w.app, u); };
    ASSERT_TRUE(ks_test::click_described(ui, "Routing\u2026", draw));
    using Settings = kestruneplayer::ui::Dialog::Settings;
    const auto* open = std::get_if<Settings>(&w.app->dialog.value);
    ASSERT_TRUE(open && open->window) << "the settings are not open";
    EXPECT_EQ(open->window->section, kestruneplayer::ui::dialogs::SettingsSection::AudioOutput);
}

}  // namespace
