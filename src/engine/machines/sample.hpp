#pragma once
// Samples: a whole audio file decoded into memory as interleaved stereo
// floats (a mono file's channel on both sides, channels past the second
// dropped), at most 120 seconds long, and the wrapping four-point read the
// voices use. Loading runs on a loader thread; reading is pure and
// allocation-free.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ks_engine::machines::sample {

inline constexpr double MAX_SECONDS = 120.0;
// The limit counts frames: 120 seconds at the file's rate, at most at this
// rate. A file that declares a higher one (10 MHz) is held to as many
// frames as 120 seconds at 192 kHz (184 MB of samples), fewer seconds of its
// own.
inline constexpr std::uint32_t LIMIT_RATE = 192000;

struct Sample {
    std::vector<float> samples;  // left, right, left, right ...
    std::uint32_t rate = 0;      // the file's sample rate

    std::size_t frames() const noexcept { return samples.size() / 2; }
};

// The file decoded, or the reason it was not: the decoder's error text,
// "no audio" when nothing decodes, "longer than 120 s" for a longer file
// (refused before its audio is read when the file declares its length, and
// otherwise at the first block past the limit; past 192 kHz the seconds the
// limit leaves at the file's rate), "not enough memory" when the samples
// could not be held.
std::expected<Sample, std::string> load_sample_file(const std::filesystem::path& path);

struct Frame {
    float left = 0.0f;
    float right = 0.0f;
};

// Where the four-point read of a sample of `n` frames (n > 0) at
// `position` looks: the frames before, at, after and two after the position
// (wrapping around the end) and the fraction between the second and third.
struct ReadPoints {
    std::size_t frame[4];
    float t;
};
[[gnu::always_inline]] inline ReadPoints read_points(std::size_t n, double position) noexcept {
    const double length = static_cast<double>(n);
    double p = position;
    if (!(p >= 0.0 && p < length)) {
        p = std::fmod(p, length);
        if (!std::isfinite(p)) p = 0.0;
        if (p < 0.0) p += length;
    }
    auto i = static_cast<std::size_t>(p);
    if (i >= n) i = n - 1;
    ReadPoints r{{i - 1, i, i + 1, i + 2}, static_cast<float>(p - static_cast<double>(i))};
    if (i == 0 || i + 2 >= n) {  // near an end: the neighbours wrap
        r.frame[0] = i == 0 ? n - 1 : i - 1;
        r.frame[2] = i + 1 < n ? i + 1 : (i + 1) - n;
        r.frame[3] = i + 2 < n ? i + 2 : (i + 2) % n;
    }
    return r;
}

// The Catmull-Rom spline through x0 and x1 at t, with xm1 and x2 beyond them.
template <typename T>
[[gnu::always_inline]] inline T catmull_rom(T t, T xm1, T x0, T x1, T x2) noexcept {
    return x0 + 0.5f * t *
                    ((x1 - xm1) + t * ((2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2) +
                                       t * (3.0f * (x0 - x1) + x2 - xm1)));
}

// The interleaved samples at `position` frames with Catmull-Rom
// interpolation, wrapping around the end (position n reads frame 0, -1 the
// last frame); (0, 0) for an empty sample.
[[gnu::always_inline]] inline Frame sample_at(std::span<const float> samples,
                                              double position) noexcept {
    const std::size_t n = samples.size() / 2;
    if (n == 0) return {};
    const ReadPoints r = read_points(n, position);
    const auto at = [&](int k, int c) { return samples[2 * r.frame[k] + c]; };
    return {catmull_rom(r.t, at(0, 0), at(1, 0), at(2, 0), at(3, 0)),
            catmull_rom(r.t, at(0, 1), at(1, 1), at(2, 1), at(3, 1))};
}

}  // namespace ks_engine::machines::sample
