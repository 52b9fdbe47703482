#pragma once
// The DJ mixer's master clock: its common tempo and beat, taken from a deck
// (AUTO, DECK), its own tempo (MAIN) or an external MIDI clock (EXT); the
// rates at which synced decks follow it in phase; the seeks and starts of
// synced decks moved into phase; and the transport the effects receive.
// Audio thread only.

#include "core/clock_in.hpp"
#include "dj/deck/deck.hpp"
#include "dj/dj_shared.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace ks_dj::clock {

enum class Mode : std::uint8_t { Auto = 0, Main = 1, Deck = 2, Ext = 3 };

// The mode a `clock_mode` value stands for.
Mode mode_of(float value);

// Deck beats per clock beat (0.5, 1 or 2) for a clock tempo q and a deck
// tempo s; none unless both are above 0.
std::optional<double> multiplier(double q, double s);

struct SyncTarget {
    double phase_error = 0.0;  // beats
    double target_rate = 0.0;
};

class MasterClock {
  public:
    // `external`: the MIDI clock EXT follows; none means the process-wide one.
    explicit MasterClock(const ks_core::clock_in::ClockIn* external = nullptr);

    // Once a sub-block, after its commands and before the decks render.
    void update(DjShared& shared, deck::Decks& decks) noexcept;

    std::optional<SyncTarget> sync_target(std::size_t j, const deck::Deck& deck,
                                          const deck::BlockReport& report) const noexcept;
    double align_seek(std::size_t j, const DjShared& shared, const deck::Deck& deck,
                      double t) const noexcept;
    std::optional<double> align_play(std::size_t j, const DjShared& shared,
                                     const deck::Deck& deck) const noexcept;

    // After the sub-block is mixed.
    void advance(std::size_t frames, std::uint32_t rate) noexcept;

    std::optional<std::size_t> master() const noexcept { return master_; }
    double bpm() const noexcept { return bpm_; }
    double beat() const noexcept { return beat_; }
    std::uint64_t frame_count() const noexcept { return frame_count_; }
    TimeSigCode time_sig() const noexcept { return time_sig_; }
    double phase_offset(std::size_t j) const noexcept { return phase_offset_[j]; }
    double bend_factor() const noexcept { return bend_factor_; }

  private:
    struct Identity {
        std::uint64_t stream = 0;
        std::uint64_t tempo = 0;
        bool operator==(const Identity&) const = default;
    };
    // The deck's tempo S (60 / its grid period), or 0.
    static double deck_tempo(const deck::Deck& deck) noexcept;

    const ks_core::clock_in::ClockIn* external_;
    std::optional<std::size_t> master_;
    double bpm_ = 0.0;
    double beat_ = 0.0;
    std::uint64_t frame_count_ = 0;
    std::array<double, DECKS> target_rate_{};
    std::array<double, DECKS> phase_offset_{};
    std::array<Identity, DECKS> identity_{};
    double bend_offset_ = 0.0;
    double bend_factor_ = 0.0;
    double last_seconds_ = 0.0;
    double last_beats_ = 0.0;
    std::array<bool, DECKS> sync_was_on_{};
    TimeSigCode time_sig_{};
    bool external_lock_ = false;
};

}  // namespace ks_dj::clock
