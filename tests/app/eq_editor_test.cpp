// The equalizer's curve editor in headless frames driven with a synthetic
// pointer: dragging a point, the wheel over a point, a double-click, the
// secondary click that picks the band menu's band, the Equalizer window
// storing what changed in the same frame, and the drawn curve against the
// cookbook biquads at the rate the output runs at.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "app/ui/dialogs/dev_open.hpp"
#include "app/ui/views.hpp"
#include "app/ui/eq/eq_editor.hpp"
#include "app/ui/eq/eq_plot.hpp"
#include "app/ui/theme/palette.hpp"
#include "app_fixture.hpp"
#include "common/fixture_cache.hpp"
#include "common/ui_fixture.hpp"
#include "engine/engine.hpp"
#include "eq_cookbook.hpp"
#include "hover_map.hpp"
#include "ui_draw_probe.hpp"
#include "common/wait_until.hpp"

namespace eq = kestruneplayer::ui::eq;
namespace gui = ks_platform::gui;
using ks_core::settings::BandKind;
using ks_core::settings::EqBand;
using ks_core::settings::EqSettings;

namespace {

// The curve editor alone at the test area's origin, on a copy the test keeps.
struct CurveRig {
    ks_test::app::AppWorld world;
    ks_test::UiFixture ui{{1000.0f, 400.0f}};
    EqSettings eq;
    const gui::Rect plot = gui::Rect::from_min_size({0.0f, 0.0f}, eq::PLOT_SIZE);

    kestruneplayer::App& app() { return *world.app; }
    void frame() {
        ui.frame([&](gui::Ui& u) { eq::show_eq_curve(app(), u, eq); });
    }
    gui::Pos2 point(std::size_t band) const {
        return eq::band_point(plot, eq::zero_y(plot), eq.bands[band]);
    }
};

}  // namespace

TEST(EqEditor, DraggingAPointMovesItsBandWithThePointer) {
    CurveRig r;
    r.eq.on = false;
    r.frame();
    // Band 3, a bell at 250 Hz and 0 dB, taken and moved up and right. (The
    // toolkit takes the pointer at whole points.)
    r.ui.move_to(r.point(2));
    r.frame();
    r.ui.press();
    r.frame();
    EXPECT_EQ(kestruneplayer::ui::views(r.app()).eq_editor.drag, 2u);
    const gui::Pos2 to{std::floor(r.point(2).x) + 60.0f, std::floor(r.point(2).y) - 40.0f};
    r.ui.move_to(to);
    r.frame();
    EXPECT_TRUE(r.eq.on);
    EXPECT_NEAR(r.eq.bands[2].freq, eq::x_to_freq(r.plot, to.x), 0.01f);
    EXPECT_NEAR(r.eq.bands[2].gain_db, std::round(eq::y_to_gain(r.plot, to.y) * 10.0f) / 10.0f,
                1e-5f);
    // Beyond the plot the band stays at the edges' values.
    r.ui.move_to({r.plot.max.x + 100.0f, r.plot.min.y - 100.0f});
    r.frame();
    EXPECT_EQ(r.eq.bands[2].freq, 20000.0f);
    EXPECT_EQ(r.eq.bands[2].gain_db, 18.0f);
    r.ui.release();
    r.frame();
    EXPECT_FALSE(kestruneplayer::ui::views(r.app()).eq_editor.drag.has_value());
    // Released, the pointer moves nothing.
    r.ui.move_to({300.0f, 200.0f});
    r.frame();
    EXPECT_EQ(r.eq.bands[2].freq, 20000.0f);
}

TEST(EqEditor, DraggingAnOffCutSwitchesItOnAndKeepsItsGain) {
    CurveRig r;
    r.eq.on = false;
    r.eq.bands[0].gain_db = 3.0f;  // band 1: a low cut, off
    r.frame();
    r.ui.move_to(r.point(0));
    r.frame();
    r.ui.press();
    r.frame();
    // The first frame of the drag switches the band and the equalizer on.
    EXPECT_TRUE(r.eq.on);
    EXPECT_TRUE(r.eq.bands[0].on);
    r.ui.move_to({r.point(0).x + 30.0f, r.point(0).y + 80.0f});
    r.frame();
    EXPECT_GT(r.eq.bands[0].freq, 30.0f);
    EXPECT_EQ(r.eq.bands[0].gain_db, 3.0f);
    r.ui.release();
    r.frame();
}

