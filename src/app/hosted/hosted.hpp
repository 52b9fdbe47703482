#pragma once
// A plugin or built-in device as a slot of the application holds it: empty,
// open in the application's own process, or running in a plug-in host
// process of its own (so that a plugin that crashes or hangs takes only
// that process down). Every operation runs on the UI thread; a call into a
// plug-in host blocks it within the request's time limit.
//
// A plugin in a host keeps a copy of its parameters' list, values and
// texts, and reading them never waits for the host: a read gives the copy,
// and when the copy is older than PARAM_FRESH (or missing) the host is
// asked without waiting, its answer taken into the copy by the upkeep;
// values the program sets or the plugin reports go into it at once. A host
// that stops answering leaves the copy as it was.
//
// Its state is kept the same way: the watchdog's Pong says whether it
// changed, the upkeep then asks for it without waiting (at most every
// STATE_COPY_EVERY) and keeps the answer, and the periodic saves write that
// copy. Only a save that must have the state of this moment (the quit, a
// move) asks and waits, and only a host that answers.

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
#include <unordered_map>
#include <utility>
#include <vector>

#include "plugins/plugin_ref.hpp"
#include "plugins/processor.hpp"

namespace ks_plugins {
class Instance;
namespace bridge {
class RemotePlugin;
}
namespace win {
class EditorWindow;
}
}  // namespace ks_plugins

namespace kestruneplayer::plughost_file {
class HostFile;
}

namespace kestruneplayer::hosted {

using Clock = std::chrono::steady_clock;

// How often the upkeep at most asks a plug-in host for its changed state,
// to keep a fresh copy of it.
inline constexpr std::chrono::seconds STATE_COPY_EVERY{3};
// How long a copied parameter value or text is used before the host is
// asked again.
inline constexpr std::chrono::milliseconds PARAM_FRESH{250};

// Where plug-in hosts start from: the checked copy of the host program, or
// none. The caller tells the user (plugins then run inside the app).
using HostPathSource = std::function<std::expected<std::filesystem::path, std::string>()>;

class Hosted {
  public:
    Hosted();  // empty
    explicit Hosted(std::unique_ptr<ks_plugins::Instance> instance);
    explicit Hosted(std::unique_ptr<ks_plugins::bridge::RemotePlugin> remote);
    ~Hosted();
    Hosted(Hosted&&) noexcept;
    Hosted& operator=(Hosted&&) noexcept;

    bool empty() const noexcept { return !live_.instance && !live_.remote; }
    // Runs in a plug-in host process now.
    bool own_process() const noexcept { return live_.remote != nullptr; }
    bool is_device() const noexcept;
    std::string name() const;
    std::string vendor() const;
    bool is_instrument() const;
    // What was opened (for a VST3 plugin the class it runs).
    ks_plugins::PluginRef plugin() const;
    ks_plugins::Instance* instance() noexcept { return live_.instance.get(); }
    ks_plugins::bridge::RemotePlugin* remote() noexcept { return live_.remote.get(); }

    // Where the plugin is meant to run (kept when it runs inside the app
    // because there is no plug-in host), and whether it was opened for a
    // chain that takes instruments.
    bool own_process_wish() const noexcept { return own_process_wish_; }
    void set_own_process_wish(bool wish) noexcept { own_process_wish_ = wish; }
    bool instruments_allowed() const noexcept { return instruments_allowed_; }
    void set_instruments_allowed(bool allowed) noexcept { instruments_allowed_ = allowed; }
    // The chains' upkeep saw the host connection dead, or the host not
    // answering.
    bool crash_seen = false;
    bool silence_seen = false;

    // Once a frame: earlier instances whose processors ended are released;
    // the in-app instance's upkeep, or the host's watchdog, its editor's
    // window kept in step and a fresh copy of a changed state at least
    // every STATE_COPY_EVERY.
    void tick(Clock::time_point now);
    // A processor made here (or by an instance replaced by reopen) still
    // runs on the audio side.
    bool any_running() const;
    // The plug-in host died (crashed, killed or stopped answering).
    bool crashed() const;
    // The plug-in host runs but has not answered for a while: shown as not
    // answering until it answers again, or the watchdog ends it.
    bool not_answering() const;
    // The watchdog ended the host because it stopped answering.
    bool ended_hung() const;
    // A new plug-in host with the last good state, started from the host
    // program once it is checked again; nothing in process.
    std::expected<void, std::string> restart();
    // Opens the same plugin again, in its own process or in the app, with
    // its current state; the old instance stays until its processors end.
    // On failure nothing changes.
    std::expected<void, std::string> reopen(bool own_process, double rate,
                                            const HostPathSource& host_path);

    std::expected<void, std::string> set_rate(double rate);
    std::unique_ptr<ks_plugins::Processor> make_processor();
    // The changes the plugin reported since the last call. A plugin in a
    // host is not waited for: the host is asked, and what it answered by
    // the upkeep is given at the next call.
    std::vector<std::pair<uint32_t, float>> take_param_changes();

