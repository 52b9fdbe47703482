#pragma once
// What the DJ mixer's two sides share: the controls the UI writes and the
// audio side reads, the status the audio side writes back, and the fixed-
// size commands of the DJ command ring.
//
// Every field is one atomic word with one writer (the meters are running
// maxima the audio side raises and the view swaps back to 0; `clock_deck`
// and a deck's `rate` are written by both sides, the last write wins).
// Switches are f32 values that count as on at 0.5 or more.

#include "core/analysis.hpp"
#include "engine/player/interp.hpp"
#include "engine/player/jog_queue.hpp"
#include "engine/rt/shared.hpp"
#include "plugins/processor.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace ks_dj {

inline constexpr std::size_t DECKS = 4;
inline constexpr std::size_t UNITS = 4;
inline constexpr std::size_t STEM_GAINS = 6;

using TempoMap = ks_core::analysis::TempoMap;
using SharedTempoMap = std::shared_ptr<const TempoMap>;

// A switch as the controls hold it.
inline bool switch_on(float value) {
    return value >= 0.5f;
}

// The four interpolation tables of one (source rate, output rate) pair, for
// the speed ranges up to about 1.0, 1.2, 1.5 and 2.0 times.
struct RateTables {
    std::vector<ks_engine::interp::SincTable> tables;
};

// The tables for a source and an output rate: for the effective source
// rates r = source x 1.0, 1.2, 1.5 and 2.0, a cutoff of 0.4545 x s (s = the
// output rate / r when r is the higher, else 1), ceil(64 / s) taps (even, at
// most 256), exact when r equals the output rate. Allocates; not on the
// audio thread.
std::shared_ptr<const RateTables> make_rate_tables(std::uint32_t source_rate,
                                                   std::uint32_t output_rate);

// A deck's controls, written by the UI (and by the clock where noted).
struct DeckControls {
    ks_engine::scratch::JogQueue jog;  // jog events, spin-up and brake times
    std::array<std::atomic<float>, STEM_GAINS> stem_gain{};
    std::atomic<float> rate{1.0f};        // tempo fader rate; the clock sets it for a new master
    std::atomic<float> nudge{1.0f};       // momentary rate factor
    std::atomic<float> keylock{1.0f};     // keep the pitch when the speed changes
    std::atomic<float> key_shift{0.0f};   // semitones
    std::atomic<float> sync{0.0f};        // follow the master clock
    std::atomic<float> time_sig{404.0f};  // numerator x 100 + denominator
    std::atomic<float> flux{0.0f};

    DeckControls() {
        for (auto& g : stem_gain) g.store(1.0f);
    }
};

// A deck's status, written by the audio side.
struct DeckCell {
    // The deck's own playback state, shared with its reader thread.
    std::shared_ptr<ks_engine::shared::Shared> deck_state = ks_engine::shared::Shared::create();
    std::atomic<double> position{0.0};
    std::atomic<std::uint64_t> stream_id{0};
    std::atomic<double> flux_position{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<float> speed{1.0f};
    std::atomic<float> rate_target{1.0f};
    std::atomic<float> phase_offset{9.0f};  // 0 for the master, 9 for none
    std::atomic<float> bpm{0.0f};
    std::atomic<float> scratching{0.0f};
    // Still heard: playing, fading out, braking or under the hand.
    std::atomic<float> audible{0.0f};
};

// A channel strip's 28 controls, then its peak meter.
struct ChannelControls {
    std::array<std::atomic<float>, UNITS> send{};  // send levels to units 1 to 4
    std::atomic<float> gain{0.5f};
    std::array<std::atomic<float>, 3> eq{};    // low, mid, high knobs
    std::array<std::atomic<float>, 3> kill{};  // low, mid, high kills
    std::atomic<float> filter{0.5f};
    std::atomic<float> resonance{0.25f};
    std::atomic<float> repeat{0.0f};
    std::atomic<float> repeat_size{3.0f};
    std::atomic<float> repeat_mix{1.0f};
    std::atomic<float> gate{0.0f};
    std::atomic<float> gate_rate{2.0f};
    std::atomic<float> gate_depth{1.0f};
    std::atomic<float> comp{0.0f};
    std::atomic<float> comp_threshold{-18.0f};
    std::atomic<float> comp_ratio{4.0f};
    std::atomic<float> comp_gain{0.0f};
    std::atomic<float> limit{0.0f};
    std::atomic<float> limit_ceiling{-1.0f};
    std::atomic<float> volume{0.8f};
    std::atomic<float> side{1.0f};  // 1 = A, 2 = B, anything else = through
    std::atomic<float> pfl{0.0f};
    std::atomic<float> peak{0.0f};

