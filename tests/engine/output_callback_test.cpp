/*
 * Drives the audio callback without a device: sources with known samples are played through
 * data_callback into plain buffers, which are compared with values worked out by hand. A
 * CallbackState owns its source and is given the channel map, the sample format and a shared fault
 * queue; a call renders the source block by block, puts the stereo pairs on their device channels
 * and converts the result. Some tests put a real renderer behind the same callback. Besides the
 * buffer they look at the faults left in the queue and at the global latency and callback
 * counters. Conversion, dither, error mapping and the queue are also tested alone.
 */
#include "engine/output/callback.hpp"
#include "engine/dsp/fxchain.hpp"
#include "engine/render/render.hpp"
#include "engine/rt/rt_command.hpp"
#include "engine/rt/shared.hpp"
#include "output_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>

using namespace ks_engine::output;
using ks_engine::output::test::ConstSource;
using ks_core::settings::AudioSettings;

// Positive full scale lies one step beyond the integer range: 1.0 x 32768 is 32768, so it
// saturates at 32767, while -1.0 reaches -32768 exactly. Input beyond either end gives the same
// result as that end.
TEST(SampleConversion, Table) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x;
        std::int16_t i16;
        std::int32_t i24;
        std::int32_t i32;
        float f32;
    };
    // Truncation shows in -0.00004: times 32768 it is -1.31 and becomes -1, times 8388608 it is
    // -335.5 and becomes -335. The largest float below 1 is 1 - 2^-24, so in 32 bits it gives 2^31
    // - 128 = 2147483520 and needs no saturation.
    const std::vector<Case> cases{
        {1.0f, 32767, 8388607, 2147483647, 1.0f},
        {-1.0f, -32768, -8388608, std::numeric_limits<std::int32_t>::min(), -1.0f},
        {2.5f, 32767, 8388607, 2147483647, 1.0f},
        {-3.0f, -32768, -8388608, std::numeric_limits<std::int32_t>::min(), -1.0f},
        {0.0f, 0, 0, 0, 0.0f},
        {0.5f, 16384, 4194304, 1073741824, 0.5f},
        // Truncation toward zero, not rounding.
        {-0.00004f, -1, -335, -85899, -0.00004f},
        {0.99999994f, 32767, 8388607, 2147483520, 0.99999994f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(to_i16(c.x), c.i16);
        EXPECT_EQ(to_i24(c.x), c.i24);
        EXPECT_EQ(to_i32(c.x), c.i32);
        EXPECT_EQ(to_f32(c.x), c.f32);
    }
    // Not-a-number needs a rule of its own, because converting it to an integer is undefined in
    // C++; here it becomes silence. It can't be a row of the table, whose float column is compared
    // with ==, which not-a-number never satisfies.
    EXPECT_EQ(to_i16(nan), 0);
    EXPECT_EQ(to_i24(nan), 0);
    EXPECT_EQ(to_i32(nan), 0);
}

TEST(Dither, FirstValuesFromTheSeedAndSilenceStaysWithinOneStep) {
    // The generator's first two draws from the stream seed decide the first value.
    std::uint32_t state = DITHER_SEED;
    // The xorshift generator is written out again here, so a change to the one inside dither16
    // makes the test fail. Dropping the low 8 bits leaves 24, and dividing by 2^24 gives a value
    // from 0 up to, but not including, 1.
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    // The order matters, since the dither is a - b. Declarators in one declaration are evaluated
    // from left to right, so a is the first draw. The difference lies strictly between -1 and 1
    // step.
    const double a = next(), b = next();
    std::uint32_t seed = DITHER_SEED;
    const float first = dither16(0.25f, seed);
    // Equal states show that one sample uses up two draws, no more and no fewer.
    EXPECT_EQ(seed, state);
    EXPECT_FLOAT_EQ(first, static_cast<float>(std::round(0.25 * 32768.0 + (a - b)) / 32768.0));

    std::set<int> steps;
    // With zero input the result is round(a - b), which can only be -1, 0 or 1, and 20000 samples
    // are ample for all three to turn up. dither16 returns whole steps divided by 32768, so the
    // truncation in to_i16 loses nothing.
    for (int i = 0; i < 20000; ++i) steps.insert(to_i16(dither16(0.0f, seed)));
    EXPECT_EQ(steps, (std::set<int>{-1, 0, 1}));
}

