#pragma once
// The listening side of live streaming: one station tuned in on a thread of
// its own, "ks-stream-listener", which owns the UDP socket, the WebRTC
// connection with the station's host, the Opus decoder and the playout sink.
// The program holds a `Listener`: it reads the small shared state every
// frame, sends chat texts, takes those that came, and drops the handle to
// stop (the thread's goodbye takes at most about half a second, so the
// program drops a handle off the UI thread).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/sample_ring.hpp"
#include "stream/net/address.hpp"
#include "stream/net/stun_client.hpp"
#include "stream/net/waker.hpp"
#include "stream/radio/ice_servers.hpp"
#include "stream/thread.hpp"
#include "stream/turn/client.hpp"

namespace ks_stream::listener {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// From the start of the connection loop. With the set-up's wait of at most
// 3 s for a relay it stays within the 20 s the host gives a listener that
// never connects.
inline constexpr auto CONNECT_WITHIN = std::chrono::seconds(15);
inline constexpr auto LOST_AFTER = std::chrono::seconds(8);
inline constexpr auto RELAY_WAIT = std::chrono::seconds(3);
// The set-up's wait for a datagram between its looks at discovery and relay.
inline constexpr auto SETUP_WAIT = std::chrono::milliseconds(5);
// The connection loop sleeps until a datagram comes, the peer's next timer,
// its own deadlines or a wake (stop, chat to send), at most this long; with a
// relay, which has no timer to tell, at most RELAY_LOOK.
inline constexpr auto LONGEST_WAIT = std::chrono::seconds(1);
inline constexpr auto RELAY_LOOK = std::chrono::milliseconds(50);
inline constexpr auto STOP_LOOK = std::chrono::milliseconds(20);
inline constexpr auto GOODBYE_WITHIN = std::chrono::milliseconds(500);
inline constexpr std::size_t PENDING_OUT = 256;
inline constexpr std::size_t PENDING_IN = 1024;
inline constexpr std::size_t LONGEST_CHAT = 16384;
inline constexpr std::size_t LONGEST_REFUSAL = 200;  // characters of the station's reason

namespace state {
struct TuningIn {
    bool operator==(const TuningIn&) const = default;
};
struct Listening {
    std::string title;
    std::string artist;
    bool operator==(const Listening&) const = default;
};
struct Stopped {
    std::string reason;
    // The connection was lost after it had been made: tuning in again may
    // bring the station back.
    bool lost = false;
    bool operator==(const Stopped&) const = default;
};
struct Ended {
    // The station's host removed this listener (its chat's "bye") rather
    // than ending its stream.
    bool removed = false;
    // Its bye said the station turned it away: someone at its address was
    // removed a short while before it came.
    bool refused = false;
    bool operator==(const Ended&) const = default;
};
}  // namespace state
using ListenerState = std::variant<state::TuningIn, state::Listening, state::Stopped, state::Ended>;

// Sends the listener's offer to the station; the host's answer, or why not.
using Signaller = std::function<std::expected<std::string, std::string>(const std::string& offer)>;
// The ICE servers to use (asked of the radio server), or why not.
using IceSource = std::function<std::expected<radio::IceConfig, std::string>()>;
using Repaint = std::shared_ptr<const std::function<void()>>;
using RateHolder = std::shared_ptr<const std::atomic<std::uint32_t>>;

struct ListenerOptions {
    std::vector<std::string> stun_servers;
    IceSource ice_source;  // may be empty
    bool relay_only = false;
    bool chat_only = false;
    bool send_audio = false;
};

// What the listener takes from its surroundings; tests put their own in.
struct ListenerEnvironment {
    std::function<Instant()> now = [] { return Clock::now(); };
    std::function<std::optional<net::SocketAddress>()> lan_address;
    net::Resolver stun_resolver;
    turn::TurnResolver turn_resolver;
    ListenerEnvironment();
};

// Shared between the handle and the thread; each field has its own lock,
// and nobody holds two at once.
struct Shared {
    std::mutex station_mutex;
    std::string station;
    std::mutex cover_mutex;
    std::optional<std::string> cover;  // a data: URL
    std::mutex chat_in_mutex;
    std::vector<std::string> chat_in;
    std::mutex state_mutex;
    ListenerState state = state::TuningIn{};
    std::atomic<bool> chat_open{false};
    // Ends the thread's wait: set on stop and on chat to send.
    net::Waker waker;

    // Replaces the state when it differs, then repaints (outside the lock);
    // an equal state changes nothing.
    void set_state(const std::function<void()>& repaint, ListenerState next);
    // Logs "listening failed: {}" and stops with the reason.
    void fail(const std::function<void()>& repaint, const std::string& reason, bool lost = false);
};

class Listener {
  public:
    // Never fails: a failure shows in the state. `ring` carries the
    // station's sound to the engine at the rate `out_rate` holds.
    static Listener start(ListenerOptions options, ks_core::SampleProducer ring,
                          RateHolder out_rate, Signaller signaller, std::function<void()> repaint,
                          bool loopback_only, ListenerEnvironment environment = {});

    Listener(Listener&&) noexcept = default;
    Listener& operator=(Listener&&) = delete;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // Sets the stop flag and waits for the thread (its goodbye takes at
    // most about 0.5 s).
    ~Listener();

    ListenerState status() const;
    std::string station() const;
    std::optional<std::string> cover() const;
    std::vector<std::string> take_chat();
    // One Up message for the station; never blocks.
    void send_chat(std::string text);
    bool chat_open() const;

  private:
    Listener() = default;
    void stop();
    ks_core::Sender<std::string> chat_out_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<bool>> stop_;
    StreamThread thread_;
};

// The user's sentences of the listener.
std::string connect_timeout_text(bool symmetric, bool no_path);
// An answer through the radio server that is no session description is the
// station's refusal ("Too many listeners already."): the sentence that says
// so, or none for what reads as an answer.
std::optional<std::string> refusal_of(std::string_view answer);

}  // namespace ks_stream::listener
