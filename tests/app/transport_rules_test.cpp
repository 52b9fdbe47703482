// The rules of the player's bottom band without a window: the width rule and
// the places of its blocks, the beat-jump sizes and texts, CUE's edges, the
// filter's value texts (against the engine's own filter), the dynamics and
// Master knob maps, the chips' lit rules and the gain-reduction bar.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/ui/player/master_filter.hpp"
#include "app/ui/player/master_section.hpp"
#include "app/ui/player/transport.hpp"
#include "app/ui/theme/palette.hpp"
#include "engine/dsp/player_channel.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
using gui::Pos2;
using gui::Rect;
using ks_core::settings::BandKind;
using ks_core::settings::Blocks;
using ks_engine::render::FilterKind;
using ks_engine::render::FilterSetting;

// The flags come in the order loops, filter, effects, and the calls below pass bare booleans that
// rely on it. Nothing else in the struct is set here.
Blocks blocks(bool loops, bool filter, bool effects) {
    Blocks b;
    b.loops = loops;
    b.filter = filter;
    b.effects = effects;
    return b;
}

// ------------------------------------------------------------------- layout

TEST(TransportLayout, TheLoopStripTakesASecondRowOnePointBelowTheNeed) {
    struct Row {
        Blocks b;
        float need;
    };
    // The needs add up block by block: 240 points with all three hidden, 590 more for the loop
    // strip, 192 for the filter and 368 for the effects. So loops and filter need 240 + 590 + 192
    // = 1022, and all three 1390. A block that changes its width moves every row that shows it.
    const Row rows[] = {
        {blocks(true, true, true), 1390.0f},  {blocks(true, false, false), 830.0f},
        {blocks(false, true, true), 800.0f},  {blocks(false, false, false), 240.0f},
        {blocks(true, true, false), 1022.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.need);
        EXPECT_EQ(ui::transport_need(r.b), r.need);
        // The need itself still fits on one row; the second row starts one whole point below it.
        // It adds 70 points, which gives the 134 expected further down.
        EXPECT_EQ(ui::transport_height(r.b, r.need), 64.0f);
        EXPECT_EQ(ui::transport_height(r.b, r.need + 500.0f), 64.0f);
        // Without the loop strip there is nothing to move.
        EXPECT_EQ(ui::transport_height(r.b, r.need - 1.0f), r.b.loops ? 134.0f : 64.0f);
    }
}

TEST(TransportLayout, EveryBlockAtItsPlaceOnOneRow) {
    // x0 = 10, y0 = 100, W = need = 1390.
    const auto l = ui::transport_layout(blocks(true, true, true), {{10, 100}, {1400, 164}});
    EXPECT_EQ(l.height, 64.0f);
    EXPECT_EQ(l.transport, (Rect{{10, 100}, {166, 164}}));
    EXPECT_EQ(l.master, (Rect{{1336, 100}, {1400, 164}}));
    // The places are optionals that stay empty for hidden blocks, so this has to stop the test
    // before the dereferences below.
    ASSERT_TRUE(l.effects && l.filter && l.loop_strip);
    // The blocks are placed from the right edge inwards: effects at 1400 − 432 = 968, then the
    // filter at 968 − 20 − 172 = 776. The strip goes into what is left, (166 + 776) / 2 − 285 =
    // 186, 285 being half its width.
    EXPECT_EQ(*l.effects, (Pos2{968, 100}));  // x1 − 432
    EXPECT_EQ(*l.filter, (Pos2{776, 100}));   // xe − 20 − 172
    // Centred between the transport block (166) and the filter (776).
    EXPECT_EQ(*l.loop_strip, (Pos2{186, 100}));
    EXPECT_FALSE(l.loop_strip_second_row);
    // Vectors compare in order, so the sequence is part of the expectation: the master's separator
    // first, then the one of the effects, then the two beside the strip. Each line stands on a
    // half point and keeps 6 points clear of the row's top and bottom.
    const std::vector<ui::Separator> want{
        {{1326.5f, 106}, {1326.5f, 158}},  // x1 − 74
        {{958.5f, 106}, {958.5f, 158}},    // xe − 10
        {{176.5f, 106}, {176.5f, 158}},    // between transport and strip
        {{766.5f, 106}, {766.5f, 158}},    // between strip and filter
    };
    EXPECT_EQ(l.separators, want);
}

