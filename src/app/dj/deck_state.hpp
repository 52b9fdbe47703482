#pragma once
// The application's own record of one DJ deck, beside what the DJ engine
// knows of it: the loaded track, the cue point, the loop memory, the stem
// mix, the tempo fader and the nudges held on the screen and on a
// controller. Four of them live as long as the application.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "core/analysis.hpp"
#include "library/stems/stem_set.hpp"

namespace kestruneplayer::dj {

inline constexpr std::size_t DECKS = 4;
inline constexpr std::size_t STEM_CHANNELS = 6;

// The beat-loop sizes, indexed by a deck's loop-size index (above 7 reads as 7).
inline constexpr std::array<double, 8> LOOP_SIZE_BEATS{0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0};
double loop_size_beats(std::uint64_t index);
// The loop-size index one step smaller or larger, within the sizes (an index
// above 7 reads as 7).
std::uint64_t halved_loop_size(std::uint64_t index);
std::uint64_t doubled_loop_size(std::uint64_t index);

using SharedWaveform = std::shared_ptr<const ks_core::analysis::Waveform>;
using SharedTempoMap = std::shared_ptr<const ks_core::analysis::TempoMap>;

// A control of the view held down, -1, 0 or +1 (a nudge button, a bend pill
// of the clock). It lasts while the control is drawn held: the view sets it
// in every frame that draws the control, the per-frame step acts on it, and
// a hold whose control was not drawn since the step before ends there, so
// that a hold ends with the control that disappears under the pointer.
// Between the step and the drawing it still holds: the control is drawn lit
// from it while it is held.
struct ViewHold {
    std::int8_t held = 0;
    bool drawn = false;  // drawn since the last step

    // The view, in each frame it draws the control.
    void draw(std::int8_t now) {
        held = now;
        drawn = true;
    }
    // The per-frame step: the hold to act on, ended first when its control
    // was not drawn since the step before.
    std::int8_t take() {
        if (!drawn) held = 0;
        drawn = false;
        return held;
    }
};

// One stem's fader and switches.
struct StemChannel {
    float volume = 1.0f;  // 0..1, heard squared
    bool mute = false;
    bool solo = false;
    bool operator==(const StemChannel&) const = default;
};

struct DeckState {
    std::optional<std::int64_t> track;
    std::optional<double> loop_in;                     // armed IN point, seconds
    std::optional<std::pair<double, double>> last_loop;  // seconds
    std::optional<ks_library::stems::StemSet> stem_set;
    std::array<StemChannel, STEM_CHANNELS> stem_mix{};
    // None while the track waits for its analysis; an empty waveform (no
    // columns) for a track without a stored one.
    std::optional<SharedWaveform> waveform;
    SharedTempoMap tempo_map;
    double cue = 0.0;
    std::uint64_t loop_size = 4;
    float tempo_fader = 0.0f;  // -1..1
    // Held on the deck's nudge buttons.
    ViewHold nudge_ui;
    std::int8_t nudge_midi = 0;  // held on mapped controls
    // Beat repeat: held on the button, latched, held on a controller. The
    // per-frame DJ step makes the channel repeat while any of them is on,
    // drawn or not (the hold on the button only while it is drawn).
    bool repeat_held = false;
    bool repeat_latched = false;
    bool repeat_midi = false;
};

using Decks = std::array<DeckState, DECKS>;

}  // namespace kestruneplayer::dj