    // Parameters: (number, name) in the plugin's order; a failed request
    // gives none, 0 or an empty text.
    std::vector<std::pair<uint32_t, std::string>> params();
    std::string param_name(uint32_t number);
    float param_value(uint32_t number);
    std::string param_text(uint32_t number);
    // A value set from outside (a knob, a mapped control), 0..1; a host is
    // not waited for.
    void set_param(uint32_t number, float value);
    // A value from the device panel, as the plugin's own automation.
    void set_param_automated(uint32_t number, float value);
    // Blocks the processor passed through unprocessed.
    int32_t failed_blocks() const;

    // Changed since the state was last taken; never waits (a host's
    // answer to the watchdog, or a copy not saved yet).
    bool state_changed();
    // The state of this moment: a host that answers is asked and waited for
    // (the last good state when it fails); one that does not gives the copy.
    std::expected<std::vector<uint8_t>, std::string> save_state();
    // The state as kept: for a plugin in a host the copy the upkeep keeps
    // (never waits); in the app the instance's.
    std::expected<std::vector<uint8_t>, std::string> kept_state();
    std::expected<void, std::string> load_state(std::span<const uint8_t> blob);

    bool has_editor() const;
    bool editor_open() const;
    // The host opened the editor in a window of its own rather than in the
    // program's.
    bool editor_apart() const;
    // In a window of its own: the instance's, or for a plugin in a host a
    // window of the program's the host's editor is embedded in (the host's
    // own when it cannot embed it).
    std::expected<void, std::string> open_editor(unsigned long owner = 0);
    void close_editor();

    // How a restart finds the host program checked (the opener's source).
    void set_host_check(HostPathSource check) { host_check_ = std::move(check); }
    // What was asked for at opening (the class, when the file holds several).
    void set_plugin(ks_plugins::PluginRef ref) { ref_ = std::move(ref); }

  private:
    struct Live {
        std::unique_ptr<ks_plugins::Instance> instance;
        std::unique_ptr<ks_plugins::bridge::RemotePlugin> remote;
        bool busy() const;
    };
    struct Param {
        float value = 0.0f;
        std::optional<std::string> text;
        Clock::time_point at{};
    };
    // A request for the copy on its way to the host.
    struct Asked {
        enum class Kind : uint8_t { List, Value, Text, Changes, State } kind = Kind::List;
        uint32_t number = 0;
    };
    void close_live_editor();
    void keep_window();
    Param& param(uint32_t number);
    // Sends the request for `what` unless one is on its way.
    void ask(Asked what);
    // The answers that came, into the copy.
    void take_answers();
    bool fresh(Clock::time_point at) const { return now_ >= at && now_ - at < PARAM_FRESH; }

    HostPathSource host_check_;
    Live live_;
    std::vector<Live> old_;
    ks_plugins::PluginRef ref_;
    bool own_process_wish_ = false;
    bool instruments_allowed_ = false;
    std::optional<Clock::time_point> state_asked_at_;
    // The host's states taken into the copy, and how many of them a save
    // had when it last took the copy.
    std::uint64_t copy_serial_ = 0;
    std::uint64_t saved_serial_ = 0;
    // The Pings sent when the copy was last taken: only a Pong to a later
    // one says the state changed since.
    std::uint64_t copy_ping_ = 0;
    bool host_changed() const;
    // The program's window the host's editor is embedded in.
    std::shared_ptr<ks_plugins::win::EditorWindow> window_;
    bool editor_apart_ = false;
    Clock::time_point now_ = Clock::now();
    std::unordered_map<uint32_t, Param> params_;
    std::optional<std::pair<Clock::time_point, std::vector<std::pair<uint32_t, std::string>>>> list_;
    std::unordered_map<uint32_t, Asked> asked_;
    // What the host reported changed, not taken yet.
    std::vector<std::pair<uint32_t, float>> changes_;
};

HostPathSource host_path_source(plughost_file::HostFile& file);

// The notice when a plugin asked to run in its own process runs inside the app.
std::string no_host_notice();

// The plugin a saved slot names: "native" an own device, "vst2" VST2,
// anything else VST3; a class only when the text is 32 hexadecimal digits
// (else the file's first suitable class opens).
ks_plugins::PluginRef saved_plugin_ref(const std::filesystem::path& path, std::string_view format,
                                       const std::optional<std::string>& class_hex);

struct OpenRequest {
    ks_plugins::PluginRef ref;
    double sample_rate = 48000.0;
    bool instrument = false;    // the slot may hold an instrument
    bool own_process = false;  // run it in a plug-in host process
};

// Opens the plugin in a plug-in host process when asked and a host is
// there, else in the application (built-in devices always). `notice` is
// told when a plugin asked for its own process runs inside the app. The
// result keeps the wish and the instruments flag of the request.
std::expected<Hosted, std::string> open_plugin(const OpenRequest& request,
                                               const HostPathSource& host_path,
                                               const std::function<void(std::string)>& notice);

}  // namespace kestruneplayer::hosted