namespace {
// A callback state fed by a ConstSource. The state owns the source; the raw pointer beside it is
// borrowed, valid only while the state lives, and lets a test steer the source before a call and
// read its records afterwards.
struct CallbackRig {
    std::shared_ptr<FaultQueue> faults = std::make_shared<FaultQueue>();
    ConstSource* source = nullptr;
    std::unique_ptr<CallbackState> state;

    CallbackRig(const AudioSettings& s, unsigned channels, SampleFormat format = SampleFormat::F32,
                float base = 0.01f) {
        auto src = ConstSource::pairs(base);
        // Has to be taken before src is moved into the state, which leaves src empty.
        source = src.get();
        state = std::make_unique<CallbackState>(std::move(src), channel_map(s, channels), faults,
                                                format, 48000.0, channels, true);
    }
    // Runs one callback and returns the interleaved buffer. T has to be as wide as one sample of
    // the format given to the constructor.
    template <typename T>
    std::vector<T> call(std::size_t frames) {
        // The buffer starts out filled with 7, a value none of the tests expect, so a sample the
        // callback leaves unwritten shows up.
        std::vector<T> buf(frames * state->channels, T(7));
        data_callback(*state, buf.data(), frames, {1.0, 1.01});
        return buf;
    }
};
// Routing by first channel: 2 stands for channels 2 and 3. The tests leave a pair out with an
// empty optional, or with -1 for a deck.
AudioSettings pairs(std::uint16_t offset, std::optional<std::uint16_t> monitor,
                    std::optional<std::uint16_t> player, std::array<std::int32_t, 4> decks) {
    AudioSettings s;
    s.channel_offset = offset;
    s.monitor_pair = monitor;
    s.player_pair = player;
    s.deck_pairs = decks;
    return s;
}
}  // namespace

TEST(OutputCallback, LargeBufferIsRenderedInBlocksOf2048) {
    CallbackRig run(AudioSettings{}, 2);
    run.call<float>(4096 + 100);
    // The last block is just the remainder, 4196 - 2 x 2048 = 100, not padded to full length.
    EXPECT_EQ(run.source->block_sizes, (std::vector<std::size_t>{2048, 2048, 100}));
}

TEST(OutputCallback, StereoDeviceSumsEveryPairOnItsTwoChannels) {
    CallbackRig run(pairs(0, 0, 0, {0, 0, 0, 0}), 2);
    const auto buf = run.call<float>(3);
    // 0.01 x (1 + 2 + ... + 7) = 0.28 on the left, its negative on the right.
    EXPECT_NEAR(buf[0], 0.28f, 1e-6);
    EXPECT_NEAR(buf[1], -0.28f, 1e-6);
    // Index 4 is the left sample of the third frame, so the sum is checked beyond the first frame
    // too.
    EXPECT_NEAR(buf[4], 0.28f, 1e-6);
}

TEST(OutputCallback, StereoFloatSumIsClampedOnEveryFrameOfEveryBlock) {
    // 0.2 x (1 + 2 + ... + 7) = 5.6 on each frame: full scale, both signs,
    // across a block boundary.
    CallbackRig run(pairs(0, 0, 0, {0, 0, 0, 0}), 2, SampleFormat::F32, 0.2f);
    const auto buf = run.call<float>(2048 + 3);
    for (std::size_t f = 0; f < 2048 + 3; ++f) {
        ASSERT_EQ(buf[2 * f], 1.0f) << f;
        ASSERT_EQ(buf[2 * f + 1], -1.0f) << f;
    }
    // Only the master on a stereo float device: its own samples as they are.
    CallbackRig master(AudioSettings{}, 2, SampleFormat::F32, 0.3f);
    const auto alone = master.call<float>(5);
    // Indices 8 and 9 are the last of the five frames, the one left over after a group of four.
    // The comparison is exact because a single pair within range must not be altered at all.
    EXPECT_EQ(alone[8], 0.3f);
    EXPECT_EQ(alone[9], -0.3f);
}