TEST(TransportLayout, OnePointNarrowerTheStripGoesUnderTheWholeSection) {
    // The width is 1399 − 10 = 1389, one below the need. The rectangle passed in is still 64 high:
    // the layout decides by width and reports the height it wants.
    const auto l = ui::transport_layout(blocks(true, true, true), {{10, 100}, {1399, 164}});
    EXPECT_EQ(l.height, 134.0f);
    ASSERT_TRUE(l.loop_strip);
    EXPECT_TRUE(l.loop_strip_second_row);
    // The strip is now centred on the whole band instead of the gap between blocks: (10 + 1399) /
    // 2 = 704.5, less 285 is 419.5, rounded up to 420.
    EXPECT_EQ(*l.loop_strip, (Pos2{420, 170}));  // round(1409 / 2 − 285), y0 + 70
    ASSERT_EQ(l.separators.size(), 3u);
    // The line between the rows comes last in the list and runs the full width, 3 points below the
    // first row: 100 + 64 + 3 = 167.
    EXPECT_EQ(l.separators.back(), (ui::Separator{{10, 167}, {1399, 167}}));
}

TEST(TransportLayout, HiddenBlocksLeaveTheirSeparatorsOut) {
    const auto none = ui::transport_layout(blocks(false, false, false), {{0, 0}, {900, 64}});
    EXPECT_FALSE(none.loop_strip || none.filter || none.effects);
    // The separator left of the master block does not depend on any block's visibility: 900 − 74 =
    // 826, plus the half point.
    EXPECT_EQ(none.separators, (std::vector<ui::Separator>{{{826.5f, 6}, {826.5f, 58}}}));

    // Filter alone: it sits 84 points left of the right edge, a separator
    // 10 points left of it.
    const auto filter = ui::transport_layout(blocks(false, true, false), {{0, 0}, {900, 64}});
    ASSERT_TRUE(filter.filter);
    // With the effects hidden the filter moves up to the master block: 900 − 84 = 816 is its right
    // edge, and 816 − 172 = 644 its left one.
    EXPECT_EQ(*filter.filter, (Pos2{644, 0}));
    EXPECT_EQ(filter.separators.back(), (ui::Separator{{634.5f, 6}, {634.5f, 58}}));

    // Loops without the filter are centred up to the effects block.
    const auto loops = ui::transport_layout(blocks(true, false, true), {{0, 0}, {1300, 64}});
    ASSERT_TRUE(loops.loop_strip);
    // Effects start at 1300 − 432 = 868 and the transport block ends at 156, so the centre is 512
    // and the strip starts at 227. With no filter there is one separator fewer than in the full
    // row.
    EXPECT_EQ(loops.loop_strip->x, std::round((156.0f + 868.0f) / 2.0f) - 285.0f);
    EXPECT_EQ(loops.separators.size(), 3u);
}

// ---------------------------------------------------------------- beat jumps

TEST(JumpSize, TheWheelStepsThroughTheSizes) {
    struct Row {
        std::uint32_t size;
        float wheel;
        std::uint32_t after;
    };
    // Only the sign of the wheel counts: 0.05 moves as far as 1, and −3 goes from 4 to 2, not to
    // 1. The sizes end at 1 and 64 without wrapping round. A size that is not in the list counts
    // as 4 once the wheel moves, so 128 downwards gives 2 and not 64; with no movement, or NaN,
    // even the odd 3 is left as it is.
    const Row rows[] = {
        {4, 1.0f, 8},
        {4, -1.0f, 2},
        {4, 0.05f, 8},
        {4, -3.0f, 2},
        {4, 0.0f, 4},
        {64, 1.0f, 64},
        {1, -1.0f, 1},
        {1, 1.0f, 2},
        {32, 2.0f, 64},
        {2, -1.0f, 1},
        // Not one of the sizes: stepped from 4.
        {3, 1.0f, 8},
        {3, -1.0f, 2},
        {0, 1.0f, 8},
        {128, -1.0f, 2},
        {3, 0.0f, 3},
        {4, NAN, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.size << " by " << r.wheel);
        EXPECT_EQ(ui::jump_size_after_wheel(r.size, r.wheel), r.after);
    }
}

