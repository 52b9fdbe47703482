// The now-playing panel in headless frames over an application object: its
// states (nothing playing, a track with and without its cover), the track
// tools (TAP taken at the press, NORM switching normalisation), the BPM
// menu (opened by a click or by a request; Halve, Double and a time
// signature carried out on the track), the BPM menu's content on its own,
// and the marks row's rating.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/app/parts_app.hpp"
#include "app/midi/midi_side.hpp"
#include "app/radio/radio_side.hpp"
#include "app/ui/marks_widgets.hpp"
#include "app/ui/player/now_playing.hpp"
#include "app/ui/player/now_playing_readouts.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app_fixture.hpp"
#include "drawn_glyphs.hpp"
#include "common/ui_fixture.hpp"
#include "hover_map.hpp"
#include "library/db/db.hpp"
#include "library/tags/marks.hpp"
#include "ui_draw_probe.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
using ks_core::TimeSig;

// The panel spans the top of a 1000-point wide area: the readout row ends
// at 530, the tools span 382 to 530 and the BPM area 552 to 664.
constexpr gui::Rect PANEL{{0.0f, 0.0f}, {1000.0f, 52.0f}};
constexpr gui::Pos2 TAP{507.0f, 29.0f};
constexpr gui::Pos2 NORM{459.0f, 29.0f};
constexpr gui::Pos2 MIDI{419.0f, 29.0f};
constexpr gui::Pos2 BPM{600.0f, 30.0f};
gui::TextureId const COVER = reinterpret_cast<gui::TextureId>(std::intptr_t{0x5151});

struct Panel {
    ks_test::app::AppWorld world;
    kestruneplayer::App& app = *world.app;
    ks_test::UiFixture f{{1000.0f, 600.0f}};
    std::int64_t id = 0;
    bool textured = false;  // the last frame drew the cover texture

    // A track in the library and among the loaded tracks, current in the
    // player.
    void add_track(std::optional<double> bpm) {
        const ks_library::db::FileStamp stamp{(world.dir.path() / "Song.flac").string(), 1, 0};
        auto ids = world.other_connection().upsert_tracks(std::span(&stamp, 1));
        ASSERT_TRUE(ids);
        id = ids->at(0);
        ks_library::Track t;
        t.id = id;
        t.path = stamp.path;
        t.meta.title = "Morning Water";
        t.meta.artist = "The Harbour";
        t.meta.sample_rate = 44100;
        t.meta.duration_secs = 200.0;
        t.analysis = ks_library::TrackAnalysis{};
        t.analysis->bpm = bpm;
        t.analysis->key = 9;
        app.track_map.insert(t);
        app.player.current_track = id;
    }

    void draw(gui::Ui& u) {
        ui::show_now_playing(app, u, PANEL);
        textured = false;
        for (const ImDrawCmd& cmd : ImGui::GetWindowDrawList()->CmdBuffer)
            textured = textured || cmd.TextureId == COVER;
    }
    auto drawer() {
        return [this](gui::Ui& u) { draw(u); };
    }
    void frame() { f.frame(drawer()); }
    // A click, then a frame in which a menu closed by it is gone.
    void click(gui::Pos2 p) {
        f.click(p, drawer());
        f.frame(drawer());
    }

    const gui::WidgetInfo* widget(const std::string& label) {
        for (const auto& w : f.ctx().described())
            if (w.label == label) return &w;
        return nullptr;
    }
    const ks_library::Track& track() { return *app.track_map.get(id); }
    bool menu_open() { return ks_test::top_window(ImGuiWindowFlags_Popup) != nullptr; }
};

TEST(NowPlayingPanel, WithNothingPlayingItShowsTheWaveMarkAndNoControls) {
    Panel p;
    p.f.frame([&](gui::Ui& u) {
        const ks_test::DrawProbe probe;
        p.draw(u);
        const auto pal = ui::theme::active_palette();
        EXPECT_TRUE(probe.uses(pal.panel_hi)) << "the picture box";
        EXPECT_TRUE(probe.uses(ui::theme::muted_text(pal))) << "the wave mark";
        EXPECT_TRUE(probe.uses(pal.text_dim)) << "the hint";
        const auto box = probe.bounds(pal.panel_hi);
        ASSERT_TRUE(box);
        EXPECT_GE(box->min.x, 0.0f);
        EXPECT_LE(box->max.x, 52.0f);
    });
    EXPECT_TRUE(p.f.ctx().described().empty());
    EXPECT_FALSE(p.textured);

    // A current track that is not loaded is nothing playing too.
    p.app.player.current_track = 77;
    p.frame();
    EXPECT_TRUE(p.f.ctx().described().empty());
}

