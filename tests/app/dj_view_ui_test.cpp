// The DJ view in headless ImGui frames over an application with a real DJ
// engine playing on the null output, driven with the pointer and keys as a
// person would: KL and SYNC, CUE paused and playing, RPT held and latched,
// the clock's tempo field dragged and double-clicked, the crossfader moved
// and centred, a playlist row dragged onto a deck, the grid's tempo dragged
// (stored once, when let go), the grid menu of a track without a tempo (its
// ranges analyse it again, its time signature), a unit's plug-in chosen
// from its name, the nudge buttons and the clock's bend pills held (lit
// while held), their hover texts, the jump-size menu, the channel popups'
// knobs, and the DECKS popup's loudness box with its target.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "untranslated_check.hpp"
#include "app/analysis/worker.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/ui/dj/dj_view.hpp"
#include "app/ui/dj/view_rules.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/playlist/panel.hpp"
#include "app/ui/playlist/rows.hpp"
#include "app/ui/player/view_state.hpp"
#include "app/ui/player/wave_strip.hpp"
#include "app/ui/views.hpp"
#include "app_fixture.hpp"
#include "common/fixture_cache.hpp"
#include "common/ui_fixture.hpp"
#include "engine/engine.hpp"
#include "platform/gui/painter.hpp"
#include "library/db/add_paths.hpp"
#include "common/wait_until.hpp"
#include "hover_map.hpp"

namespace {

using namespace std::chrono_literals;
namespace gui = ks_platform::gui;
namespace view = kestruneplayer::ui::dj;
namespace dj = kestruneplayer::dj;

constexpr float WIDTH = 1440.0f;
constexpr float HEIGHT = 700.0f;

// A waveform of 3,000 columns at 100 a second; another salt gives other
// columns.
std::shared_ptr<ks_core::analysis::Waveform> striped_wave(int salt = 0) {
    auto wave = std::make_shared<ks_core::analysis::Waveform>();
    wave->resolution = 100.0;
    for (int i = 0; i < 3000; ++i)
        wave->columns.push_back(
            {static_cast<std::uint8_t>((i + salt) % 200), 120, static_cast<std::uint8_t>(i % 90)});
    return wave;
}

// Stands in for the window's textures: counts the pictures made and freed.
struct CountedTextures {
    std::vector<std::uintptr_t> made;
    std::vector<std::uintptr_t> freed;

    void install(kestruneplayer::ui::PictureCache& port, std::uintptr_t first_id) {
        const auto make = [this, first_id](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
            made.push_back(first_id + made.size());
            return reinterpret_cast<gui::TextureId>(made.back());
        };
        port.textures = {make, [this](gui::TextureId t) { freed.push_back(reinterpret_cast<std::uintptr_t>(t)); },
                         make};
    }
    bool was_freed(gui::TextureId t) const {
        return std::ranges::find(freed, reinterpret_cast<std::uintptr_t>(t)) != freed.end();
    }
};

// Whether the last frame drew with `texture` in a piece clipped to take in
// `point` (only across x, or in both directions).
bool drawn_over(gui::TextureId texture, ImVec2 point, bool both_axes) {
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (const ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer)
            if (cmd.TextureId == texture && cmd.ElemCount > 0 && cmd.ClipRect.x <= point.x &&
                (both_axes ? cmd.ClipRect.y <= point.y && cmd.ClipRect.w >= point.y : cmd.ClipRect.z >= point.x))
                return true;
    return false;
}

struct DjViewRig : ::testing::Test, ks_test::app::AppWorld {
    ks_test::UiFixture ui{{WIDTH, HEIGHT}};
    std::function<void(gui::Ui&)> draw = [this](gui::Ui& u) {
        clock->at += 16ms;
        app->logic(toolkit);
        view::show_dj_view(*app, u);
    };

