// The own devices' editor rules without drawing: section columns and
// heights, gate steps, the playing step, choice rows and the positions they
// record, knob defaults, the repeat pad's presses and latch, the voice
// looper's states, read-outs and sizes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/ui/devices/device_rules.hpp"

namespace dev = kestruneplayer::ui::devices;
using ks_devices::DeviceKind;

namespace {

// The result refers into the table that param_specs hands out, so a caller can keep it as a
// reference only while that table lives.
const ks_devices::ParamSpec& spec_of(DeviceKind kind, std::string_view name) {
    for (const auto& s : ks_devices::param_specs(kind))
        if (s.name == name) return s;
    // ADD_FAILURE marks the test as failed but does not leave the function, so a spec still has to
    // be returned; the first one stands in, which needs a kind with at least one parameter.
    ADD_FAILURE() << "no parameter " << name;
    return ks_devices::param_specs(kind)[0];
}

// The labels arrive as a view. The callers' arrays are static constexpr, so they outlast the spec
// built here.
ks_devices::ParamSpec choices_spec(std::span<const std::string_view> labels) {
    ks_devices::ParamSpec s;
    s.kind = ks_devices::ParamKind::Choice;
    s.choices = labels;
    return s;
}

// NaN compares false with everything, itself included, so a plain range check lets it slip
// through; the rules below must each give it a definite answer.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// The cases fit whole columns of 70 after 24 of margin, held between 3 and 8: 400 gives 376 / 70 =
// 5.37, so 5; 583 just misses the eighth column and 584 reaches it. NaN falls to the minimum.
TEST(DeviceRules, SectionColumnsFollowTheWidth) {
    struct Case {
        float width;
        int columns;
    } cases[] = {{0.0f, 3},   {24.0f + 3 * 70.0f, 3}, {24.0f + 4 * 70.0f - 1.0f, 3}, {24.0f + 4 * 70.0f, 4},
                 {400.0f, 5}, {583.0f, 7},           {584.0f, 8},                   {2000.0f, 8},
                 {NaN, 3}};
    for (const Case& c : cases) EXPECT_EQ(dev::section_columns(c.width), c.columns) << c.width;
}

// Five knobs in three columns need two rows: 2 * 74 + 26 = 174. Without any knob the height is 0,
// so no caption is left standing alone.
TEST(DeviceRules, SectionHeightCountsRowsOf74AndTheCaption) {
    EXPECT_FLOAT_EQ(dev::section_height(5, 3), 174.0f);
    EXPECT_FLOAT_EQ(dev::section_height(3, 3), 100.0f);
    EXPECT_FLOAT_EQ(dev::section_height(1, 8), 100.0f);
    EXPECT_FLOAT_EQ(dev::section_height(0, 3), 0.0f);
}

TEST(DeviceRules, EachKindLeavesItsOwnPageOutOfTheSections) {
    EXPECT_TRUE(dev::in_sections(DeviceKind::Distortion, 0));
    EXPECT_TRUE(dev::in_sections(DeviceKind::Gate, 14));
    EXPECT_FALSE(dev::in_sections(DeviceKind::Gate, 15));
    EXPECT_FALSE(dev::in_sections(DeviceKind::Gate, 30));
    EXPECT_FALSE(dev::in_sections(DeviceKind::Repeat, 0));
    EXPECT_TRUE(dev::in_sections(DeviceKind::Repeat, 1));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(dev::in_sections(DeviceKind::Voice, i));
    EXPECT_TRUE(dev::in_sections(DeviceKind::Voice, 4));
}

// The first argument is the cell's bottom edge and the cell is 60 high, so y = 70 gives 30 / 60 =
// 0.5. At 0.07 the step snaps to 0, while 0.08 is kept as it is.
TEST(DeviceRules, AGateStepLowInItsCellIsZero) {
    EXPECT_FLOAT_EQ(dev::step_value(100.0f, 100.0f - 0.07f * 60.0f), 0.0f);
    EXPECT_NEAR(dev::step_value(100.0f, 100.0f - 0.08f * 60.0f), 0.08f, 1e-5f);
    EXPECT_FLOAT_EQ(dev::step_value(100.0f, 70.0f), 0.5f);
    EXPECT_FLOAT_EQ(dev::step_value(100.0f, 10.0f), 1.0f);   // above the cell
    EXPECT_FLOAT_EQ(dev::step_value(100.0f, 130.0f), 0.0f);  // below it
}

// Steps count from 0. Converting -1 or NaN to an unsigned integer is undefined in C++, so both
// must be caught before the conversion.
TEST(DeviceRules, ThePlayingStepDropsItsFraction) {
    EXPECT_EQ(dev::playing_step(15.7f), 15u);  // step 16
    EXPECT_EQ(dev::playing_step(-1.0f), 0u);
    EXPECT_EQ(dev::playing_step(NaN), 0u);
    EXPECT_EQ(dev::playing_step(0.99f), 0u);
}

// The row is value * (count - 1), rounded and clamped: with three choices 0.25 gives 0.5, so row
// 1, and 0.2 gives 0.4, so row 0. An empty list has no row at all, hence nullopt instead of 0.
TEST(DeviceRules, TheCurrentChoiceRoundsHalvesUp) {
    static constexpr std::string_view THREE[] = {"a", "b", "c"};
    static constexpr std::string_view TWO[] = {"a", "b"};
    static constexpr std::string_view ONE[] = {"a"};
    const auto three = choices_spec(THREE);
    struct Case {
        float value;
        std::size_t row;
    } cases[] = {{0.5f, 1}, {0.25f, 1}, {0.2f, 0}, {1.7f, 2}, {-0.3f, 0}, {NaN, 0}, {1.0f, 2}};
    for (const Case& c : cases) EXPECT_EQ(dev::current_choice(three, c.value, 3), c.row) << c.value;
    EXPECT_EQ(dev::current_choice(choices_spec(TWO), 0.5f, 2), 1u);
    EXPECT_EQ(dev::current_choice(choices_spec(ONE), 0.9f, 1), 0u);
    EXPECT_EQ(dev::current_choice(choices_spec({}), 0.5f, 0), std::nullopt);
    // Eight choices at 0.5: round(3.5) = 4, the fifth.
    EXPECT_EQ(dev::current_choice(spec_of(DeviceKind::Distortion, "Type"), 0.5f, 8), 4u);
}

// The inverse of current_choice: row / (count - 1), so row 1 of 3 records 0.5, which reads back as
// row 1. A single row would divide 0 by 0 and must give 0.
TEST(DeviceRules, ARowRecordsItsShareOfTheList) {
    static constexpr std::string_view THREE[] = {"a", "b", "c"};
    static constexpr std::string_view ONE[] = {"a"};
    EXPECT_FLOAT_EQ(dev::choice_position(choices_spec(THREE), 0), 0.0f);
    EXPECT_FLOAT_EQ(dev::choice_position(choices_spec(THREE), 1), 0.5f);
    EXPECT_FLOAT_EQ(dev::choice_position(choices_spec(THREE), 2), 1.0f);
    EXPECT_FLOAT_EQ(dev::choice_position(choices_spec(ONE), 0), 0.0f);
}

TEST(DeviceRules, KnobDefaultsAreTheirPositions) {
    const auto& tight = spec_of(DeviceKind::Distortion, "Tight");
    // A logarithmic knob's position is log(default / low) / log(high / low), here 1.504 / 3.912 =
    // 0.3845.
    EXPECT_NEAR(dev::knob_default(tight), std::log(4.5) / std::log(50.0), 1e-5);
    EXPECT_NEAR(dev::knob_default(tight), 0.3845f, 1e-4f);
    // format_value takes the knob's position, not the value in hertz, so this checks the way there
    // and back.
    EXPECT_EQ(tight.format_value(dev::knob_default(tight)), "90 Hz");
    const auto& drive = spec_of(DeviceKind::Distortion, "Drive");
    EXPECT_EQ(drive.format_value(dev::knob_default(drive)), "18.0 dB");
}

TEST(DeviceRules, TheRepeatPadAnswersOnlyItsOwnPressReleaseAndShiftClick) {
    using In = dev::PadInput;
    // The step keeps nothing itself: each call takes the memory the last one returned, and {}
    // starts afresh. The PadInput flags are, in order, click completed, Shift held and pad held
    // down.
    dev::PadMemory m;
    // Held without Shift: one 1 on the press, nothing while held, one 0 on release.
    auto s = dev::repeat_pad_step(m, In{false, false, true});
    EXPECT_EQ(s.change, 1.0f);
    s = dev::repeat_pad_step(s.memory, In{false, false, true});
    EXPECT_EQ(s.change, std::nullopt);
    s = dev::repeat_pad_step(s.memory, In{true, false, false});
    EXPECT_EQ(s.change, 0.0f);
    EXPECT_FALSE(s.memory.holding);

    // Shift held while pressing changes nothing until the click completes.
    s = dev::repeat_pad_step({}, In{false, true, true});
    EXPECT_EQ(s.change, std::nullopt);
    s = dev::repeat_pad_step(s.memory, In{true, true, false});
    EXPECT_EQ(s.change, 1.0f);
    EXPECT_TRUE(s.memory.latched);
    // Latched: a plain press and release change nothing.
    s = dev::repeat_pad_step(s.memory, In{false, false, true});
    EXPECT_EQ(s.change, std::nullopt);
    // Unlatched, this same release sent 0; here that would switch the latched repeat off.
    s = dev::repeat_pad_step(s.memory, In{true, false, false});
    EXPECT_EQ(s.change, std::nullopt);
    // A further Shift-click turns it off and unlatches.
    s = dev::repeat_pad_step(s.memory, In{true, true, false});
    EXPECT_EQ(s.change, 0.0f);
    EXPECT_FALSE(s.memory.latched);

    // A repeat switched on elsewhere: the pad, untouched, says nothing, and
    // Shift alone neither.
    EXPECT_EQ(dev::repeat_pad_step({}, In{}).change, std::nullopt);
    // No change is nullopt, not 0: a 0 from an idle pad would switch off a repeat it never
    // started.
    EXPECT_EQ(dev::repeat_pad_step({}, In{false, true, false}).change, std::nullopt);
}

TEST(DeviceRules, LooperStatesAreComparedExactly) {
    EXPECT_EQ(dev::looper_state(0.0f).display, "EMPTY");
    EXPECT_EQ(dev::looper_state(1.0f).button, "CANCEL");
    EXPECT_TRUE(dev::looper_state(2.0f).button_lit);
    EXPECT_EQ(dev::looper_state(3.0f).button, "OVERDUB");
    EXPECT_TRUE(dev::looper_state(4.0f).button_lit);
    EXPECT_EQ(dev::looper_state(5.0f).display, "STOPPED");
    // 2.5 is neither rounded to 2 nor to 3; like NaN, it matches no state and takes the empty one.
    const auto odd = dev::looper_state(2.5f);
    EXPECT_EQ(odd.display, "EMPTY");
    EXPECT_EQ(odd.button, "REC");
    EXPECT_TRUE(odd.empty);
    EXPECT_EQ(dev::looper_state(NaN).display, "EMPTY");
}

TEST(DeviceRules, LooperSizesAndReadouts) {
    EXPECT_FLOAT_EQ(dev::looper_height(619.0f), 172.0f);
    EXPECT_FLOAT_EQ(dev::looper_height(620.0f), 92.0f);
    EXPECT_FLOAT_EQ(dev::looper_small_width(300.0f), 71.0f);
    EXPECT_FLOAT_EQ(dev::looper_small_width(400.0f), 86.0f);
    EXPECT_FLOAT_EQ(dev::looper_small_width(700.0f), 86.0f);
    // Six beats with 0 per bar must not divide by zero; 2 BARS is what 6 / 4 = 1.5 gives when
    // rounded. Zero, negative and NaN lengths all read FREE.
    struct Case {
        float beats, per_bar;
        const char* text;
    } cases[] = {{16, 4, "4 BARS"}, {4, 4, "1 BAR"}, {1, 4, "0 BARS"}, {6, 0, "2 BARS"},
                 {0, 4, "FREE"},    {-2, 4, "FREE"}, {NaN, 4, "FREE"}, {9, 3, "3 BARS"}};
    for (const Case& c : cases) EXPECT_EQ(dev::looper_length_text(c.beats, c.per_bar), c.text);
    // The meter is not linear: 0.25 fills half, as sqrt(0.25) * 80 = 40, where a linear one would
    // show 20. Levels above 1 stop at the full length.
    EXPECT_FLOAT_EQ(dev::meter_length(0.25f, 80.0f), 40.0f);
    EXPECT_FLOAT_EQ(dev::meter_length(2.0f, 80.0f), 80.0f);
    EXPECT_FLOAT_EQ(dev::meter_length(NaN, 80.0f), 0.0f);
}
