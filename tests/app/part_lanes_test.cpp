// The MIDI part lanes under the player: their rules (colours, audible and
// lit, the MIDI input chip's text, the text on the accent), the notes as
// bars in the wave area, and the lanes on headless frames driven with the
// pointer.

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/parts_side.hpp"
#include "app/app/roll_app.hpp"
#include "app/player/player_context.hpp"
#include "app/stems/jobs.hpp"
#include "app/ui/stem_deck/lanes.hpp"
#include "app/ui/stem_deck/part_lanes.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "hover_map.hpp"
#include "engine/engine.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace sd = kestruneplayer::ui::stem_deck;
namespace kp = kestruneplayer::parts;
using ks_core::settings::LaneSettings;
using ks_core::settings::MidiInput;
using ks_core::settings::MidiInputSource;
using ks_core::settings::MidiInputSourceKind;
using ks_engine::parts::PartEvent;
using Kind = sd::LaneRef::Kind;

constexpr std::int64_t TRACK = 7;

TEST(PartLaneRules, SlotColoursAndTheDimmedLane) {
    EXPECT_EQ(sd::part_slot_colour(0), (gui::Colour{0x00, 0xCC, 0xFF, 255}));
    EXPECT_EQ(sd::part_slot_colour(7), (gui::Colour{0x8B, 0xD3, 0xDD, 255}));
    EXPECT_EQ(sd::part_lane_colour(1, true), (gui::Colour{0xFF, 0x00, 0x4D, 255}));
    // 30 %: 255 × 0.3 + 0.5 = 77.
    EXPECT_EQ(sd::part_lane_colour(1, false), (gui::Colour{77, 0, 23, 77}));
}

TEST(PartLaneRules, SoloWinsOverMuteAndSilencesTheOthers) {
    struct Case {
        bool soloed, mute, solo, audible;
    };
    for (const Case c : {Case{false, false, false, true}, Case{false, true, false, false},
                         Case{true, false, false, false}, Case{true, true, true, true},
                         Case{true, false, true, true}, Case{false, true, true, false}}) {
        LaneSettings lane;
        lane.mute = c.mute;
        lane.solo = c.solo;
        EXPECT_EQ(sd::lane_audible(c.soloed, lane), c.audible) << c.soloed << c.mute << c.solo;
    }
}

