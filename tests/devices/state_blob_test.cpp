// The saved state of a built-in device: written as the "KSNV" blob and read
// back, refusing damaged blobs without touching the values.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "devices/device.hpp"
#include "devices/state_blob.hpp"

namespace {

using namespace ks_devices;

// Builds the bytes by hand, without write_device_state, so that a mistake shared by writer and
// reader can't hide. The count is passed apart from the values so that a blob can claim more than
// it holds.
std::vector<uint8_t> blob(uint32_t count, std::vector<float> values) {
    std::vector<uint8_t> b = {'K', 'S', 'N', 'V'};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(count >> (8 * i)));
    for (float v : values) {
        // The bits are taken as they are, so NaN and infinities reach the reader unchanged.
        const auto bits = std::bit_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    return b;
}

TEST(DeviceStateBlob, WritesTheMagicTheCountAndTheFloats) {
    const float values[] = {0.25f, 1.0f, 0.0f};
    // Numbers are little-endian: 0.25f is 0x3E800000 and is stored as 00 00 80 3E.
    const std::vector<uint8_t> expected = {'K',  'S',  'N',  'V',  0x03, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00,
                                           0x80, 0x3F, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(write_device_state(values), expected);
    EXPECT_EQ(write_device_state(std::span<const float>{}),
              (std::vector<uint8_t>{'K', 'S', 'N', 'V', 0, 0, 0, 0}));
}

TEST(DeviceStateBlob, RoundTripsEveryDevicesValues) {
    for (DeviceKind kind : DEVICE_KINDS) {
        auto saved = default_values(kind);
        // The pattern gives 0, 0.37, 0.74, 0.10 and so on, within 0 to 1, so clamping on reading
        // changes nothing.
        for (std::size_t i = 0; i < saved->size(); ++i)
            saved->set_value(i, static_cast<float>((i * 37) % 101) / 100.0f);
        const std::vector<uint8_t> bytes = write_device_state(*saved);
        EXPECT_EQ(bytes.size(), 8 + 4 * saved->size());

        // Starts from the defaults, so the saved values can only have come from the bytes.
        auto restored = default_values(kind);
        ASSERT_TRUE(read_device_state(bytes, *restored)) << id(kind);
        EXPECT_EQ(restored->values(), saved->values()) << id(kind);
    }
}

TEST(DeviceStateBlob, DamagedBlobsAreRefusedAndChangeNothing) {
    const std::vector<uint8_t> good = blob(3, {0.1f, 0.2f, 0.3f});
    std::vector<uint8_t> wrong_magic = good;
    wrong_magic[0] = 'k';
    std::vector<uint8_t> truncated = good;
    truncated.pop_back();
    std::vector<uint8_t> too_many = blob(5, {0.1f, 0.2f});  // claims 5, holds 2
    // In 32-bit arithmetic 8 + 4 * count would wrap round to 4, which this 12-byte blob exceeds,
    // so a size check done that way would let it through.
    std::vector<uint8_t> huge = blob(0xFFFFFFFFu, {0.5f});  // a count no blob can hold
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // A sound blob of three values has 20 bytes; these rows include 19, 21 and 7, one short of the
    // header.
    const Row rows[] = {
        {"empty", {}},
        {"seven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 7)},
        {"wrong magic", wrong_magic},
        {"truncated value", truncated},
        {"count larger than the values", too_many},
        {"count of 2^32 - 1", huge},
        {"bytes after the values", trailing},
    };
    for (const Row& r : rows) {
        // These differ from both the blob's floats and the defaults. Some rows hold whole floats
        // ahead of the damage, so a reader that stored values before checking the size would be
        // caught.
        std::vector<float> values = {0.7f, 0.8f, 0.9f};
        const auto read = read_device_state(r.bytes, values, std::vector<float>{0.5f, 0.5f, 0.5f});
        ASSERT_FALSE(read) << r.what;
        EXPECT_EQ(read.error().display(), "the saved settings are damaged");
        EXPECT_EQ(values, (std::vector<float>{0.7f, 0.8f, 0.9f})) << r.what;
    }
    // The same through a device's block.
    auto params = default_values(DeviceKind::Repeat);
    const auto before = params->values();
    EXPECT_FALSE(read_device_state(truncated, *params));
    EXPECT_EQ(params->values(), before);
}

TEST(DeviceStateBlob, ValuesAreClampedAndNonFiniteOnesTakeTheDefault) {
    // Finite values are clamped: 1.5 becomes 1 and -0.25 becomes 0, not its default 0.6. Negative
    // infinity is not clamped to 0 but takes its default 0.3, as NaN takes 0.2.
    std::vector<float> values = {0.7f, 0.8f, 0.9f, 0.4f};
    const std::vector<float> defaults = {0.1f, 0.2f, 0.3f, 0.6f};
    ASSERT_TRUE(
        read_device_state(blob(4, {1.5f, std::nanf(""), -INFINITY, -0.25f}), values, defaults));
    EXPECT_EQ(values, (std::vector<float>{1.0f, 0.2f, 0.3f, 0.0f}));
}

TEST(DeviceStateBlob, FewerValuesKeepTheRestAndMoreAreIgnored) {
    std::vector<float> values = {0.7f, 0.8f, 0.9f};
    // Each read goes on from the values the last one left: 0.9 survives here because the blob has
    // only two floats.
    ASSERT_TRUE(read_device_state(blob(2, {0.25f, 0.5f}), values, {}));
    EXPECT_EQ(values, (std::vector<float>{0.25f, 0.5f, 0.9f}));
    ASSERT_TRUE(read_device_state(blob(5, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}), values, {}));
    EXPECT_EQ(values, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    // A count of zero is valid, so the bare 8-byte header is accepted and changes nothing.
    ASSERT_TRUE(read_device_state(blob(0, {}), values, {}));
    EXPECT_EQ(values, (std::vector<float>{0.1f, 0.2f, 0.3f}));

    // Through a block: a NaN takes the table's default.
    auto gate = default_values(DeviceKind::Gate);
    // Moves the value well away from its default of about 0.371, so that leaving it alone could
    // not pass for restoring the default.
    gate->set_value(5, 0.9f);
    ASSERT_TRUE(read_device_state(blob(6, {0, 0, 0, 0, 0, std::nanf("")}), *gate));
    EXPECT_NEAR(gate->value(5), std::log(10.0f) / std::log(500.0f), 1e-6);  // Attack's 1 ms
}

}  // namespace