TEST(JumpSize, LabelsAndTooltipsBySizeDirectionAndLoop) {
    // The arrow stands on the side the jump goes to, so the sign decides the order of the text as
    // well as the glyph.
    EXPECT_EQ(ui::jump_label(-1, 4), "◀4");
    EXPECT_EQ(ui::jump_label(+1, 16), "16▶");
    // The size 1 takes the singular "beat"; the loop wording is inserted before the dash and
    // leaves the rest unchanged.
    EXPECT_EQ(ui::jump_tooltip(-1, false, 1),
              "Jump 1 beat back — wheel or right-click for the jump size");
    EXPECT_EQ(ui::jump_tooltip(-1, true, 8),
              "Jump 8 beats back, taking the loop along — wheel or right-click for the jump size");
    EXPECT_EQ(ui::jump_tooltip(+1, false, 4),
              "Jump 4 beats forward — wheel or right-click for the jump size");
    EXPECT_EQ(ui::jump_tooltip(+1, true, 1),
              "Jump 1 beat forward, taking the loop along — wheel or right-click for the jump "
              "size");
}

TEST(CueButton, OnlyAChangeOfTheHeldStateCounts) {
    // The first argument is the held state before, the second the state now. Equal states give no
    // edge, which is what keeps a long hold from counting as many presses.
    EXPECT_EQ(ui::cue_edge(false, false), ui::CueEdge::None);
    EXPECT_EQ(ui::cue_edge(true, true), ui::CueEdge::None);
    EXPECT_EQ(ui::cue_edge(false, true), ui::CueEdge::Pressed);
    EXPECT_EQ(ui::cue_edge(true, false), ui::CueEdge::Released);
}

// -------------------------------------------------------------------- filter