TEST(PartLaneRules, TheMidiInputChipsText) {
    auto input = [](MidiInputSourceKind kind, std::string port, std::uint8_t channel) {
        MidiInput in;
        in.source = {kind, std::move(port)};
        in.channel = channel;
        return in;
    };
    struct Case {
        MidiInput in;
        std::string label;
    };
    const std::vector<Case> cases = {
        {input(MidiInputSourceKind::None, "", 5), "IN"},
        {input(MidiInputSourceKind::Any, "", 0), "ANY"},
        {input(MidiInputSourceKind::Any, "", 3), "ANY 3"},
        {input(MidiInputSourceKind::Sequencer, "", 16), "SEQ 16"},
        {input(MidiInputSourceKind::Port, "usb-midi 2", 0), "USBM"},
        {input(MidiInputSourceKind::Port, "\xC3\xA9-x", 0), "\xC3\x89X"},
        {input(MidiInputSourceKind::Port, "--- ---", 0), ""},
        {input(MidiInputSourceKind::Port, "--- ---", 2), " 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(sd::input_chip_label(c.in), c.label) << c.in.source.port;
}

TEST(PartLaneRules, TextOnTheAccent) {
    // 299·2 + 587·232 + 114·37 = 141,000: bright enough for dark text.
    EXPECT_EQ(sd::text_on_accent({2, 232, 37, 255}), (gui::Colour{0x11, 0x11, 0x11, 255}));
    EXPECT_EQ(sd::text_on_accent({2, 232, 36, 255}), (gui::Colour{255, 255, 255, 255}));
}

// One bar as painted: its corners and colour.
struct Bar {
    float x0, y0, x1, y1;
    std::uint32_t colour;
    bool operator==(const Bar&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Bar& b) {
    return o << "(" << b.x0 << "," << b.y0 << ")-(" << b.x1 << "," << b.y1 << ") " << std::hex << b.colour
             << std::dec;
}

// The bars paint_part_notes draws in a 600 × 26 lane at 50 points a
// second, 10.0 s under the playhead at x 300 (so 4 s to 16 s in view).
struct NotesRig {
    ks_test::UiFixture ui{{800.0f, 200.0f}};
    const gui::Rect wave{{0.0f, 0.0f}, {600.0f, 26.0f}};
    const sd::TimeView view{10.0, 50.0, 300.0f};
    const gui::Colour slot = sd::part_slot_colour(0);

    std::vector<Bar> bars(const std::vector<PartEvent>& events, bool lit = true) {
        return ui.frame([&](gui::Ui& u) {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const int start = dl->VtxBuffer.Size;
            sd::paint_part_notes(u, wave, view, {}, slot, lit);
            const int playhead = dl->VtxBuffer.Size - start;
            const int from = dl->VtxBuffer.Size;
            sd::paint_part_notes(u, wave, view, events, slot, lit);
            const int quads = (dl->VtxBuffer.Size - from - playhead) / 4;
            std::vector<Bar> out;
            for (int q = 0; q < quads; ++q) {
                const ImDrawVert& a = dl->VtxBuffer[from + q * 4];
                const ImDrawVert& d = dl->VtxBuffer[from + q * 4 + 3];
                out.push_back({a.pos.x, a.pos.y, d.pos.x, d.pos.y, a.col});
            }
            return out;
        });
    }
};

PartEvent on(double t, std::uint8_t key, std::uint8_t channel = 0) { return {t, channel, key, 100}; }
PartEvent off(double t, std::uint8_t key, std::uint8_t channel = 0) { return {t, channel, key, 0}; }

TEST(PartLaneNotes, BarsFollowTheRulesOfTheView) {
    NotesRig rig;
    const std::uint32_t note = gui::to_imgui_colour(rig.slot);
    struct Case {
        const char* what;
        std::vector<PartEvent> events;
        std::vector<Bar> want;
    };
    // One key: one row of 5 points on the bottom edge (y 18 to 23).
    const std::vector<Case> cases = {
        {"a note of one key", {on(11.0, 60), off(12.0, 60)}, {{350.0f, 18.0f, 399.5f, 23.0f, note}}},
        {"a short note is 2 points long", {on(11.0, 60), off(11.01, 60)}, {{350.0f, 18.0f, 351.5f, 23.0f, note}}},
        {"a second start replaces the first", {on(11.0, 60), on(12.0, 60), off(13.0, 60)},
         {{400.0f, 18.0f, 449.5f, 23.0f, note}}},
        {"a note that never ends", {on(11.0, 60)}, {}},
        {"started over 30 s before the view", {on(-27.0, 60), off(12.0, 60)}, {}},
        {"the scan stops 30 s after the view", {on(14.0, 60), on(47.0, 60, 1), off(48.0, 60)}, {}},
        {"channels pair apart",
         {on(11.0, 60, 2), on(11.5, 60, 3), off(12.0, 60, 3), off(13.0, 60, 2)},
         {{375.0f, 18.0f, 399.5f, 23.0f, note}, {350.0f, 18.0f, 449.5f, 23.0f, note}}},
        {"an empty part", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.bars(c.events), c.want) << c.what;
}

TEST(PartLaneNotes, PlayedNotesDimAndRowsComeFromTheWholePart) {
    NotesRig rig;
    const std::uint32_t note = gui::to_imgui_colour(rig.slot);
    // Ending at the playhead counts as played; ending right of it does not,
    // however far left it starts.
    const std::vector<Bar> bars = rig.bars({on(8.0, 60), off(10.0, 60), on(9.0, 62), off(10.1, 62)});
    ASSERT_EQ(bars.size(), 2u);
    const std::uint32_t played = bars[0].colour;
    EXPECT_NE(played, note);
    EXPECT_EQ(bars[1].colour, note);
    EXPECT_EQ(bars[0].x1, 299.5f);
    // Keys 60 to 62: three rows of 5, key 60 on the bottom edge, key 62
    // (2/3 of the span up) at 18 − 2/3 × 15 = 8.
    EXPECT_EQ(bars[0].y0, 18.0f);
    EXPECT_FLOAT_EQ(bars[1].y0, 8.0f);
    // A key far away outside the view still sets the rows: 0 to 127 gives
    // 2-point rows that overlap.
    const std::vector<Bar> wide = rig.bars({on(-100.0, 0), off(-99.0, 0), on(11.0, 127), off(12.0, 127)});
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_FLOAT_EQ(wide[0].y1 - wide[0].y0, 2.0f);
    EXPECT_FLOAT_EQ(wide[0].y0, 21.0f - 127.0f / 128.0f * 18.0f);
    // A lane that does not sound draws its notes at 60 %.
    const std::vector<Bar> dim = rig.bars({on(11.0, 60), off(12.0, 60)}, false);
    ASSERT_EQ(dim.size(), 1u);
    EXPECT_EQ(dim[0].colour, gui::to_imgui_colour({0, 122, 153, 153}));
}

// An application whose current track has three parts: "Extra" without a
// lane, "Keys" on lane 0 and "Bass" on lane 1.
struct LanesRig {
    ks_test::TempDir dir{"ks-part-lanes"};
    std::unique_ptr<kestruneplayer::App> app =
        std::make_unique<kestruneplayer::App>(ks_core::AppDirs(dir.path()));
    ks_test::UiFixture ui{{1200.0f, 400.0f}};
    bool rack_running = false;
    std::vector<std::uint32_t> sent;

    LanesRig() {
        ks_library::Track t;
        t.id = TRACK;
        t.path = dir / "Song.flac";
        t.meta.duration_secs = 60.0;
        app->track_map.insert(t);
        app->player.current_track = TRACK;
        app->player.engine_track = TRACK;
        app->player.position = 10.0;
        app->settings.parts.on = true;
        kp::PartsStore& store = app->parts->store;
        store.track = TRACK;
        const std::vector<ks_core::midi::PartNote> notes = {{10.5, 11.0, 0, 60, 100}, {11.0, 12.0, 0, 64, 90}};
        auto part = [&](std::optional<std::uint8_t> lane, std::string name) {
            kp::MidiPart p;
            p.lane = lane;
            p.name = name;
            p.data_name = name;
            p.data = kp::part_data_from_notes(notes);
            store.list.push_back(std::move(p));
        };
        part(std::nullopt, "Extra");
        part(0, "Keys");
        part(1, "Bass");
    }
    auto draw() {
        return [this](gui::Ui& u) {
            kestruneplayer::playback::PlayerContext ctx{app->player, app->track_map, app->settings,
                                                        app->settings_changed, rack_running,
                                                        [this](ks_engine::engine::EngineCommand c) {
                                                            sent.push_back(c.tag());
                                                        },
                                                        [](kestruneplayer::playback::PlayerNotice) {}};
            sd::show_lanes(*app, ctx, u, {{0.0f, 100.0f}, {1200.0f, 272.0f}}, 12.0);
        };
    }
    LaneSettings& lane(std::size_t i) { return app->settings.parts.lanes[i]; }
    static bool popup_open() { return ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId); }
};

TEST(PartLanes, TheListHoldsTheLoadedPartsWhileTheyPlayAlong) {
    LanesRig rig;
    const std::vector<sd::LaneRef> want = {{Kind::Part, false, 0}, {Kind::Part, false, 1}, {Kind::Part, false, 2}};
    EXPECT_EQ(sd::lane_labels(*rig.app), want);
    EXPECT_EQ(sd::lanes_area_height(*rig.app), 3 * 28.0f - 2.0f + 6.0f);
    rig.app->settings.parts.on = false;
    EXPECT_TRUE(sd::lane_labels(*rig.app).empty());
    rig.app->settings.parts.on = true;
    rig.app->parts->store.track = TRACK + 1;
    EXPECT_TRUE(sd::lane_labels(*rig.app).empty());
}

TEST(PartLanes, TheHeadsControlsEditTheirLane) {
    LanesRig rig;
    auto draw = rig.draw();
    rig.ui.frame(draw);
    // Rows: "Extra" at y 100, "Keys" at 128 (middle 141), "Bass" at 156 (169).
    rig.ui.click({188.0f, 141.0f}, draw);
    EXPECT_TRUE(rig.lane(0).mute);
    EXPECT_TRUE(rig.app->settings_changed);
    rig.ui.click({214.0f, 169.0f}, draw);
    EXPECT_TRUE(rig.lane(1).solo);
    EXPECT_FALSE(rig.lane(0).solo);
    rig.ui.click({188.0f, 141.0f}, draw);
    EXPECT_FALSE(rig.lane(0).mute);
    // The lane without a slot has no chips: its head only names it.
    rig.app->settings_changed = false;
    rig.ui.click({188.0f, 113.0f}, draw);
    rig.ui.click({214.0f, 113.0f}, draw);
    EXPECT_FALSE(rig.lane(0).mute || rig.lane(0).solo);
    EXPECT_TRUE(rig.lane(1).solo);
    EXPECT_FALSE(rig.lane(1).mute);
    EXPECT_FALSE(rig.app->settings_changed);

    // The keys button opens the piano roll on the part, and closes it.
    rig.ui.click({106.0f, 141.0f}, draw);
    const auto& roll = kestruneplayer::piano_roll::roll_of(*rig.app);
    EXPECT_TRUE(roll.is_open);
    EXPECT_EQ(roll.part_name, "Keys");
    rig.ui.click({106.0f, 141.0f}, draw);
    EXPECT_FALSE(roll.is_open);

    // The fader: a drag to the left lowers the volume, kept within 0..1.
    rig.ui.press_and_carry({300.0f, 141.0f}, {200.0f, 141.0f}, draw);
    rig.ui.release();
    rig.ui.frame(draw);
    EXPECT_LT(rig.lane(0).volume, 1.0f);
    EXPECT_GE(rig.lane(0).volume, 0.0f);

    // A click in a wave area seeks the player, also on the lane without a slot.
    rig.sent.clear();
    rig.ui.click({700.0f, 113.0f}, draw);
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0], ks_engine::engine::EngineCommand{ks_engine::engine::EngineCommand::Seek{0.0}}.tag());
}

TEST(PartLanes, MenusOpenUnderTheirChips) {
    LanesRig rig;
    auto draw = rig.draw();
    rig.ui.frame(draw);
    EXPECT_FALSE(LanesRig::popup_open());
    // The "+" chip is on the last part lane ("Bass"), right of its fader.
    rig.ui.click({304.0f, 169.0f}, draw);
    EXPECT_TRUE(LanesRig::popup_open());
    // A click on the chip again closes it.
    rig.ui.click({304.0f, 169.0f}, draw);
    EXPECT_FALSE(LanesRig::popup_open());
    // "Keys" is not the last: no "+" there.
    rig.ui.click({304.0f, 141.0f}, draw);
    EXPECT_FALSE(LanesRig::popup_open());
    // The MIDI input chip opens the input menu.
    rig.ui.click({144.0f, 141.0f}, draw);
    EXPECT_TRUE(LanesRig::popup_open());
    rig.ui.click({1100.0f, 380.0f}, draw);
    EXPECT_FALSE(LanesRig::popup_open());
    // The one-shot request opens the first lane's instrument menu, once.
    rig.app->parts->open_lane_menu = true;
    rig.ui.frame(draw);
    EXPECT_FALSE(rig.app->parts->open_lane_menu);
    EXPECT_TRUE(LanesRig::popup_open());
}

// What is chosen in a lane's MIDI input menu is the lane's input in the
// settings: a source keeps the lane's channel, a channel keeps its source.
TEST(PartLanes, TheInputMenusChoiceIsTheLanesInput) {
    LanesRig rig;
    auto draw = rig.draw();
    rig.lane(0).input.channel = 5;
    const auto choose = [&](const std::string& label) {
        rig.ui.frame(draw);
        rig.ui.click({144.0f, 141.0f}, draw);  // the "Keys" lane's input chip
        rig.ui.frame(draw);
        const auto entry = ks_test::described(rig.ui.ctx(), label);
        ASSERT_TRUE(entry) << label;
        rig.app->settings_changed = false;
        rig.ui.click(entry->rect.center(), draw);
        EXPECT_TRUE(rig.app->settings_changed) << label;
        EXPECT_FALSE(LanesRig::popup_open()) << "a choice closes the menu";
    };
    choose("Every input");
    EXPECT_EQ(rig.lane(0).input.source.kind, MidiInputSourceKind::Any);
    EXPECT_EQ(rig.lane(0).input.channel, 5);
    choose("channel-3");
    EXPECT_EQ(rig.lane(0).input.source.kind, MidiInputSourceKind::Any);
    EXPECT_EQ(rig.lane(0).input.channel, 3);
    choose("KESTRUNESEQUENCER");
    EXPECT_EQ(rig.lane(0).input.source.kind, MidiInputSourceKind::Sequencer);
    EXPECT_EQ(rig.lane(0).input.channel, 3);
    EXPECT_EQ(rig.lane(1).input, MidiInput{}) << "the other lane keeps its own";
}

TEST(PartLanes, ASoloedPartSilencesTheStemsAndASoloedStemDimsTheParts) {
    LanesRig rig;
    EXPECT_FALSE(sd::lanes_soloed(*rig.app));
    rig.lane(1).solo = true;
    EXPECT_TRUE(sd::lanes_soloed(*rig.app));
    rig.lane(1).solo = false;
    // A solo on a lane no part plays on counts for nothing.
    rig.lane(5).solo = true;
    EXPECT_FALSE(sd::lanes_soloed(*rig.app));
    rig.lane(5).solo = false;
    kestruneplayer::stems::PlayerStems& stems = rig.app->stems->player;
    stems.set = kestruneplayer::stems::StemSet{rig.dir / "Song.flac", {{"vocals", rig.dir / "v.wav"}}};
    stems.track = TRACK;
    stems.mix[0].solo = true;
    EXPECT_TRUE(sd::lanes_soloed(*rig.app));
    // A slot past the set's stems does not count.
    stems.mix[0].solo = false;
    stems.mix[3].solo = true;
    EXPECT_FALSE(sd::lanes_soloed(*rig.app));
}

}  // namespace