    DjViewRig() {
        app->engine = std::make_unique<ks_engine::EngineHandle>(
            ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
        kestruneplayer::app::start_dj(*app);
        app->settings.dj.on = true;
        app->settings.dj.decks = 2;
        app->settings.dj.quantize = false;
    }
    // A track of `seconds` in the library, with a steady grid at `bpm`
    // unless none.
    std::int64_t track(const std::string& name, double seconds, std::optional<double> bpm = 120.0) {
        const std::vector<std::filesystem::path> paths{ks_test::tone(dir, name, seconds)};
        ks_library::AddedTracks added;
        std::thread([&] {
            auto library = other_connection();
            added = ks_library::add_paths_to_library(library, paths);
        }).join();
        const auto ids = app->playlists->finish_add_files(std::move(added));
        app->playlists->insert_tracks(0, 0, ids);
        if (bpm) {
            ks_library::TrackAnalysis a;
            a.bpm = *bpm;
            a.grid = std::pair(0.0, 60.0 / *bpm);
            app->track_map.set_analysis(ids.at(0), a);
        }
        return ids.at(0);
    }
    void load(std::size_t deck, std::int64_t id) {
        ASSERT_TRUE(kestruneplayer::app::with_dj(*app, [&](dj::DjContext& c) { dj::load_track(c, deck, id); }));
    }
    ks_dj::DjShared& shared() { return *app->dj.engine->shared(); }
    ks_dj::DjStatus status(std::size_t d) { return app->dj.engine->deck_status(d); }
    // Frames until `done` holds.
    bool frames_until(const std::function<bool()>& done) {
        return ks_test::wait_until(
            [&] {
                ui.frame(draw);
                return done();
            },
            60s);
    }

    view::DjViewLayout layout() {
        const auto& s = app->settings.dj;
        return view::dj_view_layout({{0, 0}, {WIDTH, HEIGHT}}, s.decks, s.show.units, s.show.crossfader);
    }
    view::DeckLayout deck(std::size_t d) {
        for (const auto& [index, rect] : layout().deck_panels)
            if (index == d) return view::deck_layout(rect, false);
        ADD_FAILURE() << "deck " << d << " not shown";
        return {};
    }
    // The middle of span a..b of a row.
    static gui::Pos2 at(gui::Rect row, float a, float b) { return {row.min.x + (a + b) / 2.0f, row.center().y}; }
    static gui::Pos2 from_right(gui::Rect row, float a, float b) {
        return {row.max.x - (a + b) / 2.0f, row.center().y};
    }
    void click(gui::Pos2 p) { ui.click(p, draw); }
};

// The DJ view with its decks, and the hover texts of its controls, hold no
// text left in English in any built-in language.
TEST_F(DjViewRig, TheViewIsInEveryLanguage) {
    load(0, track("a.wav", 30.0));
    load(1, track("b.wav", 30.0));
    const std::string left = ks_test::app::untranslated_in_every_language("dj", [&] {
        for (int i = 0; i < 3; ++i) ui.frame(draw);
        EXPECT_GT(ks_test::app::open_every_popup([&] { ui.frame(draw); }), 0u);
        ks_test::app::hover_every_control(ui, [&] { ui.frame(draw); });
    });
    EXPECT_TRUE(left.empty()) << "left in English (language, text, where drawn):\n" << left;
}

// With a window a deck's lane shows its wave, with the beat lines under it,
// as two pictures of a stretch wider than the lane: frames that show the
// same stretch make none, and a new pair is made (the old one freed) when
// what they show changes. Without a window the lane draws its columns.
TEST_F(DjViewRig, ALanesWaveIsTwoPicturesMadeAgainOnlyWhenWhatTheyShowChanges) {
    load(0, track("lane.wav", 30.0));
    app->dj.decks[0].waveform = striped_wave();
    auto& view = kestruneplayer::ui::views(*app);
    const auto& kept = view.dj_view.lane_stretches[0];
    ui.frame(draw);
    EXPECT_FALSE(kept) << "no textures, no pictures";

    CountedTextures textures;
    textures.install(view.player_view.pictures, 1000);
    ui.frame(draw);
    ASSERT_TRUE(kept);
    ASSERT_NE(kept->played, nullptr);
    ASSERT_NE(kept->ahead, nullptr);
    const auto first = std::pair{kept->played, kept->ahead};
    // Two grid lines a second at 120 BPM, painted into the pictures.
    EXPECT_GT(kept->marks.size(), 8u);
    EXPECT_GE(kept->width, static_cast<int>(deck(0).lane->width()));
    // The rest of the track, right of the playhead, is the lane's picture.
    const gui::Rect lane = *deck(0).lane;
    EXPECT_TRUE(drawn_over(first.second, {lane.center().x, lane.center().y}, false));
    const std::size_t count = textures.made.size();
    for (int i = 0; i < 5; ++i) ui.frame(draw);
    EXPECT_EQ(textures.made.size(), count);
    EXPECT_EQ(std::pair(kept->played, kept->ahead), first);
    EXPECT_TRUE(textures.freed.empty());
    // Another zoom: other pictures, those before freed.
    view.dj_view.zoom = 16.0;
    ui.frame(draw);
    EXPECT_NE(std::pair(kept->played, kept->ahead), first);
    EXPECT_TRUE(textures.was_freed(first.first));
    EXPECT_TRUE(textures.was_freed(first.second));
}

// With a window a deck's overview is two pictures of the whole track's
// columns, split at the playhead: frames over the same columns make none,
// and a new waveform makes a new pair (the old one freed).
TEST_F(DjViewRig, AnOverviewIsTwoPicturesMadeAgainOnlyForNewColumns) {
    load(0, track("overview.wav", 30.0));
    app->dj.decks[0].waveform = striped_wave();
    auto& view = kestruneplayer::ui::views(*app);
    const auto& kept = view.dj_view.overview_pictures[0];
    ui.frame(draw);
    EXPECT_FALSE(kept) << "no textures, no pictures";

    CountedTextures textures;
    textures.install(view.player_view.pictures, 5000);
    ui.frame(draw);
    ASSERT_TRUE(kept);
    ASSERT_NE(kept->played, nullptr);
    ASSERT_NE(kept->ahead, nullptr);
    const auto first = std::pair{kept->played, kept->ahead};
    // The track ahead of the playhead (at the start) is the overview's picture.
    const gui::Rect overview = deck(0).overview;
    EXPECT_NEAR(kept->look.width, overview.width(), 1.0f);
    EXPECT_TRUE(drawn_over(first.second, {overview.center().x, overview.center().y}, true));
    const std::size_t count = textures.made.size();
    for (int i = 0; i < 5; ++i) ui.frame(draw);
    EXPECT_EQ(textures.made.size(), count);
    EXPECT_EQ(std::pair(kept->played, kept->ahead), first);
    EXPECT_TRUE(textures.freed.empty());
    // The analysis gives the deck another waveform: other pictures.
    app->dj.decks[0].waveform = striped_wave(7);
    ui.frame(draw);
    EXPECT_NE(std::pair(kept->played, kept->ahead), first);
    EXPECT_TRUE(textures.was_freed(first.first));
    EXPECT_TRUE(textures.was_freed(first.second));
}

TEST_F(DjViewRig, KeyLockFlipsAndSyncTurnsOnForATrackWithATempo) {
    load(0, track("a.wav", 30.0));
    ui.frames(2, draw);
    EXPECT_EQ(shared().decks[0].keylock.load(), 1.0f);
    click(at(deck(0).key_row, 0, 30));
    EXPECT_EQ(shared().decks[0].keylock.load(), 0.0f);
    click(at(deck(0).key_row, 0, 30));
    EXPECT_EQ(shared().decks[0].keylock.load(), 1.0f);

    click(at(deck(0).transport, 86, 130));
    EXPECT_EQ(shared().decks[0].sync.load(), 1.0f);
    click(at(deck(0).transport, 86, 130));
    EXPECT_EQ(shared().decks[0].sync.load(), 0.0f);

    // The key steps and the readout's double-click back to 0.
    click(at(deck(0).key_row, 90, 112));
    click(at(deck(0).key_row, 90, 112));
    EXPECT_EQ(shared().decks[0].key_shift.load(), 2.0f);
    const gui::Pos2 readout = at(deck(0).key_row, 60, 86);
    ui.pause(draw);
    ui.move_to(readout);
    ui.frame(draw);
    for (int i = 0; i < 2; ++i) {
        ui.press();
        ui.frame(draw);
        ui.release();
        ui.frame(draw);
    }
    EXPECT_EQ(shared().decks[0].key_shift.load(), 0.0f);
}

TEST_F(DjViewRig, CuePausedSetsTheCuePointAndPlayingGoesBackToIt) {
    load(0, track("a.wav", 30.0, std::nullopt));
    ASSERT_TRUE(frames_until([&] { return status(0).current; }));
    app->dj.engine->seek(0, 5.0);
    ASSERT_TRUE(frames_until([&] { return std::abs(status(0).position - 5.0) < 0.01; }));
    click(at(deck(0).transport, 0, 40));
    EXPECT_NEAR(app->dj.decks[0].cue, 5.0, 0.01);

    // PLAY, then CUE while playing: paused at the cue point.
    click(at(deck(0).transport, 44, 82));
    ASSERT_TRUE(frames_until([&] { return status(0).playing && status(0).position > 5.2; }));
    click(at(deck(0).transport, 0, 40));
    ASSERT_TRUE(frames_until([&] { return !status(0).playing && std::abs(status(0).position - 5.0) < 0.01; }));
    EXPECT_NEAR(app->dj.decks[0].cue, 5.0, 0.01);
}

TEST_F(DjViewRig, RepeatRunsWhileHeldAndShiftClickLatchesIt) {
    ui.frames(2, draw);
    // Channel 1's strip (left of the two) and its effect rows: RPT is the
    // left half of the second row.
    const view::DjViewLayout l = layout();
    const gui::Rect strip = l.strips.at(0).second;
    ASSERT_EQ(l.strips.at(0).first, 0u);
    const view::ChannelSections s = view::channel_sections(strip.height(), app->settings.dj.show);
    ASSERT_TRUE(s.fx) << strip.height();
    const float fx_top = strip.min.y + 16.0f + (s.gain ? 33.0f : 0.0f) + (s.eq ? 89.0f : 0.0f) +
                         (s.filter ? 33.0f : 0.0f) + 5.0f;
    const float half = (strip.width() - 4.0f) / 2.0f;
    const gui::Pos2 rpt{strip.min.x + half / 2.0f, fx_top + 53.0f};
    auto& repeat = shared().channels[0].repeat;

    ui.pause(draw);
    ui.move_to(rpt);
    ui.frame(draw);
    ui.press();
    ui.frames(3, draw);
    EXPECT_EQ(repeat.load(), 1.0f) << "held";
    ui.release();
    ui.frames(2, draw);
    EXPECT_EQ(repeat.load(), 0.0f) << "let go";

    ui.shift(true);
    click(rpt);
    ui.shift(false);
    ui.frames(2, draw);
    EXPECT_EQ(repeat.load(), 1.0f) << "latched";
    EXPECT_TRUE(app->dj.decks[0].repeat_latched);
    click(rpt);
    EXPECT_EQ(repeat.load(), 1.0f) << "a plain click leaves the latch on";
    ui.shift(true);
    click(rpt);
    ui.shift(false);
    ui.frames(2, draw);
    EXPECT_EQ(repeat.load(), 0.0f) << "unlatched";
}

// A control held when it stops being drawn (its row hidden, its deck
// gone, the view switched) lets go: the nudge buttons, RPT and the clock's
// bend pills.
TEST_F(DjViewRig, AHeldControlLetsGoWhenItIsNoLongerDrawn) {
    ui.frames(2, draw);
    const view::DjViewLayout l = layout();
    const gui::Rect strip = l.strips.at(0).second;
    const view::ChannelSections s = view::channel_sections(strip.height(), app->settings.dj.show);
    ASSERT_TRUE(s.fx) << strip.height();
    const float fx_top = strip.min.y + 16.0f + (s.gain ? 33.0f : 0.0f) + (s.eq ? 89.0f : 0.0f) +
                         (s.filter ? 33.0f : 0.0f) + 5.0f;
    const gui::Pos2 rpt{strip.min.x + (strip.width() - 4.0f) / 4.0f, fx_top + 53.0f};
    const view::HeaderLayout h = view::header_layout(l.header, l.header_one_row);
    struct Case {
        const char* name;
        gui::Pos2 at;
        std::function<float()> effect;
        float held;
    };
    const Case cases[] = {
        {"a deck's nudge", deck(0).nudge_up.center(), [&] { return shared().decks[0].nudge.load(); }, 1.04f},
        {"RPT", rpt, [&] { return shared().channels[0].repeat.load(); }, 1.0f},
        {"the clock's bend", h.bend_up.center(), [&] { return shared().bend.load(); }, 1.04f},
    };
    // Frames in which the DJ view is not drawn, the application going on.
    const std::function<void(gui::Ui&)> elsewhere = [this](gui::Ui&) {
        clock->at += 16ms;
        app->logic(toolkit);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.pause(draw);
        ui.move_to(c.at);
        ui.frame(draw);
        ui.press();
        ui.frames(3, draw);
        EXPECT_FLOAT_EQ(c.effect(), c.held) << "held";
        ui.frames(3, elsewhere);
        EXPECT_NE(c.effect(), c.held) << "still held, no longer drawn";
        ui.release();
        ui.frames(2, draw);
        EXPECT_NE(c.effect(), c.held) << "let go";
    }
}

TEST_F(DjViewRig, TheClockTempoFieldFollowsDragsAndRoundsOnADoubleClick) {
    // MAIN at 123.46 BPM: the clock publishes it once the mixer plays.
    shared().main_bpm.store(123.46f);
    shared().clock_mode.store(1.0f);
    ASSERT_TRUE(frames_until([&] { return std::abs(shared().clock_bpm.load() - 123.46f) < 0.001f; }));
    const view::DjViewLayout l = layout();
    const view::HeaderLayout h = view::header_layout(l.header, l.header_one_row);
    const gui::Pos2 field = h.field.center();

    // A double-click rounds it.
    ui.pause(draw);
    ui.move_to(field);
    ui.frame(draw);
    for (int i = 0; i < 2; ++i) {
        ui.press();
        ui.frame(draw);
        ui.release();
        ui.frame(draw);
    }
    EXPECT_EQ(shared().main_bpm.load(), 123.0f);
    EXPECT_EQ(app->settings.dj.clock_bpm, 123.0f);
    ASSERT_TRUE(frames_until([&] { return shared().clock_bpm.load() == 123.0f; }));

    // 10 points up: 1 BPM faster; with Shift, a tenth of that.
    const auto drag = [&](float dy) {
        ui.pause(draw);
        ui.move_to(field);
        ui.frame(draw);
        ui.press();
        ui.frame(draw);
        for (int step = 1; step <= 5; ++step) {
            ui.move_to({field.x, field.y + dy * static_cast<float>(step) / 5.0f});
            ui.frame(draw);
            // The clock publishes each new tempo before the next step reads it.
            const float wanted = shared().main_bpm.load();
            ASSERT_TRUE(frames_until([&] { return std::abs(shared().clock_bpm.load() - wanted) < 1e-4f; }));
        }
        ui.release();
        ui.frame(draw);
    };
    drag(-10.0f);
    EXPECT_NEAR(shared().main_bpm.load(), 124.0f, 1e-3f);
    ui.shift(true);
    drag(-10.0f);
    ui.shift(false);
    EXPECT_NEAR(shared().main_bpm.load(), 124.1f, 1e-3f);
    // In EXT the field is the external clock's: a drag does nothing.
    shared().clock_mode.store(3.0f);
    drag(-10.0f);
    EXPECT_NEAR(shared().main_bpm.load(), 124.1f, 1e-3f);
}

TEST_F(DjViewRig, TheCrossfaderMovesWithTheDragAndADoubleClickCentresIt) {
    ui.frames(2, draw);
    const gui::Rect row = *layout().crossfader;
    const gui::Rect track{{row.min.x + 20.0f, row.min.y}, {row.max.x - 20.0f, row.max.y}};
    ui.press_and_carry(track.center(), {track.max.x - 10.0f, track.center().y}, draw);
    ui.release();
    ui.frame(draw);
    EXPECT_GT(shared().xfader.load(), 0.85f);
    // Double-clicked where the cap is now: centred.
    const gui::Pos2 cap{track.min.x + shared().xfader.load() * track.width(), track.center().y};
    ui.pause(draw);
    ui.move_to(cap);
    ui.frame(draw);
    for (int i = 0; i < 2; ++i) {
        ui.press();
        ui.frame(draw);
        ui.release();
        ui.frame(draw);
    }
    EXPECT_NEAR(shared().xfader.load(), 0.5f, 1e-6f);
    // Hidden, the crossfader is out of use.
    app->settings.dj.show.crossfader = false;
    ui.frames(2, draw);
    EXPECT_EQ(shared().xfader_on.load(), 0.0f);
    EXPECT_FALSE(layout().crossfader);
}

// A channel strip's switches write their own fields of their own channel:
// HI's kill is band 2, the limiter chip flips, the crossfader side chips
// choose a side and the lit one goes back to neither, CUE flips the
// headphones; a double-click on the volume fader gives 0.8 and on an EQ
// knob makes the band flat.
TEST_F(DjViewRig, AStripsSwitchesAndResetsWriteItsChannelsFields) {
    ui.frames(2, draw);
    const gui::Rect strip = layout().strips.at(1).second;  // deck 2's strip
    const view::ChannelSections sections = view::channel_sections(strip.height(), app->settings.dj.show);
    ASSERT_TRUE(sections.gain && sections.eq && sections.volume);
    ASSERT_TRUE(app->settings.dj.show.crossfader);
    const float x0 = strip.min.x, x1 = strip.max.x, y1 = strip.max.y;
    const float gain_row = strip.min.y + 16.0f + 5.0f;
    const float eq_row = gain_row + 33.0f;
    const float half = (x1 - x0 - 4.0f) / 2.0f;
    // The pills, where the strip puts them.
    const std::map<std::string, gui::Pos2> pills{
        {"GAIN", {x0 + 19.0f, gain_row + 13.0f}},
        {"HI", {x0 + 17.0f, eq_row + 13.0f}},
        {"LOW", {x0 + 17.0f, eq_row + 56.0f + 13.0f}},
        {"CUE", {(x0 + x1) / 2.0f, y1 - 40.0f + 9.0f}},
        {"A", {x0 + half / 2.0f, y1 - 9.0f}},
        {"B", {x1 - half / 2.0f, y1 - 9.0f}},
    };
    // The knobs and the fader, by the names they give themselves.
    const auto find = [&](const std::string& label) {
        if (auto it = pills.find(label); it != pills.end()) return it->second;
        gui::Rect at{};
        for (const auto& w : ui.ctx().described())
            if (w.label == label && strip.contains(w.rect.center())) at = w.rect;
        EXPECT_TRUE(at.is_positive()) << label;
        return at.center();
    };
    const auto double_click = [&](gui::Pos2 p) {
        ui.pause(draw);
        ui.move_to(p);
        ui.frame(draw);
        for (int i = 0; i < 2; ++i) {
            ui.press();
            ui.frame(draw);
            ui.release();
            ui.frame(draw);
        }
    };
    ks_dj::ChannelControls& ch = shared().channels[1];
    ks_dj::ChannelControls& other = shared().channels[0];
    ch.side.store(1.0f);
    ch.eq[2].store(0.9f);
    ch.volume.store(0.3f);
    ui.frames(2, draw);

    click(find("HI"));
    EXPECT_EQ(ch.kill[2].load(), 1.0f);
    EXPECT_EQ(ch.kill[0].load(), 0.0f);
    EXPECT_EQ(other.kill[2].load(), 0.0f);
    click(find("HI"));
    EXPECT_EQ(ch.kill[2].load(), 0.0f);
    click(find("LOW"));
    EXPECT_EQ(ch.kill[0].load(), 1.0f);

    const float limit = ch.limit.load();
    click(find("GAIN"));
    EXPECT_NE(ch.limit.load(), limit);

    click(find("A"));  // lit: back to neither
    EXPECT_EQ(ch.side.load(), 0.0f);
    click(find("B"));
    EXPECT_EQ(ch.side.load(), 2.0f);

    const float pfl = ch.pfl.load();
    click(find("CUE"));
    EXPECT_NE(ch.pfl.load(), pfl);

    double_click(find("Deck 2 volume"));
    EXPECT_NEAR(ch.volume.load(), 0.8f, 1e-6f);
    double_click(find("HI EQ (double-click: flat)"));
    EXPECT_NEAR(ch.eq[2].load(), 0.5f, 1e-6f);
}

// A right-click on the strip's GAIN chip opens the limiter's ceiling knob,
// one on the filter knob its resonance; a double-click on each sets its
// default, and the channel the engine reads takes it at once.
TEST_F(DjViewRig, TheStripsRightClickMenusSetTheCeilingAndTheResonanceOfItsChannel) {
    ui.frames(2, draw);
    const gui::Rect strip = layout().strips.at(1).second;  // deck 2's strip
    const view::ChannelSections sections = view::channel_sections(strip.height(), app->settings.dj.show);
    ASSERT_TRUE(sections.gain && sections.filter);
    ks_dj::ChannelControls& ch = shared().channels[1];
    ks_dj::ChannelControls& other = shared().channels[0];
    ch.limit_ceiling.store(-6.0f);
    ch.resonance.store(0.8f);
    ui.frames(2, draw);

    const auto described = [&](std::string_view label) -> std::optional<gui::Rect> {
        for (const auto& w : ui.ctx().described())
            if (w.label == label) return w.rect;
        return std::nullopt;
    };
    const auto right_click = [&](gui::Pos2 p) {
        ui.pause(draw);
        ui.move_to(p);
        ui.frame(draw);
        ui.press(1);
        ui.frame(draw);
        ui.release(1);
        ui.frames(2, draw);
    };
    const auto double_click = [&](gui::Pos2 p) {
        ui.pause(draw);
        ui.move_to(p);
        ui.frame(draw);
        for (int i = 0; i < 2; ++i) {
            ui.press();
            ui.frame(draw);
            ui.release();
            ui.frame(draw);
        }
    };
    struct Case {
        std::function<gui::Pos2()> opener;
        const char* knob;
        std::atomic<float>* value;
        std::atomic<float>* untouched;
        float reset;
        float before;
    };
    const float gain_row = strip.min.y + 16.0f + 5.0f;
    const Case cases[] = {
        {[&] { return gui::Pos2{strip.min.x + 19.0f, gain_row + 13.0f}; }, "Ceiling", &ch.limit_ceiling,
         &other.limit_ceiling, -1.0f, -6.0f},
        {[&] {
             std::optional<gui::Rect> at;
             for (const auto& w : ui.ctx().described())
                 if (w.label == "Filter: left low-pass, right high-pass (right-click: resonance)" &&
                     strip.contains(w.rect.center()))
                     at = w.rect;
             EXPECT_TRUE(at) << "the filter knob";
             return at ? at->center() : gui::Pos2{};
         },
         "Reso", &ch.resonance, &other.resonance, 0.25f, 0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knob);
        EXPECT_FALSE(described(c.knob)) << "closed before the right-click";
        right_click(c.opener());
        const auto knob = described(c.knob);
        ASSERT_TRUE(knob) << "the right-click menu holds the knob";
        EXPECT_TRUE(described("MIDI learn"));
        EXPECT_FLOAT_EQ(c.value->load(), c.before);
        double_click(knob->center());
        EXPECT_FLOAT_EQ(c.value->load(), c.reset);
        EXPECT_FLOAT_EQ(c.untouched->load(), c.untouched == &other.limit_ceiling ? -1.0f : 0.25f)
            << "the other deck's channel keeps its own";
        ui.key(ImGuiKey_Escape, true);
        ui.frame(draw);
        ui.key(ImGuiKey_Escape, false);
        ui.frames(2, draw);
    }
}

// With the effect units hidden the decks and the mixer take their height
// and a pill offers them again; a click on it shows them and marks the
// settings for saving.
TEST_F(DjViewRig, ThePillOfHiddenUnitsShowsThemAgain) {
    const float with_units = layout().mixer.height();
    app->settings.dj.show.units = false;
    ui.frames(2, draw);
    EXPECT_EQ(layout().mixer.height(), with_units + 98.0f);
    ASSERT_TRUE(layout().units_pill);
    app->settings_changed = false;
    click({layout().units_pill->min.x + 10.0f, layout().units_pill->center().y});
    EXPECT_TRUE(app->settings.dj.show.units);
    EXPECT_TRUE(app->settings_changed);
    ui.frames(2, draw);
    EXPECT_FALSE(layout().units_pill);
}

// The whole frame: the DJ view above the playlist; a row dragged from the
// playlist onto deck 2 loads its track there.
TEST_F(DjViewRig, APlaylistRowDroppedOnADeckLoadsItsTrack) {
    const std::int64_t id = track("dropped.wav", 20.0);
    kestruneplayer::ui::frame::FrameContents contents;
    contents.dj = [](kestruneplayer::App& a, gui::Ui& u) { view::show_dj_view(a, u); };
    contents.dock.playlist = kestruneplayer::ui::playlist::show_tab_bar;
    const auto frame = [&](gui::Context& ctx) {
        clock->at += 16ms;
        app->logic(toolkit);
        kestruneplayer::ui::frame::draw_frame(*app, ctx, {.viewport = {.inner = {WIDTH, 900.0f}}}, contents);
    };
    ks_test::UiFixture whole({WIDTH, 900.0f});
    for (int i = 0; i < 3; ++i) whole.own_windows_frame(frame);
    const auto& rows = kestruneplayer::ui::views(*app).frame_state.drop_rows;
    ASSERT_FALSE(rows.empty());
    const gui::Pos2 row{300.0f, (rows[0].top + rows[0].bottom) / 2.0f};
    // Deck 2's panel inside the DJ panel (its margin of 8 at the top left).
    const float panel = kestruneplayer::ui::frame::dj_heights(true, 900.0f - 26.0f, 0.0f).initial;
    const view::DjViewLayout l = view::dj_view_layout({{8, 8}, {WIDTH - 8.0f, panel - 8.0f}}, 2, true, true);
    const gui::Pos2 target = l.deck_panels.at(1).second.center();
    ASSERT_EQ(l.deck_panels.at(1).first, 1u);

    whole.move_to(row);
    whole.own_windows_frame(frame);
    whole.press();
    whole.own_windows_frame(frame);
    for (int step = 1; step <= 6; ++step) {
        whole.move_to(row + (target - row) * (static_cast<float>(step) / 6.0f));
        whole.own_windows_frame(frame);
    }
    whole.release();
    whole.own_windows_frame(frame);
    whole.own_windows_frame(frame);
    EXPECT_EQ(app->dj.decks[1].track, id);
    EXPECT_FALSE(app->dj.decks[0].track);
}

// The grid menu's tempo: heard on the deck while dragged, stored once.
TEST_F(DjViewRig, ATempoDraggedInTheGridMenuIsStoredOnceWhenLetGo) {
    const std::int64_t id = track("a.wav", 30.0, 120.0);
    load(0, id);
    ui.frames(2, draw);
    click(from_right(deck(0).key_row, 72, 24));  // GRID
    ui.frames(2, draw);
    const gui::WidgetInfo* tempo = nullptr;
    for (const auto& w : ui.ctx().described())
        if (w.label == "Tempo" && w.kind == gui::WidgetKind::Slider) tempo = &w;
    ASSERT_TRUE(tempo) << "the menu shows its tempo row";
    const gui::Rect r = tempo->rect;
    ui.press_and_carry(r.center(), {r.center().x + 200.0f, r.center().y}, draw);
    // While dragged nothing is stored: the track keeps 120.
    EXPECT_EQ(app->track_map.get(id)->analysis->bpm, 120.0);
    EXPECT_TRUE(app->dj.tempo_drag.active());
    ui.release();
    ui.frames(2, draw);
    EXPECT_FALSE(app->dj.tempo_drag.active());
    const auto bpm = app->track_map.get(id)->analysis->bpm;
    ASSERT_TRUE(bpm);
    EXPECT_NEAR(*bpm, 122.0, 0.05) << "200 points at 0.01 BPM a point";
}

// Halve and Double share a line of the grid menu: each takes its own clicks.
TEST_F(DjViewRig, DoubleInTheGridMenuDoublesTheTempoAndHalveHalvesIt) {
    const std::int64_t id = track("a.wav", 30.0, 126.0);
    load(0, id);
    ui.frames(2, draw);
    click(from_right(deck(0).key_row, 72, 24));  // GRID
    for (const auto& [name, bpm] : {std::pair{"Double", 252.0}, std::pair{"Halve", 126.0}}) {
        ui.frames(2, draw);
        const gui::WidgetInfo* button = nullptr;
        for (const auto& w : ui.ctx().described())
            if (w.label == name) button = &w;
        ASSERT_TRUE(button) << name << ": the menu stays open after a pick";
        click(button->rect.center());
        ui.frames(2, draw);
        EXPECT_EQ(app->track_map.get(id)->analysis->bpm, bpm) << name;
    }
}

// A track without a tempo: the grid menu offers beat 1, the four ranges and
// the time signature, but no tempo row and no halving or doubling; a range
// puts the track at the front of the analysis over it and says so, and a
// time signature picked there becomes the track's own.
TEST_F(DjViewRig, TheGridMenuOfATrackWithoutATempoAnalysesItAgainAndSetsItsTimeSignature) {
    auto [results, unused] = ks_core::make_channel<kestruneplayer::analysis::AnalysisResult>();
    app->analysis.worker.emplace(*kestruneplayer::analysis::AnalysisWorker::start(std::nullopt, std::move(results), {}));
    app->analysis.worker->jobs().shut_down();  // the queue is looked at, never run
    const std::int64_t id = track("a.wav", 30.0, std::nullopt);
    load(0, id);
    ui.frames(2, draw);
    click(from_right(deck(0).key_row, 72, 24));  // GRID
    ui.frames(2, draw);
    const auto find = [&](std::string_view label) -> const gui::WidgetInfo* {
        for (const auto& w : ui.ctx().described())
            if (w.label == label && w.rect.is_positive()) return &w;
        return nullptr;
    };
    EXPECT_TRUE(find("Beat 1 here (at the playhead)"));
    for (const char* left_out : {"Tempo", "Halve", "Double"}) EXPECT_FALSE(find(left_out)) << left_out;
    for (const char* range : {"Auto (70–180)", "60–90 (hip-hop, downtempo)", "90–140 (house, techno)",
                              "140–180 (drum & bass, dubstep)"})
        EXPECT_TRUE(find(range)) << range;

    const gui::WidgetInfo* house = find("90–140 (house, techno)");
    ASSERT_TRUE(house);
    click(house->rect.center());
    ui.frames(2, draw);
    const auto queued = app->analysis.worker->jobs().queued();
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.front().track_id, id);
    ASSERT_TRUE(queued.front().range);
    EXPECT_EQ(queued.front().range->low, 90.0);
    EXPECT_EQ(queued.front().range->high, 140.0);
    EXPECT_TRUE(std::ranges::any_of(app->toast_list, [](const auto& t) {
        return t.text == "Analyzing a between 90 and 140 BPM\u2026";
    })) << (app->toast_list.empty() ? std::string("no notice") : app->toast_list.back().text);

