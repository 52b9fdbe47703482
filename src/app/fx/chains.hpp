#pragma once
// The application's effect chains: the master, one per live input strip,
// one per MIDI part lane, the drum machine, the looper, the bass, the synth
// and the rack's bus; 22 rows of at most eight slots, each slot a hosted
// plugin (or one of the program's own devices) with the name of the file its
// state is kept in. They live on the UI thread; the audio side sees their
// processors only through the chain commands (ChainOp).

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/hosted/hosted.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "plugins/processor.hpp"

namespace ks_core::settings {
struct Settings;
}

namespace kestruneplayer::fx {

inline constexpr std::size_t SLOTS = 8;
inline constexpr std::size_t CHAINS = 22;
inline constexpr std::size_t INPUT_CHAINS = 8;
inline constexpr std::size_t PART_CHAINS = 8;

// Numbers 0 to 7: the chain kind wherever a chain is passed as a kind and
// an index.
enum class ChainKind : std::uint8_t { Master = 0, Input, Part, Drum, Looper, Bass, Synth, RackBus };

struct ChainId {
    ChainKind kind = ChainKind::Master;
    std::uint8_t index = 0;  // Input and Part: 0-7 (above 7 is taken as 7); else 0

    static constexpr ChainId master() { return {ChainKind::Master, 0}; }
    static constexpr ChainId input(std::uint8_t n) { return {ChainKind::Input, n}; }
    static constexpr ChainId part(std::uint8_t n) { return {ChainKind::Part, n}; }
    // Kinds without an index compare equal whatever their index.
    bool operator==(const ChainId& other) const;
};

// The chains in their one order (master, inputs 0-7, parts 0-7, drum,
// looper, bass, synth, rack bus): a chain's place in it, and back.
std::size_t chain_number(ChainId chain);
ChainId chain_at(std::size_t number);
// Master, Input(2), Part(0), Drum, ...
std::string log_form(ChainId chain);
// The machines rack's own number of a machine chain (drum 0, looper 1,
// rack bus 2, bass 3, synth 4).
std::optional<std::uint8_t> machine_number(ChainId chain);
// The chain's saved list in the settings.
std::vector<ks_core::settings::FxSlotSettings>& chain_settings(ks_core::settings::Settings& settings,
                                                                ChainId chain);

struct Slot {
    // The plugin, or empty.
    hosted::Hosted plugin;
    // A saved entry that could not be opened (its file missing for now): it
    // keeps its place and its state file until the user removes it.
    std::optional<ks_core::settings::FxSlotSettings> unloaded;
    std::string state_file;
    bool bypass = false;
    // A processor is still to be made and handed to the engine.
    bool pending = false;

    bool occupied() const { return !plugin.empty(); }
    // A plugin or an entry kept for it.
    bool held() const { return occupied() || unloaded.has_value(); }
};

struct Chain {
    std::array<Slot, SLOTS> slots;
    // Plugins taken out whose processors may still run.
    std::vector<hosted::Hosted> retired;
    // What the master's bypass toggle switched off.
    std::vector<std::size_t> toggled_off;
    // The engine's rate, once an output runs.
    std::optional<std::uint32_t> rate;
    std::optional<std::chrono::steady_clock::time_point> saved_at;
    // Master only: what was last sent of the tempo and time signature.
    std::pair<double, double> tempo_sent{-1.0, 0.0};
    std::pair<std::uint8_t, std::uint8_t> time_sig_sent{0, 0};
    bool restored = false;
    // Restored at this start with plugins in the program's own process: the
    // crash guard's marker names the chain until they have run for
    // GUARD_HOLD, so that a plugin that crashes on its first blocks is
    // left out at the next start as one that crashes while it is opened.
    bool guarded = false;
    // When the guarded plugins all had their processors on the audio side.
    std::optional<std::chrono::steady_clock::time_point> guard_running_since;

    // Slots holding a plugin, ascending.
    std::vector<std::size_t> occupied_slots() const;
    // Slots holding a plugin or an entry kept for one, ascending.
    std::vector<std::size_t> held_slots() const;
};

using Chains = std::array<Chain, CHAINS>;

Chain& chain_of(Chains& chains, ChainId chain);
const Chain& chain_of(const Chains& chains, ChainId chain);

// One change of the engine's copy of a chain.
struct ChainOp {
    struct SetSlot {
        std::uint64_t slot = 0;
        std::unique_ptr<ks_plugins::Processor> processor;  // none empties the slot
    };
    struct Bypass {
        std::uint64_t slot = 0;
        bool bypass = false;
    };
    struct Order {
        // New slot k holds what old slot order[k] held.
        std::array<std::uint8_t, SLOTS> order{0, 1, 2, 3, 4, 5, 6, 7};
    };
    std::variant<SetSlot, Bypass, Order> value;
};

}  // namespace kestruneplayer::fx
