/*
 * Builds band-limited tables and reads them back by frame position, level and phase. A source
 * cycle or a list of harmonic amplitudes becomes a spectrum, and Builder turns that into one run
 * of samples per level, appended to the table's flat storage. Built-in frames are each scaled to a
 * peak of 1, while imported audio gets one factor for the whole table. Reading blends two
 * neighbouring samples and two neighbouring frames, relying on the extra sample stored at the end
 * of each run. The remaining functions bend the read phase, place preview points and find a frame
 * size declared in WAV bytes.
 */
#include "engine/machines/wavetable.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>
#include <string_view>

#include "engine/machines/fft.hpp"

namespace ks_engine::machines::wavetable {

namespace {

constexpr float PI = std::numbers::pi_v<float>;
// Bins of a real transform of CYCLE samples, from 0 up to and including the Nyquist bin: 1025.
constexpr std::size_t BINS = CYCLE / 2 + 1;
// Stored values per frame: every level's run and its copy.
constexpr std::size_t frame_values() {
    // The runs are 2048, 1024, 512, 256 and 128 samples, then five of 64, which makes 4288; the
    // ten copies bring it to 4298.
    std::size_t n = 0;
    for (std::size_t l = 0; l < LEVELS; ++l) n += run_length(l) + 1;
    return n;
}
static_assert(frame_values() == 4298);

float frac(float x) noexcept {
    return x - std::floor(x);
}

}  // namespace

// Appends frames to a table: each from a master spectrum, at every level.
struct Builder {
    Wavetable& table;
    // Scratch space reused by all levels and frames, so a level must clear the bins it hands to
    // the inverse transform.
    std::vector<std::complex<float>> bins = std::vector<std::complex<float>>(BINS);
    std::vector<float> cycle = std::vector<float>(CYCLE);

    // The frame whose master spectrum is `master` (bin 0 is ignored);
    // returns the peak of its level-0 run (at least 1e-6).
    float add_frame(std::span<const std::complex<float>> master) {
        float peak = 0.0f;
        for (std::size_t level = 0; level < LEVELS; ++level) {
            const std::size_t h = highest_harmonic(level);
            const std::size_t length = run_length(level);
            // Clears up to the run's own Nyquist bin, beyond the harmonics kept: level 5 fills
            // bins 1 to 16 but transforms 0 to 32, and the rest would hold values of the level
            // before.
            std::fill_n(bins.begin(), length / 2 + 1, std::complex<float>{});
            // The divisor is CYCLE at each level, not the run's length, so a harmonic keeps the
            // same coefficient in all levels that contain it.
            for (std::size_t k = 1; k <= h; ++k) bins[k] = master[k] / static_cast<float>(CYCLE);
            fft::inverse(std::span(bins).first(length / 2 + 1), std::span(cycle).first(length));
            const auto offset = static_cast<std::uint32_t>(table.samples_.size());
            table.samples_.insert(table.samples_.end(), cycle.begin(),
                                  cycle.begin() + static_cast<std::ptrdiff_t>(length));
            // Lets a read between the last sample and the first interpolate without wrapping its
            // index.
            table.samples_.push_back(cycle[0]);
            table.runs_.push_back({offset, static_cast<std::uint32_t>(length)});
            if (level == 0)
                for (std::size_t i = 0; i < length; ++i) peak = std::max(peak, std::fabs(cycle[i]));
        }
        ++table.frames_;
        // The lower limit lets callers divide by the peak even when the frame is silent.
        return std::max(peak, 1e-6f);
    }

    // The frame of one cycle of CYCLE samples.
    float add_cycle(std::span<const float> samples) {
        std::vector<std::complex<float>> master(BINS);
        fft::forward(samples, master);
        return add_frame(master);
    }

    // The frame of harmonic amplitudes a[1..512] in sine phase.
    float add_harmonics(std::span<const float> amplitudes) {
        std::vector<std::complex<float>> master(BINS);
        // add_frame divides by CYCLE, which leaves -a/2 in the imaginary part; the mirrored
        // negative frequency of a real signal supplies the other half of the sine.
        for (std::size_t k = 1; k < amplitudes.size() && k <= 512; ++k)
            master[k] = {0.0f, -static_cast<float>(CYCLE / 2) * amplitudes[k]};
        return add_frame(master);
    }