TEST(NowPlayingPanel, ATrackShowsItsControlsAndItsCoverWhenThereIsOne) {
    Panel p;
    p.add_track(128.0);
    p.frame();
    for (const char* label : {"TAP", "NORM", "MIDI", "Re-analyze BPM", "Rating: none"})
        EXPECT_TRUE(p.widget(label)) << label;
    EXPECT_FALSE(p.textured);
    EXPECT_EQ(p.widget("NORM")->selected, true) << "normalisation is on by default";
    EXPECT_EQ(p.widget("TAP")->selected, false);

    // The cover of another track is not shown; this track's is.
    p.app.cover.state = kestruneplayer::app::CoverSide::State::Texture;
    p.app.cover.texture = COVER;
    p.app.cover.track = p.id + 1;
    p.frame();
    EXPECT_FALSE(p.textured);
    p.app.cover.track = p.id;
    p.frame();
    EXPECT_TRUE(p.textured);
    p.app.cover = {};
}

TEST(NowPlayingPanel, TapIsTakenAtThePressAndHoldingGivesNoMore) {
    Panel p;
    p.add_track(128.0);
    auto& taps = p.app.analysis.taps.taps;
    p.f.move_to(TAP);
    p.frame();
    p.f.press();
    p.frame();
    EXPECT_EQ(taps.size(), 1u) << "at the press";
    p.frame();
    p.frame();
    p.f.release();
    p.frame();
    EXPECT_EQ(taps.size(), 1u) << "holding and releasing add nothing";
    EXPECT_EQ(p.widget("TAP")->selected, true) << "lit while tapping";
    EXPECT_TRUE(ui::tapping_now(p.app));

    // Two more presses: three bullets under TAP until a tempo can be fitted.
    p.click(TAP);
    p.click(TAP);
    EXPECT_EQ(taps.size(), 3u);
    EXPECT_EQ(kestruneplayer::tap::readout(p.app.analysis.taps, p.world.clock->now()),
              "\u2022\u2022\u2022");

    // Two seconds after the last tap the run is over.
    p.world.clock->at += std::chrono::milliseconds(2001);
    p.frame();
    EXPECT_FALSE(ui::tapping_now(p.app));
    EXPECT_EQ(p.widget("TAP")->selected, false);

    // The key T taps through the same operation: a new run.
    p.app.playlist_ports.neighbours.tap_tempo();
    EXPECT_EQ(taps.size(), 1u);
    EXPECT_TRUE(ui::tapping_now(p.app));
}

TEST(NowPlayingPanel, NormSwitchesNormalisationAndMarksTheSettings) {
    Panel p;
    p.add_track(128.0);
    ASSERT_TRUE(p.app.settings.playback.normalize);
    p.click(NORM);
    EXPECT_FALSE(p.app.settings.playback.normalize);
    EXPECT_TRUE(p.app.settings_changed);
    p.click(NORM);
    EXPECT_TRUE(p.app.settings.playback.normalize);

    // Without MIDI parts the MIDI button changes nothing.
    p.app.settings_changed = false;
    const bool parts_on = p.app.settings.parts.on;
    p.click(MIDI);
    EXPECT_EQ(p.app.settings.parts.on, parts_on);
    EXPECT_FALSE(p.app.settings_changed);
    EXPECT_EQ(p.widget("MIDI")->selected, false);
}

