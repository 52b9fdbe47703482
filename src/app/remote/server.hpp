#pragma once
// Keeping the phone remote's server in line with its settings (started,
// restarted on a new port, key or reach, stopped when switched off, tried
// again every 5 s while the port is taken), and the address a phone opens.
// Runs on the UI thread only; the server's threads share with it only the
// stop flag, the request channel and the repaint callback.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/http.hpp"
#include "app/remote/routes.hpp"
#include "core/channel.hpp"
#include "core/settings/records/ui_settings.hpp"

namespace kestruneplayer::remote {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds RETRY_AFTER{5};
inline constexpr std::chrono::seconds ADDRESS_KEPT{10};
inline constexpr std::chrono::milliseconds SCRATCH_HOLD{1500};

// A running server: what it was started with, its stop flag and threads.
// Its end stops it: the accept thread sees the flag within 30 ms;
// connections still running finish on their own.
class RemoteServer {
  public:
    RemoteServer(std::string key, std::uint16_t port, bool loopback_only);
    RemoteServer(RemoteServer&&) = delete;
    ~RemoteServer();

    std::string key;
    std::uint16_t port = 0;
    bool loopback_only = false;
    http::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
    http::LiveCount live = std::make_shared<std::atomic<std::size_t>>(0);
    std::unique_ptr<ks_platform::threads::ThreadSet> accept;
    std::unique_ptr<ks_platform::threads::ThreadSet> connections;
};

struct StartAttempt {
    std::string key;
    std::uint16_t port = 0;
    bool loopback_only = false;
    Clock::time_point at{};
};

// The remote's part of the application object.
struct RemoteSide {
    RemoteSide();

    std::unique_ptr<RemoteServer> server;
    std::uint16_t bound_port = 0;
    std::optional<StartAttempt> last_attempt;
    std::optional<std::string> status;  // why the server is not running
    // The time of the latest address probe and what it found.
    std::optional<std::pair<Clock::time_point, std::optional<in_addr_t>>> address_cache;
    ks_core::Sender<Asked> requests;
    ks_core::Receiver<Asked> incoming;
    // Set while the phone's scratch strip holds the player.
    std::optional<Clock::time_point> scratch_held_since;
    // The tab-list hash with what it was made from.
    struct TabsRevCache {
        std::uint64_t tracks_revision = 0;
        std::uint64_t rows_revision = 0;
        std::vector<std::tuple<std::int64_t, std::string, std::size_t>> tabs;
        std::uint64_t hash = 0;
    };
    std::optional<TabsRevCache> tabs_rev;
    // What tests shorten or replace.
    http::Limits limits;
    std::chrono::milliseconds ui_wait = UI_WAIT;
    std::function<std::optional<in_addr_t>()> probe;  // none: the UDP probe
    // Refuses to start the accept thread (a test's stand-in for a system
    // without threads to spare).
    bool refuse_thread = false;
};

// Stops the running server (waiting for its accept thread) and forgets it.
void stop_server(RemoteSide& side);

// The server in line with `settings`: `now` is the UI thread's clock,
// `loopback_env` whether KS_REMOTE_LOOPBACK is set.
// What the remote's status says when its port cannot be opened, for the
// system's error number: taken by another program, or below 1024 without
// the rights such ports need, or the system's own reason.
std::string port_refused_text(std::uint16_t port, int error);

void start_server(RemoteSide& side, const ks_core::settings::RemoteSettings& settings,
                  const std::function<void()>& repaint, Clock::time_point now, bool loopback_env);

// "http://HOST:PORT/?k=KEY" while a server runs; HOST is "localhost" for
// "This computer only" or when no local network address is found.
std::optional<std::string> phone_address(RemoteSide& side, Clock::time_point now);

// The computer's address in the local network: the local end of a UDP
// socket connected (nothing is sent) to a public address, then to two
// usual routers; none when each gives 0.0.0.0 or a loopback address.
std::optional<in_addr_t> probe_local_address();

}  // namespace kestruneplayer::remote
