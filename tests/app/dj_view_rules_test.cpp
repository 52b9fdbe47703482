// The DJ view's rules without a window: the widths at which rows keep their
// groups, where the view, the decks, the header and the units put their
// parts, the readouts' texts, the pills' steps and the laws of the meters,
// knobs and stem faders.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/dj/actions.hpp"
#include "app/dj/controls.hpp"
#include "app/dj/dev_switches.hpp"
#include "app/stems/stem_label.hpp"
#include "app/ui/dj/beat_grid_menu.hpp"
#include "app/ui/dj/deck_lanes.hpp"
#include "app/ui/dj/view_rules.hpp"
#include "app/ui/shortcuts.hpp"

namespace {

using namespace kestruneplayer::ui::dj;
namespace gui = ks_platform::gui;

// Each limit is tried from both sides, with the width that just keeps a group and one just below
// it. The limits belong to the group: 216 already shows the grid, 268 the flux, 324 the match.
TEST(DjViewRules, RowsKeepTheirGroupsFromTheirWidths) {
    struct KeyCase {
        float width;
        bool grid, flux, match;
    };
    for (const KeyCase c : {KeyCase{215.9f, false, false, false}, KeyCase{216, true, false, false},
                            KeyCase{267, true, false, false}, KeyCase{268, true, true, false},
                            KeyCase{323, true, true, false}, KeyCase{324, true, true, true}}) {
        const KeyRowShows s = key_row_shows(c.width);
        EXPECT_EQ(s.grid, c.grid) << c.width;
        EXPECT_EQ(s.flux, c.flux) << c.width;
        EXPECT_EQ(s.match, c.match) << c.width;
    }
    struct TransportCase {
        float width;
        bool jumps, in_out, loops;
        float s, u;
    };
    // Groups leave in a fixed order as the row narrows: jumps, then in and out, then loops. Where
    // a group is only just kept, the width is the last number of its case plus 86: 268 + 86 = 354,
    // 206 + 86 = 292, 140 + 86 = 226.
    for (const TransportCase c :
         {TransportCase{354, true, true, true, 202, 268}, TransportCase{353, false, true, true, 140, 206},
          TransportCase{292, false, true, true, 140, 206}, TransportCase{291, false, false, true, 140, 140},
          TransportCase{226, false, false, true, 140, 140}, TransportCase{225, false, false, false, 140, 140}}) {
        const TransportShows t = transport_shows(c.width);
        EXPECT_EQ(t.jumps, c.jumps) << c.width;
        EXPECT_EQ(t.in_out, c.in_out) << c.width;
        EXPECT_EQ(t.loops, c.loops) << c.width;
        EXPECT_EQ(t.s, c.s) << c.width;
        EXPECT_EQ(t.u, c.u) << c.width;
    }
    // RELOOP, 50 points of label, fits when U + 90 + 50 + 12 is within the row.
    EXPECT_TRUE(reloop_fits(292.0f, 140.0f, 50.0f));
    // The sum is 140 + 90 + 50 + 12 = 292, so 291 is one point short.
    EXPECT_FALSE(reloop_fits(291.0f, 140.0f, 50.0f));
    EXPECT_TRUE(header_one_row(296.0f));
    EXPECT_FALSE(header_one_row(295.0f));
}

// Only the tempo field stretches; the parts around it keep their widths. On one row it takes what
// the pills leave, on two rows the group starts again at the left edge.
TEST(DjViewRules, TheHeaderPutsTheTempoGroupOnItsRowOrUnderThePills) {
    const HeaderLayout wide = header_layout({{100, 50}, {500, 70}}, true);
    EXPECT_EQ(wide.decks, (gui::Rect{{100, 50}, {150, 70}}));
    EXPECT_EQ(wide.ext_pill, (gui::Rect{{232, 50}, {262, 70}}));
    EXPECT_EQ(wide.minus.min.x, 268.0f);
    EXPECT_EQ(wide.field, (gui::Rect{{286, 50}, {442, 70}}));  // w = 500 - 268 - 76 = 156
    EXPECT_EQ(wide.bend_up.max.x, 500.0f);
    const HeaderLayout two = header_layout({{100, 50}, {395, 94}}, false);
    // The 44 points of height hold two rows of 20 with 4 between them, so the second runs from 50
    // + 24 = 74 to 94.
    EXPECT_EQ(two.minus, (gui::Rect{{100, 74}, {116, 94}}));
    EXPECT_EQ(two.bend_up.max.x, 395.0f);
    // Too narrow: the field keeps 40 points and the pills run past the edge.
    const HeaderLayout narrow = header_layout({{0, 0}, {100, 44}}, false);
    // By the sum used above, the field would get 100 - 76 = 24 points, which is under its least
    // width of 40.
    EXPECT_EQ(narrow.field.width(), 40.0f);
    EXPECT_GT(narrow.bend_up.max.x, 100.0f);
    // The stored float is rounded to the nearest whole number, 2.4 to 2 and 2.5 to 3. What lands
    // outside 0 to 3 falls back to 0 and is not held at 3: 3.6 rounds to 4 and gives 0. NaN gives
    // 0 too.
    for (const auto& [stored, mode] : std::vector<std::pair<float, int>>{
             {0.0f, 0}, {1.0f, 1}, {2.4f, 2}, {2.5f, 3}, {3.4f, 3}, {3.6f, 0}, {4.0f, 0}, {-0.2f, 0}, {NAN, 0}})
        EXPECT_EQ(header_clock_mode(stored), mode) << stored;
}

TEST(DjViewRules, TheViewCentresTheMixerAndStacksTheDecksInTwoColumns) {
    // Two decks, 1000 wide: the mixer keeps 180 with its strips centred.
    const DjViewLayout two = dj_view_layout({{0, 0}, {1000, 600}}, 2, true, true);
    // Centred: (1000 - 180) / 2 = 410. The height is 600 less 118 for the effect units and a gap
    // of 8, so 474. The same gap of 8 parts the mixer from the decks, which end at 402 and begin
    // at 598.
    EXPECT_EQ(two.mixer, (gui::Rect{{410, 0}, {590, 474}}));
    ASSERT_EQ(two.deck_panels.size(), 2u);
    EXPECT_EQ(two.deck_panels[0], (std::pair<std::size_t, gui::Rect>{0, {{0, 0}, {402, 474}}}));
    EXPECT_EQ(two.deck_panels[1], (std::pair<std::size_t, gui::Rect>{1, {{598, 0}, {1000, 474}}}));
    ASSERT_EQ(two.strips.size(), 2u);
    EXPECT_EQ(two.strips[0].second, (gui::Rect{{427, 62}, {495, 438}}));  // 12 spare; the header 44 high (168 < 296)
    EXPECT_FALSE(two.header_one_row);
    EXPECT_EQ(two.strip_rules, std::vector<float>{500});
    // The crossfader is 24 high and stands 6 above the mixer's bottom, 474 - 6 = 468. The strips
    // end 6 above it, at 438.
    EXPECT_EQ(two.crossfader, (gui::Rect{{410, 444}, {590, 468}}));
    // Four units share the width with three gaps of 8: (1000 - 24) / 4 = 244.
    EXPECT_EQ(two.units[0], (gui::Rect{{0, 482}, {244, 600}}));
    EXPECT_EQ(two.units[3].max.x, 1000.0f);

    // Four decks: the mixer is 312, its header one row 300 wide; the
    // channels stand 3, 1, 2, 4; deck 3 under deck 1, deck 4 under deck 2.
    const DjViewLayout four = dj_view_layout({{0, 0}, {1440, 600}}, 4, true, true);
    EXPECT_EQ(four.mixer.width(), 312.0f);
    // The header is the mixer's width less 12: 312 - 12 = 300 reaches the 296 one row needs, while
    // two decks have 168 and three have 234 - 12 = 222.
    EXPECT_TRUE(four.header_one_row);
    EXPECT_EQ(four.header.width(), 300.0f);
    std::vector<std::size_t> order;
    for (const auto& [deck, rect] : four.strips) order.push_back(deck);
    // Deck indexes count from 0, so the channels 3, 1, 2, 4 read 2, 0, 1, 3. Each strip carries
    // its deck, as its place in the list does not tell it.
    EXPECT_EQ(order, (std::vector<std::size_t>{2, 0, 1, 3}));
    // The panels are listed down the left column first, so the second entry is the third deck.
    // Code that uses them must go by the index in the pair.
    EXPECT_EQ(four.deck_panels[1].first, 2u);
    EXPECT_EQ(four.deck_panels[1].second.min.y, four.deck_panels[0].second.max.y + 8.0f);
    // Three decks: 234 wide, the header on two rows.
    EXPECT_EQ(dj_view_layout({{0, 0}, {1440, 600}}, 3, true, true).header.height(), 44.0f);

    // One deck: the mixer at the right edge; 0 counts as 1 and 6 as 4.
    const DjViewLayout one = dj_view_layout({{0, 0}, {1000, 600}}, 0, false, false);
    EXPECT_EQ(one.decks, 1u);
    // With the units put away only their pill of 20 and a gap of 8 are taken from the height: 600
    // - 28 = 572.
    EXPECT_EQ(one.mixer, (gui::Rect{{820, 0}, {1000, 572}}));
    EXPECT_EQ(one.deck_panels[0].second, (gui::Rect{{0, 0}, {812, 572}}));
    EXPECT_FALSE(one.crossfader);
    EXPECT_EQ(one.strips[0].second.max.y, 566.0f);  // 6 above the mixer's bottom
    EXPECT_EQ(one.units_pill, (gui::Rect{{0, 580}, {1000, 600}}));
    EXPECT_EQ(dj_view_layout({{0, 0}, {1440, 600}}, 6, true, true).decks, 4u);
}

TEST(DjViewRules, AStripKeepsTheSectionsItsHeightHolds) {
    // A default DjShow has every section switched on, so only the height decides in the first half
    // of this test.
    ks_core::settings::DjShow all;
    // 200 - 16 - 110 = 74: GAIN (33) and FILTER (33) fit, EQ (89) and the effects (97) not.
    const ChannelSections s = channel_sections(200.0f, all);
    EXPECT_TRUE(s.gain);
    // EQ is passed over without ending the search: GAIN leaves 74 - 33 = 41 points, and FILTER
    // with its 33 still goes in.
    EXPECT_FALSE(s.eq);
    EXPECT_TRUE(s.filter);
    EXPECT_FALSE(s.fx);
    EXPECT_TRUE(s.volume);
    ks_core::settings::DjShow no_volume;
    no_volume.volume = false;
    // Switching the volume off frees its 110 points. 300 - 16 = 284 then holds all four sections,
    // 33 + 89 + 33 + 97 = 252; with the volume only 174 would be left.
    const ChannelSections tall = channel_sections(300.0f, no_volume);
    EXPECT_TRUE(tall.gain && tall.eq && tall.filter && tall.fx);
    EXPECT_FALSE(tall.volume);
}

// The rows are stacked from the bottom up with fixed heights, and the lane gets whatever remains
// between them and the top. Any change to a row's height therefore shows up in the lane.
TEST(DjViewRules, ADeckPanelsRegionsFollowItsSize) {
    const DeckLayout d = deck_layout({{0, 0}, {500, 300}}, false);
    EXPECT_EQ(d.inner, (gui::Rect{{6, 6}, {494, 294}}));
    EXPECT_EQ(d.overview, (gui::Rect{{6, 214}, {442, 238}}));
    ASSERT_TRUE(d.lane);
    EXPECT_EQ(*d.lane, (gui::Rect{{6, 42}, {442, 211}}));
    // Key row, transport and overview are each 24 high with gaps of 4: they start at 270, 242 and
    // 214. The lane stops 3 above the overview, at 211.
    EXPECT_EQ(d.transport, (gui::Rect{{6, 242}, {442, 266}}));
    EXPECT_EQ(d.key_row, (gui::Rect{{6, 270}, {442, 294}}));
    EXPECT_EQ(d.nudge_up, (gui::Rect{{472, 274}, {494, 294}}));
    EXPECT_FALSE(d.stems);
    const DeckLayout s = deck_layout({{0, 0}, {500, 300}}, true);
    ASSERT_TRUE(s.stems);
    // The stems take 28 points, as much as a row of 24 and its gap of 4, and all of it comes out
    // of the lane.
    EXPECT_EQ(s.lane->height(), d.lane->height() - 28.0f);
    // A lane of 12 is left out, 13 is drawn.
    EXPECT_FALSE(deck_layout({{0, 0}, {500, 143}}, false).lane);
    // The fixed parts take 131 points of the height (300 - 169), so a panel of 144 leaves a lane
    // of 13 and one of 143 leaves 12.
    EXPECT_TRUE(deck_layout({{0, 0}, {500, 144}}, false).lane);
}

TEST(DjViewRules, ReadoutsAreWrittenAsTheViewShowsThem) {
    // With a known length the readout is the time left, with a real minus sign: 300 - 112.6 =
    // 187.4 s reads 3:07. Hours appear from 3600 s on, so 3599.4 s is still 59:59.
    EXPECT_EQ(deck_time(300.0, 112.6, true).text, "\u22123:07");
    EXPECT_EQ(deck_time(3600.0 + 300.0, 0.0, false).text, "\u22121:05:00");
    EXPECT_EQ(deck_time(4000.0, 4000.0 - 3599.4, true).text, "\u221259:59");
    EXPECT_EQ(deck_time(4000.0, 400.0, true).text, "\u22121:00:00");
    // Without a length there is no time left to show, so the position itself is written, without a
    // sign.
    EXPECT_EQ(deck_time(std::nullopt, 3725.0, true).text, "1:02:05");
    // The warning needs less than 30 s left and a playing deck; exactly 30 is not yet a warning.
    EXPECT_FALSE(deck_time(100.0, 70.0, true).warn);     // 30.0 left
    EXPECT_TRUE(deck_time(100.0, 70.1, true).warn);      // 29.9 left, playing
    EXPECT_FALSE(deck_time(100.0, 70.1, false).warn);    // paused

    // Rounded to a whole number first and signed afterwards, so 0.4 is a plain "0" without a plus.
    // NaN must not reach the text and reads as no shift.
    for (const auto& [shift, text] : std::vector<std::pair<float, std::string>>{
             {0.0f, "0"}, {0.4f, "0"}, {-0.6f, "-1"}, {2.6f, "+3"}, {12.0f, "+12"}, {-12.0f, "-12"}, {NAN, "0"}})
        EXPECT_EQ(key_shift_text(shift), text) << shift;

    // Index i stands for 2 to the power i - 2, from 1/4 up to 32 at index 7. The ninth entry
    // checks that an index past the end stays at the last size.
    const std::vector<std::string> sizes{"1/4", "1/2", "1", "2", "4", "8", "16", "32", "32"};
    for (std::uint64_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(loop_size_text(i), sizes[i]);

    EXPECT_EQ(level_text(0.0f), "+0.0");
    EXPECT_EQ(level_text(3.5f), "+3.5");
    EXPECT_EQ(level_text(-12.0f), "-12.0");
    // Already at -59.9 the level is written as minus infinity. That text uses the typographic
    // minus, while ordinary negative levels such as "-12.0" use a plain hyphen.
    EXPECT_EQ(level_text(-59.9f), "\u2212\u221E");
    EXPECT_EQ(level_text(-60.0f), "\u2212\u221E");
    // What rounds to zero takes the plus sign; "-0.0" must not appear.
    EXPECT_EQ(level_text(-0.01f), "+0.0");

    // Fractions of a second are cut off, not rounded: 75.9 reads 1:15. Unlike the deck's time,
    // this one has no hours, so 3725 s is 62:05, and a negative position reads as the start.
    EXPECT_EQ(preview_time_text(75.9), "1:15");
    EXPECT_EQ(preview_time_text(200.0), "3:20");
    EXPECT_EQ(preview_time_text(3725.0), "62:05");
    EXPECT_EQ(preview_time_text(-3.0), "0:00");

    EXPECT_EQ(tempo_range_text(0.08f), "\u00B18%");
    EXPECT_EQ(tempo_range_text(1.0f), "\u00B1100%");
    EXPECT_EQ(tempo_readout(1.015f).text, "+1.5%");
    EXPECT_FALSE(tempo_readout(1.015f).dim);
    EXPECT_EQ(tempo_readout(1.0f).text, "+0.0%");
    // 0.9996 is 0.04 % off, less than the readout's one decimal can show, so it is dimmed like no
    // change at all.
    EXPECT_TRUE(tempo_readout(0.9996f).dim);

    // A deck's tempo: its own times its speed, but the clock's for the
    // clock's deck and for one that follows it, so synced decks read alike
    // while the sync trims their speeds (124.635 × 1.00003 read 124.64).
    struct TempoCase {
        std::optional<double> bpm;
        double speed;
        bool synced, master;
        double clock;
        std::optional<double> shown;
    };
    // A synced deck reads the clock in the octave near its own tempo: a deck of 64 shows 124.635 /
    // 2, not 64 × 1.95 = 124.8, and one of 250 shows twice the clock, 249.27. With the clock at 0
    // it goes back to its own tempo times its speed. No tempo, or a tempo of 0, shows nothing.
    for (const TempoCase c : {
             TempoCase{122.0, 1.0215574, false, false, 124.635, 122.0 * 1.0215574},
             TempoCase{122.0, 1.0215574, false, true, 124.635, 124.635},
             TempoCase{126.0, 124.635 / 126.0 * 1.00003, true, false, 124.635, 124.635},
             TempoCase{64.0, 1.95, true, false, 124.635, 124.635 / 2.0},
             TempoCase{250.0, 0.5, true, false, 124.635, 249.27},
             TempoCase{126.0, 1.0, true, false, 0.0, 126.0},  // no clock tempo yet
             TempoCase{std::nullopt, 1.0, true, false, 124.635, std::nullopt},
             TempoCase{0.0, 1.0, false, false, 124.635, std::nullopt},
         }) {
        // Compared exactly, without a tolerance, which is why the first case spells out its
        // product instead of giving a rounded number.
        EXPECT_EQ(deck_tempo_shown(c.bpm, c.speed, c.synced, c.master, c.clock), c.shown)
            << c.bpm.value_or(-1.0) << " " << c.synced << c.master;
    }

    // The two halves of the knob have different scales: 24 dB below the middle and 12 above it, so
    // that the middle is no change. A quarter turn lies halfway between -24 and 0.
    EXPECT_EQ(level_text(gain_knob_db(0.0f)), "-24.0");
    EXPECT_EQ(level_text(gain_knob_db(0.5f)), "+0.0");
    EXPECT_EQ(level_text(gain_knob_db(1.0f)), "+12.0");
    EXPECT_EQ(level_text(gain_knob_db(0.25f)), "-12.0");
}

TEST(DjViewRules, IndexPillsShowTheirEntryAndStepRound) {
    // A stored value outside the list is brought to the nearest end before it is used: 7 shows the
    // last rate, so the step after it wraps to 0; -1 shows the first, so the next is 1.
    EXPECT_EQ(GATE_RATES[shown_index(7.0f, GATE_RATES.size())], std::string("1/64"));
    EXPECT_EQ(next_index(7.0f, GATE_RATES.size()), 0.0f);
    EXPECT_EQ(GATE_RATES[shown_index(-1.0f, GATE_RATES.size())], std::string("1/4"));
    EXPECT_EQ(next_index(-1.0f, GATE_RATES.size()), 1.0f);
    EXPECT_EQ(REPEAT_LENGTHS[shown_index(5.0f, REPEAT_LENGTHS.size())], std::string("1"));
    EXPECT_EQ(next_index(5.0f, REPEAT_LENGTHS.size()), 0.0f);
    EXPECT_EQ(shown_index(NAN, 6), 0u);
    // Cut down to 2 and not rounded to 3, unlike the header's clock mode. NaN has to be caught
    // before it becomes an index.
    EXPECT_EQ(shown_index(2.9f, 6), 2u);
    // The crossfader side: a click on the lit side leaves it on neither.
    EXPECT_EQ(clicked_side(1.0f, 1), 0.0f);
    EXPECT_EQ(clicked_side(0.0f, 2), 2.0f);
    EXPECT_EQ(shown_side(0.4f), 0);
    EXPECT_EQ(shown_side(NAN), 0);
    // The tempo range steps through its five values; any other goes to 8 %.
    EXPECT_EQ(kestruneplayer::dj::next_tempo_range(0.06f), 0.08f);
    EXPECT_EQ(kestruneplayer::dj::next_tempo_range(1.0f), 0.06f);
    EXPECT_EQ(kestruneplayer::dj::next_tempo_range(0.1f), 0.08f);
}

// A pair of nudge buttons held: the slower one wins when both report held
// at once (two pointers), and nothing held is no nudge.
TEST(DjViewRules, ANudgePairHeldGivesItsDirectionTheSlowerOneFirst) {
    struct Case {
        bool slower, faster;
        int held;
    };
    // All four states of the two buttons: -1 is slower, 1 is faster, 0 is no nudge.
    const Case cases[] = {{false, false, 0}, {true, false, -1}, {false, true, 1}, {true, true, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(held_nudge(c.slower, c.faster), c.held) << c.slower << " " << c.faster;
}

TEST(DjViewRules, StemLevelsAndVolumesAreHeardSquared) {
    // The volume is squared before it becomes decibels, which makes 40 × log10(v): 0.5 gives
    // -12.04. At 0.001 that would be -120, so the level is held at -60.
    EXPECT_NEAR(stem_level_db(0.5f), -12.04f, 0.01f);
    EXPECT_EQ(level_text(stem_level_db(0.5f)), "-12.0");
    EXPECT_EQ(stem_level_db(0.001f), -60.0f);
    EXPECT_EQ(stem_level_db(1.0f), 0.0f);
    // The way back is 10 to the power dB / 40, here -12 / 40 = -0.3.
    EXPECT_NEAR(stem_volume_of(-12.0f), std::pow(10.0f, -0.3f), 1e-6f);
    // The lowest level is taken as silence: the formula alone would give about 0.03 here, and the
    // fader could never be pulled fully shut. Levels above 0 dB are held at 1.
    EXPECT_EQ(stem_volume_of(-60.0f), 0.0f);
    EXPECT_EQ(stem_volume_of(6.0f), 1.0f);
    EXPECT_EQ(kestruneplayer::stems::stem_label("vocals"), "Vocals");
    EXPECT_EQ(kestruneplayer::stems::stem_label("synth"), "Synth");
}

TEST(DjViewRules, MetersHoldTheirPeaksAndFillByLevel) {
    // The result is the larger of the new level and the old peak times the decay: 0.5 × 0.5 = 0.25
    // beats 0.1. A NaN on either side is ignored, as it would otherwise stay in the held peak for
    // good.
    EXPECT_EQ(held_peak(0.5f, 0.2f, 1.0f), 0.5f);
    EXPECT_EQ(held_peak(0.1f, 0.5f, 0.5f), 0.25f);
    EXPECT_EQ(held_peak(NAN, 0.5f, 0.5f), 0.25f);
    EXPECT_EQ(held_peak(0.3f, NAN, 0.5f), 0.3f);
    // 3 s after the signal stopped, whatever the frame rate: e^-10 of it.
    for (const int fps : {30, 144}) {
        float held = 1.0f;
        // The decay is worked out from the frame's length, so 90 steps at 30 frames a second and
        // 432 steps at 144 must end at the same value. A fixed factor per frame would fall faster
        // on quicker screens.
        for (int i = 0; i < 3 * fps; ++i) held = held_peak(0.0f, held, peak_decay(1.0 / fps));
        EXPECT_NEAR(held, std::exp(-10.0f), 1e-6f) << fps;
    }
    EXPECT_EQ(meter_fill(1.0f).fraction, 1.0f);
    EXPECT_EQ(meter_fill(1.0f).tone, 2);
    // The bar covers 48 dB: 0.6 is -4.44 dB, and 1 - 4.44 / 48 = 0.908. At 0.5 it is -6.02 dB,
    // giving 0.875 and the lowest tone; 0.003 is about -50 dB, below the bar's foot.
    EXPECT_NEAR(meter_fill(0.6f).fraction, 0.908f, 0.001f);
    EXPECT_EQ(meter_fill(0.6f).tone, 1);
    EXPECT_NEAR(meter_fill(0.5f).fraction, 0.875f, 0.001f);
    EXPECT_EQ(meter_fill(0.5f).tone, 0);
    EXPECT_EQ(meter_fill(0.003f).fraction, 0.0f);
    EXPECT_EQ(eq_knob_colour(0), gui::Colour::hex(0xF9B0A2));
    EXPECT_EQ(eq_knob_colour(1), gui::Colour::hex(0xC9F9A2));
    EXPECT_EQ(eq_knob_colour(2), gui::Colour::hex(0xA2F1F9));
}

// The pills are laid from the right edge inwards, 6 from the border and 4 apart, and the name
// takes what remains.
TEST(DjViewRules, AnEffectUnitPlacesItsPillsFromTheRight) {
    const UnitHeader loaded = unit_header({{0, 0}, {300, 118}}, true, true);
    EXPECT_EQ(*loaded.remove, (gui::Rect{{274, 6}, {294, 26}}));
    EXPECT_EQ(*loaded.on, (gui::Rect{{240, 6}, {270, 26}}));
    EXPECT_EQ(*loaded.learn, (gui::Rect{{192, 6}, {236, 26}}));
    EXPECT_EQ(*loaded.edit, (gui::Rect{{148, 6}, {188, 26}}));
    EXPECT_EQ(loaded.name_zone, (gui::Rect{{42, 6}, {144, 26}}));
    // Without the pills the name runs on to the inner edge, 300 - 6 = 294.
    EXPECT_EQ(unit_header({{0, 0}, {300, 118}}, false, false).name_zone.max.x, 294.0f);
    const UnitRoutes two = unit_routes({{0, 0}, {300, 118}}, 2);
    EXPECT_EQ(two.send, (gui::Rect{{6, 32}, {46, 50}}));
    ASSERT_EQ(two.decks.size(), 2u);
    EXPECT_EQ(two.decks[1].min.x, 75.0f);
    // The master starts 23 points past the second deck, at 75 + 23.
    EXPECT_EQ(two.master.min.x, 98.0f);
}

TEST(DjViewRules, AChannelChooserOffersMonoChannelsThenPairs) {
    const auto labels = [](std::uint16_t channels) {
        std::vector<std::string> out;
        for (const ChannelEntry& e : channel_entries(channels))
            out.push_back(e.stereo ? std::to_string(e.a) + "-" + std::to_string(e.b) : std::to_string(e.a));
        return out;
    };
    EXPECT_EQ(labels(2), (std::vector<std::string>{"1", "2", "1-2"}));
    // An odd last channel has no partner and is offered as mono only: 5 appears alone and in no
    // pair.
    EXPECT_EQ(labels(5), (std::vector<std::string>{"1", "2", "3", "4", "5", "1-2", "3-4"}));
    EXPECT_EQ(labels(1), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(labels(0).empty());
    // The stored channel counts from 0 while the labels count from 1, so the pair "3-4" begins at
    // channel 2.
    EXPECT_EQ(channel_entries(5).back().channel, 2u);
}

TEST(DjViewRules, WaveformColumnsTakeTheLoudestOfTheirSpan) {
    ks_core::analysis::Waveform w;
    w.resolution = 10.0;
    // Twenty columns at 10 a second make 2 s. The first value rises and the second falls along the
    // track, so the expected numbers show which columns were read.
    for (std::uint8_t i = 0; i < 20; ++i) w.columns.push_back({i, static_cast<std::uint8_t>(20 - i), 7});
    // The columns 0 to 3 are read, the last one although the span covers it only in part. Each of
    // the three values takes its own maximum: 3 comes from column 3, 20 from column 0.
    EXPECT_EQ(span_levels(w, 0.0, 0.35), (std::array<std::uint8_t, 3>{3, 20, 7}));
    // A span narrower than a column still reads one.
    EXPECT_EQ(span_levels(w, 0.51, 0.52), (std::array<std::uint8_t, 3>{5, 15, 7}));
    // Before 0 reads from the first, past the end reads nothing.
    EXPECT_EQ(span_levels(w, -1.0, 0.05), (std::array<std::uint8_t, 3>{0, 20, 7}));
    EXPECT_EQ(span_levels(w, 2.0, 2.5), (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(span_levels(w, 1.95, 3.0), (std::array<std::uint8_t, 3>{19, 1, 7}));
    OverviewCache cache;
    fill_overview(cache, w, 2.0, 4);
    ASSERT_EQ(cache.columns.size(), 4u);
    // 2 s over four overview columns is 0.5 s each: the first covers columns 0 to 4, the last 15
    // to 19. Column 5 begins exactly at 0.5 and belongs to the second.
    EXPECT_EQ(cache.columns[0], (std::array<std::uint8_t, 3>{4, 20, 7}));
    EXPECT_EQ(cache.columns[3], (std::array<std::uint8_t, 3>{19, 5, 7}));
    // The results fit a factor of 1 - d / 500: 8 × 0.8 = 6.4 for 100 and 8 × 3 = 24 for -1000. The
    // zoom is then held between 2 and 32, so 30 × 3 = 90 becomes 32 and 2.5 × 0.2 = 0.5 becomes 2.
    EXPECT_DOUBLE_EQ(zoomed(8.0, 100.0f), 6.4);
    EXPECT_DOUBLE_EQ(zoomed(8.0, -1000.0f), 24.0);
    EXPECT_DOUBLE_EQ(zoomed(30.0, -1000.0f), 32.0);
    EXPECT_DOUBLE_EQ(zoomed(2.5, 400.0f), 2.0);
}

TEST(DjViewRules, TheTempoOfAMapVariesBetweenItsFastestAndSlowestWindows) {
    // Windows of four beats spanning 2.0 s and 1.9 s.
    std::vector<double> beats{0.0, 0.5, 1.0, 1.5, 2.0, 2.4};
    const auto map = ks_core::analysis::TempoMap::create(beats, 0);
    ASSERT_TRUE(map);
    const TempoSummary s = tempo_summary(*map);
    // Four beats in 2.0 s are 240 / 2.0 = 120, and the four from 0.5 to 2.4 are 240 / 1.9 = 126.3.
    // The shorter last beat is averaged over its window and does not read as 150.
    EXPECT_NEAR(s.low, 120.0, 1e-9);
    EXPECT_NEAR(s.high, 126.3, 0.05);
    const auto even = ks_core::analysis::TempoMap::create({0.0, 0.5}, 0);
    ASSERT_TRUE(even);
    // Two beats cannot fill a window of four, yet the summary must still give one tempo, the same
    // for low and high.
    EXPECT_NEAR(tempo_summary(*even).low, tempo_summary(*even).high, 1e-9);
    // 60 / 0.5 = 120; the 0.1 has no part in the tempo.
    EXPECT_DOUBLE_EQ(shown_tempo({GridSource::Steady{0.1, 0.5}}), 120.0);
}

TEST(DjViewRules, TheDjSwitchLoadsTwoDecksUnlessToldHowMany) {
    using kestruneplayer::dj::dev_dj_decks;
    EXPECT_EQ(dev_dj_decks(""), 2u);
    EXPECT_EQ(dev_dj_decks("x"), 2u);
    // Numbers above four are held at four, and a leading plus is allowed. 0 is a valid answer and
    // does not fall back to the two decks that empty or unreadable text gives.
    EXPECT_EQ(dev_dj_decks("9"), 4u);
    EXPECT_EQ(dev_dj_decks("+3"), 3u);
    EXPECT_EQ(dev_dj_decks("0"), 0u);
}

TEST(DjViewRules, InDjModeTheKeysOfTheMainPlayerRest) {
    using kestruneplayer::playback::PlayerAction;
    using kestruneplayer::ui::main_player_action;
    // True marks an action as the main player's own, which rests in DJ mode. The four below that
    // return false are not held back by this rule.
    EXPECT_TRUE(main_player_action(PlayerAction::PlayPause{}));
    EXPECT_TRUE(main_player_action(PlayerAction::BeatLoop{4.0}));
    EXPECT_TRUE(main_player_action(PlayerAction::TapTempo{}));
    EXPECT_FALSE(main_player_action(PlayerAction::PlaySelected{}));
    EXPECT_FALSE(main_player_action(PlayerAction::RemoveRows{}));
    EXPECT_FALSE(main_player_action(PlayerAction::ToggleSnap{}));
    EXPECT_FALSE(main_player_action(PlayerAction::Rate{3}));
}

}  // namespace
