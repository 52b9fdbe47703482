#pragma once
// Decks and the DJ mixer driven offline: pools the test fills itself, a
// time-stretcher with a fixed latency, commands applied directly or through
// the ring, blocks rendered one call at a time.

#include "core/fft_planner.hpp"
#include "dj/clock/clock.hpp"
#include "dj/deck/deck.hpp"
#include "dj/dj_engine.hpp"
#include "dj/dj_shared.hpp"
#include "dj/source/source.hpp"
#include "engine/player/interp.hpp"
#include "engine/rt/pool.hpp"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

namespace ks_dj_test {

using namespace ks_dj;
using ks_engine::pool::PoolSet;

// Interleaved stereo samples at a rate.
struct Audio {
    std::vector<float> samples;
    std::uint32_t rate = 48000;
    std::size_t frames() const { return samples.size() / 2; }
    float left(std::size_t f) const { return samples[2 * f]; }
};

inline Audio sine(double freq, std::size_t frames, std::uint32_t rate, double amplitude = 0.5) {
    Audio a;
    a.rate = rate;
    a.samples.resize(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float v = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(f) / rate));
        a.samples[2 * f] = v;
        a.samples[2 * f + 1] = v;
    }
    return a;
}

// A constant level: every frame (value, value).
inline Audio dc(float value, std::size_t frames, std::uint32_t rate = 48000) {
    Audio a;
    a.rate = rate;
    a.samples.assign(2 * frames, value);
    return a;
}

// Frame f holds f x scale on both sides: the value tells the position.
inline Audio ramp(std::size_t frames, std::uint32_t rate = 48000, float scale = 1e-6f) {
    Audio a;
    a.rate = rate;
    a.samples.resize(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        a.samples[2 * f] = a.samples[2 * f + 1] = static_cast<float>(f) * scale;
    }
    return a;
}

// A stretcher with a fixed latency that plays its input at the speed by
// linear interpolation: what the deck's bookkeeping needs, without the
// library. The next output frame plays input `heard`; the input is kept
// `latency` frames ahead of it.
class FakeStretcher final : public ks_engine::keylock::TimeStretcher {
  public:
    static constexpr std::uint64_t IN_LATENCY = 256;
    static constexpr std::uint64_t OUT_LATENCY = 128;
    static constexpr std::size_t RING = 1 << 16;

    FakeStretcher() : left_(RING), right_(RING), pull_l_(2048), pull_r_(2048) {}

    std::uint64_t input_latency() const noexcept override { return IN_LATENCY; }
    std::uint64_t output_latency() const noexcept override { return OUT_LATENCY; }
    void reset() noexcept override {
        taken_ = 0;
        heard_ = 0.0;
        fresh_ = true;
        ++resets;
    }
    bool fresh() const noexcept override { return fresh_; }
    std::unique_ptr<TimeStretcher> another() const override {
        return std::make_unique<FakeStretcher>();
    }
    void set_speed(double speed) noexcept override { speed_ = speed; }
    void begin_seek(std::size_t count, double speed) noexcept override {
        fresh_ = false;
        speed_ = speed;
        taken_ = 0;
        heard_ = static_cast<double>(count) - static_cast<double>(IN_LATENCY + OUT_LATENCY);
    }
    void load_history(const float* frames, std::size_t count) noexcept override {
        for (std::size_t i = 0; i < count; ++i) push(frames[2 * i], frames[2 * i + 1]);
    }
    void process(ks_engine::keylock::StretchSource& source, float* out,
                 std::size_t count) noexcept override {
        fresh_ = false;
        for (std::size_t j = 0; j < count; ++j) {
            const double need = heard_ + 1.0 + static_cast<double>(IN_LATENCY + OUT_LATENCY);
            while (static_cast<double>(taken_) < need) {
                const std::size_t n = 64;
                source.pull(pull_l_.data(), pull_r_.data(), n);
                for (std::size_t i = 0; i < n; ++i) push(pull_l_[i], pull_r_[i]);
            }
            const double p = std::max(heard_, 0.0);
            const std::uint64_t i = static_cast<std::uint64_t>(p);
            const float f = static_cast<float>(p - static_cast<double>(i));
            out[2 * j] = left_[i % RING] * (1 - f) + left_[(i + 1) % RING] * f;
            out[2 * j + 1] = right_[i % RING] * (1 - f) + right_[(i + 1) % RING] * f;
            heard_ += speed_;
        }
    }
    double heard_input() const noexcept override { return heard_; }

