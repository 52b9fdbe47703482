#pragma once
// The effect chains and the plugin catalog inside the application object:
// what the chains reach of it (AppFxServices: the engine's and the inputs'
// chain commands, plugins opened in the app or a plug-in host, notices, the
// playing track's tempo), the context they run in, the catalog's listing and
// scan started with the application's folders and the program's own path,
// and the pump's steps.

#include <cstdint>
#include <functional>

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

// 21: the chains' upkeep.
void keep_effect_chains(App& app);
// 27: the listing's and the scanner's results, plugins.json rewritten; a
// running scan keeps the window looking every 100 ms.
void take_plugin_scan(App& app, Frame& frame);

}  // namespace kestruneplayer::app