TEST(FilterTexts, CutoffTextsByKind) {
    struct Row {
        FilterKind kind;
        float cutoff;
        const char* text;
    };
    // The frequency is 20 Hz · 750^p, from 20 Hz to 15 kHz, so the middle of the knob gives 20 ·
    // √750 ≈ 548 Hz. The DJ kind runs that whole sweep in each half: 0.25 is p = 0.5 as a
    // low-pass, and 0.521 is p = 0.042 as a high-pass, about 26 Hz. High-pass reads off below 0.01
    // and low-pass above 0.99, the limits themselves still showing a frequency.
    const Row rows[] = {
        {FilterKind::Dj, 0.5f, "off"},
        {FilterKind::Dj, 0.495f, "off"},
        {FilterKind::Dj, 0.25f, "LP 548 Hz"},
        {FilterKind::Dj, 0.75f, "HP 548 Hz"},
        {FilterKind::Dj, 1.0f, "HP 15.0 kHz"},
        {FilterKind::Dj, 0.0f, "LP 20 Hz"},
        // The engine leaves the sound alone from 0.48 to 0.52: so does the text.
        {FilterKind::Dj, 0.48f, "off"},
        {FilterKind::Dj, 0.52f, "off"},
        {FilterKind::Dj, 0.479f, "LP 11.4 kHz"},
        {FilterKind::Dj, 0.521f, "HP 26 Hz"},
        {FilterKind::HighPass, 0.0f, "off"},
        {FilterKind::HighPass, 0.009f, "off"},
        {FilterKind::HighPass, 0.01f, "21 Hz"},
        {FilterKind::HighPass, 0.8f, "4.0 kHz"},
        {FilterKind::LowPass, 1.0f, "off"},
        {FilterKind::LowPass, 0.991f, "off"},
        {FilterKind::LowPass, 0.99f, "14.0 kHz"},
        {FilterKind::LowPass, 0.3f, "146 Hz"},
        // Band filters always show their frequency.
        {FilterKind::BandPass, 0.5f, "548 Hz"},
        {FilterKind::Notch, 0.5f, "548 Hz"},
        {FilterKind::Notch, 0.0f, "20 Hz"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(r.kind) << " at " << r.cutoff);
        EXPECT_EQ(ui::filter_cutoff_text(r.kind, r.cutoff), r.text);
    }
    EXPECT_EQ(ui::filter_resonance_text(0.35f), "35%");
    EXPECT_EQ(ui::filter_resonance_text(0.0f), "0%");
    EXPECT_EQ(ui::filter_cutoff_label(FilterKind::Dj), "LP · HP");
    EXPECT_EQ(ui::filter_cutoff_label(FilterKind::LowPass), "Cutoff");
    EXPECT_EQ(ui::filter_resonance_label(FilterKind::Notch), "Width");
    EXPECT_EQ(ui::filter_resonance_label(FilterKind::BandPass), "Width");
    EXPECT_EQ(ui::filter_resonance_label(FilterKind::Dj), "Reso");
    EXPECT_EQ(ui::filter_chip_label(FilterKind::Notch), "NOTCH");
    EXPECT_EQ(ui::filter_chip_tooltip(FilterKind::LowPass, true),
              "Low-pass, 24 dB/oct — click to change");
    EXPECT_EQ(ui::filter_chip_tooltip(FilterKind::Dj, false),
              "DJ filter (low-pass ◂ ▸ high-pass), 12 dB/oct — click to change");
}

// The knob reads "off" exactly where the player's own filter, switched on,
// fades both its stages out: one rule for both.
TEST(FilterTexts, OffIsWhereThePlayersFilterLeavesTheSoundAlone) {
    for (const FilterKind kind : {FilterKind::HighPass, FilterKind::LowPass, FilterKind::BandPass,
                                  FilterKind::Notch, FilterKind::Dj}) {
        ks_engine::render::PlayerFilter filter(48000.0f);
        // The fields are kind, on, steep, cutoff and resonance. The filter has to be on here,
        // since the comparison is about the cutoff alone.
        ASSERT_TRUE(filter.set({kind, true, false, 0.5f, 0.0f}));
        // A new kind or slope is taken over while samples are processed, not inside set(), so the
        // filter is fed until it reports both. The bound of 48000 samples, one second at this
        // rate, turns a change that never arrives into a failed assertion instead of an endless
        // loop.
        for (int i = 0; i < 48000 && (filter.kind() != kind || filter.steep()); ++i)
            (void)filter.process(0.1f, 0.1f);
        ASSERT_EQ(filter.kind(), kind);
        ASSERT_FALSE(filter.steep());
        for (int step = 0; step <= 1000; ++step) {
            const float cutoff = static_cast<float>(step) / 1000.0f;
            // Only the cutoff differs from call to call. The stage targets are read straight after
            // set(), with no samples processed, so the test sees where the fade is heading and not
            // how far it has come.
            ASSERT_TRUE(filter.set({kind, true, false, cutoff, 0.0f}));
            // Silent means that neither filter stage is meant to contribute, which leaves the
            // input unaltered; it does not mean a silent output.
            const bool silent_stages =
                filter.stage_target(0) == 0.0f && filter.stage_target(1) == 0.0f;
            EXPECT_EQ(ui::filter_cutoff_text(kind, cutoff) == "off", silent_stages)
                << static_cast<int>(kind) << " at " << cutoff;
        }
    }
}

