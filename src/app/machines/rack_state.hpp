#pragma once
// The machines rack as the UI thread holds it: the rack itself until the
// first frame hands it to the engine, the shared block, the command ring's
// end, and the run-time state beside the settings (lights, labels, loaded
// loops, what is being loaded, what the command ring refused and must be
// sent again, the selections of the drum machine, the looper and the note
// machines). The settings themselves live in `RackSettings`, edited in
// place; the operations of this folder change them and tell the rack.
//
// Logic only: the operations take a RackContext (this state, the settings
// and the services they use of the rest of the program), never the
// application object.

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/machines/rack_loader.hpp"
#include "app/sounds/history.hpp"
#include "engine/machines/commands.hpp"
#include "engine/machines/shared.hpp"

namespace ks_engine {
class EngineSource;
}
namespace ks_engine::machines {
class MachinesRack;
}
namespace ks_core::settings {
struct Settings;
}

namespace kestruneplayer::machines {

using ks_engine::machines::MachinesCommand;
using ks_engine::machines::SharedSample;
using ks_engine::machines::SharedWavetable;

inline constexpr std::size_t DRUM_CHANNELS = 10;
inline constexpr std::size_t PATTERNS = 40;
inline constexpr std::size_t LOOP_SLOTS = 32;
inline constexpr std::size_t LOOP_COLUMNS = 8;
inline constexpr std::size_t NOTE_MACHINES = 3;
inline constexpr std::size_t PRESET_SLOTS = 40;

// Where the commands go: the rack's command ring in the program, a recorder
// in tests. A refused command comes back untouched.
class CommandPort {
  public:
    virtual ~CommandPort() = default;
    virtual std::expected<void, MachinesCommand> push(MachinesCommand command) = 0;
    // Releases what the rack has handed back (once a frame).
    virtual void collect_garbage() {}
    // Voice `voice` of kit `kit` once it is made; none before.
    virtual SharedSample kit_voice(std::size_t kit, std::size_t voice) const = 0;
};

// What the rack's operations use of the rest of the program.
class RackServices {
  public:
    virtual ~RackServices() = default;
    // An error notice, its text already translated and filled.
    virtual void error_notice(std::string /*text*/) {}
    // A setting was changed (saved half a second later).
    virtual void settings_changed() {}
    // Hands the rack to the audio engine as its machines source.
    virtual void set_machines_source(std::unique_ptr<ks_engine::EngineSource> /*source*/) {}
    // The output latency the engine last measured, in nanoseconds (0: not known).
    virtual std::uint64_t output_latency_ns() const { return 0; }
    // Sets the outside MIDI clock's latency compensation.
    virtual void set_clock_latency_ns(std::uint64_t /*ns*/) {}
    // The program's number for a MIDI input port this run (0: none).
    virtual std::uint8_t input_port_id(const std::string& /*port*/) { return 0; }
    // The application folder's Loops folder.
    virtual std::filesystem::path loops_dir() const { return {}; }
    // The native folder picker titled "A folder of loops"; the folder
    // chosen goes to add_chosen_folder (looper.hpp) on the UI thread.
    virtual void pick_loop_folder() {}
    // Creates the folder when missing (errors ignored) and shows it in the
    // file manager, off the UI thread.
    virtual void show_folder(const std::filesystem::path& /*folder*/) {}
    // Nanoseconds since 1970 (the random patterns' seed).
    virtual std::uint64_t wall_clock_ns() const { return 0; }
};

// The sound a drum channel gives the rack: a loaded sample, or a kit voice
// (sent once its kit is made).
struct KitVoiceRef {
    std::size_t kit = 0;
    std::size_t voice = 0;
    bool operator==(const KitVoiceRef&) const = default;
};
using DrumSound = std::variant<std::monostate, SharedSample, KitVoiceRef>;

// What a note machine with a sound (bass, synth) has of its files.
struct SoundAssets {
    // The paths last asked for: wavetable A, wavetable B, the sample.
    std::array<std::string, 3> requested{};
    // The slots whose last load failed: asked for again by the next
    // request, even of the same path.
    std::bitset<3> failed;
    std::array<SharedWavetable, 2> tables{};
    SharedSample sample;
    std::vector<float> overview;  // 160 peaks of the sample, 0..1
};

// A note machine's run-time state (bass, synth, sequencer).
struct NoteMachineState {
    std::optional<std::size_t> record_cursor;  // step recording armed at this step
    std::uint8_t held_keys = 0;
    std::uint8_t step_page = 0;  // 0-3
    std::uint8_t preset_bank = 0;  // 0-4
    std::optional<std::size_t> preset_slot;
    float light = 0.0f;
    std::uint32_t hits_seen = 0;
    // The machine's bend held by mapped controls and by the rack's own.
    std::array<std::int8_t, 2> bend{};
    // Bass and synth: their delay's ring has gone to the rack (it is made
    // when the sound's delay is first switched on).
    bool delay_ring_sent = false;
    // The knobs as the rack's cells last took them whole (the delay let
    // through), and the block of cells that took them: a frame whose knobs
    // are bit for bit these, for the same block, writes none.
    std::vector<float> knobs_sent;
    std::weak_ptr<ks_engine::machines::MachinesShared> knobs_block;
};

// What the command ring refused, sent again each frame until it is taken.
struct Unsent {
    std::bitset<PATTERNS> drum_patterns;
    std::array<std::bitset<PATTERNS>, NOTE_MACHINES> note_patterns;
    std::bitset<DRUM_CHANNELS> drum_sounds;
    std::bitset<LOOP_SLOTS> loop_slots;
    // Bass and synth: wavetable A, wavetable B, the sample.
    std::array<std::bitset<3>, 2> assets;
    // Bass and synth: the notes whose release is still to go.
    std::array<std::bitset<128>, 2> note_offs;

