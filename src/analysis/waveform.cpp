#include "analysis/waveform.hpp"

#include <ebur128.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ks_analysis {

namespace {

double corner(double hz, std::uint32_t rate) {
    return 2.0 * std::numbers::pi * std::min(hz / static_cast<double>(rate), 0.49);
}

void raise(float& peak, float v) {
    const float a = std::abs(v);
    if (a > peak) peak = a;  // a NaN leaves the peak as it is
}

}  // namespace

WaveformBuilder::WaveformBuilder(std::uint32_t sample_rate)
    : column_length_(static_cast<double>(sample_rate) / COLUMNS_PER_SECOND) {
    const double low = corner(200.0, sample_rate);
    const double high = corner(2000.0, sample_rate);
    filters_ = {num::Biquad::low_pass(low),   num::Biquad::low_pass(low),
                num::Biquad::high_pass(low),  num::Biquad::high_pass(low),
                num::Biquad::low_pass(high),  num::Biquad::low_pass(high),
                num::Biquad::high_pass(high), num::Biquad::high_pass(high)};
}

std::uint8_t WaveformBuilder::level(float peak) {
    const double v = std::round(255.0 * std::sqrt(static_cast<double>(std::min(peak, 1.0f))));
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

void WaveformBuilder::push(std::span<const float> samples) {
    using num::BiquadPair;
    using V2 = BiquadPair::V2;
    auto& f = filters_;
    const std::size_t n = samples.size();
    if (low_band_.size() < n) {
        low_band_.resize(n);
        mid_band_.resize(n);
    }
    float* low = low_band_.data();
    float* mid = mid_band_.data();

    // Two passes over the block, each with two pairs of filters in lanes
    // (LP200, HP200), then (HP2k, LP2k): shorter loops overlap better, and
    // every lane does exactly what its single filter does.
    BiquadPair first(f[0], f[2]);
    BiquadPair second(f[1], f[3]);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = samples[i];
        const V2 b = second(first(V2{x, x}));
        low[i] = static_cast<float>(b[0]);
        mid[i] = static_cast<float>(b[1]);  // HP200(HP200(x)), on to the 2 kHz low-passes
    }
    first.store(f[0], f[2]);
    second.store(f[1], f[3]);

    BiquadPair third(f[6], f[4]);
    BiquadPair fourth(f[7], f[5]);
    for (std::size_t i = 0; i < n; ++i) {
        const V2 d = fourth(third(V2{samples[i], mid[i]}));  // high, mid
        raise(low_, low[i]);
        raise(mid_, static_cast<float>(d[1]));
        raise(high_, static_cast<float>(d[0]));
        count_ += 1.0;
        if (count_ >= column_length_) {
            count_ -= column_length_;
            columns_.push_back({level(low_), level(mid_), level(high_)});
            low_ = mid_ = high_ = 0.0f;
        }
    }
    third.store(f[6], f[4]);
    fourth.store(f[7], f[5]);
}

Waveform WaveformBuilder::finish() && {
    if (count_ > 0.5) columns_.push_back({level(low_), level(mid_), level(high_)});
    Waveform out;
    out.resolution = COLUMNS_PER_SECOND;
    out.columns = std::move(columns_);
    return out;
}