TEST(EqEditor, ADragAwayFromEveryPointChangesNothing) {
    CurveRig r;
    const EqSettings before = r.eq;
    r.frame();
    r.ui.move_to({600.0f, 30.0f});
    r.frame();
    r.ui.press();
    r.frame();
    r.ui.move_to({200.0f, 200.0f});
    r.frame();
    r.ui.release();
    r.frame();
    EXPECT_EQ(r.eq, before);
    EXPECT_FALSE(kestruneplayer::ui::views(r.app()).eq_editor.drag.has_value());
}

TEST(EqEditor, TheWheelOverAPointScalesItsQ) {
    CurveRig r;
    r.frame();
    r.ui.move_to({r.point(2).x, r.point(2).y + 5.0f});
    r.frame();
    r.ui.wheel(3.0f);
    r.frame();
    EXPECT_NEAR(r.eq.bands[2].q, 1.331f, 1e-5f);
    r.ui.wheel(-1.0f);
    r.frame();
    EXPECT_NEAR(r.eq.bands[2].q, 1.21f, 1e-5f);
    // 14.5 points from the nearest point the wheel does nothing.
    r.ui.move_to({r.point(2).x, r.point(2).y - 14.5f});
    r.frame();
    r.ui.wheel(3.0f);
    r.frame();
    EXPECT_NEAR(r.eq.bands[2].q, 1.21f, 1e-5f);
}

TEST(EqEditor, ADoubleClickResetsGainAndQ) {
    CurveRig r;
    r.eq.bands[3] = {true, BandKind::Bell, 800.0f, 5.0f, 3.0f};
    // The press of a double-click also takes the point to the pointer, which
    // the toolkit keeps at whole points: 800 Hz lies at x = 474.97.
    const float freq = eq::x_to_freq(r.plot, std::floor(r.point(3).x));
    r.eq.bands[6].q = 4.0f;
    r.eq.bands[6].gain_db = -6.0f;
    for (const std::size_t band : {3u, 6u}) {
        r.ui.pause([&](gui::Ui& u) { eq::show_eq_curve(r.app(), u, r.eq); });
        r.ui.move_to(r.point(band));
        r.frame();
        for (int i = 0; i < 2; ++i) {
            r.ui.press();
            r.frame();
            r.ui.release();
            r.frame();
        }
    }
    EXPECT_NEAR(r.eq.bands[3].freq, freq, 0.01f);
    EXPECT_EQ(r.eq.bands[3].gain_db, 0.0f);
    EXPECT_EQ(r.eq.bands[3].q, 1.0f);
    EXPECT_EQ(r.eq.bands[3].kind, BandKind::Bell);
    EXPECT_EQ(r.eq.bands[6].gain_db, 0.0f);
    EXPECT_EQ(r.eq.bands[6].q, 0.71f);
}

TEST(EqEditor, ASecondaryClickPicksTheBandMenusBand) {
    CurveRig r;
    r.frame();
    const auto right_click = [&](gui::Pos2 at) {
        r.ui.move_to(at);
        r.frame();
        r.ui.press(1);
        r.frame();
        r.ui.release(1);
        r.frame();
    };
    right_click({r.point(5).x + 3.0f, r.point(5).y});
    EXPECT_EQ(kestruneplayer::ui::views(r.app()).eq_editor.menu_band, 5u);
    // The next secondary click closes the menu and picks again: away from
    // every point, no band.
    right_click({500.0f, 20.0f});
    EXPECT_FALSE(kestruneplayer::ui::views(r.app()).eq_editor.menu_band.has_value());
}