// The MIDI button: without parts a click opens the parts menu; with parts of
// the current track a click starts or stops them, marking the settings and
// opening nothing, and a right-click opens the menu.
TEST(NowPlayingPanel, MidiStartsAndStopsTheTracksPartsOrOpensTheirMenu) {
    Panel p;
    p.add_track(128.0);
    p.f.click(MIDI, p.drawer());
    EXPECT_TRUE(p.menu_open());
    p.click({900.0f, 500.0f});
    ASSERT_FALSE(p.menu_open());

    auto& store = kestruneplayer::parts::store(p.app);
    store.track = p.id;
    store.list.push_back({0, "Bass", "Bass", kestruneplayer::parts::part_data({})});
    p.app.settings.parts.on = false;
    p.app.settings_changed = false;
    p.click(MIDI);
    EXPECT_TRUE(p.app.settings.parts.on);
    EXPECT_TRUE(p.app.settings_changed);
    EXPECT_FALSE(p.menu_open());
    EXPECT_EQ(p.widget("MIDI")->selected, true);
    p.click(MIDI);
    EXPECT_FALSE(p.app.settings.parts.on);
    EXPECT_EQ(p.widget("MIDI")->selected, false);

    p.f.move_to(MIDI);
    p.frame();
    p.f.press(1);
    p.frame();
    p.f.release(1);
    p.frame();
    EXPECT_TRUE(p.menu_open());
    EXPECT_FALSE(p.app.settings.parts.on);

    // Parts of another track are not this track's: a click opens the menu.
    p.click({900.0f, 500.0f});
    store.track = p.id + 1;
    p.f.click(MIDI, p.drawer());
    EXPECT_TRUE(p.menu_open());
    EXPECT_FALSE(p.app.settings.parts.on);
}

// The rectangle of the entry described this frame whose label is `text`.
std::optional<gui::Pos2> entry(Panel& p, const std::string& text) {
    const auto* w = p.widget(text);
    if (!w || !w->rect.is_positive()) return std::nullopt;
    return w->rect.center();
}

TEST(NowPlayingPanel, AClickOnTheBpmOpensTheMenuAndASecondClickClosesIt) {
    Panel p;
    p.add_track(128.0);
    p.click(BPM);
    EXPECT_TRUE(p.menu_open());
    for (const char* label : {"Auto (70–180)", "60–90 (hip-hop, downtempo)",
                              "90–140 (house, techno)", "140–180 (drum & bass, dubstep)",
                              "Halve  \u2192  64.00", "Double  \u2192  256.00", "Default (4/4)"})
        EXPECT_TRUE(p.widget(label)) << label;
    p.click(BPM);
    EXPECT_FALSE(p.menu_open());

    // A request opens it in the next frame and is taken.
    p.app.reanalyze_menu_request = true;
    p.frame();
    EXPECT_FALSE(p.app.reanalyze_menu_request);
    EXPECT_TRUE(p.menu_open());
    // A click elsewhere closes it.
    p.click({300.0f, 400.0f});
    EXPECT_FALSE(p.menu_open());
}

TEST(NowPlayingPanel, TheToolsAndTheBpmLearnTheirMidiControlsFromARightClick) {
    using ks_core::settings::MidiTarget;
    using ks_core::settings::MidiTargetKind;
    Panel p;
    p.add_track(128.0);
    p.frame();
    const std::vector<std::pair<gui::Pos2, MidiTargetKind>> cases{
        {TAP, MidiTargetKind::BpmTap},
        {NORM, MidiTargetKind::NormOn},
        {MIDI, MidiTargetKind::PartsOn},
        {BPM, MidiTargetKind::Reanalyze},
    };
    for (const auto& [at, kind] : cases) {
        p.f.move_to(at);
        p.frame();
        p.f.press(1);
        p.frame();
        p.f.release(1);
        p.frame();
        const auto* item = p.widget("MIDI learn");
        ASSERT_NE(item, nullptr) << MidiTarget::of(kind).label();
        p.click(item->rect.center());
        EXPECT_EQ(p.app.midi->dispatch.learn_target(), MidiTarget::of(kind));
        EXPECT_FALSE(p.menu_open());
    }
    EXPECT_TRUE(p.app.settings.playback.normalize) << "nothing switched";
}

TEST(NowPlayingPanel, HalveAndDoubleChangeTheTracksTempoAndItsGrid) {
    Panel p;
    p.add_track(128.0);
    ks_library::TrackAnalysis values = *p.track().analysis;
    values.grid = std::pair{0.2, 0.46875};
    p.app.track_map.set_analysis(p.id, values);

    p.click(BPM);
    const auto halve = entry(p, "Halve  \u2192  64.00");
    ASSERT_TRUE(halve);
    p.click(*halve);
    EXPECT_FALSE(p.menu_open()) << "a pick closes the menu";
    EXPECT_EQ(p.track().analysis->bpm, 64.0);
    EXPECT_EQ(p.track().analysis->grid, (std::pair{0.2, 0.9375}));

    p.click(BPM);
    const auto twice = entry(p, "Double  \u2192  128.00");
    ASSERT_TRUE(twice);
    p.click(*twice);
    EXPECT_EQ(p.track().analysis->bpm, 128.0);
    // Stored with the track in the library.
    p.world.settle_writes();
    auto stored = p.app.library_db->tracks_by_ids(std::array{p.id});
    ASSERT_TRUE(stored && stored->size() == 1);
    EXPECT_EQ(stored->at(0).analysis->bpm, 128.0);
}

