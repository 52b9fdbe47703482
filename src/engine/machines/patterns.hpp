#pragma once
// The fixed-size patterns the rack plays: a note pattern of the bass, the
// synthesizer or the sequencer (a row of 64 mono steps and up to 256
// polyphonic notes) and a drum pattern (ten rows of up to 128 steps). The
// application builds them whole and hands them over; the rack gives each
// back when another replaces it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace ks_engine::machines {

inline constexpr std::size_t PATTERN_SLOTS = 40;

struct NoteStep {
    std::uint8_t on = 0;
    std::uint8_t accent = 0;
    std::uint8_t slide = 0;
    std::uint8_t note = 48;
    std::uint8_t chord = 0;
    std::uint8_t length = 1;
    std::uint8_t velocity = 100;
};

struct PolyNote {
    std::uint8_t step = 0;
    std::uint8_t note = 0;
    std::uint8_t length = 0;
    std::uint8_t velocity = 0;
};

struct NotePattern {
    static constexpr std::size_t STEPS = 64;
    static constexpr std::size_t POLY = 256;

    std::array<NoteStep, STEPS> steps{};
    std::array<PolyNote, POLY> poly{};
    std::uint64_t poly_count = 0;
    float shuffle = 0.0f;
    bool has_then = false;
    std::uint8_t then = 0;
    std::uint8_t length = 16;  // steps played
    std::uint8_t per_beat = 4;
    std::uint8_t repeats = 1;
};

struct DrumPattern {
    static constexpr std::size_t CHANNELS = 10;
    static constexpr std::size_t STEPS = 128;

    std::array<std::array<std::uint8_t, STEPS>, CHANNELS> rows{};  // 0, or velocity class 1-3
    float shuffle = 0.0f;
    std::uint8_t length = 16;
    std::uint8_t per_beat = 4;
    std::uint8_t repeats = 1;
    bool has_then = false;
    std::uint8_t then = 0;
};

// The timing of a pattern as its clock reads it, with the reading rules of
// each kind applied (an empty slot reads as `empty`).
struct PatternTiming {
    std::uint32_t length = 1;    // steps a pass
    std::uint32_t per_beat = 1;  // steps a beat
    std::uint32_t repeats = 1;   // passes before the follow-on
    float shuffle = 0.0f;        // 0..1
    int then = -1;               // follow-on pattern, -1 none

    double pass_beats() const noexcept {
        return static_cast<double>(length) / static_cast<double>(per_beat);
    }
    // Where step k starts within a pass, in beats: odd steps late by
    // shuffle x 0.5 steps.
    double step_offset(std::uint32_t k) const noexcept {
        const double late = (k % 2 == 1) ? static_cast<double>(shuffle) * 0.5 : 0.0;
        return (static_cast<double>(k) + late) / static_cast<double>(per_beat);
    }
};

inline float clamp_shuffle(float s) noexcept {
    return s >= 0.0f ? std::min(s, 1.0f) : 0.0f;  // NaN reads as 0
}

// A note pattern: length 0 counts as 1, above 64 as 64; an empty slot is
// one step at one step a beat.
inline PatternTiming timing(const NotePattern* p) noexcept {
    if (p == nullptr) return {};
    PatternTiming t;
    t.length = std::clamp<std::uint32_t>(p->length, 1, NotePattern::STEPS);
    t.per_beat = std::max<std::uint32_t>(p->per_beat, 1);
    t.repeats = std::max<std::uint32_t>(p->repeats, 1);
    t.shuffle = clamp_shuffle(p->shuffle);
    t.then = p->has_then ? std::min<int>(p->then, PATTERN_SLOTS - 1) : -1;
    return t;
}

// A drum pattern: length 0 counts as 1, above 128 as 128; an empty slot is
// 16 silent steps at four a beat.
inline PatternTiming timing(const DrumPattern* p) noexcept {
    if (p == nullptr) return PatternTiming{16, 4, 1, 0.0f, -1};
    PatternTiming t;
    t.length = std::clamp<std::uint32_t>(p->length, 1, DrumPattern::STEPS);
    t.per_beat = std::max<std::uint32_t>(p->per_beat, 1);
    t.repeats = std::max<std::uint32_t>(p->repeats, 1);
    t.shuffle = clamp_shuffle(p->shuffle);
    t.then = p->has_then ? std::min<int>(p->then, PATTERN_SLOTS - 1) : -1;
    return t;
}

}  // namespace ks_engine::machines