    int resets = 0;

  private:
    void push(float l, float r) {
        left_[taken_ % RING] = l;
        right_[taken_ % RING] = r;
        ++taken_;
    }
    std::vector<float> left_, right_, pull_l_, pull_r_;
    std::uint64_t taken_ = 0;
    double heard_ = 0.0;
    double speed_ = 1.0;
    bool fresh_ = true;
};

inline deck::StretcherFactory fake_stretchers() {
    return [](std::uint32_t) { return std::make_unique<FakeStretcher>(); };
}

// Stores `audio` into a pool under a new stream id, whole or its first
// `blocks` blocks (the end is set only when the whole file is stored).
inline std::uint32_t fill_pool(ks_engine::pool::StreamPool& pool, const Audio& audio,
                               std::optional<std::size_t> blocks = std::nullopt) {
    const std::uint32_t stream = pool.retarget();
    const std::size_t total =
        (audio.frames() + ks_engine::pool::BLOCK_FRAMES - 1) / ks_engine::pool::BLOCK_FRAMES;
    const std::size_t count = blocks ? std::min(*blocks, total) : total;
    for (std::size_t b = 0; b < count; ++b) {
        const std::size_t first = b * ks_engine::pool::BLOCK_FRAMES;
        const std::size_t n =
            std::min<std::size_t>(ks_engine::pool::BLOCK_FRAMES, audio.frames() - first);
        EXPECT_TRUE(pool.slots.store(stream, b, {audio.samples.data() + 2 * first, 2 * n}, {}));
    }
    if (!blocks || *blocks >= total) pool.set_end(stream, audio.frames());
    return stream;
}

inline void store_block(ks_engine::pool::StreamPool& pool, std::uint32_t stream, const Audio& audio,
                        std::size_t b) {
    const std::size_t first = b * ks_engine::pool::BLOCK_FRAMES;
    const std::size_t n =
        std::min<std::size_t>(ks_engine::pool::BLOCK_FRAMES, audio.frames() - first);
    EXPECT_TRUE(pool.slots.store(stream, b, {audio.samples.data() + 2 * first, 2 * n}, {}));
}

struct Rendered {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

// One deck on its own, with the test as its audio thread.
class DeckRig {
  public:
    explicit DeckRig(std::uint32_t rate = 48000, deck::StretcherFactory factory = fake_stretchers(),
                     std::size_t index = 0)
        : rate_(rate), index_(index) {
        auto [rings, keeper] = deck::StretcherRings::create();
        keeper_ = std::move(keeper);
        deck_ = std::make_unique<deck::Deck>(index, shared, pools, std::move(rings),
                                             std::move(factory));
        deck_->set_sample_rate(rate);
    }

    // A Load of `audio` in track pool `pool` (filled here), starting at `start`.
    DjCommand::Load load_command(const Audio& audio, std::uint8_t pool = 0, double start = 0.0,
                                 std::optional<std::size_t> blocks = std::nullopt,
                                 std::uint64_t id = 1) {
        DjCommand::Load c;
        c.generation = fill_pool(*pools.tracks[pool], audio, blocks);
        c.start = start;
        c.tables = make_rate_tables(audio.rate, rate_);
        c.scratch_bank = ks_engine::interp::shared_sinc_bank(audio.rate, rate_);
        kept_.push_back(c.tables);
        kept_.push_back(c.scratch_bank);
        c.pool = pool;
        c.load_id = id;
        c.source_rate = audio.rate;
        return c;
    }

    template <typename A>
    void apply(A action) {
        DjCommand::Action a(std::move(action));
        deck_->apply(a);
    }

    // Loads and installs `audio` (rendering silent blocks until installed).
    void load(const Audio& audio, double start = 0.0, bool play = false) {
        apply(load_command(audio, next_pool_, start));
        next_pool_ = static_cast<std::uint8_t>(next_pool_ == 0 ? 1 : 0);
        if (play) apply(DjCommand::Play{});
        for (int i = 0; i < 50 && (deck_->staged() || !deck_->loaded()); ++i) render(256);
    }

