// The device frame: tables, positions and values, texts, the parameter
// block and the factory.

#include <gtest/gtest.h>

#include <cmath>

#include "device_fixture.hpp"
#include "devices/device.hpp"

namespace {

using namespace ks_devices;
using ks_test::devices::param_index;

// Checks that id and kind_from_id undo each other for these kinds. The counts are exact, so adding
// or removing a parameter means changing a row here, and perhaps the fixed indices in the tests
// below.
TEST(DevicesFrame, KindsIdsAndTableSizes) {
    struct Row {
        DeviceKind kind;
        const char* id;
        std::size_t params;
    };
    const Row rows[] = {{DeviceKind::Distortion, "kestrune:distortion", 17},
                        {DeviceKind::Gate, "kestrune:gate", 31},
                        {DeviceKind::Repeat, "kestrune:repeat", 15},
                        {DeviceKind::Voice, "kestrune:voice", 15}};
    for (const Row& r : rows) {
        EXPECT_EQ(id(r.kind), r.id);
        EXPECT_EQ(kind_from_id(r.id), r.kind);
        EXPECT_EQ(param_specs(r.kind).size(), r.params) << r.id;
        for (const ParamSpec& spec : param_specs(r.kind)) {
            // Choices are present exactly when the kind is Choice: a toggle with choices fails
            // here, and so does a choice without them.
            EXPECT_EQ(spec.choices.empty(), spec.kind != ParamKind::Choice) << spec.name;
            EXPECT_GE(spec.default_value, spec.min) << spec.name;
            EXPECT_LE(spec.default_value, spec.max) << spec.name;
        }
    }
    EXPECT_FALSE(kind_from_id("kestrune:reverb"));
    EXPECT_FALSE(kind_from_id("gate"));
}

// Entries are looked up by position because read_param takes an index too. Moving an entry in a
// table would give its stored value to another parameter.
TEST(DevicesFrame, TablesHoldTheirEntries) {
    const auto dist = param_specs(DeviceKind::Distortion);
    EXPECT_EQ(dist[1].name, "Type");
    EXPECT_EQ(dist[1].choices.size(), 8u);
    EXPECT_EQ(dist[1].choices[7], "Crush");
    EXPECT_EQ(dist[2].kind, ParamKind::Exponential);
    EXPECT_EQ(dist[10].choices[1], "1×12 open");
    EXPECT_EQ(dist[16].name, "Output");
    EXPECT_EQ(dist[16].default_value, -6.0f);
    const auto gate = param_specs(DeviceKind::Gate);
    const float steps[16] = {1, 0, 1, 1, 1, 0, 1, 0.5f, 1, 0, 1, 1, 1, 0, 0.6f, 0.3f};
    // The steps fill the end of the 31-entry table, indices 15 to 30, and are named from 1: index
    // 15 is "Step 1" and index 30 is "Step 16".
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(gate[15 + i].name, "Step " + std::to_string(i + 1));
        EXPECT_EQ(gate[15 + i].default_value, steps[i]);
    }
    const auto repeat = param_specs(DeviceKind::Repeat);
    EXPECT_EQ(repeat[0].kind, ParamKind::Toggle);
    EXPECT_EQ(repeat[6].choices[8], "1/16T");
    const auto voice = param_specs(DeviceKind::Voice);
    EXPECT_EQ(voice[0].name, "Rec / Play");
    EXPECT_EQ(voice[11].choices[7], "Monster");
    EXPECT_EQ(voice[14].name, "Effect on");
}

