#pragma once
// When the ports are looked for through a server that does not run (JACK
// MIDI on a machine without an ALSA sequencer or a JACK server), each try
// costs a failed connection, and with it a line on the error output. The
// tries are then spaced out: the first waits `first`, each next one twice
// as long, at most `longest`; a look that reached the server starts over.

#include <algorithm>
#include <chrono>
#include <optional>

namespace ks_control::midi {

class ScanBackoff {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ScanBackoff(Clock::duration first = std::chrono::seconds(4),
                         Clock::duration longest = std::chrono::seconds(60))
        : first_(first), longest_(longest) {}

    // Whether to try the server at `now`.
    bool due(Clock::time_point now) const { return !next_ || now >= *next_; }

    // The try at `now` reached the server (`answered`) or not.
    void tried(Clock::time_point now, bool answered) {
        if (answered) {
            next_.reset();
            wait_ = Clock::duration::zero();
            return;
        }
        wait_ = wait_ == Clock::duration::zero() ? first_ : std::min(wait_ * 2, longest_);
        next_ = now + wait_;
    }

    // The time between the last failed try and the next; zero while the
    // server answers.
    Clock::duration wait() const { return wait_; }

  private:
    Clock::duration first_;
    Clock::duration longest_;
    Clock::duration wait_ = Clock::duration::zero();
    std::optional<Clock::time_point> next_;
};

}  // namespace ks_control::midi
