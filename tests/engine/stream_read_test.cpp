#include "engine/player/stream_read.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace ks_engine;
using render::Fade;
using render::StemGains;
using render::StreamVoice;
using render::TrackSource;

namespace {

// Frame f of a block holds (value, -value).
std::vector<float> constant_block(float value, std::size_t frames) {
    std::vector<float> s(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        s[2 * f] = value;
        s[2 * f + 1] = -value;
    }
    return s;
}

const StemGains UNITY = {1, 1, 1, 1, 1, 1};

struct Fixture {
    pool::PoolSet pools = pool::PoolSet::create();
    std::uint32_t stream = pools.tracks[1]->retarget();
    TrackSource source{1, stream, 0, {}};
    std::shared_ptr<const interp::SincTable> exact =
        std::make_shared<const interp::SincTable>(16, 0.45, true);

    StreamVoice voice(double position, double step) const {
        StreamVoice v;
        v.table = exact;
        v.source = source;
        v.position = position;
        v.step = step;
        return v;
    }
};

}  // namespace

TEST(ReadTrackFrame, MixesStemsWithTheirGainsAndFailsWhenOneIsMissing) {
    Fixture fx;
    ASSERT_TRUE(fx.pools.tracks[1]->slots.store(fx.stream, 0, constant_block(0.5f, 10), {}));
    // Without stems the track's own frame, unscaled.
    const StemGains gains = {0.5f, 2.0f, 4.0f, 1, 1, 1};
    auto f = render::read_track_frame(fx.pools, fx.source, gains, 3);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->left, 0.5f);

    TrackSource with_stems = fx.source;
    with_stems.stem_count = 2;
    with_stems.stems[0] = fx.pools.stems[0]->retarget();
    with_stems.stems[1] = fx.pools.stems[1]->retarget();
    ASSERT_TRUE(
        fx.pools.stems[0]->slots.store(with_stems.stems[0], 0, constant_block(0.25f, 10), {}));
    EXPECT_FALSE(render::read_track_frame(fx.pools, with_stems, gains, 3).has_value());
    EXPECT_FALSE(render::blocks_ready(fx.pools, with_stems, 3.0));
    ASSERT_TRUE(
        fx.pools.stems[1]->slots.store(with_stems.stems[1], 0, constant_block(0.125f, 10), {}));
    f = render::read_track_frame(fx.pools, with_stems, gains, 3);
    ASSERT_TRUE(f);
    EXPECT_FLOAT_EQ(f->left, 0.5f * 0.5f + 2.0f * 0.25f + 4.0f * 0.125f);
    EXPECT_FLOAT_EQ(f->right, -f->left);
    EXPECT_TRUE(render::blocks_ready(fx.pools, with_stems, 3.0));
}

TEST(BlocksReady, AfterTheEndCountsAsReady) {
    Fixture fx;
    EXPECT_FALSE(render::blocks_ready(fx.pools, fx.source, 70000.0));
    fx.pools.tracks[1]->set_end(fx.stream, 65536 + 10);
    EXPECT_FALSE(render::blocks_ready(fx.pools, fx.source, 65536.0 + 9));
    EXPECT_TRUE(render::blocks_ready(fx.pools, fx.source, 65536.0 + 10));
}

TEST(StreamFrame, WaitsSilentlyThenFadesIn) {
    Fixture fx;
    StreamVoice v = fx.voice(100.0, 1.0);
    std::uint32_t misses = 0;
    const std::uint32_t L = 8;
    // First block not resident: silence, one miss, position kept.
    auto f = render::stream_frame(fx.pools, v, L, misses, UNITY);
    EXPECT_EQ(f.left, 0.0f);
    EXPECT_EQ(misses, 1u);
    EXPECT_TRUE(v.waiting);
    EXPECT_EQ(v.position, 100.0);
    // Still waiting: silent, no further miss.
    render::stream_frame(fx.pools, v, L, misses, UNITY);
    EXPECT_EQ(misses, 1u);
    EXPECT_EQ(v.position, 100.0);

    ASSERT_TRUE(fx.pools.tracks[1]->slots.store(fx.stream, 0, constant_block(1.0f, 1000), {}));
    for (std::uint32_t n = 0; n < L; ++n) {
        f = render::stream_frame(fx.pools, v, L, misses, UNITY);
        EXPECT_NEAR(f.left, std::sin(n * std::numbers::pi / 2 / L), 1e-6) << n;
    }
    EXPECT_EQ(v.fade, Fade::Steady);
    EXPECT_EQ(v.position, 100.0 + L);
    f = render::stream_frame(fx.pools, v, L, misses, UNITY);
    EXPECT_EQ(f.left, 1.0f);  // exact table at whole positions: the sample itself
    EXPECT_EQ(f.right, -1.0f);
    EXPECT_EQ(misses, 1u);
}