TEST(NowPlayingPanel, HalveAndDoubleAreDisabledForATrackWithoutATempo) {
    Panel p;
    p.add_track(std::nullopt);
    p.click(BPM);
    for (const char* name : {"Halve", "Double"}) {
        const auto* w = p.widget(name);
        ASSERT_NE(w, nullptr) << name << ": no result shown without a tempo";
        EXPECT_FALSE(w->enabled) << name;
    }
    const auto halve = entry(p, "Halve");
    ASSERT_TRUE(halve);
    p.click(*halve);
    EXPECT_FALSE(p.track().analysis->bpm);
    EXPECT_FALSE(p.app.settings_changed);
    // The ranges still analyse it.
    const auto* range = p.widget("Auto (70–180)");
    ASSERT_NE(range, nullptr);
    EXPECT_TRUE(range->enabled);
}

TEST(NowPlayingPanel, TheMenuWithoutATempoGivesNoHalvingOrDoubling) {
    ks_test::UiFixture f;
    for (const std::optional<double> bpm : {std::optional<double>{}, std::optional<double>{0.0}}) {
        std::optional<ui::TempoMenuChoice> slot;
        const auto draw = [&](gui::Ui&) { ui::tempo_menu(slot, bpm, std::nullopt, TimeSig{4, 4}); };
        f.frame(draw);
        for (const char* name : {"Halve", "Double"}) {
            gui::Rect at{};
            for (const auto& w : f.ctx().described())
                if (w.label == name) at = w.rect;
            ASSERT_TRUE(at.is_positive()) << name;
            f.click(at.center(), draw);
            EXPECT_FALSE(slot) << name;
        }
    }
}

TEST(NowPlayingPanel, ATimeSignatureFromTheMenuIsTheTracksOwnAndDefaultClearsIt) {
    Panel p;
    p.add_track(128.0);
    p.click(BPM);
    ImGuiWindow* menu = ks_test::top_window(ImGuiWindowFlags_Popup);
    ASSERT_TRUE(menu);
    const auto where =
        ks_test::hover_map(p.f, p.drawer(), ks_test::window_rect(menu), {6.0f, 3.0f});
    const auto three_four = ks_test::described_id(p.f.ctx(), "3/4");
    ASSERT_TRUE(three_four && where.contains(*three_four));
    p.click(where.at(*three_four));
    EXPECT_EQ(p.track().time_sig, (TimeSig{3, 4}));
    p.world.settle_writes();
    auto stored = p.app.library_db->tracks_by_ids(std::array{p.id});
    ASSERT_TRUE(stored && stored->size() == 1);
    EXPECT_EQ(stored->at(0).time_sig, (TimeSig{3, 4}));

    // The default entry clears it again.
    if (!p.menu_open()) p.click(BPM);
    menu = ks_test::top_window(ImGuiWindowFlags_Popup);
    ASSERT_TRUE(menu);
    const auto again =
        ks_test::hover_map(p.f, p.drawer(), ks_test::window_rect(menu), {6.0f, 3.0f});
    const auto fallback = ks_test::described_id(p.f.ctx(), "Default (4/4)");
    ASSERT_TRUE(fallback && again.contains(*fallback));
    p.click(again.at(*fallback));
    EXPECT_FALSE(p.track().time_sig);
}