    // The time signature's buttons are found by hovering the menu below the
    // ranges.
    ImGuiWindow* menu = ks_test::top_window(ImGuiWindowFlags_Popup);
    ASSERT_TRUE(menu) << "the menu stays open after a range";
    ImRect below = ks_test::window_rect(menu);
    below.Min.y = house->rect.max.y + 17.0f;
    const auto where = ks_test::hover_map(ui, draw, below, {8.0f, 4.0f});
    const auto three_four = ks_test::described_id(ui.ctx(), "3/4");
    ASSERT_TRUE(three_four && where.contains(*three_four));
    click(where.at(*three_four));
    ui.frames(2, draw);
    EXPECT_EQ(app->track_map.get(id)->time_sig, (ks_core::TimeSig{3, 4}));
}

// With a unit shown in the devices panel, a plugin added from the panel goes
// into that unit, not into the chain behind it; once a chain is the
// browser's target, into that chain.
TEST_F(DjViewRig, APluginAddedWhileAUnitIsShownGoesIntoThatUnit) {
    ui.frames(2, draw);
    const gui::Rect unit = layout().units[1];
    click(view::unit_header(unit, false, false).name_zone.center());
    ASSERT_EQ(app->fx.devices.unit, 1u);
    ASSERT_FALSE(app->fx.devices.browser_target);
    namespace fx = kestruneplayer::fx;
    const auto master_plugins = [&] {
        std::size_t n = 0;
        for (const fx::Slot& slot : fx::chain_of(app->fx.chains, fx::ChainId::master()).slots)
            if (slot.occupied()) ++n;
        return n;
    };
    const std::size_t before = master_plugins();
    kestruneplayer::app::add_plugin(*app, {"kestrune:gate", std::nullopt, ks_plugins::PluginFormat::Native});
    EXPECT_FALSE(app->fx.devices.error) << *app->fx.devices.error;
    ASSERT_TRUE(app->settings.dj.units.at(1).plugin);
    EXPECT_EQ(app->settings.dj.units[1].plugin->path, "kestrune:gate");
    EXPECT_EQ(master_plugins(), before) << "the chain behind the unit is untouched";

    app->fx.devices.browser_target = fx::ChainId::master();
    kestruneplayer::app::add_plugin(*app, {"kestrune:repeat", std::nullopt, ks_plugins::PluginFormat::Native});
    EXPECT_EQ(master_plugins(), before + 1);
    EXPECT_EQ(app->settings.dj.units[1].plugin->path, "kestrune:gate");
}

// A unit's name opens the devices panel on it with the plugin browser; an
// own device in it, its routing pills for the two decks shown and its
// remove pill.
TEST_F(DjViewRig, AUnitsNameOpensTheDevicesPanelOnItAndItsPillsRouteIt) {
    ui.frames(2, draw);
    const gui::Rect unit = layout().units[2];
    click(view::unit_header(unit, false, false).name_zone.center());
    EXPECT_TRUE(app->fx.devices.open);
    EXPECT_EQ(app->fx.devices.unit, 2u);
    EXPECT_TRUE(app->fx.devices.chooser);

    ASSERT_TRUE(kestruneplayer::app::with_dj(*app, [&](dj::DjContext& c) {
        EXPECT_FALSE(dj::load_fx_unit(c, 2, {"kestrune:gate", "native", {}, false}, std::chrono::system_clock::now(),
                                      clock->now()));
    }));
    ui.frames(2, draw);
    EXPECT_EQ(shared().units[2].on.load(), 1.0f);
    click(view::unit_header(unit, true, false).on->center());
    EXPECT_EQ(shared().units[2].on.load(), 0.0f);
    const view::UnitRoutes routes = view::unit_routes(unit, 2);
    click(routes.decks[1].center());
    EXPECT_EQ(shared().units[2].insert.load(), 1.0f);
    EXPECT_EQ(shared().units[2].target.load(), 1.0f);
    click(routes.master.center());
    EXPECT_EQ(shared().units[2].target.load(), 4.0f);
    // The mix knob's name follows the routing; its value stays.
    shared().units[2].mix.store(0.37f);
    ui.frames(2, draw);
    const auto named = [&](const std::string& label) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label && unit.contains(w.rect.center())) return true;
        return false;
    };
    EXPECT_TRUE(named("Dry/wet 37%"));
    click(routes.send.center());
    EXPECT_EQ(shared().units[2].insert.load(), 0.0f);
    ui.frame(draw);
    EXPECT_TRUE(named("Return level 37%"));
    EXPECT_FALSE(named("Dry/wet 37%"));
    EXPECT_NEAR(shared().units[2].mix.load(), 0.37f, 1e-6f);
    // An insert on deck 3 while two decks are shown keeps its route.
    ASSERT_TRUE(kestruneplayer::app::with_dj(*app, [&](dj::DjContext& c) { dj::set_fx_unit_route(c, 2, true, 2); }));
    ui.frames(2, draw);
    EXPECT_EQ(shared().units[2].target.load(), 2.0f);
    EXPECT_EQ(shared().units[2].insert.load(), 1.0f);
    click(view::unit_header(unit, true, false).remove->center());
    EXPECT_FALSE(app->dj.units.slots[2].effect);
    EXPECT_FALSE(app->settings.dj.units.at(2).plugin);
}