TEST(EqEditor, TheWindowStoresAChangeInTheFrameItHappens) {
    ks_test::app::AppWorld world;
    kestruneplayer::App& app = *world.app;
    ks_test::UiFixture ui{{1000.0f, 400.0f}};
    gui::Rect plot;
    const auto frame = [&] {
        ui.frame([&](gui::Ui& u) { eq::show_eq_window(app, u); });
        for (const auto& w : ui.ctx().described())
            if (w.label == "Equalizer curve") plot = w.rect;
    };
    frame();
    EXPECT_FALSE(app.settings_changed);  // nothing changed, nothing stored
    gui::Pos2 p = eq::band_point(plot, eq::zero_y(plot), app.settings.eq.bands[4]);
    p = {std::floor(p.x), std::floor(p.y)};
    ui.move_to(p);
    frame();
    ui.press();
    frame();
    ui.move_to({p.x + 40.0f, p.y - 50.0f});
    frame();
    EXPECT_TRUE(app.settings_changed);
    EXPECT_NEAR(app.settings.eq.bands[4].freq, eq::x_to_freq(plot, p.x + 40.0f), 0.01f);
    EXPECT_GT(app.settings.eq.bands[4].gain_db, 5.0f);
    ui.release();
    frame();
}

// The level of the output's left channel over the blocks rendered since a
// mark, as the engine's null output renders them.
class OutputLevel {
  public:
    void add(std::span<const float> left) {
        std::lock_guard lock(mutex_);
        for (const float x : left) {
            squares_ += static_cast<double>(x) * x;
            ++frames_;
        }
    }
    std::uint64_t frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Starts a new measure; the RMS of the frames from here on.
    void mark() {
        std::lock_guard lock(mutex_);
        squares_ = 0.0;
        frames_ = 0;
    }
    double rms() const {
        std::lock_guard lock(mutex_);
        return frames_ == 0 ? 0.0 : std::sqrt(squares_ / static_cast<double>(frames_));
    }

  private:
    mutable std::mutex mutex_;
    double squares_ = 0.0;
    std::uint64_t frames_ = 0;
};

// A band dragged in the Equalizer window is heard: a 440 Hz tone playing on
// the engine falls by about 12 dB once band 4 is pulled down to -12 dB at
// 440 Hz, which also switches the equalizer on.
TEST(EqEditor, ABandDraggedInTheWindowIsHeardOnTheOutput) {
    using namespace std::chrono_literals;
    ks_test::app::AppWorld world;
    kestruneplayer::App& app = *world.app;
    ks_test::TempDir dir("ks-eq-heard");
    const std::filesystem::path tone = ks_test::tone(dir, "a440.wav", 20.0);
    auto level = std::make_shared<OutputLevel>();
    app.engine = std::make_unique<ks_engine::EngineHandle>(ks_engine::engine::Engine::start_observed(
        ks_engine::engine::OUTPUT_NULL, {}, {}, [] {}, nullptr,
        [level](const ks_engine::render::OutputView& view) { level->add(view.pair(0, 0)); }));
    app.engine->send(ks_engine::engine::EngineCommand::Play{1, 0.0, tone, {}, 7});
    const auto measure = [&] {
        // A quarter of a second, after the filters have settled.
        EXPECT_TRUE(ks_test::wait_until([&] { return level->frames() >= 4800; }, 60s));
        level->mark();
        EXPECT_TRUE(ks_test::wait_until([&] { return level->frames() >= 12000; }, 60s));
        return level->rms();
    };
    ASSERT_TRUE(ks_test::wait_until([&] { return app.engine->shared()->playing.load(); }, 60s));
    level->mark();
    const double before = measure();
    ASSERT_GT(before, 0.2) << "the tone plays";

    ks_test::UiFixture ui{{1000.0f, 400.0f}};
    gui::Rect plot;
    const auto frame = [&] {
        ui.frame([&](gui::Ui& u) { eq::show_eq_window(app, u); });
        for (const auto& w : ui.ctx().described())
            if (w.label == "Equalizer curve") plot = w.rect;
    };
    frame();
    ASSERT_FALSE(app.settings.eq.on);
    const gui::Pos2 from = eq::band_point(plot, eq::zero_y(plot), app.settings.eq.bands[3]);
    const gui::Pos2 to{eq::freq_to_x(plot, 440.0f), eq::gain_to_y(plot, -12.0f)};
    ui.move_to(from);
    frame();
    ui.press();
    frame();
    ui.move_to(to);
    frame();
    ui.release();
    frame();
    ASSERT_TRUE(app.settings.eq.on);
    EXPECT_NEAR(app.settings.eq.bands[3].gain_db, -12.0f, 0.11f);
    EXPECT_NEAR(app.settings.eq.bands[3].freq, 440.0f, 3.0f);
    // Nothing else reaches the engine from here: what it plays now is what
    // the window sent.
    level->mark();
    const double after = measure();
    EXPECT_LT(after, before * 0.33) << before << " -> " << after;
    EXPECT_GT(after, before * 0.18) << before << " -> " << after;
}

