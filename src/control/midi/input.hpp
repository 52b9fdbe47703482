#pragma once
// The MIDI input: a thread "ks-midi" keeps every listed, not switched-off
// input port open; the driver's callback stamps each message on the shared
// clock, feeds the clock follower and the live instrument input, lets the
// hook look at it and queues it for the UI thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "control/midi/event.hpp"
#include "control/midi/port_layer.hpp"
#include "core/channel.hpp"

namespace ks_core::clock_in {
class ClockIn;
}

namespace ks_control::midi {

// Time between port scans of both MIDI threads, in ticks of 100 ms (the
// program sets 20 at start).
extern std::atomic<std::uint32_t> midi_scan_period;

struct InputPort {
    std::string name;
    bool open = false;
    // The system cut its connection off (a JACK server that dropped the
    // program's client, or went away) and it is not open again yet: it is
    // opened again by itself as soon as it is there, listed or not.
    bool cut_off = false;

    bool operator==(const InputPort&) const = default;
};

using Hook = std::function<bool(const MidiEvent&)>;

// The chosen clock port (none: every port may drive the clock).
void set_clock_port(std::optional<std::string> port);

// What one open port's callback holds.
struct InputContext {
    bool anchored = false;
    __int128 offset = 0;          // shared clock − driver clock, ns
    std::uint64_t previous = 0;   // shared-clock time of the previous timed message
    ks_core::Sender<MidiEvent> events;
    std::function<void()> repaint;
    std::string port;
    std::shared_ptr<std::mutex> hook_mutex;
    std::shared_ptr<Hook> hook;  // read under hook_mutex
    std::uint64_t clock_source = 0;
    std::uint8_t live_port = 0;
    ks_core::clock_in::ClockIn* clock = nullptr;
    bool feed_live = true;
    std::function<std::uint64_t()> now;
};

// The callback every open port runs on the driver's thread.
void handle_input(InputContext& ctx, std::uint64_t stamp_us, std::span<const std::uint8_t> bytes);

class Midi {
  public:
    struct Options {
        std::shared_ptr<PortLayer> layer;
        ks_core::Sender<MidiEvent> events;
        std::function<void()> repaint;
        std::set<std::string> disabled;
        ks_core::clock_in::ClockIn* clock = nullptr;  // none: the process-wide follower
        bool feed_live = true;                        // notes and controllers to the instruments
        std::function<std::uint64_t()> now;           // none: the shared clock
    };

    // Starts the "ks-midi" thread; an error when it cannot be spawned.
    static std::expected<std::unique_ptr<Midi>, std::string> start(Options options);
    ~Midi();

    std::vector<InputPort> ports() const;
    void set_hook(Hook hook);
    void set_disabled_ports(std::set<std::string> names);
    // Asks for every input to be closed and opened again; returns the
    // generation before the request.
    std::uint64_t reopen_all();
    std::uint64_t generation() const { return generation_.load(); }
    // Starts the next scan pass at once.
    void rescan();
    // The inputs found cut off (the system let go of their connection)
    // since the last call, in the order found; each was closed and is
    // opened again as soon as its port is listed.
    std::vector<std::string> take_lost();

  private:
    explicit Midi(Options options);
    void run();
    void pass(std::map<std::string, std::pair<std::string, std::unique_ptr<InputConnection>>>& open,
              std::set<std::string>& busy, std::set<std::string>& cut_off);

    Options options_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> rescan_{false};
    std::atomic<bool> reopen_{false};
    std::atomic<std::uint64_t> generation_{0};
    mutable std::mutex ports_mutex_;
    std::vector<InputPort> ports_;
    std::mutex disabled_mutex_;
    std::set<std::string> disabled_;
    std::shared_ptr<std::mutex> hook_mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<Hook> hook_;
    std::mutex lost_mutex_;
    std::vector<std::string> lost_;
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace ks_control::midi
