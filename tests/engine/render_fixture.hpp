#pragma once
// A renderer driven offline: pools filled by the test, commands pushed
// straight into its ring, blocks rendered one call at a time.

#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "common/decoded_file.hpp"
#include "engine/player/reader.hpp"
#include "engine/render/render.hpp"

#include <gtest/gtest.h>
#include <fftw3.h>

#include <cmath>
#include <variant>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace ks_test {

using namespace ks_engine;
using engine::RtCommand;
using engine::TrackVoice;

// Interleaved stereo samples at a rate.
struct Audio {
    std::vector<float> samples;
    std::uint32_t rate = 48000;
    std::size_t frames() const { return samples.size() / 2; }
};

// Makes a sine file with sox (through the fixture cache) and decodes it back.
inline Audio sox_tone(const std::filesystem::path& dir, const std::string& name, double freq,
                      double seconds, std::uint32_t rate, double amplitude = 0.5) {
    const auto path = dir / name;
    const auto made = fixture_copy("sox -q -n -r " + std::to_string(rate) + " -c 2 -b 24 {out} synth " +
                                       std::to_string(seconds) + " sine " + std::to_string(freq) +
                                       " vol " + std::to_string(amplitude),
                                   path);
    EXPECT_TRUE(made.has_value()) << made.error();
    auto file = decode_whole_file(path);
    Audio a;
    a.rate = file.rate;
    a.samples = std::move(file.samples);
    return a;
}

// A generated sine: frame f = amplitude x sin(2 pi freq f / rate + phase).
inline Audio sine(double freq, std::size_t frames, std::uint32_t rate, double amplitude = 0.5,
                  double phase = 0.0) {
    Audio a;
    a.rate = rate;
    a.samples.resize(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float v = static_cast<float>(
            amplitude *
            std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(f) / rate + phase));
        a.samples[2 * f] = v;
        a.samples[2 * f + 1] = v;
    }
    return a;
}

// Frame f holds (f, -f) scaled: a ramp that tells positions apart.
inline Audio ramp_audio(std::size_t frames, std::uint32_t rate, float scale = 1e-6f) {
    Audio a;
    a.rate = rate;
    a.samples.resize(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        a.samples[2 * f] = static_cast<float>(f) * scale;
        a.samples[2 * f + 1] = -static_cast<float>(f) * scale;
    }
    return a;
}

struct Rendered {
    std::vector<float> left, right;
};

// An engine source that writes a constant into the master pair of the bus.
class Hum final : public ks_engine::EngineSource {
  public:
    explicit Hum(float level) : level_(level) {}
    void prepare(std::uint32_t) override {}
    void render(ks_engine::SourceBlock& b) noexcept override {
        for (std::size_t i = 0; i < b.frames; ++i) {
            b.channel(0)[i] += level_;
            b.channel(1)[i] += level_;
        }
    }

  private:
    float level_;
};

class Harness {
  public:
    // `key_lock` none: the renderer is never given a stretcher.
    explicit Harness(std::uint32_t rate = 48000, render::Routing routing = {0, 0, 0, 0, 0, 0},
                     std::optional<bool> key_lock = false)
        : rate_(rate), stretchers_(key_lock.has_value()) {
        auto [cp, cc] = engine::make_rt_ring();
        auto [ep, ec] = engine::make_event_ring();
        auto [gp, gc] = GarbageRing::create();
        commands = std::move(cp);
        events = std::move(ec);
        returns = std::move(gc);
        renderer = render::Renderer::create(rate, pools, shared, std::move(cc), std::move(ep),
                                            std::move(gp));
        renderer->with_routing(routing, preview);
        if (key_lock) renderer->with_key_lock(*key_lock);
    }

    // Puts `audio` into track pool `slot` (or the preview's pools), whole or
    // only its first `blocks` blocks; the end is set when the whole file is
    // stored. Returns a voice for it.
    TrackVoice load(const Audio& audio, std::uint8_t slot, std::uint64_t id,
                    std::optional<std::size_t> blocks = std::nullopt, bool into_preview = false) {
        pool::StreamPool& p = into_preview ? *preview.pools.tracks[slot] : *pools.tracks[slot];
        const std::uint32_t stream = p.retarget();
        const std::size_t total = (audio.frames() + pool::BLOCK_FRAMES - 1) / pool::BLOCK_FRAMES;
        const std::size_t count = blocks ? std::min(*blocks, total) : total;
        for (std::size_t b = 0; b < count; ++b) store_block(p, stream, audio, b);
        if (!blocks || *blocks >= total) p.set_end(stream, audio.frames());
        TrackVoice v;
        v.table = table_for(audio.rate);
        v.stream = slot;
        v.id = id;
        v.source_id = 1000 + id;
        v.scratch_bank = interp::shared_sinc_bank(audio.rate, rate_);
        v.generation = stream;
        v.source_rate = audio.rate;
        v.gain = 1.0f;
        return v;
    }

