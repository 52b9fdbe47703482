#pragma once
// What the effect chains reach outside themselves (FxServices: the engine's
// chain commands, the opening of plugins, notices, the settings mark, the
// views that show an own device, the tempo of the playing track, the
// clocks), and the context the chain operations run in.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/fx/chains.hpp"
#include "app/fx/devices_state.hpp"
#include "app/hosted/hosted.hpp"

namespace ks_core::analysis {
class TempoMap;
}

namespace kestruneplayer::fx {

// The tempo plugins are told: beats per minute and the time of beat zero
// in seconds (both 0 without a tempo).
struct PluginTempo {
    double bpm = 0.0;
    double beat_zero = 0.0;
    bool operator==(const PluginTempo&) const = default;
};

// The tempo plugins are told from the playing track: its steady grid (60 /
// period, beat zero at the anchor), else the beat of its tempo map at
// `position` (60 over that beat's length, beat zero where a steady tempo of
// that length would put it); 0 and 0 without either.
PluginTempo plugin_tempo(std::optional<std::pair<double, double>> grid,
                         const ks_core::analysis::TempoMap* map, double position);

class FxServices {
  public:
    virtual ~FxServices() = default;
    // Notices, texts already translated.
    virtual void error_notice(std::string /*text*/) {}
    virtual void settings_changed() {}

    // The engine's copy of a chain, and the tempo and time signature of
    // the master chain's plugins.
    virtual void send(ChainId /*chain*/, ChainOp /*op*/) {}
    virtual void send_tempo(PluginTempo /*tempo*/) {}
    virtual void send_time_signature(std::uint8_t /*beats*/, std::uint8_t /*note*/) {}

    // Opens a plugin where the request asks (in the app or in a plug-in
    // host), or gives the error text.
    virtual std::expected<hosted::Hosted, std::string> open(const hosted::OpenRequest& request) = 0;
    // The plug-in host program for a move into a process of its own.
    virtual hosted::HostPathSource host_path() { return {}; }
    // The program's window (its X11 id), over which plugin editors open.
    virtual unsigned long owner_window() = 0;
    // A state file name some other part of the program holds (the DJ units').
    virtual bool state_file_taken(const std::string& /*name*/) { return false; }

    // The tempo of the playing track and the time signature for plugins.
    virtual PluginTempo plugin_tempo() { return {}; }
    virtual std::pair<std::uint8_t, std::uint8_t> time_signature() { return {4, 4}; }

    virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
    virtual std::chrono::system_clock::time_point wall() { return std::chrono::system_clock::now(); }
};

struct FxContext {
    Chains& chains;
    DevicesState& devices;
    ks_core::settings::Settings& settings;
    FxServices& services;
    // The data folder's "fx" folder, and whether anything may be written.
    const std::filesystem::path& fx_dir;
    bool writable = false;
};

}  // namespace kestruneplayer::fx
