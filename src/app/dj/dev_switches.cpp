/*
 * Parses the developer switches' arguments and plays the decks without a user. dev_dj fills decks
 * through the ordinary load_track, and run_dev_switches is then called each frame, keeping its
 * progress in DevSwitches between calls. The play switch fires once and clears itself, while the
 * scratch switch cycles for as long as its phase is not Off.
 */
#include "app/dj/dev_switches.hpp"
#include "core/settings/settings.hpp"

#include <charconv>
#include <cmath>
#include <numbers>

namespace kestruneplayer::dj {

std::size_t dev_scratch_deck(std::string_view argument) {
    unsigned n = 0;
    const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), n);
    if (error != std::errc() || n == 0) return 0;
    return std::min<unsigned>(n, 4) - 1;
}

std::size_t dev_dj_decks(std::string_view argument) {
    // from_chars does not accept a plus sign, so it is removed first.
    if (!argument.empty() && argument.front() == '+') argument.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), n);
    if (argument.empty() || error != std::errc() || end != argument.data() + argument.size()) return 2;
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, DECKS));
}

void dev_dj(DjContext& c, std::span<const std::int64_t> tracks, std::size_t decks) {
    if (!c.settings.dj.on) toggle_dj_mode(c);
    for (std::size_t d = 0; d < decks && d < tracks.size() && d < DECKS; ++d) load_track(c, d, tracks[d]);
}

std::optional<std::chrono::nanoseconds> run_dev_switches(
    DjContext& c, DevSwitches& dev, std::chrono::steady_clock::time_point now,
    const std::function<void(std::size_t, bool)>& touch) {
    using namespace std::chrono_literals;
    std::optional<std::chrono::nanoseconds> repaint;
    if (dev.dj_play) {
        repaint = 100ms;
        bool waiting = false;
        for (std::size_t d = 0; d < DECKS; ++d)
            if (c.decks[d].track && !c.engine.deck_status(d).current) waiting = true;
        // Normally 1.5 s pass before the start. While a loaded deck has no current source in the
        // engine the limit is 10 s, after which the decks are started anyway.
        if (now - *dev.dj_play > (waiting ? std::chrono::nanoseconds(10s) : 1500ms)) {
            dev.dj_play.reset();
            for (std::size_t d = 0; d < DECKS; ++d) {
                const DeckState& deck = c.decks[d];
                if (!deck.track) continue;
                const auto* track = c.tracks.get(*deck.track);
                if (!track || !track->analysis) continue;
                // The decks start 96 beats apart: deck 0 at beat 128 after its cue, deck 1 at 224.
                // With 0.5 s beats and a cue at 0, that is 64 s and 112 s.
                const double b = 128.0 + 96.0 * static_cast<double>(d);
                double start = 0.0;
                if (const auto& grid = track->analysis->grid; grid && grid->second > 0.0)
                    start = deck.cue + b * grid->second;
                else if (deck.tempo_map)
                    start = deck.tempo_map->time_at(deck.tempo_map->beat_at(deck.cue) + b);
                else
                    continue;
                c.engine.seek(d, start);
                c.engine.play(d);
            }
        }
    }
    DevScratch& s = dev.scratch;
    if (s.phase != DevScratch::Phase::Off) {
        repaint = std::chrono::nanoseconds(0);
        const double t = std::chrono::duration<double>(now - s.start).count() - 5.0;
        if (t >= 0.0) {
            const double u = std::fmod(t, 4.0);
            auto& jog = c.engine.shared().decks[std::min(s.deck, DECKS - 1)].jog;
            if (u < 2.8) {
                if (s.phase != DevScratch::Phase::Touching) {
                    if (touch) touch(s.deck, true);
                    s.last = 0.0;
                }
                // The swing runs from 0 to -0.3 and back in 1/1.4 s. The jog takes relative moves,
                // so only the difference from the last offset is pushed; that is why last is
                // zeroed at each touch.
                const double offset = -0.15 * (1.0 - std::cos(2.0 * std::numbers::pi * 1.4 * u));
                s.phase = DevScratch::Phase::Touching;
                if (s.deck < DECKS && offset != s.last) jog.push_move(offset - s.last);
                s.last = offset;
            } else if (s.phase == DevScratch::Phase::Touching) {
                // The phase change makes this release happen once per cycle, and the jog then
                // rests until the next 4 s begin.
                if (s.deck < DECKS) jog.push_touch(false);
                s.phase = DevScratch::Phase::Released;
            }
        }
    }
    return repaint;
}

}  // namespace kestruneplayer::dj