TEST(NowPlayingPanel, TheMenuGivesEachRangeAsAnAnalysis) {
    ks_test::UiFixture f;
    std::optional<ui::TempoMenuChoice> slot;
    const auto draw = [&](gui::Ui&) { ui::tempo_menu(slot, 120.0, std::nullopt, TimeSig{4, 4}); };
    f.frame(draw);
    const std::pair<const char*, ui::TempoMenuChoice> cases[] = {
        {"Auto (70–180)", {ui::TempoMenuChoice::Analyze{70.0, 180.0}}},
        {"60–90 (hip-hop, downtempo)", {ui::TempoMenuChoice::Analyze{60.0, 90.0}}},
        {"90–140 (house, techno)", {ui::TempoMenuChoice::Analyze{90.0, 140.0}}},
        {"140–180 (drum & bass, dubstep)", {ui::TempoMenuChoice::Analyze{140.0, 180.0}}},
        {"Halve  \u2192  60.00", {ui::TempoMenuChoice::Scale{0.5}}},
        {"Double  \u2192  240.00", {ui::TempoMenuChoice::Scale{2.0}}},
    };
    for (const auto& [label, want] : cases) {
        gui::Rect at{};
        for (const auto& w : f.ctx().described())
            if (w.label == label) at = w.rect;
        ASSERT_TRUE(at.is_positive()) << label;
        slot.reset();
        f.click(at.center(), draw);
        ASSERT_TRUE(slot) << label;
        EXPECT_EQ(*slot, want) << label;
    }
}

TEST(NowPlayingPanel, AStarOfTheMarksRowRatesTheTrack) {
    Panel p;
    p.add_track(128.0);
    // Stars of 13 points, 3 apart, from x = 64: the fourth is centred at 118.5.
    p.click({118.5f, 40.0f});
    EXPECT_EQ(p.track().meta.rating, 4);
    p.frame();
    EXPECT_TRUE(p.widget("Rating: 4 stars"));
}

// The intensity badge after the stars opens the picker: a level picked
// there is the track's, in the loaded tracks and in the library, and Clear
// takes it off again.
TEST(NowPlayingPanel, TheIntensityBadgeSetsAndClearsTheTracksIntensity) {
    Panel p;
    p.add_track(128.0);
    // Five stars of 13 points, 3 apart, from x = 64 end at 141; the badge
    // starts 6 points after them.
    const gui::Pos2 badge{155.0f, 40.0f};
    // The picker's entries from the top, found by hovering it.
    const auto entries = [&] {
        std::vector<gui::Pos2> out;
        ImGuiWindow* picker = ks_test::top_window(ImGuiWindowFlags_Popup);
        if (!picker) return out;
        for (const auto& [id, at] : ks_test::hover_map(p.f, p.drawer(), ks_test::window_rect(picker), {8.0f, 3.0f}))
            out.push_back(at);
        std::ranges::sort(out, {}, &gui::Pos2::y);
        return out;
    };
    const auto levels = ks_library::marks::builtin_levels();
    p.click(badge);
    const auto first = entries();
    ASSERT_EQ(first.size(), levels.size()) << "one entry a level, no Clear for a track without one";
    p.click(first[2]);
    EXPECT_EQ(p.track().meta.intensity, levels[2].code);
    p.world.settle_writes();
    auto stored = p.app.library_db->tracks_by_ids(std::array{p.id});
    ASSERT_TRUE(stored && stored->size() == 1);
    EXPECT_EQ(stored->at(0).meta.intensity, levels[2].code);

    if (!p.menu_open()) p.click(badge);
    const auto again = entries();
    ASSERT_EQ(again.size(), levels.size() + 1) << "the levels, then Clear";
    p.click(again.back());
    EXPECT_FALSE(p.track().meta.intensity);
}

