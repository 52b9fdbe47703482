#pragma once
// Two developer switches of KS_DEV_OPEN that drive the decks from the
// per-frame step: "dj-play" starts every deck that holds a track with a
// tempo, each at its own beat well into the track, once the decks have
// loaded; "scratch" swings a deck's jog wheel back and forth at 1.4 Hz for
// 2.8 s out of every 4 s, starting 5 s after the start.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "app/dj/actions.hpp"

namespace kestruneplayer::dj {

struct DevScratch {
    enum class Phase : std::uint8_t { Off, Released, Touching };
    std::chrono::steady_clock::time_point start{};
    std::size_t deck = 0;
    Phase phase = Phase::Off;
    double last = 0.0;
};

struct DevSwitches {
    std::optional<std::chrono::steady_clock::time_point> dj_play;
    DevScratch scratch;
};

// The deck of "scratch:<n>": none or 0 gives deck 1, above 4 deck 4
// (zero-based result).
std::size_t dev_scratch_deck(std::string_view argument);

// The decks "dj:<n>" loads: the number (a leading "+" allowed), at most 4;
// 2 when it is empty or not a number.
std::size_t dev_dj_decks(std::string_view argument);
// "dj": the DJ mode switched on when it is off, then the first `decks` of
// `tracks` loaded into decks 1, 2, … in that order.
void dev_dj(DjContext& c, std::span<const std::int64_t> tracks, std::size_t decks);

// One frame of the switches; the delay after which the next frame is
// wanted (0: at once), none when neither runs. `touch` touches or releases a
// deck's jog (waking its reader on a touch).
std::optional<std::chrono::nanoseconds> run_dev_switches(
    DjContext& c, DevSwitches& dev, std::chrono::steady_clock::time_point now,
    const std::function<void(std::size_t, bool)>& touch);

}  // namespace kestruneplayer::dj
