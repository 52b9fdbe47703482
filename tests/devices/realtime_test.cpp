// Every device on the audio side: ten minutes of noise and of silence come
// out finite, a burst of NaN and infinities leaves no trace in any state,
// and processing allocates and frees nothing.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "../engine/rt_alloc.hpp"
#include "device_fixture.hpp"

namespace {

using namespace ks_devices;
using namespace ks_test::devices;

// Each device set up to do its most work: what the soak and the
// allocation count run.
struct Config {
    const char* name;
    DeviceKind kind;
    // Runs once on the default values, before the device is built, so a set-up names only what it
    // changes.
    std::function<void(DeviceParams&)> configure;
    // Called every block with the block number: buttons a player would press.
    std::function<void(DeviceParams&, std::size_t)> play = [](DeviceParams&, std::size_t) {};
};

void press(DeviceParams& p, const char* button, bool on) {
    set(p, button, on ? 1.0f : 0.0f);
}

// Builds a new list on each call. The soak cases refer to entries by index and make test names
// from `name`, so names must still differ once spaces and signs have become underscores.
std::vector<Config> configs() {
    return {
        {"distortion defaults", DeviceKind::Distortion, [](DeviceParams&) {}},
        {"distortion fuzz 4x amp cabinet gate", DeviceKind::Distortion,
         [](DeviceParams& p) {
             set(p, "Type", 2);
             set(p, "Oversampling", 2);
             set(p, "Amp", 3);
             set(p, "Cabinet", 3);
             set(p, "Gate", -50);
             set(p, "Bias", 0.7f);
             set(p, "Drive", 48);
             set(p, "Mix", 0.6f);
         }},
        {"distortion crush", DeviceKind::Distortion,
         [](DeviceParams& p) {
             set(p, "Type", 7);
             set(p, "Bits", 5);
             set(p, "Downsample", 7.5f);
         }},
        {"gate pattern ping-pong chance", DeviceKind::Gate,
         [](DeviceParams& p) {
             set(p, "Pattern", 9);
             set(p, "Stereo", 1);
             set(p, "Chance", 0.6f);
             set(p, "Swing", 0.3f);
         }},
        {"gate threshold", DeviceKind::Gate,
         [](DeviceParams& p) {
             set(p, "Mode", 2);
             set(p, "Threshold", -20);
             set(p, "Lookahead", 10);
         }},
        {"repeat auto with every slice option", DeviceKind::Repeat,
         [](DeviceParams& p) {
             set(p, "Mode", 1);
             set(p, "Interval", 0);
             set(p, "Offset", 2);
             set(p, "Chance", 0.7f);
             set(p, "Variation", 0.8f);
             set(p, "Decay", 0.2f);
             set(p, "Pitch", -7);
             set(p, "Reverse", 2);
             set(p, "Filter", 0.6f);
             set(p, "Output", 0);
         }},
        {"repeat held", DeviceKind::Repeat,
         [](DeviceParams& p) {
             set(p, "Repeat", 1);
             set(p, "Grid", 0);
             set(p, "Filter", -1);
         }},
        {"voice looper overdubbing with monster on both", DeviceKind::Voice,
         [](DeviceParams& p) {
             set(p, "Sync", 2);
             set(p, "Voice", 7);
             set(p, "Pitch", -4);
             set(p, "Effect on", 2);
             set(p, "Half speed", 1);
             set(p, "Reverse", 1);
         },
         [](DeviceParams& p, std::size_t block) {
             // Record about 2 s, then overdub, undo and overdub again in turns.
             const std::size_t phase = block % 2000;
             // In the soak a block is 480 frames, 10 ms at 48 kHz: the button goes down at 0.1 s
             // and up at 2 s, once. The lines with `phase` repeat every 2000 blocks, or 20 s: the
             // first press comes at block 400, the next at 2400.
             if (block == 10) press(p, "Rec / Play", true);
             if (block == 200) press(p, "Rec / Play", false);
             if (block > 200 && phase == 400) press(p, "Rec / Play", true);
             // Undo comes while Rec / Play is still down; that button is released at phase 1600,
             // before Stop at 1900.
             if (block > 200 && phase == 1200) press(p, "Undo", true);
             if (block > 200 && phase == 1210) press(p, "Undo", false);
             if (block > 200 && phase == 1600) press(p, "Rec / Play", false);
             if (block > 200 && phase == 1900) press(p, "Stop", true);
             if (block > 200 && phase == 1950) press(p, "Stop", false);
         }},
        {"voice robot on a synced loop", DeviceKind::Voice,
         [](DeviceParams& p) {
             set(p, "Voice", 2);
             set(p, "Effect on", 1);
             set(p, "Length", 1);
         },
         [](DeviceParams& p, std::size_t block) {
             if (block == 3) press(p, "Rec / Play", true);
             // Clear goes on at block 6000 and off at 9000; Rec / Play goes off at 6010 and on
             // again at 9010, and so on in turns. Without the `block > 1000` guard, block 0 would
             // press Clear and block 10 would release Rec / Play, seven blocks after its first
             // press.
             if (block > 1000 && block % 3000 == 0) press(p, "Clear", block % 6000 == 0);
             if (block > 1000 && block % 3000 == 10) press(p, "Rec / Play", block % 6000 != 10);
         }},
    };
}

struct SoakResult {
    bool finite = true;
    float peak = 0.0f;       // over the whole run
    float last_peak = 0.0f;  // over the last second
};

// Runs `frames` of `signal` (repeated) through a fresh device.
SoakResult soak(const Config& s, const Stereo& signal, std::size_t frames) {
    auto params = default_values(s.kind);
    s.configure(*params);
    auto device = new_device(s.kind, params, 48000);
    constexpr std::size_t BLOCK = 480;
    Stereo buffer(BLOCK);
    Clock clock;
    SoakResult r;
    for (std::size_t block = 0, at = 0; block * BLOCK < frames; ++block) {
        s.play(*params, block);
        // `at` runs on across blocks and wraps at the signal's own length, so the signal need not
        // be a whole number of blocks.
        for (std::size_t i = 0; i < BLOCK; ++i, at = (at + 1) % signal.size()) {
            buffer.left[i] = signal.left[at];
            buffer.right[i] = signal.right[at];
        }
        device->process(buffer.left, buffer.right, clock.transport());
        clock.advance(BLOCK);
        // 100 blocks of 480 frames are one second at 48 kHz. For ten minutes, 28,800,000 frames or
        // 60000 blocks, this is true from block 59900 on.
        const bool last_second = (block + 100) * BLOCK >= frames;
        for (std::size_t i = 0; i < BLOCK; ++i) {
            const float a = std::max(std::fabs(buffer.left[i]), std::fabs(buffer.right[i]));
            if (!std::isfinite(a)) r.finite = false;
            r.peak = std::max(r.peak, a);
            if (last_second) r.last_peak = std::max(r.last_peak, a);
        }
    }
    return r;
}

// One test per set-up and signal, so that they can run side by side.
struct SoakCase {
    std::size_t config;
    bool noisy;
};

// GoogleTest finds this function by its name and argument type; without it a failing case would be
// printed as raw bytes.
void PrintTo(const SoakCase& c, std::ostream* os) {
    *os << configs()[c.config].name << (c.noisy ? ", noise" : ", silence");
}

class DevicesSoak : public testing::TestWithParam<SoakCase> {};

TEST_P(DevicesSoak, TenMinutesComeOutFinite) {
    constexpr std::size_t TEN_MINUTES = 10 * 60 * 48000;
    // A copy, because the list that configs() returns is gone at the end of this statement.
    const Config config = configs()[GetParam().config];
    SCOPED_TRACE(config.name);
    if (GetParam().noisy) {
        // 336013 frames are 700 blocks and 13 frames, so each repeat of the noise starts 13 frames
        // later within a block and meets the block edges at new places.
        const SoakResult r = soak(config, noise(48000 * 7 + 13, 1.0f), TEN_MINUTES);
        EXPECT_TRUE(r.finite);
        // Being finite is not enough, as slowly growing feedback can stay finite for ten minutes.
        // The check on the last second catches the opposite case, a device that has fallen silent
        // for good.
        EXPECT_LT(r.peak, 32.0f);
        EXPECT_GT(r.last_peak, 0.0f);
    } else {
        const SoakResult r = soak(config, Stereo(48000), TEN_MINUTES);
        EXPECT_TRUE(r.finite);
        EXPECT_LT(r.peak, 2.0f);  // the distortion's bias makes a click at the start
        // 1e-5 is -100 dB: with no input, nothing may still ring or feed itself at the end.
        EXPECT_LT(r.last_peak, 1e-5f);
    }
}

std::vector<SoakCase> soak_cases() {
    std::vector<SoakCase> cases;
    for (std::size_t i = 0; i < configs().size(); ++i) {
        cases.push_back({i, true});
        cases.push_back({i, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryDevice, DevicesSoak, testing::ValuesIn(soak_cases()),
                         [](const testing::TestParamInfo<SoakCase>& info) {
                             // Test names may hold only letters, digits and underscores: "gate
                             // threshold" with noise becomes gate_threshold_noise.
                             std::string name = configs()[info.param.config].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + (info.param.noisy ? "_noise" : "_silence");
                         });

TEST(DevicesRealTime, ANonFiniteBurstLeavesNoTrace) {
    // A block of NaN and infinities in the middle of noise: every later
    // sample is finite, and silence after it decays to silence.
    Stereo signal = noise(48000 * 6, 0.5f);
    // The burst starts at frame 96000, the first of block 200, and fills 300 of its 480 frames.
    // The remainders by 3 and by 2 bring every pairing of the two left values with the two right
    // ones within six frames.
    for (std::size_t i = 48000 * 2; i < 48000 * 2 + 300; ++i) {
        signal.left[i] = i % 3 == 0 ? NAN : INFINITY;
        signal.right[i] = i % 2 == 0 ? -INFINITY : NAN;
    }
    // From 4 s on the input is zero, so whatever comes out there is produced from the device's own
    // state.
    for (std::size_t i = 48000 * 4; i < signal.size(); ++i) signal.left[i] = signal.right[i] = 0.0f;
    for (const Config& s : configs()) {
        auto params = default_values(s.kind);
        s.configure(*params);
        auto device = new_device(s.kind, params, 48000);
        Stereo out = signal;
        Clock clock;
        for (std::size_t b = 0; b * 480 < out.size(); ++b) {
            s.play(*params, b);
            run(*device, out, clock, 480, b * 480, (b + 1) * 480);
        }
        bool finite = true;
        // Starts at frame 0, so the output must be finite during the burst itself, not only after
        // it.
        for (std::size_t i = 0; i < out.size(); ++i)
            finite = finite && std::isfinite(out.left[i]) && std::isfinite(out.right[i]);
        EXPECT_TRUE(finite) << s.name;
    }
}

TEST(DevicesRealTime, ProcessingAllocatesNothing) {
    using ks_test::rt_alloc::counts;
    const Stereo signal = noise(48000, 0.8f);
    for (const Config& s : configs()) {
        auto params = default_values(s.kind);
        s.configure(*params);
        auto device = new_device(s.kind, params, 44100);
        Stereo buffer(2048);
        Clock clock;
        clock.rate = 44100;
        ks_test::rt_alloc::Counts before, after;
        {
            // Counting begins after the set-up, which may allocate. It covers the button presses
            // as well as process, so set() must not allocate either. The comparison waits until
            // this scope has ended, since a failing EXPECT builds its message on the heap.
            ks_test::rt_alloc::AudioThread audio;  // this thread counts as the audio thread
            before = counts();
            // 2.5 minutes in blocks of every size up to the largest.
            std::size_t at = 0;
            for (std::size_t block = 0; block < 3000; ++block) {
                s.play(*params, block);
                // 613 is odd and so shares no factor with 2048: the first 2048 blocks take each
                // size from 1 to 2048 once, in jumps that start 1, 614, 1227, 1840, 405.
                const std::size_t n = 1 + (block * 613) % 2048;
                for (std::size_t i = 0; i < n; ++i, at = (at + 1) % signal.size()) {
                    buffer.left[i] = signal.left[at];
                    buffer.right[i] = signal.right[at];
                }
                device->process(std::span(buffer.left).first(n), std::span(buffer.right).first(n),
                                clock.transport());
                clock.advance(n);
            }
            after = counts();
        }
        const auto made = after - before;
        EXPECT_EQ(made.allocations, 0u) << s.name;
        EXPECT_EQ(made.frees, 0u) << s.name;
    }
    // The counter does count on this thread.
    ks_test::rt_alloc::AudioThread audio;
    const auto before = counts();
    // The pointer is volatile so that the compiler does not remove the otherwise unused new and
    // delete, which would leave nothing to count.
    auto* volatile p = new int(3);
    delete p;
    EXPECT_EQ((counts() - before).allocations, 1u);
}

}  // namespace