TEST(EqEditor, TheDrawnCurveIsTheFilterResponseAtTheOutputsRate) {
    CurveRig r;
    // An engine on the null output, reporting a 44.1 kHz output.
    r.app().engine = std::make_unique<ks_engine::EngineHandle>(
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    auto& shared = *r.app().engine->shared();
    ASSERT_TRUE(ks_test::wait_until([&] { return shared.output_rate.load() != 0; },
                                    std::chrono::seconds(60)));
    shared.output_rate.store(44100);
    ASSERT_EQ(eq::engine_rate(r.app()), 44100.0f);

    r.eq.on = true;
    r.eq.bands[1].gain_db = 6.0f;                                     // low shelf at 90 Hz
    r.eq.bands[4].gain_db = -8.0f;                                    // bell at 2500 Hz
    r.eq.bands[7] = {true, BandKind::HighCut, 15000.0f, 0.0f, 1.2f};  // high cut
    const gui::Colour accent = kestruneplayer::ui::theme::active_palette().accent;
    // The summed response of the cookbook biquads at `rate`, as drawn, at
    // every quarter point across the plot.
    const auto expected = [&](double rate) {
        std::vector<gui::Pos2> out;
        for (float x = r.plot.min.x; x <= r.plot.max.x; x += 0.25f) {
            const double f = eq::x_to_freq(r.plot, x);
            double db = 0.0;
            for (const EqBand& b : r.eq.bands)
                if (b.on) db += ks_test::cookbook_db(b, rate, f);
            out.push_back(
                {x, eq::gain_to_y(r.plot, static_cast<float>(std::clamp(db, -24.0, 24.0)))});
        }
        return out;
    };
    const std::vector<gui::Pos2> at_44k = expected(44100.0);
    const std::vector<gui::Pos2> at_48k = expected(48000.0);
    // How far a vertex lies from a curve.
    const auto distance = [](const std::vector<gui::Pos2>& curve, ImVec2 v) {
        double best = 1e9;
        for (const gui::Pos2& p : curve)
            best = std::min(best, static_cast<double>(std::hypot(p.x - v.x, p.y - v.y)));
        return best;
    };
    double worst = 0.0;
    double worst_at_48k = 0.0;
    int vertices = 0;
    r.ui.frame([&](gui::Ui& u) {
        ks_test::DrawProbe probe;
        eq::show_eq_curve(r.app(), u, r.eq);
        for (int i = probe.first; i < probe.list->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = probe.list->VtxBuffer[i];
            if (v.col != gui::to_imgui_colour(accent)) continue;
            if (v.pos.x < r.plot.min.x + 2.0f || v.pos.x > r.plot.max.x - 2.0f) continue;
            ++vertices;
            worst = std::max(worst, distance(at_44k, v.pos));
            worst_at_48k = std::max(worst_at_48k, distance(at_48k, v.pos));
        }
    });
    EXPECT_GT(vertices, 800);
    // Within the line's half width and the chords between samples.
    EXPECT_LT(worst, 1.5);
    // A fixed 48 kHz curve would be far off near the top of the range.
    EXPECT_GT(worst_at_48k, 6.0);
}

TEST(EqEditor, WithTheEqualizerOffTheCurveIsFlatAndPointsStillRespond) {
    CurveRig r;
    r.eq.on = false;
    r.eq.bands[2].gain_db = 9.0f;
    const gui::Colour accent = kestruneplayer::ui::theme::active_palette().accent;
    bool accent_used = true;
    r.ui.frame([&](gui::Ui& u) {
        ks_test::DrawProbe probe;
        eq::show_eq_curve(r.app(), u, r.eq);
        accent_used = probe.uses(accent) ||
                      probe.uses(kestruneplayer::ui::theme::fade(eq::band_colour(2), 0.45f));
    });
    EXPECT_FALSE(accent_used);
    r.ui.move_to(r.point(2));
    r.frame();
    r.ui.wheel(1.0f);
    r.frame();
    EXPECT_NEAR(r.eq.bands[2].q, 1.1f, 1e-5f);
}

TEST(EqEditor, TheEqSwitchOpensTheWindowAndRunsTheTapUntilItCloses) {
    ks_test::app::AppWorld world;
    kestruneplayer::App& app = *world.app;
    app.engine = std::make_unique<ks_engine::EngineHandle>(
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    auto& shared = *app.engine->shared();
    kestruneplayer::ui::dialogs::apply_dev_open(app, "eq");
    EXPECT_TRUE(app.eq_window_open);
    EXPECT_TRUE(shared.spectrum_on.load());
    // The null output renders on its own: the ring fills.
    EXPECT_TRUE(ks_test::wait_until([&] { return shared.spectrum_pos.load() > 8192; },
                                    std::chrono::seconds(60)));
    // The same word again closes it and the tap stops.
    kestruneplayer::ui::dialogs::apply_dev_open(app, "eq");
    EXPECT_FALSE(app.eq_window_open);
    EXPECT_FALSE(shared.spectrum_on.load());
}

namespace {

// The whole Equalizer body in a test area that holds the chips too.
struct WindowRig {
    ks_test::app::AppWorld world;
    ks_test::UiFixture ui{{1000.0f, 600.0f}};
    kestruneplayer::App& app() { return *world.app; }
    void frame() {
        ui.frame([&](gui::Ui& u) { eq::show_eq_window(app(), u); });
    }
    std::optional<gui::WidgetInfo> widget(std::string_view label) { return ks_test::described(ui.ctx(), label); }
    void click(std::string_view label) {
        EXPECT_TRUE(ks_test::click_described(ui, label, [&](gui::Ui& u) { eq::show_eq_window(app(), u); }))
            << "no " << label;
    }
    // `steps` wheel lines over the widget described as `label`.
    void wheel(std::string_view label, float steps) {
        const auto w = widget(label);
        ASSERT_TRUE(w) << "no " << label;
        ui.move_to(w->rect.center());
        frame();
        ui.wheel(steps);
        frame();
    }
};

}  // namespace

TEST(EqEditor, APresetFromThePresetBoxIsStoredOnceAndTheOnSwitchFollows) {
    WindowRig r;
    r.frame();
    EXPECT_FALSE(r.app().settings_changed) << "opened and untouched: nothing stored";
    ASSERT_TRUE(r.widget("EQ on"));
    EXPECT_EQ(r.widget("EQ on")->selected, false);
    ASSERT_TRUE(r.widget("Presets"));
    EXPECT_FALSE(r.widget("Telephone")) << "the list is closed";

    r.click("Presets");
    ASSERT_TRUE(r.widget("Telephone")) << "the list is open";
    r.click("Telephone");
    EXPECT_TRUE(r.app().settings_changed);
    EXPECT_TRUE(r.app().settings.eq.on);
    EXPECT_EQ(r.app().settings.eq.bands[0], (EqBand{true, BandKind::LowCut, 400.0f, 0.0f, 0.71f}));
    EXPECT_EQ(r.app().settings.eq.bands[7], (EqBand{true, BandKind::HighCut, 3000.0f, 0.0f, 0.71f}));
    r.frame();
    EXPECT_FALSE(r.widget("Telephone")) << "a preset closes the list";
    EXPECT_EQ(r.widget("EQ on")->selected, true);

    // "Flat" twice: stored the first time only.
    r.click("Presets");
    r.click("Flat");
    EXPECT_EQ(r.app().settings.eq.bands, ks_core::settings::DEFAULT_EQ_BANDS);
    r.app().settings_changed = false;
    r.click("Presets");
    r.click("Flat");
    EXPECT_FALSE(r.app().settings_changed);

    // The on switch.
    r.click("EQ on");
    EXPECT_FALSE(r.app().settings.eq.on);
    EXPECT_TRUE(r.app().settings_changed);
}

TEST(EqEditor, TheBandChipsTakeTheWheelAndACutsGainStaysDisabled) {
    WindowRig r;
    r.app().settings.eq.bands[3].freq = 1000.0f;
    r.app().settings.eq.bands[3].q = 0.71f;
    r.app().settings.eq.bands[0].gain_db = 3.0f;  // a low cut: its gain is kept, not edited
    r.frame();
    r.wheel("Band 4 frequency", 3.0f);
    EXPECT_EQ(r.app().settings.eq.bands[3].freq, 1189.0f);
    r.wheel("Band 4 Q", 1.0f);
    EXPECT_FLOAT_EQ(r.app().settings.eq.bands[3].q, 0.8f);
    r.wheel("Band 4 gain", -2.0f);
    EXPECT_EQ(r.app().settings.eq.bands[3].gain_db, -2.0f);

    ASSERT_TRUE(r.widget("Band 1 gain"));
    EXPECT_FALSE(r.widget("Band 1 gain")->enabled);
    r.wheel("Band 1 gain", 2.0f);
    EXPECT_EQ(r.app().settings.eq.bands[0].gain_db, 3.0f);

    // The header's switch and the kind box.
    r.click("Band 8 on");
    EXPECT_TRUE(r.app().settings.eq.bands[7].on);
    r.click("Band 3 kind");
    r.click("Notch");
    EXPECT_EQ(r.app().settings.eq.bands[2].kind, BandKind::Notch);
}

// The curve's right-click menu in the Equalizer window: on a point it is
// headed with its band, "On" switches the band and leaves the menu open, a
// kind is stored and closes the menu; away from every point it only says
// how to reach one.
TEST(EqEditor, TheBandMenuSwitchesItsBandAndAKindClosesIt) {
    WindowRig r;
    r.frame();
    ASSERT_TRUE(r.widget("Equalizer curve"));
    const gui::Rect plot = r.widget("Equalizer curve")->rect;
    const auto right_click = [&](gui::Pos2 at) {
        r.ui.move_to(at);
        r.frame();
        r.ui.press(1);
        r.frame();
        r.ui.release(1);
        r.frame();
        r.frame();
    };
    gui::Pos2 p = eq::band_point(plot, eq::zero_y(plot), r.app().settings.eq.bands[2]);
    p = {std::floor(p.x), std::floor(p.y)};
    right_click(p);
    ASSERT_TRUE(r.widget("Band 3")) << "the menu names band 3";
    EXPECT_FALSE(r.widget("Right-click a point to change its type."));
    ASSERT_TRUE(r.widget("On"));
    EXPECT_EQ(r.widget("On")->selected, std::optional<bool>(true));
    EXPECT_EQ(r.widget("Bell")->selected, std::optional<bool>(true));
    EXPECT_EQ(r.widget("Notch")->selected, std::optional<bool>(false));

    r.app().settings_changed = false;
    r.click("On");
    EXPECT_FALSE(r.app().settings.eq.bands[2].on);
    EXPECT_TRUE(r.app().settings_changed);
    r.frame();
    ASSERT_TRUE(r.widget("Band 3")) << "switching the band leaves the menu open";
    EXPECT_EQ(r.widget("On")->selected, std::optional<bool>(false));

    r.click("Notch");
    EXPECT_EQ(r.app().settings.eq.bands[2].kind, BandKind::Notch);
    r.frame();
    EXPECT_FALSE(r.widget("Band 3")) << "a kind closes the menu";
    // Only band 3 changed.
    EXPECT_EQ(r.app().settings.eq.bands[3], ks_core::settings::DEFAULT_EQ_BANDS[3]);

    right_click({plot.min.x + 3.0f, plot.min.y + 3.0f});
    EXPECT_TRUE(r.widget("Right-click a point to change its type."));
    EXPECT_FALSE(r.widget("On"));
}
