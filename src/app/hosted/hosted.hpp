#pragma once
// A plugin or built-in device as a slot of the application holds it: empty,
// open in the application's own process, or running in a plug-in host
// process of its own (so that a plugin that crashes or hangs takes only
// that process down). Every operation runs on the UI thread; a call into a
// plug-in host blocks it within the request's time limit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plugins/processor.hpp"
#include "plugins/plugin_ref.hpp"

namespace ks_plugins {
class Instance;
namespace bridge {
class RemotePlugin;
}
}  // namespace ks_plugins

namespace kestruneplayer::plughost_file {
class HostFile;
}

namespace kestruneplayer::hosted {

using Clock = std::chrono::steady_clock;

// How often the upkeep asks a plug-in host whether the state changed, to
// keep a fresh copy of it.
inline constexpr std::chrono::seconds STATE_COPY_EVERY{3};

class Hosted {
  public:
    Hosted();  // empty
    explicit Hosted(std::unique_ptr<ks_plugins::Instance> instance);
    explicit Hosted(std::unique_ptr<ks_plugins::bridge::RemotePlugin> remote);
    ~Hosted();
    Hosted(Hosted&&) noexcept;
    Hosted& operator=(Hosted&&) noexcept;

    bool empty() const noexcept { return !instance_ && !remote_; }
    bool own_process() const noexcept { return remote_ != nullptr; }
    bool is_device() const noexcept;
    std::string name() const;
    ks_plugins::Instance* instance() noexcept { return instance_.get(); }
    ks_plugins::bridge::RemotePlugin* remote() noexcept { return remote_.get(); }

    // Once a frame: the host's watchdog, its editor's closing, and a fresh
    // copy of a changed state at least every STATE_COPY_EVERY.
    void tick(Clock::time_point now);
    // A processor made here still runs on the audio side.
    bool any_running() const;
    // The plug-in host died (crashed, killed or stopped answering).
    bool crashed() const;
    // A new plug-in host with the last good state, started from the host
    // program once it is checked again; nothing in process.
    std::expected<void, std::string> restart();

    std::expected<void, std::string> set_rate(double rate);
    std::unique_ptr<ks_plugins::Processor> make_processor();
    std::vector<std::pair<uint32_t, float>> take_param_changes();
    std::string param_name(uint32_t number);
    // Changed since the state was last taken; a host that cannot say: no.
    bool state_changed();
    std::expected<std::vector<uint8_t>, std::string> save_state();
    std::expected<void, std::string> load_state(std::span<const uint8_t> blob);

    bool has_editor() const;
    bool editor_open() const;
    // In a window of its own (the plug-in host's for a hosted plugin).
    std::expected<void, std::string> open_editor();
    void close_editor();

    // How a restart finds the host program checked (the opener's source).
    void set_host_check(std::function<std::expected<std::filesystem::path, std::string>()> check) {
        host_check_ = std::move(check);
    }

  private:
    std::function<std::expected<std::filesystem::path, std::string>()> host_check_;
    std::unique_ptr<ks_plugins::Instance> instance_;
    std::unique_ptr<ks_plugins::bridge::RemotePlugin> remote_;
    std::optional<Clock::time_point> state_asked_at_;
};

// Where plug-in hosts start from: the checked copy of the host program, or
// none. The caller tells the user (plugins then run inside the app).
using HostPathSource = std::function<std::expected<std::filesystem::path, std::string>()>;
HostPathSource host_path_source(plughost_file::HostFile& file);

// The notice when a plugin asked to run in its own process runs inside the app.
std::string no_host_notice();

struct OpenRequest {
    ks_plugins::PluginRef ref;
    double sample_rate = 48000.0;
    bool instrument = false;    // the slot may hold an instrument
    bool own_process = false;  // run it in a plug-in host process
};

// Opens the plugin in a plug-in host process when asked and a host is
// there, else in the application (built-in devices always). `notice` is
// told when a plugin asked for its own process runs inside the app.
std::expected<Hosted, std::string> open_plugin(const OpenRequest& request,
                                               const HostPathSource& host_path,
                                               const std::function<void(std::string)>& notice);

}  // namespace kestruneplayer::hosted