    void store_block(pool::StreamPool& p, std::uint32_t stream, const Audio& audio, std::size_t b) {
        const std::size_t first = b * pool::BLOCK_FRAMES;
        const std::size_t n = std::min<std::size_t>(pool::BLOCK_FRAMES, audio.frames() - first);
        ASSERT_TRUE(p.slots.store(stream, b, {audio.samples.data() + 2 * first, 2 * n}, {}));
    }

    std::shared_ptr<const interp::SincTable> table_for(std::uint32_t source_rate) {
        const double ratio = static_cast<double>(rate_) / source_rate;
        const double cutoff = 0.5 * std::min(1.0, ratio) * 0.92;
        return std::make_shared<const interp::SincTable>(64, cutoff, source_rate == rate_);
    }

    // A KeyLock that switches key lock on is preceded, as the engine sends
    // it, by the renderer's key-lock parts the first time (none for a
    // harness whose renderer is never given a stretcher).
    void send(RtCommand c) {
        const auto* key_lock = std::get_if<RtCommand::KeyLock>(&c.value);
        if (key_lock != nullptr && key_lock->flag != 0 && stretchers_) {
            if (auto kit = renderer->key_lock_parts(); kit.stretcher) {
                ASSERT_TRUE(commands.push(RtCommand::KeyLockParts{std::move(kit)}).has_value());
            }
        }
        ASSERT_TRUE(commands.push(std::move(c)).has_value());
    }

    // Renders `frames` in blocks of `block`, appending output pair `pair`.
    Rendered run(std::size_t frames, std::size_t block = 256, std::size_t pair = 0) {
        Rendered r;
        append(r, frames, block, pair);
        return r;
    }
    void append(Rendered& r, std::size_t frames, std::size_t block = 256, std::size_t pair = 0) {
        while (frames > 0) {
            const std::size_t n = std::min(block, frames);
            const auto rendered = renderer->render_block(n);
            ASSERT_TRUE(rendered.has_value()) << "the renderer failed";
            const render::OutputView& view = *rendered;
            const auto l = view.pair(pair, 0);
            const auto rr = view.pair(pair, 1);
            r.left.insert(r.left.end(), l.begin(), l.end());
            r.right.insert(r.right.end(), rr.begin(), rr.end());
            frames -= view.frames;
            // What the engine does in its loop.
            renderer->refresh_stretchers();
        }
    }

    std::vector<engine::RenderEvent> take_events() {
        std::vector<engine::RenderEvent> out;
        while (auto e = events.pop()) out.push_back(*e);
        return out;
    }

    render::PlayerView view() const { return renderer->player_view(); }
    std::uint32_t rate() const { return rate_; }

    std::uint32_t rate_;
    bool stretchers_;
    pool::PoolSet pools = pool::PoolSet::create();
    std::shared_ptr<shared::Shared> shared = shared::Shared::create();
    reader::ReaderSet preview = reader::ReaderSet::create();
    engine::RtProducer commands;
    engine::EventConsumer events;
    GarbageConsumer returns;
    std::unique_ptr<render::Renderer> renderer;
};

// The frequency of the strongest component of x[from, from + count), from a
// Hann-windowed FFT with a parabolic peak fit.
inline double peak_frequency(const std::vector<float>& x, std::size_t from, std::size_t count,
                      double rate) {
    std::vector<float> in(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (count - 1));
        in[i] = static_cast<float>(x[from + i] * w);
    }
    const std::size_t bins = count / 2 + 1;
    fftwf_complex* out = fftwf_alloc_complex(bins);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(count), in.data(), out, FFTW_ESTIMATE);
    fftwf_execute(plan);
    std::vector<double> mag(bins);
    for (std::size_t k = 0; k < bins; ++k)
        mag[k] = std::log(std::hypot(out[k][0], out[k][1]) + 1e-12);
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    std::size_t k = 1;
    for (std::size_t i = 1; i + 1 < bins; ++i)
        if (mag[i] > mag[k]) k = i;
    const double a = mag[k - 1], b = mag[k], c = mag[k + 1];
    const double shift = 0.5 * (a - c) / (a - 2 * b + c);
    return (static_cast<double>(k) + shift) * rate / static_cast<double>(count);
}

// Level of the `freq` component of `x` (amplitude of a sine).
inline double tone_level(const std::vector<float>& x, std::size_t from, std::size_t count,
                         double freq, double rate) {
    std::complex<double> acc = 0.0;
    const double w = 2.0 * std::numbers::pi * freq / rate;
    for (std::size_t i = 0; i < count; ++i)
        acc += static_cast<double>(x[from + i]) * std::polar(1.0, -w * static_cast<double>(i));
    return 2.0 * std::abs(acc) / static_cast<double>(count);
}

inline double rms(const std::vector<float>& x, std::size_t from, std::size_t count) {
    double s = 0.0;
    for (std::size_t i = 0; i < count; ++i) s += static_cast<double>(x[from + i]) * x[from + i];
    return std::sqrt(s / static_cast<double>(count));
}

}  // namespace ks_test