    bool any() const {
        return drum_patterns.any() || note_patterns[0].any() || note_patterns[1].any() ||
               note_patterns[2].any() || drum_sounds.any() || loop_slots.any() ||
               assets[0].any() || assets[1].any() || note_offs[0].any() || note_offs[1].any();
    }
};

// What the loader loads, each with the generation of its newest request:
// drum channels 0-9, loop slots 10-41, the bass's and the synth's
// wavetables A and B and sample 42-47.
inline constexpr std::size_t LOAD_TARGETS = DRUM_CHANNELS + LOOP_SLOTS + 6;
using LoadGenerations = std::array<std::atomic<std::uint64_t>, LOAD_TARGETS>;
constexpr std::size_t drum_target(std::size_t channel) { return channel; }
constexpr std::size_t loop_target(std::size_t slot) { return DRUM_CHANNELS + slot; }
constexpr std::size_t asset_target(std::size_t machine, std::size_t slot) {
    return DRUM_CHANNELS + LOOP_SLOTS + 3 * machine + slot;
}

// Held bends: the clock, the drum machine, the looper (the note machines'
// are in their own state). Each holds the step of mapped controls and that
// of the rack's own controls.
enum class BendTarget : std::uint8_t { Clock = 0, Drum = 1, Looper = 2 };

struct RackState {
    // `repaint` is called by the loader's threads after each result.
    explicit RackState(std::function<void()> repaint = {});
    ~RackState();
    RackState(const RackState&) = delete;
    RackState& operator=(const RackState&) = delete;

    // --- the rack and its ends ------------------------------------------
    // The rack until the first frame hands it to the engine.
    std::unique_ptr<ks_engine::machines::MachinesRack> rack_source;
    std::shared_ptr<ks_engine::machines::MachinesShared> shared;
    std::unique_ptr<CommandPort> commands;

    bool ready = false;    // the first frame's set-up has run
    bool running = false;  // the rack's run switch
    std::array<std::array<std::int8_t, 2>, 3> bends{};  // by BendTarget