TEST(DevicesFrame, DenormalizeAndNormalize) {
    const auto gate = param_specs(DeviceKind::Gate);
    const ParamSpec& attack = gate[5];  // exp 0.1 .. 50
    const ParamSpec& rate = gate[1];    // 7 choices
    const auto& toggle = param_specs(DeviceKind::Repeat)[0];
    const auto& drive = param_specs(DeviceKind::Distortion)[0];  // 0 .. 48
    struct Row {
        const ParamSpec* spec;
        float x, value;
    };
    // x is a position from 0 to 1, clamped first if outside. Exponential: halfway gives 0.1 ×
    // √500, about 2.24, the geometric mean of 0.1 and 50. Choice: x times 6, rounded, so 0.0833
    // gives 0.4998 and choice 0. Toggle: on from 0.5 up. Linear: 0.25 × 48 = 12.
    const Row rows[] = {
        {&attack, 0.0f, 0.1f},
        {&attack, 1.0f, 50.0f},
        {&attack, 0.5f, 0.1f * std::sqrt(500.0f)},
        {&rate, 0.5f, 3.0f},
        {&rate, 0.0833f, 0.0f},
        {&rate, 0.75f, 5.0f},  // 4.5 rounds away from zero
        {&toggle, 0.49f, 0.0f},
        {&toggle, 0.5f, 1.0f},
        {&drive, 0.25f, 12.0f},
        {&drive, -3.0f, 0.0f},
        {&drive, 7.0f, 48.0f},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(r.spec->denormalize(r.x), r.value, 1e-5) << r.spec->name << " at " << r.x;

    // Below an exponential minimum, zero and negatives give 0; above the maximum 1.
    EXPECT_EQ(attack.normalize(0.05f), 0.0f);
    EXPECT_EQ(attack.normalize(0.0f), 0.0f);
    EXPECT_EQ(attack.normalize(-4.0f), 0.0f);
    EXPECT_EQ(attack.normalize(80.0f), 1.0f);
    EXPECT_EQ(drive.normalize(std::nanf("")), 0.0f);
    EXPECT_EQ(drive.normalize(INFINITY), 0.0f);  // a result that is not finite

    // Round trips: exact on linear and exponential, the nearest choice on choices.
    for (const ParamSpec* spec : {&attack, &drive, &param_specs(DeviceKind::Gate)[10]}) {
        for (int i = 0; i <= 20; ++i) {
            const float x = static_cast<float>(i) / 20.0f;
            EXPECT_NEAR(spec->normalize(spec->denormalize(x)), x, 2e-6) << spec->name;
        }
    }
    // 0.3 × 6 = 1.8 rounds to choice 2, which comes back as 2 / 6 = 0.3333: a choice returns its
    // own position, not the one it was given.
    EXPECT_NEAR(rate.normalize(rate.denormalize(0.3f)), 2.0f / 6.0f, 1e-7);
}

TEST(DevicesFrame, FormatValue) {
    const auto dist = param_specs(DeviceKind::Distortion);
    const auto gate = param_specs(DeviceKind::Gate);
    const auto repeat = param_specs(DeviceKind::Repeat);
    struct Row {
        const ParamSpec& spec;
        float x;
        const char* text;
    };
    // x is a position, so values go through normalize first: 18 dB enters as 18 / 48 = 0.375 and
    // must print as 18.0 again. A choice prints its label: 0.5 × 6 = 3 picks "1/8T". The last row
    // is a zero in the middle of its range, printed without a sign.
    const Row rows[] = {
        {dist[0], dist[0].normalize(18), "18.0 dB"},    // one decimal
        {dist[2], dist[2].normalize(90), "90 Hz"},      // range 980: none
        {dist[16], dist[16].normalize(-6), "-6.0 dB"},  // ASCII minus
        {dist[9], dist[9].normalize(0.3f), "0.30"},     // two decimals, no unit
        {dist[13], dist[13].normalize(-90), "-90.0 dB"},
        {dist[14], 0.5f, "2×"},
        {gate[1], 0.5f, "1/8T"},
        {repeat[0], 0.49f, "Off"},
        {repeat[0], 0.5f, "On"},
        {gate[13], 1.0f, "500 ms"},  // |v| >= 100: none
        {dist[4], 0.5f, "0.00"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.spec.format_value(r.x), r.text) << r.spec.name;
}

TEST(DevicesFrame, DefaultValuesAreNormalisedDefaults) {
    auto gate = default_values(DeviceKind::Gate);
    EXPECT_EQ(gate->kind(), DeviceKind::Gate);
    ASSERT_EQ(gate->size(), 31u);
    // Attack is stored on its exponential scale: a default of 1 ms is ln(1 / 0.1) / ln(50 / 0.1) =
    // 2.303 / 6.215 = 0.3705. Rate is choice 4 of 0 to 6, so 4 / 6 = 0.6667.
    EXPECT_NEAR(gate->value(param_index(DeviceKind::Gate, "Attack")), 0.3705, 1e-4);
    EXPECT_NEAR(gate->value(param_index(DeviceKind::Gate, "Rate")), 0.6667, 1e-4);
    for (std::size_t i = 0; i < STATUS_WORDS; ++i) EXPECT_EQ(gate->status(i), 0.0f);
    EXPECT_EQ(gate.use_count(), 1);
    // Every default reads back as the table's default value.
    for (DeviceKind kind : DEVICE_KINDS) {
        auto params = default_values(kind);
        const auto specs = param_specs(kind);
        for (std::size_t i = 0; i < specs.size(); ++i)
            EXPECT_NEAR(read_param(*params, i), specs[i].default_value,
                        1e-4 * std::max(1.0f, std::fabs(specs[i].default_value)))
                << id(kind) << " " << specs[i].name;
    }
}

TEST(DevicesFrame, AShortValueListReadsTheMissingParametersAtTheirMinimum) {
    // Three cells against a table of 31: index 2 is the last real cell, 4 and 5 fall back to the
    // table's minimum, and 40 is outside the table as well.
    DeviceParams params(DeviceKind::Gate, 3);
    params.set_value(2, 1.0f);
    EXPECT_EQ(read_param(params, 2), 9.0f);   // Pattern: last choice
    EXPECT_EQ(read_param(params, 5), 0.1f);   // Attack: its minimum
    EXPECT_EQ(read_param(params, 4), 0.05f);  // Length
    EXPECT_EQ(read_param(params, 40), 0.0f);  // no such entry
    params.set_value(0, 7.0f);                // clamped
    EXPECT_EQ(read_param(params, 0), 2.0f);
    params.set_value(0, std::nanf(""));
    EXPECT_EQ(read_param(params, 0), 0.0f);
    // Parameters follow the block's kind, not the device's.
    auto dist = default_values(DeviceKind::Distortion);
    // A gate on a distortion block. Position 18 / 48 = 0.375 reads as 18 through the distortion
    // table; through the gate's table it would be 0.375 × 2 = 0.75, which rounds to choice 1.
    auto device = new_device(DeviceKind::Gate, dist, 48000);
    EXPECT_EQ(read_param(*device->params(), 0), 18.0f);
}

TEST(DevicesFrame, FactoryMakesEveryKindAndTheProcessorInterfaceIsQuiet) {
    for (DeviceKind kind : DEVICE_KINDS) {
        auto params = default_values(kind);
        auto device = new_device(kind, params, 48000);
        ASSERT_TRUE(device) << id(kind);
        EXPECT_EQ(device->params(), params);
        EXPECT_EQ(device->latency(), 0u);
        EXPECT_FALSE(device->out_events().has_value());
        ks_plugins::NoteEvent e{0, 0, 60, 100};
        device->queue_midi(std::span(&e, 1));
        // A block of 0 frames and blocks of unequal lengths are fine.
        std::vector<float> l(10, 0.1f), r(4, 0.1f);
        device->process(std::span(l).first(0), std::span(r).first(0), {});
        device->process(l, r, {});
        EXPECT_EQ(l[9], 0.1f) << "frames past the shorter slice stay";
    }
    // No block, and rates that are no rates.
    EXPECT_TRUE(new_device(DeviceKind::Voice, nullptr, 44100)->params());
    // NaN and negative rates become 1 and a huge one becomes 384000, so arithmetic on the rate
    // gets a finite number above zero.
    EXPECT_EQ(device_rate(std::nan("")), 1.0f);
    EXPECT_EQ(device_rate(-5), 1.0f);
    EXPECT_EQ(device_rate(1e9), 384000.0f);
    for (DeviceKind kind : DEVICE_KINDS) {
        // No block and a rate of 0 together: the output must still be finite after 20 blocks, each
        // fed the output of the one before, as l and r are processed in place.
        auto device = new_device(kind, nullptr, 0.0);
        std::vector<float> l(256, 0.5f), r(256, -0.5f);
        for (int i = 0; i < 20; ++i) device->process(l, r, {});
        for (float v : l) EXPECT_TRUE(std::isfinite(v));
    }
}

}  // namespace
