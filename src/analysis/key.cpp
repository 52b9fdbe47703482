/*
 * Estimates a track's musical key from mono samples. Pushed samples are low-passed twice, thinned
 * to a rate near 11 kHz and gathered into half-overlapping windowed frames. Each frame's spectrum
 * is folded into twelve pitch classes, which are kept per frame and also summed over the track.
 * The key decision then correlates such a sum with a major and a minor profile on every tonic.
 * Filter, thinning and buffer state carry over between pushes, so samples must arrive in order.
 */
#include "analysis/key.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ks_analysis {

namespace {

constexpr std::size_t HALF = KeyDetector::FRAME / 2;
// A frame whose weighted magnitudes sum to this or less adds nothing.
constexpr double QUIET_FRAME = 4.096;

// Kostka-Payne key profiles, by degree above the tonic.
constexpr std::array<double, 12> MAJOR = {0.748, 0.060, 0.488, 0.082, 0.670, 0.460,
                                          0.096, 0.715, 0.104, 0.366, 0.057, 0.400};
constexpr std::array<double, 12> MINOR = {0.712, 0.084, 0.474, 0.618, 0.049, 0.460,
                                          0.105, 0.747, 0.404, 0.067, 0.133, 0.330};

struct Profile {
    std::array<double, 12> centred{};
    double sum_squares = 0.0;
};

// `sum` must be the total of p's entries, or the centred values no longer average zero and the
// scores stop being correlations; change it along with the table.
Profile centre(const std::array<double, 12>& p, double sum) {
    Profile out;
    for (std::size_t d = 0; d < 12; ++d) {
        out.centred[d] = p[d] - sum / 12.0;
        out.sum_squares += out.centred[d] * out.centred[d];
    }
    return out;
}

const Profile& major_profile() {
    static const Profile p = centre(MAJOR, 4.246);
    return p;
}
const Profile& minor_profile() {
    static const Profile p = centre(MINOR, 4.183);
    return p;
}

}  // namespace

// 44100 Hz gives d_ = 4 and a rate of 11025; 48000 also gives 4, but 12000. rate_ is computed from
// d_, so d_ has to be initialised first.
KeyDetector::KeyDetector(std::uint32_t sample_rate)
    : d_(std::max<std::size_t>(1, num::round_size(sample_rate / 11025.0))),
      rate_(static_cast<double>(sample_rate) / static_cast<double>(d_)),
      window_(FRAME),
      fft_(FRAME) {
    // The cutoff lies at 0.42 of the reduced rate, under its half, to limit aliasing when samples
    // are dropped.
    const double w0 = 2.0 * std::numbers::pi * std::min(0.42 * rate_ / sample_rate, 0.49);
    low1_ = num::Biquad::low_pass(w0);
    low2_ = num::Biquad::low_pass(w0);
    decimated_.reserve(2 * FRAME);
    for (std::size_t i = 0; i < FRAME; ++i) {
        const double s = std::sin(std::numbers::pi * static_cast<double>(i) / FRAME);
        window_[i] = static_cast<float>(s * s);
    }
    for (std::size_t k = 1; k < HALF; ++k) {
        const double f = static_cast<double>(k) * rate_ / FRAME;
        if (f < 80.0 || f > 2000.0) continue;
        const double m = 12.0 * std::log2(f / 440.0) + 69.0;
        const double n = std::round(m);
        // Full weight on a note's exact pitch, falling to zero midway between two: 450 Hz is note
        // 69.39, so it counts for A (class 9) with weight 0.22.
        const double weight = 1.0 - 2.0 * std::abs(m - n);
        if (!(weight > 0.0)) continue;
        const auto note = static_cast<long long>(n);
        map_.push_back({k, static_cast<std::size_t>(((note % 12) + 12) % 12),
                        static_cast<float>(weight)});
    }
}

// Keeps every d_-th filtered sample; phase_ persists, so block sizes do not shift the choice.
void KeyDetector::keep(float y2) {
    if (++phase_ < d_) return;
    phase_ = 0;
    decimated_.push_back(y2);
    if (decimated_.size() == FRAME) analyse_frame();
}

void KeyDetector::push(std::span<const float> samples) {
    if (samples.empty()) return;
    // The two filters run side by side one sample apart: the first filter on
    // sample n in one lane, the second on the first's output of sample n - 1
    // in the other.
    float pending = low1_(samples[0]);
    num::BiquadPair pair(low1_, low2_);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const num::BiquadPair::V2 out = pair(num::BiquadPair::V2{samples[i], pending});
        pending = static_cast<float>(out[0]);
        keep(static_cast<float>(out[1]));
    }
    // The states go back before low2_ takes the last pending value, so every input sample reaches
    // keep() once and in order.
    pair.store(low1_, low2_);
    keep(low2_(pending));
}

void KeyDetector::analyse_frame() {
    std::span<float> in = fft_.input();
    for (std::size_t i = 0; i < FRAME; ++i) in[i] = decimated_[i] * window_[i];
    const std::span<const std::complex<float>> x = fft_.run();
    std::array<double, 12> v{};
    for (const PitchBin& e : map_)
        v[e.pitch_class] += e.weight * num::magnitude(x[e.bin].real(), x[e.bin].imag());
    double total = 0.0;
    for (double c : v) total += c;
    std::array<float, 12> frame{};
    // Dividing by the total gives each frame equal say, however loud it is.
    if (total > QUIET_FRAME) {
        for (std::size_t c = 0; c < 12; ++c) {
            chroma_[c] += v[c] / total;
            frame[c] = static_cast<float>(v[c] / total);
        }
    }
    // Quiet frames are stored too, as zeros, so that frame i still starts at i * HALF reduced
    // samples.
    frames_.push_back(frame);
    decimated_.erase(decimated_.begin(), decimated_.begin() + HALF);
}

// Returns nothing when the chroma sums to zero.
std::optional<std::uint8_t> decide_key(const std::array<double, 12>& chroma) {
    double sum = 0.0;
    for (double c : chroma) sum += c;
    if (!(sum > 0.0)) return std::nullopt;
    std::array<double, 12> x{};
    double xx = 0.0;
    for (std::size_t c = 0; c < 12; ++c) {
        x[c] = chroma[c] - sum / 12.0;
        xx += x[c] * x[c];
    }
    const auto score = [&](std::size_t tonic, const Profile& p) {
        // A chroma with all classes equal scores 0 everywhere, and the first candidate, key 0,
        // stands.
        if (!(xx > 0.0)) return 0.0;
        double dot = 0.0;
        // Rotates the chroma to the tonic: for tonic 9, degree 3 reads class 0.
        for (std::size_t d = 0; d < 12; ++d) dot += x[(tonic + d) % 12] * p.centred[d];
        return dot / std::sqrt(xx * p.sum_squares);
    };
    double best = -std::numeric_limits<double>::infinity();
    std::uint8_t key = 0;
    for (std::size_t tonic = 0; tonic < 12; ++tonic) {
        // Strict comparison leaves ties with the earlier candidate: lower tonic first, major
        // before minor.
        if (const double s = score(tonic, major_profile()); s > best) {
            best = s;
            key = static_cast<std::uint8_t>(tonic);
        }
        if (const double s = score(tonic, minor_profile()); s > best) {
            best = s;
            key = static_cast<std::uint8_t>(tonic + 12);
        }
    }
    return key;
}

}  // namespace ks_analysis