// A unit's knob row on the application: "+" lists the plug-in's
// parameters and the one picked becomes a knob, saved with the settings;
// the knob's right-click menu takes it away again.
TEST_F(DjViewRig, AUnitsKnobIsAddedFromItsPlusMenuAndTakenAwayFromItsRightClickMenu) {
    ASSERT_TRUE(kestruneplayer::app::with_dj(*app, [&](dj::DjContext& c) {
        EXPECT_FALSE(dj::load_fx_unit(c, 2, {"kestrune:gate", "native", {}, false}, std::chrono::system_clock::now(),
                                      clock->now()));
    }));
    ui.frames(2, draw);
    const gui::Rect unit = layout().units[2];
    const auto widget = [&](const std::function<bool(const gui::WidgetInfo&)>& pick) -> const gui::WidgetInfo* {
        const gui::WidgetInfo* found = nullptr;
        for (const auto& w : ui.ctx().described())
            if (pick(w)) found = &w;
        return found;
    };
    const gui::WidgetInfo* plus =
        widget([&](const auto& w) { return w.label == "+" && unit.contains(w.rect.center()); });
    ASSERT_NE(plus, nullptr) << "a unit without knobs still has its + button";
    EXPECT_TRUE(app->settings.dj.units.size() <= 2 || app->settings.dj.units[2].knobs.empty());

    const auto params = app->dj.units.slots[2].effect->params();
    ASSERT_GE(params.size(), 2u);
    const auto [id, name] = params[1];
    click(plus->rect.center());
    ui.frame(draw);
    const gui::WidgetInfo* entry = widget([&](const auto& w) { return w.label == name; });
    ASSERT_NE(entry, nullptr) << "the + menu lists " << name;
    app->settings_changed = false;
    click(entry->rect.center());
    ui.frame(draw);
    ASSERT_GT(app->settings.dj.units.size(), 2u);
    EXPECT_EQ(app->settings.dj.units[2].knobs, (std::vector<ks_core::settings::DjKnob>{{id, name}}));
    EXPECT_TRUE(app->settings_changed);

    // The knob shows its name and value; a right-click opens its menu.
    const std::string shown = name + " \u00b7 ";
    const gui::WidgetInfo* knob =
        widget([&](const auto& w) { return w.label.starts_with(shown) && unit.contains(w.rect.center()); });
    ASSERT_NE(knob, nullptr);
    ui.pause(draw);
    ui.move_to(knob->rect.center());
    ui.frame(draw);
    ui.press(1);
    ui.frame(draw);
    ui.release(1);
    ui.frame(draw);
    ui.frame(draw);
    const gui::WidgetInfo* remove = widget([](const auto& w) { return w.label == "Remove knob"; });
    ASSERT_NE(remove, nullptr) << "the knob's right-click menu";
    EXPECT_TRUE(widget([](const auto& w) { return w.label == "MIDI learn"; }))
        << "the menu also learns the knob's control";
    app->settings_changed = false;
    click(remove->rect.center());
    ui.frame(draw);
    EXPECT_TRUE(app->settings.dj.units[2].knobs.empty());
    EXPECT_TRUE(app->settings_changed);
    EXPECT_FALSE(widget([&](const auto& w) { return w.label.starts_with(shown) && unit.contains(w.rect.center()); }));
}

}  // namespace