    // Every stored value of the last frame, or of the whole table, scaled.
    void scale_last_frame(float factor) {
        // Relies on add_frame appending all levels of a frame in one piece at the end of the
        // storage.
        const auto n = static_cast<std::ptrdiff_t>(frame_values());
        for (auto it = table.samples_.end() - n; it != table.samples_.end(); ++it) *it *= factor;
    }
    void scale_all(float factor) {
        for (float& v : table.samples_) v *= factor;
    }
};

namespace {

// The source of frame f (position p = f/15) of a built-in table: a cycle,
// or harmonic amplitudes.
void add_builtin_frame(Builder& b, Table table, float p) {
    std::vector<float> cycle(CYCLE);
    std::vector<float> harmonics(513, 0.0f);
    bool by_harmonics = false;
    for (std::size_t n = 0; n < CYCLE; ++n) {
        const float x = static_cast<float>(n) / static_cast<float>(CYCLE);
        const float th = 2.0f * PI * x;
        float v = 0.0f;
        switch (table) {
            case Table::Basic: {
                // Morphs sine, triangle, saw and square at p = 0, 1/3, 2/3 and 1. At p = 0.5, u is
                // 1.5 and the result is half triangle, half saw; at p = 1, k is 3 but phi is 1,
                // which gives the pure square.
                const float u = 3.0f * std::min(p, 1.0f);
                const float k = std::floor(u);
                const float phi = u - std::min(k, 2.0f);
                const float sine = std::sin(th);
                const float tri = 1.0f - 4.0f * std::fabs(frac(x + 0.25f) - 0.5f);
                const float saw = 2.0f * frac(x + 0.5f) - 1.0f;
                const float square = x < 0.5f ? 1.0f : -1.0f;
                if (k < 1.0f)
                    v = sine * (1.0f - phi) + tri * phi;
                else if (k < 2.0f)
                    v = tri * (1.0f - phi) + saw * phi;
                else
                    v = saw * (1.0f - phi) + square * phi;
                break;
            }
            case Table::Pwm:
                // The high part shrinks from half the cycle at p = 0 to 3 percent at p = 1.
                v = x < 0.5f - 0.47f * p ? 1.0f : -1.0f;
                break;
            case Table::Sync:
                v = 2.0f * frac(x * (1.0f + 7.0f * p)) - 1.0f;
                break;
            case Table::Fm:
                v = std::sin(th + 5.0f * p * std::sin(2.0f * th));
                break;
            case Table::Fold:
                v = std::sin((1.0f + 7.0f * p) * (PI / 2.0f) * std::sin(th));
                break;
            case Table::Vox:
                // The raised cosine is zero at both ends of the cycle, so a ratio that is not
                // whole leaves no step where the cycle repeats.
                v = std::sin((1.0f + 15.0f * p) * th) * (0.5f - 0.5f * std::cos(th));
                break;
            case Table::Digi: {
                // Time steps fall from 64 to 8 per cycle and amplitude steps per unit from 16 to 2
                // as p rises.
                const float steps = std::exp2(6.0f - 3.0f * p);
                const float levels = std::exp2(4.0f - 3.0f * p);
                v = std::round(std::sin(2.0f * PI * std::floor(x * steps) / steps) * levels) /
                    levels;
                break;
            }
            case Table::Spect:
            case Table::Growl:
                by_harmonics = true;
                break;
        }
        cycle[n] = v;
    }
    float peak = 0.0f;
    if (by_harmonics) {
        if (table == Table::Spect) {
            // A bell of harmonics whose centre moves from 1 to 41 while it widens; the 0.12/k term
            // keeps some of the low harmonics when the bell has moved away.
            const float c = 1.0f + 40.0f * p * p;
            const float w = 1.5f + 4.0f * p;
            for (std::size_t k = 1; k <= 512; ++k) {
                const float d = (static_cast<float>(k) - c) / w;
                harmonics[k] = std::exp(-d * d) + 0.12f / static_cast<float>(k);
            }
        } else {
            static constexpr float F1[5] = {325.0f, 450.0f, 800.0f, 400.0f, 300.0f};
            static constexpr float F2[5] = {700.0f, 800.0f, 1150.0f, 1600.0f, 2300.0f};
            const float v = 4.0f * std::min(p, 1.0f);
            // Capped at 3 so that u + 1 stays inside the five entries: at p = 1, u is 3 and phi is
            // 1, which lands on the last one.
            const auto u = static_cast<std::size_t>(std::min(std::floor(v), 3.0f));
            const float phi = v - static_cast<float>(u);
            const float f1 = F1[u] * (1.0f - phi) + F1[u + 1] * phi;
            const float f2 = F2[u] * (1.0f - phi) + F2[u + 1] * phi;
            for (std::size_t k = 1; k <= 512; ++k) {
                const float f = 110.0f * static_cast<float>(k);
                const float d1 = (f - f1) / 130.0f;
                const float d2 = (f - f2) / 220.0f;
                // Two bumps over a 1/k slope. At p = 0, harmonic 3 lies at 330, close to f1 = 325,
                // and gets about 8.3/3 = 2.8 instead of 1/3.
                harmonics[k] = (1.0f + 7.0f * std::exp(-d1 * d1) + 5.0f * std::exp(-d2 * d2)) /
                               static_cast<float>(k);
            }
        }
        peak = b.add_harmonics(harmonics);
    } else {
        peak = b.add_cycle(cycle);
    }
    b.scale_last_frame(1.0f / peak);
}

std::vector<Wavetable>* g_bank = nullptr;
std::once_flag g_bank_once;

float read_run(std::span<const float> run, float phase) noexcept {
    const std::size_t length = run.size() - 1;
    float x = phase * static_cast<float>(length);
    // Written as a negated comparison so that NaN also becomes 0 before the conversion to an
    // index.
    if (!(x >= 0.0f)) x = 0.0f;
    if (x > static_cast<float>(length)) x = static_cast<float>(length);
    // At phase 1 of a 64-sample run x is 64, j stays 63 and the fraction is 1, so the result is
    // the copy of the first sample.
    const std::size_t j = std::min(static_cast<std::size_t>(x), length - 1);
    return run[j] + (run[j + 1] - run[j]) * (x - static_cast<float>(j));
}

}  // namespace

float Wavetable::sample(float position, std::size_t level, float phase) const noexcept {
    if (frames_ == 0) return 0.0f;
    level = std::min(level, LEVELS - 1);
    if (frames_ < 2) return read_run(run(0, level), phase);
    const float pos = std::isnan(position) ? 0.0f : std::clamp(position, 0.0f, 1.0f);
    const float v = pos * static_cast<float>(frames_ - 1);
    // Keeps k + 1 a valid frame at position 1, where f becomes 1 and the last frame is read in
    // full. With 16 frames, position 0.5 blends frames 7 and 8 equally.
    const std::size_t k = std::min(static_cast<std::size_t>(v), frames_ - 2);
    const float f = v - static_cast<float>(k);
    const float a = read_run(run(k, level), phase);
    if (!(f > 0.0f)) return a;
    const float b = read_run(run(k + 1, level), phase);
    return a + f * (b - a);
}

std::optional<Wavetable> Wavetable::from_audio(std::span<const float> mono, std::size_t cycle) {
    const std::size_t n = mono.size();
    if (n < 8) return std::nullopt;
    const std::size_t c = std::clamp<std::size_t>(cycle, 16, 65536);
    // The source frames: (first sample, length).
    std::vector<std::pair<std::size_t, std::size_t>> sources;
    if (n <= c) {
        sources.emplace_back(0, n);
    } else {
        // Samples after the last whole cycle are dropped.
        const std::size_t cycles = n / c;
        if (cycles <= MAX_USER_FRAMES) {
            for (std::size_t i = 0; i < cycles; ++i) sources.emplace_back(i * c, c);
        } else {
            for (std::size_t j = 0; j < MAX_USER_FRAMES; ++j)
                sources.emplace_back(j * (cycles - 1) / (MAX_USER_FRAMES - 1) * c, c);
        }
    }
    Wavetable table;
    table.samples_.reserve(sources.size() * frame_values());
    table.runs_.reserve(sources.size() * LEVELS);
    Builder b{table};
    std::vector<float> resampled(CYCLE);
    float peak = 1e-6f;
    for (const auto& [first, length] : sources) {
        const std::span<const float> s = mono.subspan(first, length);
        for (std::size_t i = 0; i < CYCLE; ++i) {
            // Stretches or shrinks the source to CYCLE samples: with a length of 1024, i = 3 reads
            // halfway between samples 1 and 2. Past the last sample its value is held.
            const float q =
                static_cast<float>(i) * static_cast<float>(length) / static_cast<float>(CYCLE);
            const float fl = std::floor(q);
            const std::size_t j0 = std::min(static_cast<std::size_t>(fl), length - 1);
            const std::size_t j1 = std::min(static_cast<std::size_t>(fl) + 1, length - 1);
            // One value that is not finite would spread through the transform into the whole
            // frame, so it reads as 0.
            const float a = std::isfinite(s[j0]) ? s[j0] : 0.0f;
            const float bb = std::isfinite(s[j1]) ? s[j1] : 0.0f;
            resampled[i] = a + (bb - a) * (q - fl);
        }
        peak = std::max(peak, b.add_cycle(resampled));
    }
    b.scale_all(1.0f / peak);
    return table;
}

std::vector<Wavetable> make_bank() {
    std::vector<Wavetable> tables(BANK_TABLES);
    for (std::size_t t = 0; t < BANK_TABLES; ++t) {
        Wavetable& table = tables[t];
        table.samples_.reserve(BANK_FRAMES * frame_values());
        table.runs_.reserve(BANK_FRAMES * LEVELS);
        Builder b{table};
        // The index is cast straight to Table, so bank order is enum order; dividing by 15 makes
        // the last of the 16 frames reach p = 1.
        for (std::size_t f = 0; f < BANK_FRAMES; ++f)
            add_builtin_frame(b, static_cast<Table>(t), static_cast<float>(f) / 15.0f);
    }
    return tables;
}

std::span<const Wavetable> bank() {
    // Lives until the process ends.
    std::call_once(g_bank_once, [] { g_bank = new std::vector<Wavetable>(make_bank()); });
    return *g_bank;
}

std::shared_ptr<const Wavetable> build_wavetable(std::span<const float> mono, std::size_t cycle) {
    auto table = Wavetable::from_audio(mono, cycle);
    if (!table) return nullptr;
    return std::make_shared<const Wavetable>(std::move(*table));
}

float warp_phase(float p, std::uint8_t mode, float a, float fm) noexcept {
    switch (mode) {
        case 1:
            return frac((1.0f + 7.0f * a) * p);
        case 2:
            // With a = 1 this is the fourth root, so phase 0.0625 already reads at 0.5; mode 3 is
            // the inverse curve.
            return std::pow(p, 1.0f / (1.0f + 3.0f * a));
        case 3:
            return std::pow(p, 1.0f + 3.0f * a);
        case 4: {
            // Phase d is mapped to the middle of the cycle by two straight pieces. For a in 0..1,
            // d runs from 0.5 to 0.02, so neither division meets zero.
            const float d = 0.5f - 0.48f * a;
            return p < d ? 0.5f * p / d : 0.5f + 0.5f * (p - d) / (1.0f - d);
        }
        case 5: {
            float w = std::fmod(p + 1.5f * a * fm, 1.0f);
            // fmod keeps the sign, so a negative result is moved up by one cycle. An infinite or
            // NaN fm ends as NaN and reads at phase 0.
            if (w < 0.0f) w += 1.0f;
            return std::isfinite(w) ? w : 0.0f;
        }
        default:
            return p;
    }
}

sound::modulation::Point preview_point(std::size_t i, bool warp, std::uint8_t mode, float amount,
                                       float position, const Wavetable& table, float left,
                                       float centre, float width, float height) noexcept {
    const float t = static_cast<float>(i) / 56.0f;
    // Stays just short of 1, which modes 1 and 5 would wrap to 0 at amount 0. FM gets no modulator
    // here, so mode 5 shows the plain table.
    const float phase = warp ? warp_phase(std::min(t, 0.9999f), mode, amount, 0.0f) : t;
    const float s = table.sample(position, 3, phase);
    return {left + t * width, centre - s * height};
}

std::optional<std::uint32_t> wav_frame_size(std::span<const std::uint8_t> bytes) noexcept {
    const auto text = [&](std::size_t at, std::string_view id) {
        if (at + id.size() > bytes.size()) return false;
        for (std::size_t i = 0; i < id.size(); ++i)
            if (bytes[at + i] != static_cast<std::uint8_t>(id[i])) return false;
        return true;
    };
    if (!text(0, "RIFF") || !text(8, "WAVE")) return std::nullopt;
    std::uint64_t at = 12;
    // Walks the chunks, each with a four-byte name and a little-endian size; at least 8 bytes are
    // added per turn, so a size of 0 cannot stall the loop.
    while (at + 8 <= bytes.size()) {
        const std::uint64_t size = static_cast<std::uint64_t>(bytes[at + 4]) |
                                   static_cast<std::uint64_t>(bytes[at + 5]) << 8 |
                                   static_cast<std::uint64_t>(bytes[at + 6]) << 16 |
                                   static_cast<std::uint64_t>(bytes[at + 7]) << 24;
        const std::uint64_t data = at + 8;
        if (text(static_cast<std::size_t>(at), "clm ")) {
            // The chunk's text, as far as the bytes go.
            const std::uint64_t end = std::min<std::uint64_t>(data + size, bytes.size());
            for (std::uint64_t i = data; i + 3 <= end; ++i) {
                if (bytes[i] != '<' || bytes[i + 1] != '!' || bytes[i + 2] != '>') continue;
                std::uint64_t value = 0;
                std::uint64_t j = i + 3;
                bool any = false;
                for (; j < end && bytes[j] >= '0' && bytes[j] <= '9'; ++j) {
                    any = true;
                    // Capped after each digit, so a long run of digits cannot overflow the 64-bit
                    // value.
                    value = std::min<std::uint64_t>(value * 10 + (bytes[j] - '0'), 0xFFFFFFFFull);
                }
                // The first marker decides: "<!>2048" gives 2048, while one without digits or
                // below 16 gives none, even if another follows.
                if (!any || value < 16) return std::nullopt;
                return static_cast<std::uint32_t>(value);
            }
            return std::nullopt;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 6 bytes.
        at = data + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace ks_engine::machines::wavetable
