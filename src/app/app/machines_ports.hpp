#pragma once
// The machines rack inside the application object: what the rack's
// operations reach of it (RackServices), the context they run in, the
// rack's part of start-up, its two frame steps, the rack clock the
// player's sync follows, its mapped MIDI controls and step recording.

#include <functional>

#include "app/machines/rack_state.hpp"
#include "app/player/tempo_sync.hpp"
#include "control/midi/value.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer {
struct App;
}
namespace kestruneplayer::app {
class Frame;
}

namespace kestruneplayer::app {

class AppRackServices final : public machines::RackServices {
  public:
    explicit AppRackServices(App& app) : app_(app) {}
    void error_notice(std::string text) override;
    void settings_changed() override;
    void set_machines_source(std::unique_ptr<ks_engine::EngineSource> source) override;
    std::uint64_t output_latency_ns() const override;
    void set_clock_latency_ns(std::uint64_t ns) override;
    std::uint8_t input_port_id(const std::string& port) override;
    std::filesystem::path loops_dir() const override;
    void pick_loop_folder() override;
    void show_folder(const std::filesystem::path& folder) override;
    std::uint64_t wall_clock_ns() const override;

  private:
    App& app_;
};

// Runs `action` with the rack's context over the application; false (and
// nothing run) while there is no rack.
bool with_rack(App& app, const std::function<void(machines::RackContext&)>& action);

// Start-up: the rack, its shared block and command ring (the kits are made
// on their own worker); the rack goes to the engine on the first frame.
void start_machines(App& app);

// Pump step 25: the factory sound asked for at start and the demo set-up.
void keep_rack_requests(App& app, Frame& frame);
// Pump step 28: the rack's frame update.
void keep_machines(App& app, Frame& frame);
// The repaint rule's test.
bool machines_active(App& app);

// The rack's clock as the player's sync reads it: its tempo, whether a
// clock source is on, and its beat phase while its transport runs.
playback::RackClock rack_clock(const App& app);

// Whether the target is a control of the rack.
bool is_rack_target(const ks_core::settings::MidiTarget& target);
// Carries a rack mapping out: buttons press and let go, knobs and faders
// set their value, relative movement steps the loop library.
void carry_rack(App& app, const ks_core::settings::MidiMapping& mapping,
                ks_control::midi::MidiValue value);

// A note from MIDI input `port` on `channel` (0-15) for the note machines'
// step recording (velocity 0: released).
void record_rack_note(App& app, const std::string& port, std::uint8_t channel, std::uint8_t note,
                      std::uint8_t velocity);

// The developer switch's requests: a factory sound for a machine (0 bass, 1
// synth, 2 sequencer) by name (with the machine's sound editor opened on it
// when asked), and the demo set-up.
void request_rack_preset(App& app, std::size_t machine, std::string name, bool open_editor = false);
void request_rack_demo(App& app);

}  // namespace kestruneplayer::app