namespace {

std::vector<std::string>& dj_texts() {
    static std::vector<std::string> texts;
    return texts;
}

void note_dj_text(std::string_view text, std::string_view) { dj_texts().emplace_back(text); }

bool dj_drew(std::string_view text) { return std::ranges::find(dj_texts(), text) != dj_texts().end(); }

// Notes the texts drawn while it lives.
struct DjTexts {
    DjTexts() {
        dj_texts().clear();
        gui::set_text_drawn_hook(&note_dj_text);
    }
    ~DjTexts() { gui::set_text_drawn_hook(nullptr); }
    DjTexts(const DjTexts&) = delete;
    DjTexts& operator=(const DjTexts&) = delete;
};

// Whether the widget `id` was drawn lit (selected) in the last frame.
bool drawn_lit(const gui::Context& ctx, gui::Id id) {
    for (const auto& w : ctx.described())
        if (w.id == id) return w.selected.value_or(false);
    ADD_FAILURE() << "widget " << id << " not drawn";
    return false;
}

// The widget labelled `label` drawn first after the widget `after`.
std::optional<gui::Id> next_drawn(const gui::Context& ctx, gui::Id after, std::string_view label) {
    bool past = false;
    for (const auto& w : ctx.described()) {
        if (past && w.label == label) return w.id;
        past = past || w.id == after;
    }
    return std::nullopt;
}

}  // namespace