namespace {
// The master pair plays the values below frame after frame (the left side
// from the first, the right from the fifth), the other pairs silence.
class CycleSource final : public BlockSource {
  public:
    // Values at, just inside and beyond the clamp's limits, with -0, not-a-number, infinity and a
    // subnormal number. There are 11, which has no factor in common with 4, so in a long call each
    // value comes to stand at each place in a group of four.
    static constexpr std::array<float, 11> VALUES = {
        0.25f, -0.0f, 1.0f, 1.5f, -1.0f, -7.0f, 0.999999f, -1.0000001f,
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e-40f};
    CycleSource() { planes_.resize(14 * MAX_BLOCK_FRAMES); }
    // The returned view points into planes_, so its samples hold only until the next call
    // overwrites them.
    std::expected<ks_engine::render::OutputView, ks_engine::render::RenderError> render(
        std::size_t frames) noexcept override {
        // The planes are packed by the length of this block, not by the maximum: plane p starts at
        // p x frames. Only the first 14 x frames values are in use and need clearing.
        std::fill(planes_.begin(), planes_.begin() + 14 * frames, 0.0f);
        for (std::size_t f = 0; f < frames; ++f) {
            planes_[f] = VALUES[(at_ + f) % VALUES.size()];
            planes_[frames + f] = VALUES[(at_ + f + 4) % VALUES.size()];
        }
        // The position runs on across blocks. In the call of 2053 frames the second block starts
        // at value 2048 mod 11 = 2, which lets the test index by the frame within the whole call.
        at_ += frames;
        return ks_engine::render::OutputView{planes_.data(), frames, false};
    }
    std::uint64_t extra_latency_frames() const noexcept override { return 0; }

  private:
    std::size_t at_ = 0;
    std::vector<float> planes_;
};
}  // namespace

TEST(OutputCallback, TheMasterAloneOnAStereoFloatDeviceIsItsSamplesClampedFrameForFrame) {
    // Calls of every length around the four frames taken at a time, and one
    // across a block boundary: each sample as the pairs' sum clamps it
    // (from +0, so -0 is written +0; not-a-number as it is).
    for (const std::size_t frames : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 2048u + 5u}) {
        SCOPED_TRACE(frames);
        auto source = std::make_unique<CycleSource>();
        CallbackState state(std::move(source), channel_map(AudioSettings{}, 2),
                            std::make_shared<FaultQueue>(), SampleFormat::F32, 48000.0, 2, true);
        std::vector<float> buf(2 * frames, 7.0f);
        data_callback(state, buf.data(), frames, {1.0, 1.01});
        const auto& v = CycleSource::VALUES;
        for (std::size_t f = 0; f < frames; ++f) {
            const float want_left = to_f32(0.0f + v[f % v.size()]);
            const float want_right = to_f32(0.0f + v[(f + 4) % v.size()]);
            // Bits are compared because == takes -0 and +0 as equal and never finds not-a-number
            // equal to itself.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(buf[2 * f]), std::bit_cast<std::uint32_t>(want_left))
                << "frame " << f;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(buf[2 * f + 1]),
                      std::bit_cast<std::uint32_t>(want_right))
                << "frame " << f;
        }
    }
}

TEST(OutputCallback, PairsLandOnTheirChannelsAndChannelsAbove63StaySilent) {
    CallbackRig run(pairs(0, 2, {}, {63, 60, -1, -1}), 70);
    const auto buf = run.call<float>(2);
    // Looking at the second frame also checks that frames lie 70 channels apart.
    const float* frame = buf.data() + 70;  // second frame
    EXPECT_FLOAT_EQ(frame[0], 0.01f);
    EXPECT_FLOAT_EQ(frame[1], -0.01f);
    EXPECT_FLOAT_EQ(frame[2], 0.02f);  // monitor
    EXPECT_FLOAT_EQ(frame[3], -0.02f);
    EXPECT_FLOAT_EQ(frame[60], 0.05f);  // deck 2
    EXPECT_FLOAT_EQ(frame[61], -0.05f);
    // A pair that doesn't fit is dropped whole: its left half isn't played on channel 63 either.
    EXPECT_FLOAT_EQ(frame[63], 0.0f);  // deck 1 at 63 would need channel 64
    // These channels must be written with zeros, not skipped, as the buffer came in holding 7.
    for (int c = 64; c < 70; ++c) EXPECT_EQ(frame[c], 0.0f) << c;
}