    deck::BlockReport block(std::size_t n, Rendered* out = nullptr) {
        std::vector<float> l(n), r(n);
        const double ns = 1e9 / static_cast<double>(rate_);
        const deck::BlockReport report = deck_->render(
            l, r, static_cast<std::uint64_t>(static_cast<double>(frame_) * ns), frame_, ns);
        frame_ += n;
        if (out != nullptr) {
            out->left.insert(out->left.end(), l.begin(), l.end());
            out->right.insert(out->right.end(), r.begin(), r.end());
        }
        keeper_.refresh();
        return report;
    }

    Rendered render(std::size_t frames, std::size_t block_frames = 256) {
        Rendered out;
        while (frames > 0) {
            const std::size_t n = std::min(frames, block_frames);
            block(n, &out);
            frames -= n;
        }
        return out;
    }

    deck::Deck& deck() { return *deck_; }
    deck::Deck::Probe probe() const { return deck_->probe(); }
    DeckControls& controls() { return shared->decks[index_]; }
    std::uint64_t frame() const { return frame_; }
    std::uint32_t dropouts() const { return shared->cells[index_].deck_state->misses.load(); }
    deck::StretcherKeeper& keeper() { return keeper_; }

    std::shared_ptr<DjShared> shared = DjShared::create();
    PoolSet pools = PoolSet::create();

  private:
    std::uint32_t rate_;
    std::size_t index_;
    deck::StretcherKeeper keeper_;
    std::unique_ptr<deck::Deck> deck_;
    std::vector<std::shared_ptr<const void>> kept_;
    std::uint64_t frame_ = 0;
    std::uint8_t next_pool_ = 0;
};

// Four decks and a master clock, stepped by the test as the mixer source
// would: clock update, the decks' blocks, clock advance.
class DecksRig {
  public:
    explicit DecksRig(const ks_core::clock_in::ClockIn* external = nullptr,
                      std::uint32_t rate = 48000)
        : clock(external), rate_(rate) {
        for (std::size_t d = 0; d < DECKS; ++d) {
            pools[d] = PoolSet::create();
            auto [rings, keeper] = deck::StretcherRings::create();
            keepers_[d] = std::move(keeper);
            decks[d] = std::make_unique<deck::Deck>(d, shared, pools[d], std::move(rings),
                                                    fake_stretchers());
            decks[d]->set_sample_rate(rate);
            shared->decks[d].keylock.store(0.0f);
        }
    }

    // Loads `audio` into deck d at `start` with a steady grid of `bpm` (none
    // for 0) anchored at 0, and plays it when asked.
    void load(std::size_t d, const Audio& audio, double start, double bpm, bool play) {
        DjCommand::Load c;
        c.generation = fill_pool(*pools[d].tracks[0], audio);
        c.start = start;
        c.tables = make_rate_tables(audio.rate, rate_);
        c.scratch_bank = ks_engine::interp::shared_sinc_bank(audio.rate, rate_);
        kept_.push_back(c.tables);
        kept_.push_back(c.scratch_bank);
        c.load_id = ++loads_;
        c.source_rate = audio.rate;
        apply(d, std::move(c));
        if (bpm > 0.0) apply(d, DjCommand::SetGrid{GridValue{60.0 / bpm, 0.0, true}});
        for (int i = 0; i < 10 && !decks[d]->loaded(); ++i) render_deck(d, 256);
        if (play) apply(d, DjCommand::Play{});
    }

    template <typename A>
    void apply(std::size_t d, A action) {
        DjCommand::Action a(std::move(action));
        decks[d]->apply(a);
    }

    // One sub-block of every deck under the clock.
    void step(std::size_t n = 256) {
        clock.update(*shared, decks);
        for (std::size_t d = 0; d < DECKS; ++d) render_deck(d, n);
        clock.advance(n, rate_);
        frame_ += n;
        for (auto& k : keepers_) k.refresh();
    }
    void steps(std::size_t frames) {
        for (std::size_t done = 0; done < frames; done += 256) step(256);
    }

    std::shared_ptr<DjShared> shared = DjShared::create();
    std::array<PoolSet, DECKS> pools;
    deck::Decks decks;
    clock::MasterClock clock;
    std::array<Rendered, DECKS> out;
    bool keep_output = false;

