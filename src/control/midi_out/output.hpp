#pragma once
// The MIDI output thread "ks-midi-out": it alone holds the output ports.
// The UI thread queues commands (a port and one message) and the set of
// ports it wants open; the thread opens ports when wanted or when a command
// comes for them, closes them when they vanish or are no longer wanted,
// reopens them when they come back, and publishes the present ports.
//
// The UI thread never waits here: a command queued while 4,096 wait is
// dropped with a warning, and a message the port layer would refuse (empty,
// or longer than 3 bytes without starting F0) is refused before queueing,
// with a warning, leaving the port open.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "control/midi/port_layer.hpp"

namespace ks_control::midi_out {

struct OutPort {
    std::string name;
    bool open = false;

    bool operator==(const OutPort&) const = default;
};

inline constexpr std::size_t COMMAND_QUEUE_MAX = 4096;

class MidiOut {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Options {
        std::shared_ptr<midi::PortLayer> layer;
        std::function<void()> repaint;
        Clock clock;  // none: the steady clock
    };

    static std::expected<std::unique_ptr<MidiOut>, std::string> start(Options options);
    ~MidiOut();

    enum class Queued { Yes, Full, Refused };
    Queued send(const std::string& port, std::span<const std::uint8_t> bytes);
    void set_ports(std::set<std::string> wanted);
    std::vector<OutPort> ports() const;
    std::vector<std::string> take_opened();

  private:
    struct Command {
        std::string port;
        std::vector<std::uint8_t> bytes;
    };
    struct Connection {
        std::string identity;
        std::unique_ptr<midi::OutputConnection> port;
    };
    using Instant = std::chrono::steady_clock::time_point;

    explicit MidiOut(Options options);
    void run();
    Instant now() const { return options_.clock ? options_.clock() : std::chrono::steady_clock::now(); }
    void send_path(const Command& c);
    void new_set(std::set<std::string> s);
    void scan();
    void open_output(const std::string& name, const std::vector<midi::PortInfo>& scan_list);

    Options options_;
    std::atomic<bool> stop_{false};
    std::mutex queue_mutex_;
    std::condition_variable queue_ready_;
    std::deque<Command> commands_;
    std::deque<std::set<std::string>> sets_;
    mutable std::mutex ports_mutex_;
    std::vector<OutPort> ports_;
    std::mutex opened_mutex_;
    std::vector<std::string> opened_;
    std::thread thread_;

    // The thread's own.
    std::map<std::string, Connection> connections_;
    std::map<std::string, Instant> open_attempts_;
    std::set<std::string> wanted_;
    std::vector<midi::PortInfo> last_scan_;
    Instant last_scan_at_{};
};

// The output ports present now, in the system's order; opens nothing.
std::vector<std::string> output_port_names(midi::PortLayer& layer);

}  // namespace ks_control::midi_out