TEST(OutputCallback, MonoDeviceGetsTheMasterPairsAverageAndNothingElse) {
    // Master left 0.3, right 0.1; every other pair plays something else, and
    // the settings put all of them on the first channels: none of it may
    // reach the one channel.
    const std::array<float, 14> values{0.3f, 0.1f, 0.9f, 0.9f, 0.8f, 0.8f, 0.7f,
                                       0.7f, 0.6f, 0.6f, 0.5f, 0.5f, 0.4f, 0.4f};
    // With the second settings all pairs start at channel 0, so a leak from another pair would
    // move the result away from (0.3 + 0.1) / 2 = 0.2.
    for (const AudioSettings& settings : {AudioSettings{}, pairs(0, 0, 0, {0, 0, 0, 0})}) {
        auto faults = std::make_shared<FaultQueue>();
        CallbackState state(std::make_unique<ConstSource>(values), channel_map(settings, 1), faults,
                            SampleFormat::F32, 48000.0, 1, true);
        std::vector<float> buf(8, 7.0f);
        data_callback(state, buf.data(), 8, {});
        for (float x : buf) EXPECT_FLOAT_EQ(x, 0.2f);
    }
    // 16-bit: the same average, dithered by at most one step.
    auto faults = std::make_shared<FaultQueue>();
    CallbackState state(std::make_unique<ConstSource>(values), channel_map(AudioSettings{}, 1),
                        faults, SampleFormat::I16, 48000.0, 1, true);
    std::vector<std::int16_t> buf(64, 7);
    data_callback(state, buf.data(), 64, {});
    // The exact value is 6553.6. Dither of less than one step either way, then rounding, gives
    // 6553 to 6555, at most 1.4 away, which the margin of 1.5 covers.
    for (std::int16_t x : buf) EXPECT_NEAR(x, 0.2 * 32768.0, 1.5);
}

TEST(OutputCallback, SixteenBitSilenceCarriesDither) {
    CallbackRig run(AudioSettings{}, 2, SampleFormat::I16, 0.0f);
    const auto buf = run.call<std::int16_t>(4096);
    std::set<int> values(buf.begin(), buf.end());
    EXPECT_EQ(values, (std::set<int>{-1, 0, 1}));
}

// A resting mix's blocks reach the device as zeros in every format; a
// 16-bit device still gets its dither.
TEST(OutputCallback, ARestingMixIsWrittenAsSilenceAndSixteenBitsKeepTheirDither) {
    for (const SampleFormat format : {SampleFormat::F32, SampleFormat::I24, SampleFormat::I32}) {
        CallbackRig run(pairs(0, 2, 0, {4, -1, -1, -1}), 6, format, 0.0f);
        run.source->silent = true;
        // Float output is read as 32-bit integers here: +0.0 has all bits clear and counts as 0,
        // whereas -0.0 would not. The length makes three blocks, the last one short.
        const auto buf = run.call<std::int32_t>(4096 + 100);
        EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), static_cast<long>(buf.size()))
            << format_name(format);
    }
    CallbackRig run(AudioSettings{}, 2, SampleFormat::I16, 0.0f);
    run.source->silent = true;
    const auto buf = run.call<std::int16_t>(4096);
    std::set<int> values(buf.begin(), buf.end());
    EXPECT_EQ(values, (std::set<int>{-1, 0, 1}));
}

TEST(OutputCallback, TwentyFourBitFullScale) {
    // The twelve values not given are zero, so only the master pair sounds.
    auto src = std::make_unique<ConstSource>(std::array<float, 14>{1.0f, -1.0f});
    auto faults = std::make_shared<FaultQueue>();
    CallbackState state(std::move(src), channel_map(AudioSettings{}, 2), faults, SampleFormat::I24,
                        48000.0, 2, false);
    std::vector<std::int32_t> buf(4);
    data_callback(state, buf.data(), 2, {});
    // The 24-bit samples are sign-extended in the low bits of a 32-bit integer, not shifted up to
    // its top.
    EXPECT_EQ(buf, (std::vector<std::int32_t>{8388607, -8388608, 8388607, -8388608}));
}

