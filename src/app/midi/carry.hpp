#pragma once
// Carrying out a matched MIDI mapping on the player, the playlists and the
// master section, the input strips and the MIDI part lanes: a press becomes
// the action of its target (held ones, CUE and the bends, end with the
// release), a value sets the quantity its target names, relative movement
// of the list moves the selection by whole rows. Targets of parts that do
// not take MIDI here do nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/playback/actions.hpp"
#include "control/midi/value.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer::analysis {
struct WavesContext;
}
namespace kestruneplayer::playback {
struct PlayerContext;
}

namespace kestruneplayer::midi {

// What carrying out keeps between messages: the value last set through MIDI
// per target and the part-steps of relative movement per target.
struct CarryState {
    std::vector<std::pair<ks_core::settings::MidiTarget, float>> last_set;
    std::vector<std::pair<ks_core::settings::MidiTarget, double>> remainders;
};

// What the targets reach of the application beyond the player.
class TargetServices {
  public:
    virtual ~TargetServices() = default;
    // The track analysed again for a tempo between `low` and `high` BPM.
    virtual void analyze_again(std::int64_t track, double low, double high) = 0;
    // The track's tempo halved (0.5) or doubled (2).
    virtual void scale_tempo(std::int64_t track, double factor) = 0;
    // The named MIDI message at `index` of the settings' sends.
    virtual void send_message(std::size_t index) = 0;
};

// The narrow port: the playlists (with the settings and the engine), the
// master controls, the player's operations with the waveforms they read and
// the CUE-held flag, and the application's services.
struct MidiTargets {
    playback::Playlists& playlists;
    playback::MasterControls& master;
    playback::PlayerContext& player;
    analysis::WavesContext& waves;
    bool& cue_preview;
    TargetServices& services;
};

// The target's current value 0..1 on the scale a control moves it (0 for
// targets without one this side knows).
float target_value(const ks_core::settings::Settings& settings,
                   const playback::MasterControls& master, const ks_core::settings::MidiTarget& target);

// Sets the quantity a continuous target names from `value` (clamped 0..1).
void apply_target_value(MidiTargets& to, const ks_core::settings::MidiTarget& target, float value);

void apply_midi_control(MidiTargets& to, CarryState& state,
                        const ks_core::settings::MidiMapping& mapping,
                        ks_control::midi::MidiValue value);

}  // namespace kestruneplayer::midi