TEST(FilterCopy, ANewKindTakesItsNeutralCutoffAndOnlyAChangeIsKept) {
    const FilterSetting live{FilterKind::HighPass, true, true, 0.8f, 0.2f};
    struct Row {
        const char* what;
        FilterSetting copy;
        std::optional<FilterSetting> kept;
    };
    // A change of kind overrides the cutoff in the copy: low-pass gets 1.0 although the copy says
    // 0.8, band-pass gets 0.5 and not 0.3. The slope, the switch and the resonance pass through
    // unchanged. The checks after the loop use rows 1 and 2 by index, so new rows belong at the
    // end.
    const Row rows[] = {
        {"unchanged", live, std::nullopt},
        {"to low-pass, shown off",
         {FilterKind::LowPass, true, true, 0.8f, 0.2f},
         FilterSetting{FilterKind::LowPass, true, true, 1.0f, 0.2f}},
        {"to band-pass, a cutoff move of the same frame dropped",
         {FilterKind::BandPass, true, true, 0.3f, 0.2f},
         FilterSetting{FilterKind::BandPass, true, true, 0.5f, 0.2f}},
        {"the cutoff",
         {FilterKind::HighPass, true, true, 0.7f, 0.2f},
         FilterSetting{FilterKind::HighPass, true, true, 0.7f, 0.2f}},
        {"the slope",
         {FilterKind::HighPass, true, false, 0.8f, 0.2f},
         FilterSetting{FilterKind::HighPass, true, false, 0.8f, 0.2f}},
        {"switched off",
         {FilterKind::HighPass, false, true, 0.8f, 0.2f},
         FilterSetting{FilterKind::HighPass, false, true, 0.8f, 0.2f}},
        {"the resonance",
         {FilterKind::HighPass, true, true, 0.8f, 0.5f},
         FilterSetting{FilterKind::HighPass, true, true, 0.8f, 0.5f}},
    };
    // Exact float comparison is right here, because the expected numbers are set or copied and not
    // calculated.
    auto same = [](const FilterSetting& a, const FilterSetting& b) {
        return a.kind == b.kind && a.on == b.on && a.steep == b.steep && a.value == b.value &&
               a.resonance == b.resonance;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto kept = ui::filter_change(live, r.copy);
        // Both must be present or both absent before the next lines dereference them.
        ASSERT_EQ(kept.has_value(), r.kept.has_value());
        if (kept) {
            EXPECT_TRUE(same(*kept, *r.kept));
        }
    }
    EXPECT_EQ(
        ui::filter_cutoff_text(FilterKind::LowPass, ui::filter_change(live, rows[1].copy)->value),
        "off");
    EXPECT_EQ(
        ui::filter_cutoff_text(FilterKind::BandPass, ui::filter_change(live, rows[2].copy)->value),
        "548 Hz");
}

// ------------------------------------------------------------------ dynamics