TruePeak::TruePeak(std::uint32_t sample_rate)
    : factor_(sample_rate < 96000 ? 4 : sample_rate < 192000 ? 2 : 1),
      history_(TAPS - 1 + CHUNK, 0.0f) {
    // The value at n - TAPS/2 + p/F is the sum over j of x[n - j] k(j - TAPS/2
    // + p/F), with k a sinc windowed to +-TAPS/2 samples (Kaiser, beta 6) and
    // each phase scaled to pass DC unchanged.
    const double half = TAPS / 2.0;
    const auto bessel_i0 = [](double x) {
        double sum = 1.0;
        double term = 1.0;
        for (int k = 1; k < 30; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    constexpr double BETA = 6.0;
    for (std::size_t p = 1; p < factor_; ++p) {
        std::array<double, TAPS> g{};
        double sum = 0.0;
        for (std::size_t j = 0; j < TAPS; ++j) {
            const double u = static_cast<double>(j) - half +
                             static_cast<double>(p) / static_cast<double>(factor_);
            const double r = u / half;
            const double w = std::abs(r) >= 1.0
                                 ? 0.0
                                 : bessel_i0(BETA * std::sqrt(1.0 - r * r)) / bessel_i0(BETA);
            const double sinc = std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
            g[j] = sinc * w;
            sum += g[j];
        }
        double absolute = 0.0;
        for (std::size_t j = 0; j < TAPS; ++j) {
            taps_.push_back(static_cast<float>(g[j] / sum));
            absolute += std::abs(taps_.back());
        }
        // A margin for the rounding of the single-precision sums.
        gain_ = std::max(gain_, static_cast<float>(absolute * (1.0 + 1e-5)));
    }
}

namespace {

// Largest |value| of the phases 1 ... F-1 interpolated between the samples
// x[0 .. count), reading x[-TAPS+1 .. 0) as history. Four outputs at a time.
float interpolated_peak(const float* x, std::size_t count, const float* taps,
                        std::size_t phases) {
    constexpr std::size_t T = TruePeak::TAPS;
    float peak = 0.0f;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 top = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4) {
        __m128 v[T];
        for (std::size_t j = 0; j < T; ++j) v[j] = _mm_loadu_ps(x + i - j);
        for (std::size_t p = 0; p < phases; ++p) {
            const float* g = taps + p * T;
            __m128 acc = _mm_mul_ps(_mm_set1_ps(g[0]), v[0]);
            for (std::size_t j = 1; j < T; ++j)
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(g[j]), v[j]));
            // max(|acc|, top): a NaN lane keeps the running maximum.
            top = _mm_max_ps(_mm_andnot_ps(sign, acc), top);
        }
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, top);
    peak = std::max({lanes[0], lanes[1], lanes[2], lanes[3]});
#endif
    for (; i < count; ++i) {
        for (std::size_t p = 0; p < phases; ++p) {
            const float* g = taps + p * T;
            float acc = g[0] * x[i];
            for (std::size_t j = 1; j < T; ++j) acc += g[j] * x[i - j];
            peak = std::max(peak, std::abs(acc));
        }
    }
    return peak;
}

}  // namespace

void TruePeak::push(std::span<const float> interleaved, std::size_t channel, std::size_t stride) {
    const std::size_t frames = interleaved.size() / stride;
    float peak = peak_;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t count = std::min(CHUNK, frames - done);
        float* x = history_.data() + (TAPS - 1);  // x[i - j] for j < TAPS is valid
        float local = 0.0f;  // over the chunk and the history its outputs read
        for (std::size_t i = 0; i < TAPS - 1; ++i) local = std::max(local, std::abs(history_[i]));
        for (std::size_t i = 0; i < count; ++i) {
            x[i] = interleaved[(done + i) * stride + channel];
            local = std::max(local, std::abs(x[i]));
        }
        peak = std::max(peak, local);
        // No interpolated value exceeds gain * local: a chunk that cannot
        // raise the peak is not interpolated.
        if (factor_ > 1 && gain_ * local > peak)
            peak = std::max(peak, interpolated_peak(x, count, taps_.data(), factor_ - 1));
        // Keep the last TAPS - 1 samples in front of the next chunk.
        std::copy(x + count - (TAPS - 1), x + count, history_.data());
        done += count;
    }
    peak_ = peak;
}

struct LoudnessMeter::State {
    ebur128_state* meter = nullptr;
    TruePeak left;
    TruePeak right;
    State(ebur128_state* m, std::uint32_t rate) : meter(m), left(rate), right(rate) {}
    ~State() { ebur128_destroy(&meter); }
};

std::optional<LoudnessMeter> LoudnessMeter::create(std::uint32_t sample_rate) {
    ebur128_state* meter = ebur128_init(2, sample_rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    if (meter == nullptr) return std::nullopt;
    return LoudnessMeter(std::make_unique<State>(meter, sample_rate));
}

LoudnessMeter::LoudnessMeter(std::unique_ptr<State> state) : state_(std::move(state)) {}
LoudnessMeter::LoudnessMeter(LoudnessMeter&&) noexcept = default;
LoudnessMeter& LoudnessMeter::operator=(LoudnessMeter&&) noexcept = default;
LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::push(std::span<const float> interleaved) {
    if (interleaved.size() < 2) return;
    ebur128_add_frames_float(state_->meter, interleaved.data(), interleaved.size() / 2);
    state_->left.push(interleaved, 0, 2);
    state_->right.push(interleaved, 1, 2);
}

std::optional<float> LoudnessMeter::loudness() const {
    double l = 0.0;
    if (ebur128_loudness_global(state_->meter, &l) != EBUR128_SUCCESS) return std::nullopt;
    if (!std::isfinite(l) || !(l > -70.0)) return std::nullopt;
    return static_cast<float>(l);
}

std::optional<float> LoudnessMeter::true_peak() const {
    double p = std::max(state_->left.peak(), state_->right.peak());
    for (unsigned ch = 0; ch < 2; ++ch) {
        double sample = 0.0;
        if (ebur128_sample_peak(state_->meter, ch, &sample) == EBUR128_SUCCESS)
            p = std::max(p, sample);
    }
    if (!(p > 0.0)) return std::nullopt;
    return static_cast<float>(20.0 * std::log10(p));
}

}  // namespace ks_analysis