TEST(StreamFrame, FadeOutEndsAfterItsLengthOrAtOnceOnAMiss) {
    Fixture fx;
    ASSERT_TRUE(fx.pools.tracks[1]->slots.store(fx.stream, 0, constant_block(1.0f, 200), {}));
    std::uint32_t misses = 0;
    const std::uint32_t L = 4;

    StreamVoice v = fx.voice(10.0, 1.0);
    v.fade = Fade::FadingOut;
    for (std::uint32_t n = 0; n < L; ++n) {
        ASSERT_FALSE(v.ended());
        const auto f = render::stream_frame(fx.pools, v, L, misses, UNITY);
        EXPECT_NEAR(f.left, std::cos(n * std::numbers::pi / 2 / L), 1e-6);
    }
    EXPECT_TRUE(v.ended());
    EXPECT_EQ(render::stream_frame(fx.pools, v, L, misses, UNITY).left, 0.0f);

    // Reading into block 1, which is not resident, during a fade-out.
    StreamVoice w = fx.voice(65536.0 + 5, 1.0);
    w.fade = Fade::FadingOut;
    render::stream_frame(fx.pools, w, L, misses, UNITY);
    EXPECT_TRUE(w.ended());
    EXPECT_EQ(misses, 0u);
}

TEST(StreamFrame, InterpolatesAcrossTheStartAndKeepsStepping) {
    Fixture fx;
    ASSERT_TRUE(fx.pools.tracks[1]->slots.store(fx.stream, 0, constant_block(1.0f, 2000), {}));
    std::uint32_t misses = 0;
    StreamVoice v = fx.voice(-0.5, 0.75);
    // Frames before the start read as silence: halfway up the step at 0.
    const auto first = render::stream_frame(fx.pools, v, 1, misses, UNITY);
    EXPECT_NEAR(first.left, 0.5f, 0.05f);
    for (int i = 0; i < 100; ++i) render::stream_frame(fx.pools, v, 1, misses, UNITY);
    EXPECT_DOUBLE_EQ(v.position, -0.5 + 101 * 0.75);
    // Well inside a constant signal the interpolation is the constant.
    const auto inside = render::stream_frame(fx.pools, v, 1, misses, UNITY);
    EXPECT_NEAR(inside.left, 1.0f, 1e-5f);
    EXPECT_EQ(misses, 0u);
}

namespace {

std::vector<float> noise_block(unsigned seed) {
    std::vector<float> s(2 * pool::BLOCK_FRAMES);
    std::uint32_t x = seed * 2654435761u + 1u;
    for (auto& v : s) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return s;
}

// The frame at `position` as the kernel makes it from taps fetched afresh.
interp::StereoFrame fresh_frame(const pool::PoolSet& pools, const TrackSource& source,
                                const interp::SincTable& table, double position) {
    const double whole = std::floor(position);
    const std::size_t taps = table.taps();
    std::vector<float> l(taps, 0.0f), r(taps, 0.0f);
    const auto first = static_cast<std::uint64_t>(static_cast<std::int64_t>(whole) -
                                                  static_cast<std::int64_t>(table.half()) + 1);
    EXPECT_TRUE(render::add_track_frames(pools, source, UNITY, first, taps, l.data(), r.data()));
    return table.interpolate(position - whole, l, r);
}

}  // namespace

// The taps a voice keeps from frame to frame are those the pool holds, after
// a jump back, a wait for a missing block and a new stream in the same slot.
TEST(StreamFrame, KeptTapsReadAsTheFramesFetchedAfresh) {
    Fixture fx;
    const auto bank = interp::shared_sinc_bank(44100, 48000);
    const std::shared_ptr<const interp::SincTable> table(bank, &bank->table(0));
    auto& slots = fx.pools.tracks[1]->slots;
    ASSERT_TRUE(slots.store(fx.stream, 0, noise_block(1), {}));
    ASSERT_TRUE(slots.store(fx.stream, 1, noise_block(2), {}));
    StreamVoice v = fx.voice(-40.25, 44100.0 / 48000.0);
    v.table = table;
    std::uint32_t misses = 0;
    auto follow = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            const double at = v.position;
            const bool steady = v.fade == Fade::Steady && !v.waiting;
            const auto got = render::stream_frame(fx.pools, v, 1, misses, UNITY);
            if (!steady || v.waiting) continue;
            const auto want = fresh_frame(fx.pools, v.source, *table, at);
            ASSERT_EQ(got.left, want.left) << "at " << at;
            ASSERT_EQ(got.right, want.right) << "at " << at;
        }
    };
    follow(3000);  // across the start of the track
    v.position = 2.0 * pool::BLOCK_FRAMES - 500.5;
    follow(400);
    EXPECT_EQ(misses, 0u);
    // The next block is not there yet: the voice waits, then goes on.
    follow(200);
    EXPECT_TRUE(v.waiting);
    EXPECT_EQ(misses, 1u);  // one dropout, not one a frame while it waits
    ASSERT_TRUE(slots.store(fx.stream, 2, noise_block(3), {}));
    follow(600);
    EXPECT_FALSE(v.waiting);
    v.position = 1000.75;  // back
    follow(300);
    // Another track in the same slot: its frames, not the first one's.
    const std::uint32_t other = fx.pools.tracks[1]->retarget();
    ASSERT_TRUE(slots.store(other, 0, noise_block(4), {}));
    v.source.stream = other;
    v.position = 1000.75;
    follow(300);
    EXPECT_EQ(misses, 1u);
}

TEST(FadeFrames, FourMillisecondsAtLeastOne) {
    EXPECT_EQ(render::fade_frames(48000), 192u);
    EXPECT_EQ(render::fade_frames(44100), 176u);
    EXPECT_EQ(render::fade_frames(0), 1u);
}