    // --- what is shown ---------------------------------------------------
    std::array<std::string, DRUM_CHANNELS> channel_labels{};
    std::array<std::string, LOOP_SLOTS> slot_labels{};
    std::array<double, LOOP_SLOTS> loop_seconds{};
    std::array<float, DRUM_CHANNELS> channel_lights{};
    std::array<std::uint32_t, DRUM_CHANNELS> channel_hits_seen{};
    std::array<NoteMachineState, NOTE_MACHINES> notes{};

    // --- what the rack holds, so that a refused command can be sent again
    std::array<DrumSound, DRUM_CHANNELS> drum_sounds{};
    std::array<SharedSample, LOOP_SLOTS> loop_clips{};
    std::array<SoundAssets, 2> assets{};  // bass, synth
    Unsent unsent;
    // Launches, stops and hits the full ring refused, in the order they
    // came: they go before any later one, the next frame.
    std::vector<MachinesCommand> kept_commands;

    // --- loading ---------------------------------------------------------
    RackLoader loader;
    // The newest request for each thing loaded (load_target): a result of
    // an older one is dropped, and a job the loader has not started yet
    // finds it is no longer wanted.
    std::shared_ptr<LoadGenerations> generations = std::make_shared<LoadGenerations>();
    std::uint64_t next_generation = 1;

    // --- the drum machine's selections --------------------------------------
    std::uint8_t velocity = 3;   // 1-3
    std::uint8_t step_page = 0;  // 0-7
    std::optional<std::size_t> drum_preset_slot;
    std::uint8_t drum_preset_bank = 0;

    // --- the looper's -------------------------------------------------------
    std::optional<std::size_t> selected_slot;
    std::optional<std::vector<std::filesystem::path>> loop_library;
    bool library_scanning = false;
    std::uint64_t library_generation = 0;
    std::optional<std::size_t> library_selection;
    bool scroll_to_selection = false;
    std::optional<std::size_t> loop_preset_slot;
    std::uint8_t loop_preset_bank = 0;

    // Loop slots whose file is being loaded.
    std::bitset<LOOP_SLOTS> loading;

    // The note machine shown in the rack view (0 bass, 1 synth, 2 sequencer).
    std::size_t machine_view = 0;
    // A factory sound asked for at start: the machine and the sound's name.
    struct PresetRequest {
        std::size_t machine = 0;
        std::string name;
        // The bass's or the synth's sound editor opens on it.
        bool open_editor = false;
    };
    std::optional<PresetRequest> preset_request;
    // The note machine whose sound editor is open (0 bass, 1 synth), and
    // the editor's undo history.
    std::optional<std::size_t> sound_editor;
    sounds::SoundHistory sound_history;
    // The sounds browser's list of the sounds folder.
    sounds::SoundFiles sound_files;
    // The demo set-up: 0 idle, 1 to be started, 2 waiting for its loops.
    int demo_state = 0;
    bool demo_cutting = false;
    // The frame clock of the last update (seconds), for the lights.
    std::optional<double> last_frame_time;
};

// The rack made for the program: the rack, its shared block and the
// command ring's end; the drum kits are synthesized on their own worker.
// `repaint` is called by the loader's threads after each result.
std::unique_ptr<RackState> make_program_rack(std::function<void()> repaint);

// What every operation of the rack runs in.
struct RackContext {
    RackState& state;
    ks_core::settings::Settings& settings;
    RackServices& services;
};

// The name of preset slot n (0-39): a bank letter A to E for n div 8 (at
// most E), then (n mod 8) + 1; "A1" ... "E8".
std::string preset_slot_name(std::size_t slot);

// Pushes a launch, stop or hit. One the full ring refuses is kept with
// those after it (in order, at most KEPT_COMMANDS; more are dropped) and
// sent the next frame (send_kept_commands).
inline constexpr std::size_t KEPT_COMMANDS = 256;
void send_once(RackContext& ctx, MachinesCommand command);
// Sends what send_once kept, in order, until the ring refuses one.
void send_kept_commands(RackContext& ctx);

}  // namespace kestruneplayer::machines