TEST(DynamicsKnobs, PositionsTextsAndSteppedValues) {
    // Thresh: whole dB.
    EXPECT_EQ(ui::threshold_of(ui::threshold_position(-17.6f)), -18.0f);
    // The sweep covers −48 to 0 dB, so −18 lies at 30 / 48 = 0.625. The rounding happens on the
    // way from position to value: −17.6 keeps its own position and becomes −18 only when read
    // back.
    EXPECT_EQ(ui::threshold_of(ui::THRESHOLD_DEFAULT), -18.0f);
    EXPECT_EQ(ui::threshold_of(0.0f), -48.0f);
    EXPECT_EQ(ui::threshold_of(1.0f), 0.0f);
    EXPECT_EQ(ui::threshold_position(-18.0f), 0.625f);
    EXPECT_EQ(ui::threshold_text(-18.0f), "-18 dB");
    // A value that rounds to zero from below must not show a minus sign.
    EXPECT_EQ(ui::threshold_text(-0.4f), "0 dB");
    // Ratio: tenths on a logarithmic sweep.
    EXPECT_EQ(ui::ratio_of(0.0f), 1.0f);
    // The ratio is 20 to the power of the position, so 4:1 lies at ln 4 / ln 20 ≈ 0.46276 and not
    // at a linear 3 / 19.
    EXPECT_EQ(ui::ratio_of(1.0f), 20.0f);
    EXPECT_FLOAT_EQ(ui::ratio_of(ui::RATIO_DEFAULT), 4.0f);
    EXPECT_NEAR(ui::RATIO_DEFAULT, 0.46276f, 1e-5f);
    EXPECT_NEAR(ui::ratio_position(4.0f), ui::RATIO_DEFAULT, 1e-6f);
    EXPECT_EQ(ui::ratio_text(ui::ratio_of(0.0f)), "1.0:1");
    EXPECT_EQ(ui::ratio_text(ui::ratio_of(1.0f)), "20.0:1");
    EXPECT_EQ(ui::ratio_text(ui::ratio_of(ui::RATIO_DEFAULT)), "4.0:1");
    // Gain: halves.
    EXPECT_EQ(ui::makeup_of(3.6f / 24.0f), 3.5f);
    EXPECT_EQ(ui::makeup_of(3.75f / 24.0f), 4.0f);  // a half step goes up
    EXPECT_EQ(ui::makeup_of(ui::MAKEUP_DEFAULT), 0.0f);
    EXPECT_EQ(ui::makeup_text(3.5f), "+3.5 dB");
    EXPECT_EQ(ui::makeup_text(0.0f), "+0.0 dB");
    // Ceiling: halves, minus 12.
    EXPECT_EQ(ui::ceiling_of(ui::CEILING_DEFAULT), -1.0f);
    // The sweep is 12 dB long and ends at 0, which puts the default of −1 dB at 11 / 12 ≈ 0.9167.
    EXPECT_EQ(ui::ceiling_of(0.0f), -12.0f);
    EXPECT_EQ(ui::ceiling_of(1.0f), 0.0f);
    EXPECT_EQ(ui::ceiling_of(0.5f), -6.0f);
    EXPECT_EQ(ui::ceiling_text(-1.0f), "-1.0 dB");
    EXPECT_FLOAT_EQ(ui::ceiling_position(-1.0f), ui::CEILING_DEFAULT);
}