// A nudge button held down is drawn lit while it is held and plays its deck
// 4 % slower ("‹") or faster ("›"); let go, it is dark and the deck plays
// at its own rate in the next frame.
TEST_F(DjViewRig, AHeldNudgeButtonIsLitWhileItBendsItsDeck) {
    ui.frames(2, draw);
    struct Case {
        const char* name;
        gui::Pos2 at;
        float held;
    };
    const Case cases[] = {
        {"\u2039", deck(0).nudge_down.center(), 0.96f},
        {"\u203A", deck(0).nudge_up.center(), 1.04f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.pause(draw);
        ui.move_to(c.at);
        ui.frame(draw);
        ui.press();
        ui.frames(3, draw);
        const gui::Id id = ImGui::GetActiveID();
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(drawn_lit(ui.ctx(), id)) << "held";
        EXPECT_FLOAT_EQ(shared().decks[0].nudge.load(), c.held);
        EXPECT_FLOAT_EQ(shared().decks[1].nudge.load(), 1.0f) << "the other deck";
        ui.release();
        ui.frames(2, draw);
        EXPECT_FALSE(drawn_lit(ui.ctx(), id)) << "let go";
        EXPECT_FLOAT_EQ(shared().decks[0].nudge.load(), 1.0f);
    }
}

// A nudge held on a controller lights its button too; held the other way
// while "‹" is held on the screen, the two cancel: neither button is lit
// and the deck plays at its own rate.
TEST_F(DjViewRig, AControllersNudgeLightsTheButtonAndCancelsTheOtherWay) {
    ui.frames(2, draw);
    app->dj.decks[0].nudge_midi = -1;
    ui.pause(draw);
    ui.move_to(deck(0).nudge_up.center());
    ui.frames(2, draw);
    const gui::Id faster = ImGui::GetHoveredID();
    ASSERT_NE(faster, 0u);
    ui.move_to(deck(0).nudge_down.center());
    ui.frames(2, draw);
    const gui::Id slower = ImGui::GetHoveredID();
    EXPECT_TRUE(drawn_lit(ui.ctx(), slower)) << "lit by the controller alone";
    EXPECT_FALSE(drawn_lit(ui.ctx(), faster));
    EXPECT_FLOAT_EQ(shared().decks[0].nudge.load(), 0.96f);

    app->dj.decks[0].nudge_midi = 1;
    ui.press();
    ui.frames(3, draw);
    ASSERT_EQ(ImGui::GetActiveID(), slower);
    EXPECT_FALSE(drawn_lit(ui.ctx(), slower));
    EXPECT_FALSE(drawn_lit(ui.ctx(), faster));
    EXPECT_FLOAT_EQ(shared().decks[0].nudge.load(), 1.0f);
    ui.release();
    ui.frames(2, draw);
    EXPECT_TRUE(drawn_lit(ui.ctx(), faster)) << "the controller's hold alone again";
    EXPECT_FLOAT_EQ(shared().decks[0].nudge.load(), 1.04f);
    EXPECT_EQ(next_drawn(ui.ctx(), slower, "\u203A"), faster);
}

// The clock's bend pills are drawn lit while held, as the nudge buttons.
TEST_F(DjViewRig, AHeldClockBendPillIsLitWhileItBendsTheClock) {
    ui.frames(2, draw);
    const view::DjViewLayout l = layout();
    const view::HeaderLayout h = view::header_layout(l.header, l.header_one_row);
    const std::uint32_t accent = gui::to_imgui_colour(kestruneplayer::ui::theme::active_palette().accent);
    struct Case {
        const char* name;
        gui::Pos2 at;
        float held;
    };
    const Case cases[] = {{"slower", h.bend_down.center(), 0.96f}, {"faster", h.bend_up.center(), 1.04f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.pause(draw);
        ui.move_to(c.at);
        ui.frames(2, draw);
        const int dark = ui.vertices_in_colour(accent);
        ui.press();
        ui.frames(3, draw);
        EXPECT_GT(ui.vertices_in_colour(accent), dark) << "filled in the accent while held";
        EXPECT_FLOAT_EQ(shared().bend.load(), c.held);
        ui.release();
        ui.frames(2, draw);
        EXPECT_EQ(ui.vertices_in_colour(accent), dark) << "let go";
        EXPECT_FLOAT_EQ(shared().bend.load(), 1.0f);
    }
}

// LEARN on a unit without knobs arms it: the hint asks for a control to be
// turned, and the devices panel shows the unit's own device;
// LEARN again disarms it and the hint says how to make knobs.
TEST_F(DjViewRig, AUnitsLearnPillArmsItAndTheHintFollows) {
    ASSERT_TRUE(kestruneplayer::app::with_dj(*app, [&](dj::DjContext& c) {
        EXPECT_FALSE(dj::load_fx_unit(c, 2, {"kestrune:gate", "native", {}, false}, std::chrono::system_clock::now(),
                                      clock->now()));
    }));
    const DjTexts texts;
    // The hint is cut to the unit's width: known by its start.
    const auto hint = [](std::string_view start) {
        return std::ranges::any_of(dj_texts(), [&](const std::string& t) { return t.starts_with(start); });
    };
    ui.frames(2, draw);
    const gui::Rect unit = layout().units[2];
    const view::UnitHeader h = view::unit_header(unit, true, false);
    ASSERT_TRUE(h.learn);
    EXPECT_TRUE(hint("No knobs yet"));
    EXPECT_FALSE(hint("Turn one of"));
    app->fx.devices.open = false;

    click(h.learn->center());
    EXPECT_EQ(app->dj.units.learn, std::optional<std::size_t>(2));
    EXPECT_TRUE(app->fx.devices.open) << "the unit's own device shows in the devices panel";
    dj_texts().clear();
    ui.frames(2, draw);
    EXPECT_TRUE(hint("Turn one of"));
    EXPECT_FALSE(hint("No knobs yet"));

    click(h.learn->center());
    EXPECT_FALSE(app->dj.units.learn);
    dj_texts().clear();
    ui.frames(2, draw);
    EXPECT_TRUE(hint("No knobs yet"));
}

// The nudge buttons' hover texts say what a nudge does to a synced deck,
// and change with SYNC in the next frame.
// The tempo field tells what the clock follows, and with no tempo yet the
// field, its wheel and the "−" and "+" pills leave everything as it was; on
// MAIN a wheel step is one BPM and a pill a tenth; on EXT the wheel is
// ignored. A playing deck that leads the clock is named by its number.
TEST_F(DjViewRig, TheClockTempoFieldSaysWhatItFollowsAndDoesNothingWithoutATempo) {
    ui.frames(2, draw);
    const view::DjViewLayout l = layout();
    const view::HeaderLayout h = view::header_layout(l.header, l.header_one_row);
    const DjTexts texts;
    const auto hover_shows = [&](std::string_view tip) {
        ui.pause(draw);
        ui.move_to(h.field.center());
        ui.frames(2, draw);
        dj_texts().clear();
        ui.frame(draw);
        return dj_drew(tip);
    };
    const auto wheel = [&](float steps) {
        ui.move_to(h.field.center());
        ui.frame(draw);
        ui.wheel(steps);
        ui.frame(draw);
    };

    // AUTO with nothing playing: no tempo.
    ASSERT_EQ(shared().clock_bpm.load(), 0.0f);
    EXPECT_TRUE(hover_shows("No tempo yet: play a deck, or choose MAIN"));
    EXPECT_TRUE(dj_drew("\u2014"));
    const float main_before = shared().main_bpm.load();
    app->settings_changed = false;
    wheel(3.0f);
    click(h.minus.center());
    click(h.plus.center());
    EXPECT_EQ(shared().main_bpm.load(), main_before);
    EXPECT_EQ(shared().clock_mode.load(), 0.0f);
    EXPECT_FALSE(app->settings_changed);

    // MAIN at 120: its own tempo.
    shared().main_bpm.store(120.0f);
    shared().clock_mode.store(1.0f);
    ASSERT_TRUE(frames_until([&] { return shared().clock_bpm.load() == 120.0f; }));
    EXPECT_TRUE(hover_shows("Its own tempo: drag to change it (Shift for fine steps), double-click to round it"));
    EXPECT_TRUE(dj_drew("120.00"));
    wheel(2.0f);
    EXPECT_NEAR(shared().main_bpm.load(), 122.0f, 1e-3f);
    ASSERT_TRUE(frames_until([&] { return std::abs(shared().clock_bpm.load() - 122.0f) < 1e-3f; }));
    click(h.minus.center());
    EXPECT_NEAR(shared().main_bpm.load(), 121.9f, 1e-3f);
    EXPECT_NEAR(app->settings.dj.clock_bpm, 121.9f, 1e-3f);

    // EXT with no MIDI clock coming in: the wheel is ignored.
    shared().clock_mode.store(3.0f);
    EXPECT_TRUE(hover_shows("No MIDI clock is coming in now (Settings \u2192 MIDI: which input it comes from)"));
    wheel(2.0f);
    EXPECT_NEAR(shared().main_bpm.load(), 121.9f, 1e-3f);

    // AUTO with deck 2 playing: the clock follows it.
    shared().clock_mode.store(0.0f);
    load(1, track("b.wav", 30.0, 124.0));
    ASSERT_TRUE(frames_until([&] { return status(1).current; }));
    app->dj.engine->play(1);
    ASSERT_TRUE(frames_until([&] { return shared().clock_master.load() == 1.0f; }));
    EXPECT_TRUE(hover_shows("Following deck 2: drag to change its tempo"));
}

TEST_F(DjViewRig, TheNudgeHoverTextsFollowSync) {
    ui.frames(2, draw);
    struct Case {
        gui::Pos2 at;
        const char* plain;
        const char* synced;
    };
    const Case cases[] = {
        {deck(0).nudge_down.center(), "Slow down while held (nudge)",
         "Slower while held (nudge): the beat moves back off the clock's, and sync holds it there"},
        {deck(0).nudge_up.center(), "Speed up while held (nudge)",
         "Faster while held (nudge): the beat moves on off the clock's, and sync holds it there"},
    };
    const DjTexts texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        shared().decks[0].sync.store(0.0f);
        ui.pause(draw);
        ui.move_to(c.at);
        ui.frames(2, draw);
        dj_texts().clear();
        ui.frame(draw);
        EXPECT_TRUE(dj_drew(c.plain));
        EXPECT_FALSE(dj_drew(c.synced));
        shared().decks[0].sync.store(1.0f);
        dj_texts().clear();
        ui.frame(draw);
        EXPECT_TRUE(dj_drew(c.synced));
        EXPECT_FALSE(dj_drew(c.plain));
    }
}

// A jump button's right-click menu offers 1 to 32 beats with the current
// size marked (none for a size not offered); a choice is stored at once and
// closes the menu, and the buttons' hover texts say the new size.
TEST_F(DjViewRig, TheJumpSizeMenuOffersOneToThirtyTwoBeatsAndStoresTheChoice) {
    load(0, track("a.wav", 30.0));
    app->settings.dj.jump_beats = 3;
    ui.frames(2, draw);
    const gui::Pos2 back = at(deck(0).transport, 140, 164);
    const auto open = [&] {
        ui.pause(draw);
        ui.move_to(back);
        ui.frame(draw);
        ui.press(1);
        ui.frame(draw);
        ui.release(1);
        ui.frames(2, draw);
    };
    const auto entry = [&](std::string_view label) -> std::optional<gui::WidgetInfo> {
        for (const auto& w : ui.ctx().described())
            if (w.label == label) return w;
        return std::nullopt;
    };
    open();
    const char* sizes[] = {"1 beat", "2 beats", "4 beats", "8 beats", "16 beats", "32 beats"};
    for (const char* s : sizes) {
        const auto w = entry(s);
        ASSERT_TRUE(w) << s;
        EXPECT_EQ(w->selected, std::optional<bool>(false)) << s << ": 3 beats is none of them";
    }
    EXPECT_FALSE(entry("64 beats"));
    EXPECT_FALSE(entry("Forget MIDI mapping").has_value());

    const gui::Rect eight = entry("8 beats")->rect;
    app->settings_changed = false;
    click(eight.center());
    ui.frame(draw);
    EXPECT_EQ(app->settings.dj.jump_beats, 8u);
    EXPECT_TRUE(app->settings_changed);
    EXPECT_FALSE(entry("1 beat")) << "closed";

    open();
    EXPECT_EQ(entry("8 beats")->selected, std::optional<bool>(true));
    EXPECT_EQ(entry("4 beats")->selected, std::optional<bool>(false));
    click(entry("8 beats")->rect.center());
    const DjTexts texts;
    ui.pause(draw);
    ui.move_to(back);
    ui.frames(3, draw);
    EXPECT_TRUE(dj_drew("Jump back 8 beats (right-click: how far)"));
}

// The transport row of an empty deck offers only the loop-size steps, which
// still move the size its next loop takes; with a track, OUT waits for an
// armed IN and RELOOP for a loop to leave or one to play again; PLAY names
// itself after what a click does.
TEST_F(DjViewRig, AnEmptyDecksRowOnlyStepsTheLoopSizeAndTheLoopButtonsFollowTheDeck) {
    load(0, track("a.wav", 30.0));
    ui.frames(2, draw);
    // Per label: how many of the two decks drew it, how many enabled, how
    // many lit.
    struct Count {
        int drawn = 0, enabled = 0, lit = 0;
    };
    const auto count = [&](std::string_view label) {
        Count c;
        for (const auto& w : ui.ctx().described())
            if (w.label == label && w.kind == gui::WidgetKind::Button) {
                ++c.drawn;
                c.enabled += w.enabled;
                c.lit += w.selected.value_or(false);
            }
        return c;
    };
    const std::string size = view::loop_size_text(4);
    struct Row {
        std::string label;
        int enabled;
    } rows[] = {
        {"CUE", 1},    {"Play", 1},     {"SYNC", 1}, {"\u25C0", 1}, {"\u25B6", 1}, {"IN", 1},
        {"OUT", 0},    {size, 1},       {"RELOOP", 0}, {"\u00BD", 2}, {"\u00D72", 2},
    };
    for (const Row& r : rows) {
        const Count c = count(r.label);
        EXPECT_EQ(c.drawn, 2) << r.label;
        EXPECT_EQ(c.enabled, r.enabled) << r.label;
    }
    EXPECT_EQ(count("Pause").drawn, 0);

    // An armed IN lights IN and lets OUT go; a remembered loop lets RELOOP
    // go, but never on the deck without a track.
    for (auto& d : app->dj.decks) {
        d.loop_in = 1.0;
        d.last_loop = std::pair(1.0, 2.0);
    }
    ui.frames(2, draw);
    EXPECT_EQ(count("IN").lit, 2) << "IN shows the armed point with or without a track";
    EXPECT_EQ(count("OUT").enabled, 1);
    EXPECT_EQ(count("RELOOP").enabled, 1);

    // The empty deck's halve and double step the size its next loop takes.
    const gui::Rect row = deck(1).transport;
    const view::TransportShows shows = view::transport_shows(row.width());
    ASSERT_TRUE(shows.loops) << row.width();
    click(at(row, shows.u, shows.u + 22));
    click(at(row, shows.u, shows.u + 22));
    EXPECT_EQ(app->dj.decks[1].loop_size, 2u);
    click(at(row, shows.u + 64, shows.u + 86));
    EXPECT_EQ(app->dj.decks[1].loop_size, 3u);
    EXPECT_EQ(app->dj.decks[0].loop_size, 4u) << "the other deck keeps its size";
    ui.frames(2, draw);
    EXPECT_EQ(count(view::loop_size_text(3)).drawn, 1);

    // Playing, PLAY calls itself Pause.
    ASSERT_TRUE(frames_until([&] { return status(0).current; }));
    click(at(deck(0).transport, 44, 82));
    ASSERT_TRUE(frames_until([&] { return status(0).playing; }));
    ui.frames(2, draw);
    EXPECT_EQ(count("Pause").drawn, 1);
    EXPECT_EQ(count("Pause").enabled, 1);
    EXPECT_EQ(count("Play").drawn, 1);
}

// The channel popups' knobs: the limiter's ceiling reads in dB with one
// decimal, the filter's resonance in whole percent; a double-click sets
// each one's default; the learn items offer "Forget MIDI mapping" only for
// a mapped control.
TEST(DjChannelPopups, TheCeilingAndResonanceKnobsReadTheirValuesAndResetOnADoubleClick) {
    using Menu = void (*)(gui::Ui&, float&, bool, kestruneplayer::ui::learn::LearnChoice&);
    struct Case {
        const char* label;
        Menu menu;
        float value;
        const char* reads;
        float reset;
        const char* reset_reads;
    };
    const Case cases[] = {
        {"Ceiling", &view::limiter_ceiling_menu, -0.96f, "\u22121.0 dB", -1.0f, "\u22121.0 dB"},
        {"Ceiling", &view::limiter_ceiling_menu, -12.34f, "\u221212.3 dB", -1.0f, "\u22121.0 dB"},
        {"Reso", &view::filter_resonance_menu, 0.254f, "25%", 0.25f, "25%"},
        {"Reso", &view::filter_resonance_menu, 0.9f, "90%", 0.25f, "25%"},
    };
    for (const Case& c : cases) {
        for (const bool mapped : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + " " + c.reads + (mapped ? " mapped" : ""));
            ks_test::UiFixture f({400.0f, 300.0f});
            float value = c.value;
            kestruneplayer::ui::learn::LearnChoice choice = kestruneplayer::ui::learn::LearnChoice::None;
            const auto body = [&](gui::Ui& u) { c.menu(u, value, mapped, choice); };
            const DjTexts texts;
            f.frames(2, body);
            EXPECT_TRUE(dj_drew(c.reads));
            EXPECT_TRUE(dj_drew("MIDI learn"));
            EXPECT_EQ(dj_drew("Forget MIDI mapping"), mapped);
            std::optional<gui::Rect> knob;
            for (const auto& w : f.ctx().described())
                if (w.label == c.label) knob = w.rect;
            ASSERT_TRUE(knob);
            f.pause(body);
            f.move_to(knob->center());
            f.frame(body);
            for (int i = 0; i < 2; ++i) {
                f.press();
                f.frame(body);
                f.release();
                f.frame(body);
            }
            EXPECT_FLOAT_EQ(value, c.reset);
            dj_texts().clear();
            f.frame(body);
            EXPECT_TRUE(dj_drew(c.reset_reads));
            EXPECT_EQ(choice, kestruneplayer::ui::learn::LearnChoice::None);
        }
    }
}

