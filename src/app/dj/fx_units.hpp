#pragma once
// The DJ mixer's four effect units as the application holds them: the
// effect in each unit, the name of the file its state is kept in, whether
// its processor still waits to be handed to the mixer; the unit whose knobs
// are being learned, effects taken out whose processors may still run, and
// when the states were last saved.
//
// An effect is seen through UnitEffect: what a unit needs of a hosted
// plug-in or a built-in device. Opening one is the opener's job.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/processor.hpp"

namespace kestruneplayer::hosted {
class Hosted;
}

namespace kestruneplayer::dj {

inline constexpr std::size_t UNITS = 4;

class UnitEffect {
  public:
    virtual ~UnitEffect() = default;
    virtual std::string name() const = 0;
    // A built-in device (always in the application's process).
    virtual bool is_device() const { return false; }
    // Runs in the plug-in host process.
    virtual bool own_process() const { return false; }
    // Per-frame upkeep.
    virtual void tick() {}
    // Whether a processor made by make_processor still runs on the audio side.
    virtual bool any_running() const = 0;
    virtual std::expected<void, std::string> set_rate(std::uint32_t rate) = 0;
    // A new processor; none when none can be made now.
    virtual std::unique_ptr<ks_plugins::Processor> make_processor() = 0;
    // The parameter changes reported since the last call (index, value).
    virtual std::vector<std::pair<std::uint32_t, float>> take_param_changes() = 0;
    virtual std::string param_name(std::uint32_t index) = 0;
    // A parameter set from outside the effect (a mapped knob), 0..1, and
    // its value now. Never waits: an effect in a plug-in host gives the
    // value its host last told.
    virtual void set_param(std::uint32_t /*index*/, float /*value*/) {}
    virtual float param_value(std::uint32_t /*index*/) { return 0.0f; }
    // The parameters (number, name) in the effect's order, and one's value
    // as text.
    virtual std::vector<std::pair<std::uint32_t, std::string>> params() { return {}; }
    virtual std::string param_text(std::uint32_t /*index*/) { return {}; }
    // The state changed since it was last saved.
    virtual bool state_changed() = 0;
    // The state of this moment (an effect in a plug-in host that answers is
    // waited for), and the state as the effect keeps it (never waits).
    virtual std::expected<std::vector<std::uint8_t>, std::string> save_state() = 0;
    virtual std::expected<std::vector<std::uint8_t>, std::string> kept_state() {
        return save_state();
    }
    virtual std::expected<void, std::string> load_state(std::span<const std::uint8_t> /*blob*/) {
        return {};
    }
    // An effect in a plug-in host whose host has crashed (its unit passes
    // the sound through), and starting it again in a new host with its
    // last good state.
    virtual bool crashed() const { return false; }
    // Its plug-in host runs but does not answer (it may be restarted), and
    // a crash that was the watchdog ending such a host.
    virtual bool not_answering() const { return false; }
    virtual bool ended_hung() const { return false; }
    virtual std::expected<void, std::string> restart() { return {}; }
    // The effect's editor.
    virtual bool has_editor() const { return false; }
    virtual bool editor_open() const { return false; }
    // Opens the editor over the window `owner` (an X11 id).
    virtual std::expected<void, std::string> open_editor(unsigned long /*owner*/) { return {}; }
    virtual void close_editor() {}
    // The hosted plugin behind the effect (its module shows where it runs
    // and moves or restarts it), when it is one.
    virtual hosted::Hosted* hosted() { return nullptr; }
};

// What the user chose to put into a unit.
struct UnitRef {
    std::filesystem::path path;  // plug-in file, or a built-in device's identifier
    std::string format;          // "vst3", "vst2" or "native"
    std::optional<std::string> class_name;
    bool own_process = false;  // asked for the plug-in host process
};

// Opens an effect at a sample rate, or gives the error text to show.
using UnitOpener = std::function<std::expected<std::unique_ptr<UnitEffect>, std::string>(
    const UnitRef& ref, std::uint32_t rate)>;

struct UnitSlot {
    std::unique_ptr<UnitEffect> effect;
    std::string state_file;
    bool needs_install = false;
};

struct FxUnits {
    std::array<UnitSlot, UNITS> slots;
    std::optional<std::size_t> learn;
    std::vector<std::unique_ptr<UnitEffect>> retired;
    std::optional<std::chrono::steady_clock::time_point> saved_at;
    // The output rate the units are prepared for, once the engine reported it.
    std::optional<std::uint32_t> output_rate;
    // Where effects come from (none: nothing can be opened).
    UnitOpener opener;
    // The saved effects were opened again (once per run).
    bool restored = false;
    // The data folder's "fx" folder, and whether anything may be written.
    std::filesystem::path fx_dir;
    bool writable = false;
};

// Whether `name` may name a unit's state file: a bare "fx-<digits>-<digits>.state".
bool valid_state_file(std::string_view name);
// A plugin's saved state is small; a file larger than this is not one.
inline constexpr std::size_t MAX_STATE_BYTES = 256u << 20;

// Writes a plugin's state into the fx folder's file `name` (a temporary
// file renamed over it). An empty blob is no state: nothing is written and
// the file keeps what it held. False when nothing was written.
bool write_state_file(const std::filesystem::path& fx_dir, const std::string& name,
                      std::span<const std::uint8_t> blob);
// Gives the state file `to` what `from` holds (a regular file of at most
// MAX_STATE_BYTES); false when there was nothing to copy.
bool copy_state_file(const std::filesystem::path& fx_dir, const std::string& from, const std::string& to);
// Puts a state file whose state could not be taken back aside, as
// "<name>.damaged" ("<name>.damaged-2" and on while that is taken), so
// that no save writes over it: the name it has now, or none when it could
// not be moved.
std::optional<std::string> keep_damaged_state_file(const std::filesystem::path& fx_dir,
                                                   const std::string& name);
// What the person is told of an own device whose saved settings were
// damaged: it starts from its defaults, and where the damaged file is kept.
std::string damaged_state_notice(const std::string& device, const std::string& place,
                                 const std::optional<std::string>& kept_as);
// The state-file name for a unit loaded at `wall` (seconds and nanoseconds
// since 1970; a clock before 1970 gives "fx-0-0.state").
std::string state_file_name(std::chrono::system_clock::time_point wall);
// The name for `wall`, its nanoseconds counted up (from 0 for a clock
// before 1970) while `taken` says a name is in use.
std::string unique_state_file(std::chrono::system_clock::time_point wall,
                              const std::function<bool(const std::string&)>& taken);

}  // namespace kestruneplayer::dj