TEST(OutputCallback, FailingGraphGivesZerosOneFaultAndStaysSilent) {
    CallbackRig run(AudioSettings{}, 2, SampleFormat::F32, 0.1f);
    run.source->fail_on_call = 2;
    // The counter is global and other tests raise it too, so only the difference means anything.
    // Callbacks that fail or merely write silence are counted as well.
    const std::uint64_t before = CALLBACK_COUNT.load();
    const auto buf = run.call<float>(4096);  // the second block fails
    // The first block had rendered properly, yet its samples are zeroed too: all 4096 x 2 values
    // of the buffer are silent.
    EXPECT_EQ(buf, std::vector<float>(8192, 0.0f));
    EXPECT_EQ(run.faults->pop(), OutputFault::Panicked);
    EXPECT_FALSE(run.faults->pop());
    const auto later = run.call<float>(16);
    EXPECT_EQ(later, std::vector<float>(32, 0.0f));
    EXPECT_EQ(run.source->calls, 2u);  // not rendered again
    EXPECT_FALSE(run.faults->pop());
    EXPECT_GE(CALLBACK_COUNT.load() - before, 2u);
}

namespace {
// Adds a constant to the sources' master bus: the renderer's master pair
// then plays it.
class ConstantBus final : public ks_engine::EngineSource {
  public:
    explicit ConstantBus(float value) : value_(value) {}
    void prepare(std::uint32_t) override {}
    // Both channels get the same sign, unlike the pairs of ConstSource, so the right channel is
    // expected at +0.25.
    void render(ks_engine::SourceBlock& block) noexcept override {
        for (std::size_t c : {ks_engine::BUS_MASTER, ks_engine::BUS_MASTER + 1})
            for (float& x : block.channel(c)) x += value_;
    }

  private:
    float value_;
};
}  // namespace

TEST(OutputCallback, ARendererThatFailsGivesZerosOneFaultAndIsNotAskedAgain) {
    auto shared = ks_engine::shared::Shared::create();
    shared->dj_source.publish(std::make_unique<ConstantBus>(0.25f));
    std::shared_ptr<ks_engine::render::Renderer> renderer = ks_engine::render::Renderer::create(
        48000, ks_engine::pool::PoolSet::create(), shared, {}, {}, {});
    auto faults = std::make_shared<FaultQueue>();
    // The renderer is shared between the source and the test, which can therefore break it and
    // read its frame counter while the callback state is using it.
    CallbackState state(std::make_unique<RendererSource>(renderer), channel_map(AudioSettings{}, 2),
                        faults, SampleFormat::F32, 48000.0, 2, false);
    std::vector<float> buf(2 * 480, 7.0f);
    data_callback(state, buf.data(), 480, {});
    EXPECT_FLOAT_EQ(buf[2 * 479], 0.25f);  // past the limiter's look-ahead
    EXPECT_FLOAT_EQ(buf[2 * 479 + 1], 0.25f);

    renderer->break_next_block();
    // Filled with 7 again, so the zeros have to come from this call and can't be left from an
    // earlier one.
    std::fill(buf.begin(), buf.end(), 7.0f);
    data_callback(state, buf.data(), 480, {});
    EXPECT_EQ(buf, std::vector<float>(2 * 480, 0.0f));
    EXPECT_EQ(faults->pop(), OutputFault::Panicked);
    EXPECT_FALSE(faults->pop());

    // Read after the failed block, so the check doesn't depend on whether that block was counted.
    const std::uint64_t rendered = renderer->frame_counter();
    std::fill(buf.begin(), buf.end(), 7.0f);
    data_callback(state, buf.data(), 480, {});
    EXPECT_EQ(buf, std::vector<float>(2 * 480, 0.0f));
    EXPECT_EQ(renderer->frame_counter(), rendered);  // the broken renderer is left alone
    EXPECT_FALSE(faults->pop());
}

TEST(OutputCallback, LatencyFromTheTimeStamps) {
    CallbackRig run(AudioSettings{}, 2);
    std::vector<float> buf(2 * 64);
    // The stamps are in seconds and their difference, 0.010, is the device's share. The look-ahead
    // adds 72 / 48000 s = 1500 microseconds, which makes 11500; the margin of 2 absorbs rounding.
    data_callback(*run.state, buf.data(), 64, {2.0, 2.010});
    // 10 ms + 72 frames of look-ahead at 48 kHz (1.5 ms).
    EXPECT_NEAR(OUTPUT_LATENCY_US.load(), 11500u, 2u);
}

