/*
 * Converts interleaved stereo audio by weighing a stretch of input history with a windowed sinc
 * for each output frame. The constructor picks the long or short filter, turns the shared table
 * into rows of weights and fills the history with silence. Each call to process appends frames to
 * that history, runs one of two builds of the same loop and cuts off the frames no later output
 * needs. The read point lives in position (whole frames) and phase (the part between frames),
 * which carry over between calls, so a stream can arrive in pieces of any size.
 */
#include "stream/resample/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace ks_stream::resample {

namespace {

// A larger β lowers the filter's side lobes but widens its transition band.
constexpr double BETA = 9.0;
constexpr double CROSSINGS = 64.0;

// The size is one entry per table step plus two: 64 × 256 + 2 = 16386, or 20 × 256 + 2 = 5122 for
// the short filter. The loop stops before the last entry, which stays 0.
std::vector<float> build_table(double crossings) {
    const auto entries = static_cast<std::size_t>(crossings * ENTRIES_PER_CROSSING) + 2;
    std::vector<float> table(entries, 0.0f);
    const double i0_beta = bessel_i0(BETA);
    for (std::size_t j = 0; j + 1 < entries; ++j) {
        const double x = static_cast<double>(j) / ENTRIES_PER_CROSSING;
        // At 0 the quotient would be 0 / 0, so its limit of 1 is written instead.
        const double sinc = j == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double r = x / crossings;
        // At the wing's far end r reaches 1; the max keeps rounding from putting a negative number
        // under the root.
        const double window = bessel_i0(BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
        table[j] = static_cast<float>(sinc * window);
    }
    table[entries - 1] = 0.0f;
    return table;
}

// The coefficient at table position p, linearly interpolated.
inline float coefficient(const std::vector<float>& table, double p) {
    const std::size_t i = p > 0.0 ? static_cast<std::size_t>(p) : 0;
    // Rows do ask for places past the table: with a cutoff of 0.95 and 69 taps the farthest is 69
    // × 243.2 = 16780.8, beyond the last entry, and weighs nothing.
    if (i + 1 >= table.size()) return 0.0f;
    const float fraction = static_cast<float>(p - static_cast<double>(i));
    return table[i] + fraction * (table[i + 1] - table[i]);
}

}  // namespace

double bessel_i0(double y) {
    const double quarter = (y / 2.0) * (y / 2.0);
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 100; ++k) {
        // Each term is made from the one before, so no factorial is formed: for y = 2 the terms
        // run 1, 1, 1/4, 1/36. The loop ends once a term no longer changes a double's sum.
        term *= quarter / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

const std::vector<float>& filter_table() {
    static const std::vector<float> table = build_table(CROSSINGS);
    return table;
}

const std::vector<float>& short_filter_table() {
    static const std::vector<float> table = build_table(SHORT_CROSSINGS);
    return table;
}

bool short_filter_fits(std::uint32_t from, std::uint32_t to, std::uint32_t band) {
    const double b = band;
    // From 48000 to 44100 with a band of 20000 the short filter fits: 20000 ≤ 20160 and 40000 <
    // 44100. At a target of 40000 it does not, as the second test is strict. Doubling happens in
    // double, so a large band cannot wrap.
    return band > 0 && b <= SHORT_BAND_SHARE * from && 2 * b < to;
}

Resampler::Resampler(std::uint32_t from, std::uint32_t to, std::uint32_t band) {
    // Sound with nothing above `band` has its first image at from − band;
    // anything between the two is empty, so the short filter's wide
    // transition can lie there, centred on the input's Nyquist frequency.
    const bool short_filter = short_filter_fits(from, to, band);
    const double crossings = short_filter ? SHORT_CROSSINGS : CROSSINGS;
    if (short_filter)
        cutoff = 1.0;
    else
        cutoff = from <= to ? 0.95 : 0.95 * static_cast<double>(to) / static_cast<double>(from);
    // A lower cutoff stretches the sinc over more input frames. Equal or rising rates give ceil(64
    // / 0.95) + 1 = 69 taps a wing, 48000 to 44100 gives 75, and the short filter 21.
    taps = static_cast<std::uint64_t>(std::ceil(crossings / cutoff)) + 1;
    left.assign(taps, 0.0f);
    right.assign(taps, 0.0f);
    // The first real frame lands at this index, behind a full wing of silence. An output also
    // needs taps frames after its position, so the first one appears once taps + 1 input frames
    // have come.
    position = taps;
    phase = 0.0;
    nominal_step = step = to == 0 ? 1.0 : static_cast<double>(from) / static_cast<double>(to);
    from_rate = from;
    const std::vector<float>& table = short_filter ? short_filter_table() : filter_table();
    // Table entries per input frame. Stretching the sinc by 1 / cutoff raises its sum by as much,
    // which is why the loop multiplies each output by cutoff.
    const double s = ENTRIES_PER_CROSSING * cutoff;
    const std::size_t n = static_cast<std::size_t>(taps);
    // The extra row lets the loop read a right neighbour for its last interval, 511 to 512.
    rows.resize((PHASES + 1) * 2 * n);
    for (std::size_t j = 0; j <= PHASES; ++j) {
        const double p = static_cast<double>(j) / static_cast<double>(PHASES);
        float* row = rows.data() + j * 2 * n;
        for (std::size_t k = 0; k < n; ++k) {
            row[n - 1 - k] = coefficient(table, (p + static_cast<double>(k)) * s);
            row[n + k] = coefficient(table, (1.0 - p + static_cast<double>(k)) * s);
        }
    }
}

namespace {

using v8 = float __attribute__((vector_size(32)));

// Through a reference: a vector of this width returned by value would change
// the call's convention between the two builds of the loop.
inline void load(v8& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}

// The outputs whose taps the history holds, eight taps at a time; built twice
// below, for processors with AVX2 (one instruction each) and for the rest
// (two SSE ones).
__attribute__((always_inline)) inline void convolve(Resampler& s, std::vector<float>& output) {
    const std::size_t width = 2 * static_cast<std::size_t>(s.taps);
    // Taps that do not fill a group of eight go through the scalar loop below: 69 taps make 138
    // weights, 136 in vectors and 2 singly.
    const std::size_t whole = width & ~std::size_t{7};
    // Room for every output the history can give, written in place.
    const std::size_t start = output.size();
    const double span =
        static_cast<double>(s.left.size() - s.taps) - static_cast<double>(s.position) - s.phase;
    // An upper bound, trimmed at the end. With 69 taps, 1024 new frames and a step of 0.91875,
    // span is 955 and the bound 1041, while 1040 outputs are made.
    const std::size_t most = span > 0 ? static_cast<std::size_t>(span / s.step) + 2 : 0;
    output.resize(start + 2 * most);
    float* out = output.data() + start;
    float* const end = out + 2 * most;
    while (s.position + s.taps < s.left.size() && out != end) {
        if (s.step == 1.0 && s.phase == 0.0) {
            // Still: the frames as they are, while the history holds them.
            const std::size_t from = static_cast<std::size_t>(s.position);
            const std::size_t n = std::min<std::size_t>(s.left.size() - s.taps - from,
                                                        static_cast<std::size_t>(end - out) / 2);
            for (std::size_t k = 0; k < n; ++k) {
                *out++ = s.left[from + k];
                *out++ = s.right[from + k];
            }
            s.position += n;
            s.copied += n;
            break;
        }
        // The weights at the output's phase lie between two rows.
        const double t = std::clamp(s.phase, 0.0, 1.0) * static_cast<double>(PHASES);
        // A phase of exactly 1 gives t = 512; holding j at 511 makes the fraction 1, which selects
        // the last row without reading past it.
        const std::size_t j = std::min(static_cast<std::size_t>(t), PHASES - 1);
        const float fraction = static_cast<float>(t - static_cast<double>(j));
        const float* a = s.rows.data() + j * width;
        const float* b = a + width;
        // This needs position ≥ taps − 1, or the subtraction would wrap. The constructor starts
        // above that and process never cuts below it.
        const std::size_t first = static_cast<std::size_t>(s.position + 1 - s.taps);
        const float* l = s.left.data() + first;
        const float* r = s.right.data() + first;
        const v8 f = v8{} + fraction;
        v8 sum_l = {};
        v8 sum_r = {};
        for (std::size_t m = 0; m < whole; m += 8) {
            v8 lo, hi, vl, vr;
            load(lo, a + m);
            load(hi, b + m);
            load(vl, l + m);
            load(vr, r + m);
            const v8 c = lo + f * (hi - lo);
            sum_l += c * vl;
            sum_r += c * vr;
        }
        // Both sums folded at once: each one's halves added, then the two
        // side by side in pairs, then the last two of each.
        using v4 = float __attribute__((vector_size(16)));
        v4 ll, lh, rl, rh;
        std::memcpy(&ll, &sum_l, 16);
        std::memcpy(&lh, reinterpret_cast<const char*>(&sum_l) + 16, 16);
        std::memcpy(&rl, &sum_r, 16);
        std::memcpy(&rh, reinterpret_cast<const char*>(&sum_r) + 16, 16);
        const v4 l4 = ll + lh;  // l0+l4 l1+l5 l2+l6 l3+l7
        const v4 r4 = rl + rh;
        const v4 a2 =
            __builtin_shufflevector(l4, r4, 0, 1, 4, 5) + __builtin_shufflevector(l4, r4, 2, 3, 6, 7);
        float out_l = a2[0] + a2[1];
        float out_r = a2[2] + a2[3];
        for (std::size_t m = whole; m < width; ++m) {
            const float c = a[m] + fraction * (b[m] - a[m]);
            out_l += c * l[m];
            out_r += c * r[m];
        }
        *out++ = static_cast<float>(out_l * s.cutoff);
        *out++ = static_cast<float>(out_r * s.cutoff);
        const double next = s.phase + s.step;
        // Only the fraction stays in phase: 0.75 + 0.91875 = 1.66875 moves position by 1 and
        // leaves 0.66875. Keeping the two apart stops precision from fading as a stream grows
        // long.
        const double skip = std::floor(next);
        s.position += static_cast<std::uint64_t>(skip);
        s.phase = next - skip;
    }
    output.resize(static_cast<std::size_t>(out - output.data()));
}

// The loop is force-inlined here so that its vector code is compiled under this function's target;
// it may run only where the processor has AVX2.
__attribute__((target("avx2"))) void convolve_avx2(Resampler& s, std::vector<float>& output) {
    convolve(s, output);
}

void convolve_sse(Resampler& s, std::vector<float>& output) {
    convolve(s, output);
}

}  // namespace

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

void Resampler::process(std::span<const float> input, std::vector<float>& output) {
    copied = 0;
    if (passthrough) {
        output.insert(output.end(), input.begin(), input.end());
        return;
    }
    const std::size_t frames = input.size() / 2;
    for (std::size_t f = 0; f < frames; ++f) {
        left.push_back(input[2 * f]);
        right.push_back(input[2 * f + 1]);
    }
    if (kernel == Kernel::Avx2 || (kernel == Kernel::Best && has_avx2()))
        convolve_avx2(*this, output);
    else
        convolve_sse(*this, output);
    // The oldest frame the next output weighs is position + 1 − taps, so everything before it can
    // go. With position 1024 and 69 taps, 956 frames are dropped and position becomes 68.
    const std::uint64_t drop = position + 1 - taps;
    // A large step can carry position beyond the history; then only what exists is cut, and
    // position keeps the remaining distance.
    const auto cut = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(drop, left.size()));
    left.erase(left.begin(), left.begin() + cut);
    right.erase(right.begin(), right.begin() + cut);
    position -= static_cast<std::uint64_t>(cut);
}

}  // namespace ks_stream::resample