TEST(MasterKnob, MuteAtTheFarLeftAndBelow) {
    struct Row {
        float db;
        float position;
        const char* text;
    };
    // The position is (dB + 60) / 60, so −6 dB gives 0.9. Levels below −60 are held at 0, and NaN
    // is treated like the bottom of the sweep, so a broken number shows as mute instead of
    // reaching the knob.
    const Row rows[] = {
        {-80.0f, 0.0f, "mute"},  {-60.0f, 0.0f, "mute"},     {-6.0f, 0.9f, "-6.0 dB"},
        {0.0f, 1.0f, "+0.0 dB"}, {-30.0f, 0.5f, "-30.0 dB"}, {NAN, 0.0f, "mute"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.db);
        EXPECT_FLOAT_EQ(ui::master_position(r.db), r.position);
        EXPECT_EQ(ui::master_text(r.db), r.text);
    }
    // The far left gives the finite −60 dB; it is the text function that calls this value mute.
    EXPECT_EQ(ui::master_volume_of(0.0f), -60.0f);
    EXPECT_EQ(ui::master_volume_of(-0.5f), -60.0f);
    EXPECT_EQ(ui::master_volume_of(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(ui::master_volume_of(0.9f), -6.0f);
    // About −52.62 dB comes back unchanged, unlike the threshold, makeup and ceiling values, which
    // are stepped.
    EXPECT_FLOAT_EQ(ui::master_volume_of(0.123f), 60.0f * 0.123f - 60.0f);  // not rounded
}

// --------------------------------------------------------------------- chips

TEST(EffectsChips, TheEqLightsOnlyWhenABandDoesSomething) {
    ks_core::settings::EqSettings eq;  // off, shelves and bells at 0 dB, the cuts off
    EXPECT_FALSE(ui::eq_lit(eq));
    eq.on = true;
    EXPECT_FALSE(ui::eq_lit(eq));
    // The size of the gain counts, not its sign, and 0.05 dB is still taken as nothing. Band 2
    // needs no switching on, as it is on by default.
    eq.bands[2].gain_db = 0.05f;
    EXPECT_FALSE(ui::eq_lit(eq));
    eq.bands[2].gain_db = -0.06f;
    EXPECT_TRUE(ui::eq_lit(eq));
    eq.bands[2].on = false;
    EXPECT_FALSE(ui::eq_lit(eq));
    // A cut acts without any gain, so being switched on is enough to light the chip.
    eq.bands[0].on = true;  // the low cut
    EXPECT_TRUE(ui::eq_lit(eq));
    eq.on = false;
    EXPECT_FALSE(ui::eq_lit(eq));
    eq = {};
    eq.on = true;
    // A notch also lights at the default gain of 0 dB, because it removes sound whatever its gain.
    eq.bands[3].kind = BandKind::Notch;
    EXPECT_TRUE(ui::eq_lit(eq));
}

TEST(EffectsChips, FxLightsForAPluginThatIsNotBypassed) {
    std::vector<ks_core::settings::FxSlotSettings> chain;
    EXPECT_FALSE(ui::fx_lit(chain));
    ks_core::settings::FxSlotSettings slot;
    slot.path = "/plugins/a.so";
    slot.bypass = true;
    chain.push_back(slot);
    EXPECT_FALSE(ui::fx_lit(chain));
    // The chain holds a copy of the bypassed slot, so the same variable can be reused. One plugin
    // that plays lights the chip even behind a bypassed one.
    slot.path = "/plugins/b.so";
    slot.bypass = false;
    chain.push_back(slot);
    EXPECT_TRUE(ui::fx_lit(chain));
}

TEST(EffectsChips, TheReductionBarAndItsColour) {
    const Rect chip{{100, 10}, {152, 38}};
    EXPECT_FALSE(ui::reduction_bar(chip, 0.05f));
    EXPECT_FALSE(ui::reduction_bar(chip, 0.0f));
    EXPECT_FALSE(ui::reduction_bar(chip, NAN));
    // The bar spans the chip's 52 points less 4 on each side, so 44 points stand for 12 dB. 6 dB
    // gives 22 points, and 0.06 dB would give 0.22 and is widened to 2. Beyond 12 dB the bar stays
    // full.
    EXPECT_EQ(ui::reduction_bar(chip, 0.06f), (Rect{{104, 33}, {106, 36}}));  // at least 2
    EXPECT_EQ(ui::reduction_bar(chip, 6.0f), (Rect{{104, 33}, {126, 36}}));
    EXPECT_EQ(ui::reduction_bar(chip, 12.0f), (Rect{{104, 33}, {148, 36}}));
    EXPECT_EQ(ui::reduction_bar(chip, 24.0f), ui::reduction_bar(chip, 12.0f));
    EXPECT_EQ(ui::comp_tooltip(3.44f),
              "Compressor on / off — reducing 3.4 dB now. Attack, release and knee are in "
              "Settings.");
    EXPECT_EQ(ui::limit_tooltip(0.0f),
              "Limiter on / off (off keeps a safety limit at 0 dBFS) — reducing 0.0 dB now");

    // A local copy, so that changing the accent here does not touch the palette other tests draw
    // with.
    kestruneplayer::ui::theme::Palette pal = kestruneplayer::ui::theme::active_palette();
    pal.accent = gui::Colour::hex(0x202080);  // dark: white on it
    EXPECT_EQ(ui::reduction_bar_colour(pal, true, false), gui::Colour::white());
    pal.accent = gui::Colour::hex(0xf0e060);  // light: the near black
    EXPECT_EQ(ui::reduction_bar_colour(pal, true, true), gui::Colour::hex(0x111111));
    // On an unlit chip the third argument chooses between accent and danger. A lit chip is filled
    // with the accent, so there the bar takes whichever of white and near black stands out against
    // it.
    EXPECT_EQ(ui::reduction_bar_colour(pal, false, false), pal.accent);
    EXPECT_EQ(ui::reduction_bar_colour(pal, false, true), pal.danger);
}

}  // namespace
