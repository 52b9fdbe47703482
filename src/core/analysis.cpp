/*
 * Turns key indexes into display names, packs waveforms and tempo maps into bytes and back, and
 * converts between seconds and beat numbers. A TempoMap comes from create, which checks the beat
 * times, or is derived from a map already checked, so its other methods index and divide without
 * testing again. beat_at and time_at run in opposite directions over the same intervals, and the
 * map's cue point goes through both. Both cue searches snap the first loud waveform column to a
 * beat and otherwise take the first beat from time zero on.
 */
#include "core/analysis.hpp"

#include "core/settings/records/ui_settings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace ks_core::analysis {

namespace {

constexpr std::array<std::string_view, 12> MAJOR_NAMES = {"C",  "Db", "D",  "Eb", "E",  "F",
                                                          "F#", "G",  "Ab", "A",  "Bb", "B"};
constexpr std::array<std::string_view, 12> MINOR_NAMES = {"Cm",  "C#m", "Dm",  "Ebm", "Em",  "Fm",
                                                          "F#m", "Gm",  "G#m", "Am",  "Bbm", "Bm"};

// The wheel texts ("8B", "1d" ...) are built once: number then letter.
struct WheelTexts {
    // Four chars hold the longest text: two digits, the letter and the closing NUL.
    std::array<std::array<char, 4>, 24> camelot{};
    std::array<std::array<char, 4>, 24> openkey{};
};

void write_number_letter(std::array<char, 4>& out, int number, char letter) {
    int i = 0;
    if (number >= 10) out[i++] = static_cast<char>('0' + number / 10);
    out[i++] = static_cast<char>('0' + number % 10);
    out[i++] = letter;
    out[i] = '\0';
}

constexpr bool is_major(std::uint8_t key) {
    return key < 12;
}

const WheelTexts& wheel_texts() {
    static const WheelTexts texts = [] {
        WheelTexts t;
        for (int key = 0; key < 24; ++key) {
            const bool major = key < 12;
            // Pitch class of the key, or of the relative major of a minor key.
            const int p = major ? key : (key - 12 + 3) % 12;
            // A fifth is seven semitones, so x is the place of p on the circle of fifths, counted
            // from C. G has p = 7 and x = 49 mod 12 = 1, written 9B and 2d; A minor (key 21) has p
            // = 0 and x = 0, written 8A and 1m.
            const int x = (7 * p) % 12;
            // The Camelot number is 8 at x = 0 and wraps from 12 to 1 between x = 4 and x = 5.
            write_number_letter(t.camelot[key], x < 5 ? x + 8 : x - 4, major ? 'B' : 'A');
            write_number_letter(t.openkey[key], x + 1, major ? 'd' : 'm');
        }
        return t;
    }();
    return texts;
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    // Each byte is widened before the shift, since shifting an int by 32 or more is undefined.
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // A difference overflows upwards only when b is negative, so the sign of b picks the limit.
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return r;
}

std::int64_t saturating_double(std::int64_t a) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, std::int64_t{2}, &r))
        return a < 0 ? std::numeric_limits<std::int64_t>::min()
                     : std::numeric_limits<std::int64_t>::max();
    return r;
}

bool valid_beats(const std::vector<double>& beats) {
    if (beats.size() < 2) return false;
    for (std::size_t i = 0; i < beats.size(); ++i) {
        if (!std::isfinite(beats[i])) return false;
        // Equal neighbours fail too: beat_at divides by the length of an interval.
        if (i > 0 && !(beats[i] > beats[i - 1])) return false;
    }
    return true;
}

// Times down to a nanosecond before zero still count as zero, so a rounding error does not skip a
// beat that lies at 0.
constexpr double CUE_FLOOR = -1e-9;

// Index of the first column loud enough to be the start of the music, when
// the waveform is usable for that.
std::optional<double> first_loud_time(const Waveform* waveform) {
    // The negated comparison also refuses a NaN resolution.
    if (waveform == nullptr || waveform->columns.empty() || !(waveform->resolution > 0.0))
        return std::nullopt;
    int peak = 0;
    for (const auto& c : waveform->columns)
        peak = std::max({peak, int{c[0]}, int{c[1]}, int{c[2]}});
    if (peak < 8) return std::nullopt;
    // The threshold is 17.8 % of the peak, rounded up, but at least 4: a peak of 255 gives 46, a
    // peak of 10 gives 2 and so 4.
    int threshold = static_cast<int>(std::clamp(std::ceil(0.178 * peak), 0.0, 255.0));
    if (threshold < 5) threshold = 4;
    for (std::size_t i = 0; i < waveform->columns.size(); ++i) {
        const auto& c = waveform->columns[i];
        if (std::max({int{c[0]}, int{c[1]}, int{c[2]}}) >= threshold)
            return static_cast<double>(i) / waveform->resolution;
    }
    return std::nullopt;
}

}  // namespace