// The marks row's intensity cell opens its picker under it; a level picked
// is the track's and closes the picker; a click elsewhere closes it and
// changes nothing.
TEST(NowPlayingPanel, TheIntensityCellOpensItsPickerAndALevelPickedIsTheTracks) {
    Panel p;
    p.add_track(128.0);
    p.frame();
    ASSERT_TRUE(p.widget("Intensity: \u2014"));
    // The cell stands 6 points after the stars (13 points, from x = 64), on
    // the marks row centred at y = 40.
    const gui::Pos2 at{64.0f + ui::rating_stars_width(13.0f) + 6.0f + 8.0f, 40.0f};
    p.f.click(at, p.drawer());
    p.frame();
    ImGuiWindow* picker = ks_test::top_window(ImGuiWindowFlags_Popup);
    ASSERT_NE(picker, nullptr) << "a click on the cell opens the picker";
    EXPECT_GT(picker->Pos.y, at.y) << "under the cell";
    EXPECT_LT(picker->Pos.y, at.y + 20.0f) << "under the cell";
    EXPECT_NEAR(picker->Pos.x, at.x - 8.0f, 2.0f) << "at the cell's left";

    // A click elsewhere closes it and leaves the track as it was.
    p.click({900.0f, 400.0f});
    EXPECT_FALSE(p.menu_open());
    EXPECT_FALSE(p.track().meta.intensity);

    p.f.click(at, p.drawer());
    p.frame();
    picker = ks_test::top_window(ImGuiWindowFlags_Popup);
    ASSERT_NE(picker, nullptr);
    // The first level is the topmost line that takes a click.
    const ImRect r = ks_test::window_rect(picker);
    const auto where =
        ks_test::hover_map(p.f, p.drawer(), {{r.Min.x + 20.0f, r.Min.y}, {r.Min.x + 22.0f, r.Max.y}}, {4.0f, 2.0f});
    ASSERT_FALSE(where.empty());
    gui::Pos2 top = where.begin()->second;
    for (const auto& [id, pos] : where)
        if (pos.y < top.y) top = pos;
    p.click(top);
    EXPECT_EQ(p.track().meta.intensity, ks_library::marks::builtin_levels().front().code);
    EXPECT_FALSE(p.menu_open()) << "the pick closed the picker";
    p.frame();
    EXPECT_FALSE(p.widget("Intensity: \u2014")) << "the cell shows the level";
}

// The title and the details line are kept from frame to frame, and follow
// at once a change of the track's record or of the normalisation they read.
TEST(NowPlayingPanel, TheTitleAndDetailsFollowTheRecordAndTheSettings) {
    Panel p;
    p.add_track(128.0);
    // Without the artist the line shows whole once it loses its gain (the
    // gain's part is cut at the line's width).
    ks_library::meta::TrackMeta meta = p.track().meta;
    meta.artist.reset();
    p.app.track_map.apply_meta(p.id, meta);
    const auto pal = ui::theme::active_palette();
    const auto drawn = [&](gui::Colour c) {
        p.frame();
        return p.f.vertices_in_colour(gui::to_imgui_colour(c));
    };
    const int title = drawn(pal.text);
    const int details = drawn(pal.text_dim);
    EXPECT_EQ(drawn(pal.text), title) << "the same frame again";

    meta.title = "Mo";
    p.app.track_map.apply_meta(p.id, meta);
    EXPECT_LT(drawn(pal.text), title) << "a shorter title";
    meta.title = "Morning Water";
    p.app.track_map.apply_meta(p.id, meta);
    EXPECT_EQ(drawn(pal.text), title);

    // Without normalisation the details line loses its gain.
    p.app.settings.playback.normalize = false;
    EXPECT_LT(drawn(pal.text_dim), details);
    p.app.settings.playback.normalize = true;
    EXPECT_EQ(drawn(pal.text_dim), details);
}

// The header reads a Hebrew title and an Arabic artist in their own order,
// glyph for glyph as fribidi lays them out; a title too long for its room
// keeps its first words (on the right) and loses its end (on the left).
TEST(NowPlayingPanel, AHebrewTitleAndAnArabicArtistAreDrawnInReadingOrder) {
    Panel p;
    const ks_test::ProgramFonts fonts(p.f);
    p.add_track(128.0);
    ks_library::meta::TrackMeta meta = p.track().meta;
    meta.title = "שלום עולם";
    meta.artist = "فيروز";
    p.app.track_map.apply_meta(p.id, meta);
    ASSERT_TRUE(ks_test::frames_with_added_glyphs(p.f, p.drawer()));
    const auto has = [](const std::vector<std::u32string>& runs, const std::u32string& part) {
        return std::any_of(runs.begin(), runs.end(),
                           [&](const std::u32string& r) { return r.find(part) != std::u32string::npos; });
    };
    std::vector<std::u32string> runs = ks_test::runs_drawn(PANEL);
    std::u32string all;
    for (const auto& r : runs) all += r + U"|";
    EXPECT_TRUE(has(runs, ks_test::fribidi_order(meta.title.value()))) << ks_test::utf8(all);
    EXPECT_TRUE(has(runs, U"\u05DD\u05DC\u05D5\u05E2\u05DD\u05D5\u05DC\u05E9")) << ks_test::utf8(all);
    EXPECT_TRUE(has(runs, ks_test::fribidi_order(meta.artist.value()))) << ks_test::utf8(all);

    std::string long_title;
    for (int i = 0; i < 12; ++i) long_title += i == 0 ? "שלום עולם" : " עולם";
    meta.title = long_title;
    p.app.track_map.apply_meta(p.id, meta);
    p.frame();
    p.frame();
    runs = ks_test::runs_drawn({PANEL.min, {PANEL.max.x, PANEL.min.y + 24.0f}});
    all.clear();
    for (const auto& r : runs) all += r + U"|";
    EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [&](const std::u32string& r) {
        return r.starts_with(U"\u2026") && r.ends_with(ks_test::fribidi_order("שלום"));
    })) << ks_test::utf8(all);
}