    ChannelControls() {
        for (auto& e : eq) e.store(0.5f);
    }
};

// An effect unit's controls.
struct UnitControls {
    std::atomic<float> on{0.0f};
    std::atomic<float> insert{0.0f};
    std::atomic<float> target{0.0f};  // deck 0..3, 4 and above the master
    std::atomic<float> mix{1.0f};
};

struct DjShared {
    std::array<DeckControls, DECKS> decks;
    std::array<DeckCell, DECKS> cells;
    std::array<ChannelControls, DECKS> channels;
    std::array<UnitControls, UNITS> units;

    std::array<std::atomic<float>, 2> master_peak{};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<float> xfader{0.5f};
    std::atomic<float> xfader_on{1.0f};
    std::atomic<float> master_gain_db{0.0f};
    std::atomic<float> clock_deck{0.0f};
    std::atomic<float> clock_mode{0.0f};  // 0 AUTO, 1 MAIN, 2 DECK, 3 EXT
    std::atomic<float> main_bpm{120.0f};
    std::atomic<float> bend{1.0f};
    std::atomic<float> clock_bpm{0.0f};
    std::atomic<float> clock_master{-1.0f};
    std::atomic<float> default_time_sig{404.0f};
    std::atomic<float> dj_on{1.0f};

    DjShared() {
        channels[1].side.store(2.0f);
        channels[3].side.store(2.0f);
    }

    static std::shared_ptr<DjShared> create() { return std::make_shared<DjShared>(); }
};

// A steady beat grid as a deck command carries it.
struct GridValue {
    double period = 0.0;  // seconds per beat
    double anchor = 0.0;  // time of one beat, seconds
    bool phase_valid = false;
};

// One slot of the DJ command ring: a deck command (deck index and action)
// or the effect-unit command. Plain values of fixed size: pushing one
// allocates nothing.
struct DjCommand {
    struct Load {
        double start = 0.0;  // first frame, not below 0
        std::shared_ptr<const RateTables> tables;
        std::shared_ptr<const ks_engine::interp::SincBank> scratch_bank;
        std::uint8_t pool = 0;
        std::uint64_t load_id = 0;
        std::uint32_t generation = 0;
        std::uint32_t source_rate = 0;
        float gain = 1.0f;
        std::array<std::uint32_t, 5> stem_generations{};
        std::uint8_t stems = 0;
    };
    struct Play {};
    struct Pause {};
    struct Seek {
        double frame = 0.0;
    };
    struct SeekKeepPhase {
        double frame = 0.0;
    };
    struct SetLoop {
        double start = 0.0;
        double end = 0.0;
    };
    struct ClearLoop {};
    struct SetGrid {
        std::optional<GridValue> grid;
    };
    struct SetTempoMap {
        double bpm = 0.0;
        SharedTempoMap map;
    };
    struct SetGain {
        float gain = 1.0f;
    };
    // The scratch bank of load `load_id`, when the load went without it.
    struct ScratchBank {
        std::uint64_t load_id = 0;
        std::shared_ptr<const ks_engine::interp::SincBank> bank;
    };
    // The channel strip's beat-repeat buffer (interleaved stereo, as many
    // frames as channel::repeat_frames gives for the output rate), made
    // once the decks are in use; a strip that has one, or is made for
    // another rate, hands it back.
    struct RepeatBuffer {
        std::unique_ptr<std::vector<float>> samples;
    };
    struct SetFxUnit {
        std::uint8_t unit = 0;
        std::unique_ptr<ks_plugins::Processor> processor;  // none empties the unit
    };

    using Action = std::variant<Load, Play, Pause, Seek, SeekKeepPhase, SetLoop, ClearLoop, SetGrid,
                                SetTempoMap, SetGain, ScratchBank, RepeatBuffer, SetFxUnit>;

    std::uint8_t deck = 0;  // for the deck commands
    Action action;

    // A command for deck `d`.
    template <typename A>
    static DjCommand for_deck(std::size_t d, A a) {
        return DjCommand{static_cast<std::uint8_t>(d > 255 ? 255 : d), Action(std::move(a))};
    }
    // The effect-unit command.
    static DjCommand fx_unit(std::size_t unit, std::unique_ptr<ks_plugins::Processor> p) {
        return DjCommand{
            0, Action(SetFxUnit{static_cast<std::uint8_t>(unit > 255 ? 255 : unit), std::move(p)})};
    }
    bool is_deck_command() const { return !std::holds_alternative<SetFxUnit>(action); }
};

// One deck's status as the UI sees it.
struct DjStatus {
    std::optional<double> length;  // seconds; none while the frame count is unknown
    std::optional<std::pair<double, double>> loop_range;
    std::optional<double> flux_position;
    double position = 0.0;
    double speed = 0.0;
    double bpm = 0.0;
    bool current = false;
    bool playing = false;
    bool scratching = false;
};

// Time signature code: numerator x 100 + denominator; anything invalid is 4/4.
struct TimeSigCode {
    std::uint8_t numerator = 4;
    std::uint8_t denominator = 4;
};
TimeSigCode decode_time_sig(float code);

}  // namespace ks_dj