namespace {
// A processor that passes the sound through late by `frames` (as a
// look-ahead plugin reports it).
class Latent final : public ks_plugins::Processor {
  public:
    explicit Latent(std::uint32_t frames) : frames_(frames) {}
    // The samples are left untouched. The test needs only the figure that latency() reports, so no
    // real delay is made.
    void process(std::span<float>, std::span<float>, const ks_plugins::Transport&) noexcept override {}
    void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
    std::uint32_t latency() const noexcept override { return frames_; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }

  private:
    std::uint32_t frames_;
};
}  // namespace

// The latency told to the outside MIDI clock counts what the player's
// effect chain delays the sound by.
TEST(OutputCallback, TheLatencyCountsThePlayerChainsPlugins) {
    // The test keeps the sending end of the ring and the renderer takes the other, so pushed
    // commands wait there until the renderer reads them.
    auto [commands, consumer] = ks_engine::engine::make_rt_ring();
    std::shared_ptr<ks_engine::render::Renderer> renderer = ks_engine::render::Renderer::create(
        48000, ks_engine::pool::PoolSet::create(), ks_engine::shared::Shared::create(), std::move(consumer),
        {}, {});
    CallbackState state(std::make_unique<RendererSource>(renderer), channel_map(AudioSettings{}, 2),
                        std::make_shared<FaultQueue>(), SampleFormat::F32, 48000.0, 2, false);
    std::vector<float> buf(2 * 480);
    // Each callback reads what the blocks before it left: 10 ms of device
    // latency, 72 frames of the limiter's look-ahead, and the chain's.
    const auto latency_after = [&](double at) {
        // One call would not do: it lets the renderer take up the waiting commands, and the second
        // then reports the latency they led to. The stamps advance by 0.01 because 480 frames last
        // 10 ms.
        data_callback(state, buf.data(), 480, {at, at + 0.010});
        data_callback(state, buf.data(), 480, {at + 0.01, at + 0.020});
        return OUTPUT_LATENCY_US.load();
    };
    EXPECT_NEAR(latency_after(1.0), 11500u, 2u);
    // Two slots with different delays, 0 and 3, so a figure taken from only the first, the last or
    // the longest plugin would fall short of the sum.
    ASSERT_TRUE(commands.push(ks_engine::engine::RtCommand::ChainSlot{
        0, ks_engine::fxchain::with_delay_lines(std::make_unique<Latent>(480))}));
    ASSERT_TRUE(commands.push(ks_engine::engine::RtCommand::ChainSlot{
        3, ks_engine::fxchain::with_delay_lines(std::make_unique<Latent>(960))}));
    EXPECT_NEAR(latency_after(2.0), 11500u + 30000u, 2u) << "480 + 960 frames are 30 ms";
}

TEST(ErrorCallback, KindsBecomeFaults) {
    using K = ks_platform::audio::ErrorKind;
    // An xrun is a passing gap in the sound and gives no fault, while a changed route, a missing
    // device and an invalidated configuration all count as a lost output.
    const std::vector<std::pair<K, std::optional<OutputFault>>> table{
        {K::DeviceBusy, OutputFault::Busy},
        {K::RouteChanged, OutputFault::Lost},
        {K::DeviceNotAvailable, OutputFault::Lost},
        {K::ConfigInvalidated, OutputFault::Lost},
        {K::BufferXrun, std::nullopt},
        {K::HostNotAvailable, OutputFault::Other},
        {K::Unclassified, OutputFault::Other},
        {K::PermissionDenied, OutputFault::Other},
    };
    for (auto [kind, fault] : table) EXPECT_EQ(fault_for(kind), fault);
}

TEST(FaultQueue, SixteenPlacesThenNewFaultsAreDropped) {
    FaultQueue q;
    // A full queue keeps the older faults and refuses the new one, which the caller learns from
    // the false that push returns. drain gives the number it removed and leaves the queue empty.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(q.push(OutputFault::Lost));
    EXPECT_FALSE(q.push(OutputFault::Busy));
    EXPECT_EQ(q.drain(), 16u);
    EXPECT_FALSE(q.pop());
}