std::string_view key_name(std::uint8_t key, KeyNotation notation) {
    if (key >= 24) key = static_cast<std::uint8_t>(12 + key % 12);
    switch (notation) {
        case KeyNotation::Camelot:
            // The view ends at the text's NUL and stays valid after the return because the table
            // is static.
            return wheel_texts().camelot[key].data();
        case KeyNotation::OpenKey:
            return wheel_texts().openkey[key].data();
        case KeyNotation::Musical:
            break;
    }
    return is_major(key) ? MAJOR_NAMES[key] : MINOR_NAMES[key - 12];
}

std::vector<std::uint8_t> Waveform::to_bytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(8 + 3 * columns.size());
    put_u64(out, std::bit_cast<std::uint64_t>(resolution));
    for (const auto& c : columns) out.insert(out.end(), c.begin(), c.end());
    return out;
}

std::optional<Waveform> Waveform::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return std::nullopt;
    const double rate = std::bit_cast<double>(get_u64(bytes.data()));
    if (!(rate > 0.0)) return std::nullopt;
    if ((bytes.size() - 8) % 3 != 0) return std::nullopt;
    Waveform w;
    w.resolution = rate;
    const std::size_t n = (bytes.size() - 8) / 3;
    w.columns.resize(n);
    // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
    if (n) std::memcpy(w.columns.data(), bytes.data() + 8, n * 3);
    return w;
}

double BeatGrid::cue_point(const Waveform* waveform) const {
    if (const auto t = first_loud_time(waveform)) {
        const double snapped = std::round((*t - anchor) / period) * period + anchor;
        if (!(snapped < CUE_FLOOR)) return std::max(snapped, 0.0);
    }
    return std::ceil((CUE_FLOOR - anchor) / period) * period + anchor;
}

std::optional<TempoMap> TempoMap::create(std::vector<double> beats, std::int64_t first) {
    if (!valid_beats(beats)) return std::nullopt;
    return TempoMap(std::move(beats), first);
}

std::vector<std::uint8_t> TempoMap::to_bytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(9 + 8 * beats_.size());
    out.push_back(1);
    put_u64(out, static_cast<std::uint64_t>(first_));
    for (double b : beats_) put_u64(out, std::bit_cast<std::uint64_t>(b));
    return out;
}

std::optional<TempoMap> TempoMap::from_bytes(std::span<const std::uint8_t> bytes) {
    // The smallest valid form is 25 bytes: version, first number and two beats (1 + 8 + 16). Whole
    // beats keep the size at 1 modulo 8.
    if (bytes.size() < 25 || bytes.size() % 8 != 1 || bytes[0] != 1) return std::nullopt;
    const auto first = static_cast<std::int64_t>(get_u64(bytes.data() + 1));
    std::vector<double> beats;
    beats.reserve((bytes.size() - 9) / 8);
    for (std::size_t off = 9; off < bytes.size(); off += 8)
        beats.push_back(std::bit_cast<double>(get_u64(bytes.data() + off)));
    // Stored times pass the same check as new ones, so damaged bytes cannot yield a map that
    // breaks the invariants.
    return create(std::move(beats), first);
}

double TempoMap::spacing_start() const {
    // A map has at least two beats, so k is 1 to 4 and the division below is defined.
    const std::size_t k = std::min<std::size_t>(beats_.size() - 1, 4);
    return (beats_[k] - beats_[0]) / static_cast<double>(k);
}

double TempoMap::spacing_end() const {
    const std::size_t n = beats_.size();
    const std::size_t k = std::min<std::size_t>(n - 1, 4);
    return (beats_[n - 1] - beats_[n - 1 - k]) / static_cast<double>(k);
}

// For b[0] < t < b[n-1]: the count of beats at or before t, in 1 ... n-1.
std::size_t TempoMap::interval_index(double t) const {
    // upper_bound finds the first beat later than t, so a t exactly on a beat belongs to the
    // interval that begins there.
    const auto it = std::upper_bound(beats_.begin(), beats_.end(), t);
    const auto i = static_cast<std::size_t>(it - beats_.begin());
    return std::clamp<std::size_t>(i, 1, beats_.size() - 1);
}

