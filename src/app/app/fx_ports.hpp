#pragma once
// The effect chains and the plugin catalog inside the application object:
// what the chains reach of it (AppFxServices: the engine's and the inputs'
// chain commands, plugins opened in the app or a plug-in host, notices, the
// playing track's tempo), the context they run in, the catalog's listing and
// scan started with the application's folders and the program's own path,
// and the pump's steps.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/fx/catalog.hpp"
#include "app/fx/devices_state.hpp"
#include "app/fx/ports.hpp"
#include "app/ports/frame.hpp"
#include "control/midi/value.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

class AppFxServices final : public fx::FxServices {
  public:
    explicit AppFxServices(App& app) : app_(app) {}
    void error_notice(std::string text) override;
    void settings_changed() override;
    void send(fx::ChainId chain, fx::ChainOp op) override;
    void send_tempo(fx::PluginTempo tempo) override;
    void send_time_signature(std::uint8_t beats, std::uint8_t note) override;
    std::expected<hosted::Hosted, std::string> open(const hosted::OpenRequest& request) override;
    hosted::HostPathSource host_path() override;
    unsigned long owner_window() override;
    bool state_file_taken(const std::string& name) override;
    fx::PluginTempo plugin_tempo() override;
    std::pair<std::uint8_t, std::uint8_t> time_signature() override;
    std::chrono::steady_clock::time_point now() override;

  private:
    App& app_;
};

// Runs `action` with the chains' context over the application.
void with_fx(App& app, const std::function<void(fx::FxContext&)>& action);

// Lists the plugin folders again when due (at most every 5 s) or when forced.
void refresh_plugin_files(App& app, bool force);
// "Scan new plugins" (all false) and "Scan all again" (all true); nothing
// while a scan runs.
void start_plugin_scan(App& app, bool all);

// The engine's event that an output runs at `rate`: the chains take it (the
// first time they are restored), then the DJ effect units.
void fx_output_rate(App& app, std::uint32_t rate);

// A mapped MIDI control of the chains (fx_on, fx_slot, fx_bypass, param,
// param_press; a DJ unit's param through its unit).
void carry_fx(App& app, const ks_core::settings::MidiMapping& mapping, ks_control::midi::MidiValue value);

// Adding plugins to what the devices panel points at (a DJ effect unit, or
// an effect chain: the browser's target when one is set, else the panel's
// chain), a plugin file by its classes, and a MIDI part lane's instrument
// picked in its menu. The classes of a VST3 file the scan has not described
// are never read in this process: the file is described apart, by a child
// of this program as the scan does it, and the add waits for the answer,
// which the pump hands on (finish_plugin_listings, with step 27).

// The chain the browser adds to: its target, else the panel's chain.
fx::ChainId add_target(const App& app);
// Where an add goes now: the panel's DJ unit (when no browser target is
// set), else add_target.
fx::AddTarget current_target(const App& app);

// Adds the plugin to the panel's target; a failure's text becomes the
// panel's error line, and a success drops the file waiting for its class.
// The chain slot it went into, when it went into a chain.
std::optional<std::size_t> add_plugin(App& app, const ks_plugins::PluginRef& plugin);
// Adds a plugin file to the panel's target: a VST2 file at once, a VST3
// file by its classes (all audio classes for a MIDI part's chain, else its
// effects): one is added, several wait in the chooser, none is the panel's
// error. A VST3 file the scan has not described waits for its description
// (the panel's listing). `position`: a row dropped on the chain, its place
// among the chain's plugins. The slot, when it went into a chain now.
std::optional<std::size_t> add_plugin_file(App& app, const std::filesystem::path& path,
                                           ks_plugins::PluginFormat format,
                                           std::optional<std::size_t> position = std::nullopt);
// A row picked in lane `lane`'s instrument menu: its plugin, or for a VST3
// file without a class its first instrument class, replaces the lane's
// instrument. Failures are error notices.
void add_lane_instrument(App& app, std::uint8_t lane, const fx::PluginRow& row);

// The adds that waited for a file's description, finished as it came.
void finish_plugin_listings(App& app);

// 21: the chains' upkeep.
void keep_effect_chains(App& app);
// 27: the listing's, the scanner's and the files described apart's
// results, plugins.json rewritten, the adds that waited for a file's
// classes finished; a running scan keeps the window looking every 100 ms.
void take_plugin_scan(App& app, Frame& frame);

}  // namespace kestruneplayer::app