// The compressor's threshold reads to a tenth at most, as it is set: −18 dB,
// −17.5 dB, and a dragged −17.346 as −17.3 dB.
TEST(DjChannelPopups, TheThresholdReadsToATenthAtMost) {
    struct Case {
        float threshold;
        const char* reads;
    };
    const Case cases[] = {{-18.0f, "\u221218 dB"}, {-17.5f, "\u221217.5 dB"}, {-17.346f, "\u221217.3 dB"}, {0.0f, "0 dB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reads);
        ks_test::UiFixture f({400.0f, 300.0f});
        float threshold = c.threshold, ratio = 4.0f, gain = 0.0f;
        const DjTexts texts;
        f.frame([&](gui::Ui& u) { view::compressor_knobs(u, threshold, ratio, gain); });
        EXPECT_TRUE(dj_drew(c.reads));
    }
}

namespace {

std::optional<gui::WidgetInfo> described_as(const gui::Context& ctx, std::string_view label) {
    for (const auto& w : ctx.described())
        if (w.label == label) return w;
    return std::nullopt;
}

// The DECKS chip opens the DJ settings: the deck count, quantize, the
// loudness and the channel sections, each kept in the settings and marked
// for saving; the crossfader hidden there is out of use from the next frame.
TEST_F(DjViewRig, TheDecksPopupSetsTheCountQuantizeLoudnessAndTheSectionsShown) {
    ui.frames(2, draw);
    const view::DjViewLayout l = layout();
    const view::HeaderLayout h = view::header_layout(l.header, l.header_one_row);
    click(h.decks.center());
    ui.frame(draw);
    const auto entry = [&](std::string_view label) { return described_as(ui.ctx(), label); };
    ASSERT_TRUE(entry("1")) << "the popup is open";
    EXPECT_EQ(entry("2")->selected, std::optional<bool>(true));
    EXPECT_EQ(entry("1")->selected, std::optional<bool>(false));

    app->settings_changed = false;
    click(entry("1")->rect.center());
    ui.frame(draw);
    EXPECT_EQ(app->settings.dj.decks, 1u);
    EXPECT_TRUE(app->settings_changed);
    ASSERT_TRUE(entry("2")) << "a count chosen keeps the popup open";
    EXPECT_EQ(entry("1")->selected, std::optional<bool>(true));
    EXPECT_EQ(layout().deck_panels.size(), 1u);

    struct Box {
        const char* label;
        std::function<bool()> value;
    };
    auto& s = app->settings;
    const Box boxes[] = {
        {"Quantize: loops and cue points on the beat", [&] { return s.dj.quantize; }},
        {"Normalize the loudness", [&] { return s.playback.normalize; }},
        {"Gain and limiter", [&] { return s.dj.show.gain; }},
        {"EQ and kills", [&] { return s.dj.show.eq; }},
        {"Filter", [&] { return s.dj.show.filter; }},
        {"Sends, gate, beat repeat, compressor", [&] { return s.dj.show.fx; }},
        {"Fader and cue", [&] { return s.dj.show.volume; }},
        {"Effect units", [&] { return s.dj.show.units; }},
        {"Crossfader and the A / B sides", [&] { return s.dj.show.crossfader; }},
    };
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.label);
        const auto box = entry(b.label);
        ASSERT_TRUE(box);
        const bool before = b.value();
        app->settings_changed = false;
        click(box->rect.center());
        EXPECT_EQ(b.value(), !before);
        EXPECT_TRUE(app->settings_changed);
    }
    ui.frame(draw);
    EXPECT_FALSE(s.dj.show.crossfader);
    EXPECT_EQ(shared().xfader_on.load(), 0.0f) << "hidden, the crossfader is out of use";
    EXPECT_FALSE(layout().crossfader);

    // Opened and closed without a click: nothing is marked.
    ui.pause(draw);
    ui.move_to({WIDTH - 10.0f, HEIGHT - 10.0f});
    ui.frame(draw);
    ui.press();
    ui.frame(draw);
    ui.release();
    ui.frames(2, draw);
    EXPECT_FALSE(entry("1")) << "a click elsewhere closes it";
    // The mixer, and its DECKS chip, moved with the deck count.
    const view::DjViewLayout one = layout();
    const gui::Rect chip = view::header_layout(one.header, one.header_one_row).decks;
    app->settings_changed = false;
    click(chip.center());
    ui.frame(draw);
    ASSERT_TRUE(entry("1"));
    click(chip.center());
    ui.frame(draw);
    EXPECT_FALSE(entry("1"));
    EXPECT_FALSE(app->settings_changed);
}

// The loudness box of the DECKS popup tells the level every deck is brought
// to, as the settings hold it now: a whole number without decimals, a half
// with its one.
std::vector<std::string>& popup_tooltips() {
    static std::vector<std::string> texts;
    return texts;
}
void note_popup_tooltip(std::string_view text, std::string_view window) {
    if (window.find("##Tooltip_") != std::string_view::npos) popup_tooltips().emplace_back(text);
}

TEST_F(DjViewRig, TheLoudnessBoxTellsTheTargetAsTheSettingsHoldIt) {
    ui.frames(2, draw);
    const view::DjViewLayout l = layout();
    click(view::header_layout(l.header, l.header_one_row).decks.center());
    ui.frame(draw);
    const auto box = described_as(ui.ctx(), "Normalize the loudness");
    ASSERT_TRUE(box);
    gui::set_text_drawn_hook(&note_popup_tooltip);
    struct Case {
        float target;
        const char* text;
    };
    for (const Case c : {Case{-14.0f, "Every deck plays at -14 LUFS; off, tracks play as they are"},
                         Case{-16.5f, "Every deck plays at -16.5 LUFS; off, tracks play as they are"}}) {
        app->settings.playback.target_lufs = c.target;
        popup_tooltips().clear();
        ui.move_to(box->rect.center());
        ui.frames(3, draw);
        EXPECT_NE(std::find(popup_tooltips().begin(), popup_tooltips().end(), c.text), popup_tooltips().end())
            << c.text;
    }
    gui::set_text_drawn_hook(nullptr);
    EXPECT_FALSE(app->settings_changed) << "hovering changes nothing";
}