// A Hebrew artist and album on the details line stay where the program's
// line puts them, first, each read right to left, with the format and the
// gain after them on the right (the line took the artist's direction and
// read "FLAC 44.1 kHz · album · artist" from the left).
TEST(NowPlayingPanel, AHebrewArtistAndAlbumKeepTheirPlacesOnTheDetailsLine) {
    Panel p;
    const ks_test::ProgramFonts fonts(p.f);
    p.add_track(128.0);
    ks_library::meta::TrackMeta meta = p.track().meta;
    meta.title = "Song";
    meta.artist = "עפרה חזה";
    meta.album = "שירים";
    p.app.track_map.apply_meta(p.id, meta);
    ASSERT_TRUE(ks_test::frames_with_added_glyphs(p.f, p.drawer()));
    const std::vector<std::u32string> runs = ks_test::runs_drawn(PANEL);
    std::u32string all;
    for (const auto& r : runs) all += r + U"|";
    const auto line = std::find_if(runs.begin(), runs.end(),
                                   [](const std::u32string& r) { return r.find(U"kHz") != std::u32string::npos; });
    ASSERT_NE(line, runs.end()) << ks_test::utf8(all);
    const std::size_t artist = line->find(ks_test::fribidi_order("עפרה חזה"));
    const std::size_t album = line->find(ks_test::fribidi_order("שירים"));
    const std::size_t format = line->find(U"FLAC44.1kHz");
    ASSERT_NE(artist, std::u32string::npos) << ks_test::utf8(*line);
    ASSERT_NE(album, std::u32string::npos) << ks_test::utf8(*line);
    ASSERT_NE(format, std::u32string::npos) << ks_test::utf8(*line);
    EXPECT_LT(artist, album) << ks_test::utf8(*line);
    EXPECT_LT(album, format) << ks_test::utf8(*line);
}

TEST(NowPlayingPanel, AStationListenedToReplacesTheTrackUntilStopGoesBack) {
    Panel p;
    p.add_track(128.0);
    // A listener whose signalling waits: it stays tuning in.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto [producer, consumer] = ks_core::sample_ring_new(16);
    ks_stream::listener::ListenerOptions options;
    auto& side = *p.app.radio;
    side.listener.emplace(ks_stream::listener::Listener::start(
        std::move(options), std::move(producer),
        std::make_shared<const std::atomic<std::uint32_t>>(48000),
        [release](const std::string&) -> std::expected<std::string, std::string> {
            while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return std::unexpected(std::string("gone"));
        },
        [] {}, true));
    side.listening_to = "G3F8X-1IA8G";
    p.f.frame([&](gui::Ui& u) {
        const ks_test::DrawProbe probe;
        p.draw(u);
        const auto pal = ui::theme::active_palette();
        EXPECT_TRUE(probe.uses(pal.accent)) << "the wave mark in the accent";
        EXPECT_FALSE(probe.uses(ui::theme::muted_text(pal)));
    });
    EXPECT_TRUE(p.widget("Stop"));
    for (const char* label : {"TAP", "NORM", "MIDI", "Re-analyze BPM", "Rating: none"})
        EXPECT_FALSE(p.widget(label)) << label << " while listening";

    // Stop spans 90 points at the right, 12 to 40 points down.
    p.click({955.0f, 26.0f});
    EXPECT_FALSE(side.listener) << "Stop goes back to the user's own tracks";
    EXPECT_TRUE(side.listening_to.empty());
    release->store(true);
    p.frame();
    EXPECT_TRUE(p.widget("TAP"));
}

}  // namespace