  private:
    void render_deck(std::size_t d, std::size_t n) {
        std::vector<float> l(n), r(n);
        const double ns = 1e9 / static_cast<double>(rate_);
        decks[d]->render(l, r, static_cast<std::uint64_t>(static_cast<double>(frame_) * ns), frame_,
                         ns);
        if (keep_output) {
            out[d].left.insert(out[d].left.end(), l.begin(), l.end());
            out[d].right.insert(out[d].right.end(), r.begin(), r.end());
        }
    }

    std::uint32_t rate_;
    std::array<deck::StretcherKeeper, DECKS> keepers_;
    std::vector<std::shared_ptr<const void>> kept_;
    std::uint64_t frame_ = 0;
    std::uint64_t loads_ = 0;
};

// The whole DJ engine: the front on the test's thread and its mixer source
// rendered by the test (marked as the audio thread by the caller when it
// counts), the readers on their own threads.
class SourceRig {
  public:
    explicit SourceRig(DjEngine::Options options = fake_options(), std::uint32_t rate = 48000)
        : rate_(rate) {
        engine = DjEngine::start(std::move(options));
        engine->set_output_rate(rate);
        source = engine->take_source();
        source->prepare(rate);
        bus.reserve(ks_engine::BUS_CHANNELS * ks_engine::MAX_BLOCK_FRAMES);
    }

    static DjEngine::Options fake_options() {
        DjEngine::Options o;
        o.stretchers = fake_stretchers();
        return o;
    }

    // One block of `n` frames; the bus of the block is kept in `bus`.
    void render(std::size_t n, bool collect = true) {
        bus.assign(ks_engine::BUS_CHANNELS * n, 0.0f);
        block = ks_engine::SourceBlock{};
        block.bus = {bus.data(), bus.size()};
        block.frames = n;
        block.sample_rate = static_cast<double>(rate_);
        source->render(block);
        if (collect) engine->collect_garbage();
    }
    std::span<const float> channel(std::size_t k) const {
        return {bus.data() + k * block.frames, block.frames};
    }

    // Renders blocks of 256 until `done`, giving the readers time; false
    // after 20 s.
    bool until(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            if (done()) return true;
            render(256);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return done();
    }

    // Appends `frames` of the master pair (or another pair) in blocks.
    void record(Rendered& out, std::size_t frames, std::size_t first_channel = 0,
                std::size_t block_frames = 256) {
        while (frames > 0) {
            const std::size_t n = std::min(frames, block_frames);
            render(n);
            const auto l = channel(first_channel);
            const auto r = channel(first_channel + 1);
            out.left.insert(out.left.end(), l.begin(), l.end());
            out.right.insert(out.right.end(), r.begin(), r.end());
            frames -= n;
        }
    }

    std::unique_ptr<DjEngine> engine;
    std::unique_ptr<source::DjMixerSource> source;
    std::vector<float> bus;
    ks_engine::SourceBlock block;

  private:
    std::uint32_t rate_;
};

// The strongest frequency of x[from, from + count) from a Hann-windowed FFT
// with a parabolic fit of the peak.
inline double peak_frequency(const std::vector<float>& x, std::size_t from, std::size_t count,
                             double rate) {
    std::vector<float> in(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (count - 1));
        in[i] = static_cast<float>(x[from + i] * w);
    }
    const std::size_t bins = count / 2 + 1;
    fftwf_complex* out = fftwf_alloc_complex(bins);
    fftwf_plan plan = nullptr;
    {
        std::lock_guard guard(ks_core::fft_planner_lock());
        plan = fftwf_plan_dft_r2c_1d(static_cast<int>(count), in.data(), out, FFTW_ESTIMATE);
    }
    fftwf_execute(plan);
    std::vector<double> mag(bins);
    for (std::size_t k = 0; k < bins; ++k)
        mag[k] = std::log(std::hypot(out[k][0], out[k][1]) + 1e-12);
    {
        std::lock_guard guard(ks_core::fft_planner_lock());
        fftwf_destroy_plan(plan);
    }
    fftwf_free(out);
    std::size_t best = 1;
    for (std::size_t k = 1; k + 1 < bins; ++k)
        if (mag[k] > mag[best]) best = k;
    const double a = mag[best - 1], b = mag[best], c = mag[best + 1];
    const double shift = 0.5 * (a - c) / (a - 2 * b + c);
    return (static_cast<double>(best) + shift) * rate / static_cast<double>(count);
}

}  // namespace ks_dj_test