// The clock's mode pills switch it and keep the settings in step; FLUX
// grows the list of the decks' flux switches and turns on its deck's alone.
TEST_F(DjViewRig, TheModePillsSwitchTheClockAndFluxTurnsOnItsDeckAlone) {
    load(1, track("b.wav", 30.0));
    ui.frames(2, draw);
    const view::DjViewLayout l = layout();
    const view::HeaderLayout h = view::header_layout(l.header, l.header_one_row);
    auto& dj = app->settings.dj;
    struct Case {
        const char* name;
        gui::Rect pill;
        float mode;
        bool main, ext;
    };
    const Case cases[] = {
        {"MAIN", h.main_pill, 1.0f, true, false},
        {"EXT", h.ext_pill, 3.0f, false, true},
        {"AUTO", h.auto_pill, 0.0f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->settings_changed = false;
        click(c.pill.center());
        EXPECT_EQ(shared().clock_mode.load(), c.mode);
        EXPECT_EQ(dj.clock_main, c.main);
        EXPECT_EQ(dj.clock_ext, c.ext);
        EXPECT_TRUE(app->settings_changed);
    }

    dj.flux = {false};
    app->settings_changed = false;
    click(at(deck(1).key_row, 116, 160));
    EXPECT_EQ(dj.flux, (std::vector<bool>{false, true}));
    EXPECT_TRUE(app->settings_changed);
    EXPECT_EQ(shared().decks[1].flux.load(), 1.0f);
    EXPECT_EQ(shared().decks[0].flux.load(), 0.0f);
    click(at(deck(1).key_row, 116, 160));
    EXPECT_EQ(dj.flux, (std::vector<bool>{false, false}));
    EXPECT_EQ(shared().decks[1].flux.load(), 0.0f);
}

// "Beat 1 here" in a deck's GRID menu puts the first beat of a bar at the
// playhead: the track's grid keeps its period and its anchor moves into the
// first bar, whole bars before the playhead.
TEST_F(DjViewRig, BeatOneHereInTheGridMenuPutsABarAtThePlayhead) {
    const std::int64_t id = track("a.wav", 30.0, 120.0);
    load(0, id);
    ASSERT_TRUE(frames_until([&] { return status(0).current; }));
    app->dj.engine->seek(0, 5.3);
    ASSERT_TRUE(frames_until([&] { return std::abs(status(0).position - 5.3) < 0.01; }));
    const double at = status(0).position;
    click(from_right(deck(0).key_row, 72, 24));  // GRID
    ui.frames(2, draw);
    const auto here = described_as(ui.ctx(), "Beat 1 here (at the playhead)");
    ASSERT_TRUE(here) << "the menu is open";
    click(here->rect.center());
    ui.frames(2, draw);
    const auto& grid = app->track_map.get(id)->analysis->grid;
    ASSERT_TRUE(grid);
    EXPECT_DOUBLE_EQ(grid->second, 0.5) << "the period stays";
    EXPECT_GE(grid->first, 0.0);
    EXPECT_LT(grid->first, 2.0) << "in the first bar";
    const double bars = (at - grid->first) / 2.0;
    EXPECT_NEAR(bars, std::round(bars), 1e-6) << "a bar starts at the playhead";
}

// The row's grid nudges move the track's grid by 5 ms, by 1 ms with Shift
// held, the anchor kept in the first bar, and the library stores it; they
// stay off for a track with no grid, and with no track MATCH and GRID stay
// off while KL still flips.
TEST_F(DjViewRig, TheGridNudgesMoveTheGridByFiveMillisecondsOrOneWithShift) {
    ui.frames(2, draw);
    click(from_right(deck(0).key_row, 72, 24));  // GRID on an empty deck
    ui.frames(2, draw);
    EXPECT_FALSE(described_as(ui.ctx(), "Beat 1 here (at the playhead)")) << "no menu without a track";
    click(at(deck(0).key_row, 164, 216));  // MATCH, off
    EXPECT_EQ(shared().decks[0].key_shift.load(), 0.0f);
    const float keylock = shared().decks[0].keylock.load();
    click(at(deck(0).key_row, 0, 30));
    EXPECT_NE(shared().decks[0].keylock.load(), keylock) << "KL works on an empty deck";

    const std::int64_t plain = track("plain.wav", 30.0, std::nullopt);
    load(0, plain);
    ui.frames(2, draw);
    click(from_right(deck(0).key_row, 22, 0));
    click(from_right(deck(0).key_row, 96, 74));
    EXPECT_FALSE(app->track_map.get(plain)->analysis) << "no grid to move";

    const std::int64_t id = track("a.wav", 30.0, 120.0);
    load(0, id);
    ui.frames(2, draw);
    struct Step {
        bool later, shift;
        double anchor;
    };
    for (const Step s : {Step{true, false, 0.005}, Step{true, true, 0.006}, Step{false, false, 0.001},
                         Step{false, false, 1.996}, Step{false, true, 1.995}}) {
        ui.shift(s.shift);
        click(s.later ? from_right(deck(0).key_row, 22, 0) : from_right(deck(0).key_row, 96, 74));
        ui.shift(false);
        ui.frames(2, draw);
        const auto& grid = app->track_map.get(id)->analysis->grid;
        ASSERT_TRUE(grid);
        EXPECT_NEAR(grid->first, s.anchor, 1e-9) << s.later << s.shift;
        EXPECT_DOUBLE_EQ(grid->second, 0.5);
    }
    // The library keeps the moved grid for the next start.
    settle_writes();
    const auto stored = other_connection().tracks_by_ids(std::vector<std::int64_t>{id});
    ASSERT_TRUE(stored && stored->size() == 1u);
    ASSERT_TRUE(stored->front().analysis && stored->front().analysis->grid);
    EXPECT_NEAR(stored->front().analysis->grid->first, 1.995, 1e-9);
    EXPECT_DOUBLE_EQ(stored->front().analysis->grid->second, 0.5);
}

// A deck's number makes it the clock's master (the clock leaves AUTO), and
// a click on its overview seeks to that share of the track.
TEST_F(DjViewRig, TheDeckNumberLeadsTheClockAndTheOverviewSeeks) {
    load(1, track("b.wav", 20.0));
    ASSERT_TRUE(frames_until([&] { return status(1).current && status(1).length.value_or(0.0) > 0.0; }));
    app->settings.dj.clock_main = true;
    app->settings_changed = false;
    const gui::Rect title = deck(1).title;
    click({title.min.x + 11.0f, title.min.y + 11.0f});
    EXPECT_EQ(shared().clock_mode.load(), 2.0f);
    EXPECT_EQ(shared().clock_deck.load(), 1.0f);
    EXPECT_FALSE(app->settings.dj.clock_main);
    EXPECT_TRUE(app->settings_changed);

    const gui::Rect overview = deck(1).overview;
    click({overview.min.x + overview.width() * 0.75f, overview.center().y});
    ASSERT_TRUE(frames_until([&] { return std::abs(status(1).position - 15.0) < 0.1; }))
        << status(1).position;
}

// A dragged row loads a deck only when it names a library track: a label
// row, a row or a tab that is gone, give nothing to load.
TEST_F(DjViewRig, OnlyARowOfALibraryTrackGivesADeckSomethingToLoad) {
    const std::int64_t id = track("row.wav", 5.0);
    auto& playlists = *app->playlists;
    auto& list = playlists.tabs.at(0).playlist;
    const std::uint64_t label = list.insert_entries(list.entries.size(), {ks_library::EntryData::label("/elsewhere/x.wav")}).at(0);
    std::uint64_t track_row = 0;
    for (const auto& e : list.entries)
        if (e.data == ks_library::EntryData::track(id)) track_row = e.row_id;
    ASSERT_NE(track_row, 0u);
    struct Case {
        std::int64_t playlist;
        std::uint64_t row;
        std::optional<std::int64_t> loads;
    };
    for (const Case c : {Case{list.id, track_row, id}, Case{list.id, label, std::nullopt},
                         Case{list.id, 999'999, std::nullopt}, Case{list.id + 1'000, track_row, std::nullopt}})
        EXPECT_EQ(kestruneplayer::ui::playlist::dragged_track(playlists, {c.playlist, c.row}), c.loads)
            << c.playlist << " " << c.row;
}

// The wheel over a lane zooms every deck's lanes, but only once the deck
// holds a track: over an empty deck's lane it changes nothing.
TEST_F(DjViewRig, TheWheelZoomsTheLanesOnlyOverALoadedDeck) {
    load(1, track("z.wav", 20.0));
    ASSERT_TRUE(frames_until([&] { return status(1).current; }));
    double& zoom = kestruneplayer::ui::views(*app).dj_view.zoom;
    ASSERT_EQ(zoom, 8.0);
    const auto wheel_over = [&](std::size_t d, float steps) {
        ASSERT_TRUE(deck(d).lane);
        ui.move_to(deck(d).lane->center());
        ui.frame(draw);
        ui.wheel(steps);
        ui.frames(2, draw);
    };
    wheel_over(0, 3.0f);
    EXPECT_EQ(zoom, 8.0);
    wheel_over(1, 3.0f);
    EXPECT_LT(zoom, 8.0);
    const double in = zoom;
    wheel_over(1, -200.0f);
    EXPECT_GT(zoom, in);
    EXPECT_LE(zoom, 32.0);
}

}  // namespace

namespace {

// A channel's effect rows as the strip draws them: the sends give way to an
// empty ring while their unit is an insert and keep their level; the rate
// and length pills show any stored value as one of theirs and step on to the
// next; GATE and CMP flip; each right-click menu holds its own knobs.
TEST_F(DjViewRig, TheEffectRowsSendsPillsAndMenusWriteTheirChannelsFields) {
    ui.frames(2, draw);
    const view::DjViewLayout l = layout();
    const gui::Rect strip = l.strips.at(0).second;
    ASSERT_EQ(l.strips.at(0).first, 0u);
    const view::ChannelSections s = view::channel_sections(strip.height(), app->settings.dj.show);
    ASSERT_TRUE(s.fx) << strip.height();
    const float fx_top = strip.min.y + 16.0f + (s.gain ? 33.0f : 0.0f) + (s.eq ? 89.0f : 0.0f) +
                         (s.filter ? 33.0f : 0.0f) + 5.0f;
    const float x0 = strip.min.x, x1 = strip.max.x;
    const float half = (x1 - x0 - 4.0f) / 2.0f;
    const gui::Pos2 gate{x0 + half / 2.0f, fx_top + 31.0f};
    const gui::Pos2 rate{(x0 + half + 4.0f + x1) / 2.0f, fx_top + 31.0f};
    const gui::Pos2 rpt{x0 + half / 2.0f, fx_top + 53.0f};
    const gui::Pos2 length{(x0 + half + 4.0f + x1) / 2.0f, fx_top + 53.0f};
    const gui::Pos2 cmp{(x0 + x1) / 2.0f, fx_top + 75.0f};
    ks_dj::ChannelControls& ch = shared().channels[0];
    const auto sends_drawn = [&](const std::string& label) {
        int n = 0;
        for (const auto& w : ui.ctx().described())
            if (w.label == label) ++n;
        return n;
    };

    // Unit 2 as an insert: no send knob 2 on either strip, its level kept.
    ch.send[1].store(0.7f);
    ui.frames(2, draw);
    EXPECT_EQ(sends_drawn("Send to effect unit 2"), 2);
    shared().units[1].insert.store(1.0f);
    ui.frames(2, draw);
    EXPECT_EQ(sends_drawn("Send to effect unit 2"), 0);
    EXPECT_EQ(sends_drawn("Send to effect unit 1"), 2);
    EXPECT_EQ(ch.send[1].load(), 0.7f);
    shared().units[1].insert.store(0.0f);
    ui.frames(2, draw);
    EXPECT_EQ(sends_drawn("Send to effect unit 2"), 2);
    EXPECT_EQ(ch.send[1].load(), 0.7f);

    // The pills: what they show, and the next index a click stores.
    struct Step {
        std::atomic<float>* field;
        gui::Pos2 at;
        float stored;
        const char* shows;
        float next;
    };
    const Step steps[] = {
        {&ch.gate_rate, rate, 7.0f, "1/64", 0.0f},   {&ch.gate_rate, rate, -1.0f, "1/4", 1.0f},
        {&ch.gate_rate, rate, 4.0f, "1/64", 0.0f},   {&ch.repeat_size, length, 5.0f, "1", 0.0f},
        {&ch.repeat_size, length, 2.0f, "1/8", 3.0f},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shows);
        step.field->store(step.stored);
        {
            const DjTexts texts;
            ui.frame(draw);
            EXPECT_TRUE(dj_drew(step.shows));
        }
        click(step.at);
        EXPECT_EQ(step.field->load(), step.next);
    }

    // GATE and CMP flip their switches; RPT stays off after a plain click.
    click(gate);
    EXPECT_EQ(ch.gate.load(), 1.0f);
    click(gate);
    EXPECT_EQ(ch.gate.load(), 0.0f);
    click(cmp);
    EXPECT_EQ(ch.comp.load(), 1.0f);
    click(cmp);
    EXPECT_EQ(ch.comp.load(), 0.0f);
    EXPECT_EQ(ch.repeat.load(), 0.0f);

    // Each right-click menu: its knobs and the MIDI learn entry (from the
    // bottom row up, so that no open menu lies over the next control).
    struct Menu {
        gui::Pos2 at;
        std::vector<std::string> knobs;
    };
    const Menu menus[] = {{cmp, {"Threshold", "Ratio", "Make-up"}}, {rpt, {"Mix"}}, {gate, {"Depth"}}};
    for (const Menu& menu : menus) {
        SCOPED_TRACE(menu.knobs.front());
        ui.pause(draw);
        ui.move_to(menu.at);
        ui.frame(draw);
        ui.press(1);
        ui.frame(draw);
        ui.release(1);
        ui.frame(draw);
        const DjTexts texts;
        ui.frame(draw);
        for (const auto& knob : menu.knobs) EXPECT_GE(sends_drawn(knob), 1) << knob;
        EXPECT_TRUE(dj_drew("MIDI learn"));
        EXPECT_FALSE(dj_drew("Forget MIDI mapping"));
        for (const auto& other : menus) {
            if (other.knobs == menu.knobs) continue;
            for (const auto& knob : other.knobs) EXPECT_EQ(sends_drawn(knob), 0) << knob;
        }
    }
    EXPECT_EQ(ch.gate.load(), 0.0f);
    EXPECT_EQ(ch.comp.load(), 0.0f);
}

}  // namespace
