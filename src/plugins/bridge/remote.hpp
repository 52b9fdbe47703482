#pragma once
// A plugin that runs in a plug-in host process of its own, so that a plugin
// that crashes or hangs takes only that process down. Every operation is a
// request over the request pipe, most of them answered over the answer
// pipe; audio goes through the shared block (BridgeProcessor). The plugin's
// last good state is kept here, so that a restarted host gets it back.
// All operations run on the UI thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plugins/bridge/shared_block.hpp"
#include "plugins/bridge/wire.hpp"
#include "plugins/plugin_ref.hpp"

namespace ks_plugins::bridge {

using Millis = std::chrono::milliseconds;

// How long requests wait for their answer, and the watchdog for a Pong.
struct Timeouts {
    Millis long_wait{60000};  // Load, SetState, OpenEditor
    Millis normal{20000};     // every other answered request
    Millis close{5000};       // CloseEditor
    Millis pong{20000};       // the watchdog
    // A block the host holds with none finished meanwhile: the host hangs
    // (a block only late is no sign of it).
    Millis audio_hang{5000};
    // A Ping unanswered for longer than this: the host is not answering
    // (shown as such; the watchdog ends it only at `pong`).
    Millis not_answering{2000};
};

class RemotePlugin {
  public:
    using Clock = std::chrono::steady_clock;

    // Not started; fails when the shared memory or its events cannot be made.
    static std::expected<std::unique_ptr<RemotePlugin>, std::string> make(
        std::filesystem::path host_path, PluginRef ref, double sample_rate,
        bool instruments_allowed);
    // Closes the editor (unless the plugin is dead) and shuts the host down.
    ~RemotePlugin();
    RemotePlugin(const RemotePlugin&) = delete;
    RemotePlugin& operator=(const RemotePlugin&) = delete;

    // Starts a host and loads the plugin in it; after a crash also hands it
    // the last good state and, while a processor exists, starts processing.
    std::expected<void, std::string> launch();
    // A restart: shutdown, then launch.
    std::expected<void, std::string> restart();

    // The one request path: the answer, or why there is none.
    std::expected<Reply, std::string> request(const Request& request);

    std::string param_name(uint32_t number);

    // A request sent without waiting for its answer: its number, or none
    // when there is no host. The answers to such requests are kept as they
    // come (by poll_answers() once a frame, or by any request that meets
    // them on the way) until take_asked() hands them over.
    std::optional<uint32_t> ask(const Request& request);
    void poll_answers();
    std::vector<Answer> take_asked();
    std::expected<void, std::string> set_rate(double rate);
    void set_param_automated(uint32_t number, float value);
    void set_editor_size(int32_t width, int32_t height);
    std::expected<rep::EditorOpened, std::string> editor(uint64_t parent, uint64_t owner);
    // The plugin's state, or the last good one.
    std::vector<uint8_t> state();
    void refresh_state();
    // The blob becomes the last good state only once the host took it.
    std::expected<void, std::string> set_state(std::span<const uint8_t> blob);
    // None while a processor exists, without a host, or when it cannot start.
    std::unique_ptr<Processor> make_processor();

    // Once a frame: applies host messages, keeps one Ping in flight, and
    // takes a host for hung (dead, its process killed) when it has not
    // answered one for longer than the Pong time-out, or has held an audio
    // block for longer than the audio time-out without finishing any. A
    // host that answers, however late, and finishes its blocks, however
    // late, is alive.
    void watchdog(Clock::time_point now);
    void poll_events();
    // A running host whose Ping has waited longer than the not-answering
    // time (as the last watchdog saw it): requests to it would wait.
    bool answering() const noexcept { return !silent_; }
    // What the host's last Pong said: the plugin's state changed since it
    // was last taken with GetState.
    bool reported_changed() const noexcept { return reported_changed_; }
    // Pings sent so far, and which of them the last Pong answered: a Pong
    // to a Ping sent after an answer came tells of the host after it.
    uint64_t pings_sent() const noexcept { return pings_sent_; }
    uint64_t ponged() const noexcept { return ponged_; }
    // The watchdog ended the host for not answering (or for holding a
    // block), rather than the host ending by itself.
    bool ended_hung() const noexcept { return ended_hung_; }
    // A state the host gave for an asked GetState: the last good state
    // from now on (an empty one is no state and changes nothing).
    void keep_state(std::vector<uint8_t> blob);
    // Dead at once, the process killed.
    void kill();
    // Asks the host to end, kills it when it has not after 2 s.
    void shutdown();

    bool dead() const noexcept { return block_->dead.load(); }
    bool running() const noexcept { return connection_ != nullptr && !dead(); }
    // A processor made here still lives on the audio side.
    bool processor_alive() const noexcept { return processor_exists(); }
    const std::string& name() const noexcept { return name_; }
    const std::string& vendor() const noexcept { return vendor_; }
    bool instrument() const noexcept { return instrument_; }
    bool has_editor() const noexcept { return has_editor_; }
    bool editor_open() const noexcept { return editor_open_; }
    int32_t latency() const noexcept { return latency_; }
    double sample_rate() const noexcept { return rate_; }
    const std::vector<uint8_t>& last_state() const noexcept { return last_state_; }
    const std::optional<ClassId>& class_id() const noexcept { return class_id_; }
    // The editor size the host last reported, taken.
    std::optional<std::pair<int32_t, int32_t>> take_editor_size();
    // The host process, 0 without one.
    pid_t host_pid() const noexcept;
    SharedBlock& block() noexcept { return *block_; }
    void set_timeouts(Timeouts timeouts) { timeouts_ = timeouts; }

    // Starts the host program, asks it for its status without loading
    // anything and ends it: the start check of --smoke-plughost.
    static std::expected<void, std::string> check_host(const std::filesystem::path& host_path);

  private:
    struct Connection;
    RemotePlugin() = default;
    std::expected<void, std::string> start();
    std::string unexpected_answer() const;
    // An answer to a request sent without waiting is kept; any other late
    // answer is dropped.
    void take_late(Answer answer);
    // Writes a request's frame. A frame the pipe could hold whole is
    // written only while it has the room, so that a host that stopped
    // reading never holds the caller; false when it was not written.
    bool send_frame(const std::vector<uint8_t>& payload);
    bool processor_exists() const noexcept { return token_.use_count() > 1; }

    std::unique_ptr<Connection> connection_;
    HangWatch hang_watch_;
    std::filesystem::path host_path_;
    std::filesystem::path plugin_path_;
    PluginFormat format_ = PluginFormat::Vst2;
    std::optional<ClassId> class_id_;
    std::string name_;
    std::string vendor_;
    std::vector<uint8_t> last_state_;
    double rate_ = 48000.0;
    int32_t latency_ = 0;
    bool instruments_allowed_ = false;
    bool instrument_ = false;
    bool has_editor_ = false;
    bool editor_open_ = false;
    bool produces_events_ = false;
    std::optional<Clock::time_point> ping_time_;
    bool silent_ = false;
    bool reported_changed_ = false;
    bool ended_hung_ = false;
    uint64_t pings_sent_ = 0;
    uint64_t ponged_ = 0;
    std::optional<std::pair<int32_t, int32_t>> editor_size_;
    std::shared_ptr<SharedBlock> block_;
    ProcessorToken token_ = std::make_shared<const int>(0);
    std::shared_ptr<EventList> events_ = std::make_shared<EventList>();
    Timeouts timeouts_;
    std::vector<uint32_t> asked_;
    std::vector<Answer> answered_;
};

}  // namespace ks_plugins::bridge