// For beats 0, 0.5 and 1.5 with first = 4, t = 1.0 lies halfway through the second interval and
// gives 4 + 1 + 0.5 = 5.5; time_at(5.5) leads back to 1.0.
double TempoMap::beat_at(double t) const {
    if (std::isnan(t)) return t;
    const std::size_t n = beats_.size();
    const double first = static_cast<double>(first_);
    if (t <= beats_[0]) return first + (t - beats_[0]) / spacing_start();
    if (t >= beats_[n - 1])
        return first + static_cast<double>(n - 1) + (t - beats_[n - 1]) / spacing_end();
    const std::size_t i = interval_index(t);
    return first + static_cast<double>(i - 1) + (t - beats_[i - 1]) / (beats_[i] - beats_[i - 1]);
}

double TempoMap::time_at(double beat) const {
    if (std::isnan(beat)) return beat;
    const std::size_t n = beats_.size();
    const double y = beat - static_cast<double>(first_);
    if (y <= 0.0) return beats_[0] + y * spacing_start();
    const double last = static_cast<double>(n - 1);
    if (y >= last) return beats_[n - 1] + (y - last) * spacing_end();
    // Here 0 < y < n - 1, so e + 1 is at most n - 1 and stays inside the vector.
    const auto e = static_cast<std::size_t>(std::floor(y));
    return beats_[e] + (beats_[e + 1] - beats_[e]) * (y - static_cast<double>(e));
}

double TempoMap::beat_length_at(double t) const {
    if (std::isnan(t)) return t;
    // Strictly less, so that the time of the first beat gets the true length of its interval and
    // not the edge average.
    if (t < beats_.front()) return spacing_start();
    if (t >= beats_.back()) return spacing_end();
    const std::size_t i = interval_index(t);
    return beats_[i] - beats_[i - 1];
}

// The median keeps a few odd intervals from moving the tempo: 0.5, 0.5 and 2.0 seconds give 120,
// where the mean would give 60.
double TempoMap::bpm() const {
    std::vector<double> intervals;
    intervals.reserve(beats_.size() - 1);
    for (std::size_t i = 0; i + 1 < beats_.size(); ++i)
        intervals.push_back(beats_[i + 1] - beats_[i]);
    std::sort(intervals.begin(), intervals.end());
    const std::size_t m = intervals.size();
    const double median =
        m % 2 == 1 ? intervals[m / 2] : (intervals[m / 2 - 1] + intervals[m / 2]) * 0.5;
    return 60.0 / median;
}

TempoMap TempoMap::halved() const {
    // An odd first number means that the first even-numbered beat is at index 1. With first = 5
    // the kept beats are 6, 8 and so on, renumbered from 3.
    const std::size_t start = (first_ & 1) == 0 ? 0 : 1;
    std::vector<double> kept;
    for (std::size_t i = start; i < beats_.size(); i += 2) kept.push_back(beats_[i]);
    if (kept.size() < 2) return *this;
    // (first + first mod 2) / 2 without overflow; an arithmetic shift keeps
    // the two's-complement parity of negative numbers (-3 gives -1).
    return TempoMap(std::move(kept), (first_ >> 1) + (first_ & 1));
}

// Beat b becomes 2b and the midpoint after it 2b + 1, so beats 3 and 4 turn into 6, 7 and 8.
TempoMap TempoMap::doubled() const {
    std::vector<double> out;
    out.reserve(beats_.size() * 2 - 1);
    for (std::size_t i = 0; i + 1 < beats_.size(); ++i) {
        out.push_back(beats_[i]);
        // Halves first so that huge times cannot overflow.
        out.push_back(beats_[i] * 0.5 + beats_[i + 1] * 0.5);
    }
    out.push_back(beats_.back());
    // Beats a rounding step apart have no time between them; the map
    // cannot be doubled then and stays as it is.
    if (!valid_beats(out)) return *this;
    return TempoMap(std::move(out), saturating_double(first_));
}

TempoMap TempoMap::shifted(std::int64_t k) const {
    return TempoMap(beats_, saturating_sub(first_, k));
}

double TempoMap::cue_point(const Waveform* waveform) const {
    if (const auto t = first_loud_time(waveform)) {
        // Rounding the beat number, not the time, makes the snap follow the local tempo.
        const double snapped = time_at(std::round(beat_at(*t)));
        // A snapped beat before time zero cannot be a cue, so the first beat from zero on is used
        // instead.
        if (!(snapped < CUE_FLOOR)) return std::max(snapped, 0.0);
    }
    return time_at(std::ceil(beat_at(CUE_FLOOR)));
}

}  // namespace ks_core::analysis
