/*
 * Starts, replaces and stops the remote's HTTP server to match the settings, and builds the
 * address a phone opens. start_server compares the wanted settings with the running server and the
 * last attempt, then binds a listener, builds the router and starts the accept thread, publishing
 * the server in RemoteSide only once that thread runs. Requests travel from the server's threads
 * through the channel that RemoteSide owns, which outlasts any single server. Stopping goes
 * through RemoteServer's destructor, which waits for the accept thread and so for the listener to
 * close.
 */
#include "app/remote/server.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/threads/thread_set.hpp"

namespace kestruneplayer::remote {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::remote">();
}

struct Bound {
    int socket = -1;
    std::uint16_t port = 0;
};

// The system's error number of a listener that could not be made.
std::expected<Bound, int> bind_listener(const char* address, std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::unexpected(errno);
    // A new server may take the port while the old one's last connections
    // linger; a port another program listens on stays refused.
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &where.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(s, SOMAXCONN) != 0) {
        // Saved before the close, which may overwrite errno.
        const int error = errno;
        ::close(s);
        return std::unexpected(error);
    }
    // Asks the system which port was really bound, since a request for port 0 lets it choose one.
    // The caller takes over the open socket.
    sockaddr_in got{};
    socklen_t size = sizeof got;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&got), &size);
    return Bound{s, ntohs(got.sin_port)};
}


// Connecting a datagram socket makes the system choose a route, and with it the local address that
// getsockname then reads.
std::optional<in_addr_t> probe_target(const char* target) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::nullopt;
    std::optional<in_addr_t> found;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    ::inet_pton(AF_INET, target, &to.sin_addr);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
        // Host byte order puts the first octet on top, where 127 marks loopback. The result itself
        // stays in network order, as phone_address needs it for inet_ntop.
        const std::uint32_t host = ntohl(local.sin_addr.s_addr);
        if (host != 0 && (host >> 24) != 127) found = local.sin_addr.s_addr;
    }
    ::close(s);
    return found;
}

}  // namespace

// The advice about low ports needs both conditions: EACCES on port 80 gets it, while EACCES on
// port 8080 falls through to the general text with the system's reason.
std::string port_refused_text(std::uint16_t port, int error) {
    const unsigned number = port;
    if (error == EACCES && port < 1024)
        return ks_core::text::tr("Port {port} can't be opened: ports below 1024 are kept for programs with the "
                                 "system's rights. Choose a port from 1024 up.",
                                 {{"port", number}});
    if (error == EADDRINUSE)
        return ks_core::text::tr("Port {port} is in use by another program; trying again. Or choose another port.",
                                 {{"port", number}});
    return ks_core::text::tr("Port {port} can't be opened ({why}); trying again. Or choose another port.",
                             {{"port", number}, {"why", std::strerror(error)}});
}

// Only creates the empty thread sets; start_server spawns the accept thread.
RemoteServer::RemoteServer(std::string key, std::uint16_t port, bool loopback_only)
    : key(std::move(key)),
      port(port),
      loopback_only(loopback_only),
      accept(std::make_unique<ks_platform::threads::ThreadSet>()),
      connections(std::make_unique<ks_platform::threads::ThreadSet>()) {}

// The flag has to be set before the join, or the accept loop would have no reason to end. The join
// in turn comes before `connections` is destroyed, because the accept thread uses that set through
// a raw pointer.
RemoteServer::~RemoteServer() {
    stop->store(true);
    // The accept loop looks at the flag every 30 ms (200 ms after an accept
    // error) and closes the listener as it ends.
    accept->join();
    // Connections end within their own deadline; nothing waits for them.
    connections->close_within(std::chrono::milliseconds(0));
}

RemoteSide::RemoteSide() {
    auto [sender, receiver] = ks_core::make_channel<Asked>();
    requests = std::move(sender);
    incoming = std::move(receiver);
}

// Blocks until the accept thread has ended, so the listener is closed when this returns.
void stop_server(RemoteSide& side) {
    side.server.reset();
    side.bound_port = 0;
}

// Can be called again and again: it returns early when the running server already fits or when the
// same settings were tried less than RETRY_AFTER ago.
void start_server(RemoteSide& side, const ks_core::settings::RemoteSettings& settings,
                  const std::function<void()>& repaint, Clock::time_point now, bool loopback_env) {
    const std::string& key = settings.key.text;
    // Forgetting the last attempt here lets a server that is switched on again start at once
    // instead of waiting out the delay.
    if (!settings.enabled || key.empty() || settings.key.unopened) {
        stop_server(side);
        side.last_attempt.reset();
        side.status.reset();
        return;
    }
    // The attempt is recorded before its outcome is known, so this alone does not prove a failure.
    // Any changed setting makes it false, and a new port is therefore tried immediately.
    const bool recent_failure = side.last_attempt && side.last_attempt->port == settings.port &&
                                side.last_attempt->key == key &&
                                side.last_attempt->loopback_only == settings.loopback_only &&
                                now - side.last_attempt->at < RETRY_AFTER;
    const bool same = side.server && side.server->port == settings.port && side.server->key == key;
    if (same && (side.server->loopback_only == settings.loopback_only || recent_failure)) return;
    if (!same && recent_failure) return;

    // The old server must go first: with a new key on the same port, its listener would still
    // occupy the port.
    stop_server(side);
    side.last_attempt = StartAttempt{key, settings.port, settings.loopback_only, now};
    const char* address = settings.loopback_only || loopback_env ? "127.0.0.1" : "0.0.0.0";
    auto bound = bind_listener(address, settings.port);
    if (!bound) {
        log().warn("remote control: port {} unavailable: {}", settings.port, std::strerror(bound.error()));
        side.status = port_refused_text(settings.port, bound.error());
        return;
    }
    auto server = std::make_unique<RemoteServer>(key, settings.port, settings.loopback_only);
    // Each start makes a new KeyGuard, so counts of wrong keys do not carry over to the next
    // server.
    RouterState router{side.requests, key, repaint, side.ui_wait, std::make_shared<KeyGuard>()};
    auto handler = make_router(std::move(router));
    // Uses the same two functions as route_request, so both checks agree on where the key is found
    // and what matches. The key is captured by copy because the lambda outlives this call.
    http::KeyCheck keyed = [key](const http::Request& head) {
        const auto offered = offered_key(head);
        return offered && key_matches(*offered, key);
    };
    // Begins as an error, so refuse_thread takes the same path as a spawn that failed.
    std::expected<void, std::system_error> started =
        std::unexpected(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)));
    if (!side.refuse_thread) {
        // Once spawned, the thread owns the listener and closes it after serve returns. The flag
        // and the live count are shared pointers, so they stay valid for whoever still holds them.
        started = server->accept->spawn(
            "ks-remote", [listener = bound->socket, stop = server->stop, handler, live = server->live,
                          connections = server->connections.get(), limits = side.limits,
                          keyed = std::move(keyed)] {
                http::serve(listener, stop, handler, *connections, live, limits, keyed);
                ::close(listener);
            });
    }
    if (!started) {
        // Nothing would answer on the port: a failed start, tried again in 5 s.
        ::close(bound->socket);
        log().warn("remote control: could not start its thread: {}", started.error().what());
        side.status = ks_core::text::tr("Remote control could not start; trying again.");
        return;
    }
    side.server = std::move(server);
    // Taken from the socket rather than the settings, which differ when port 0 was asked for.
    side.bound_port = bound->port;
    side.status.reset();
    log().info("remote control listening on {}:{}", address, bound->port);
}

std::optional<in_addr_t> probe_local_address() {
    for (const char* target : {"1.1.1.1", "192.168.1.1", "10.0.0.1"})
        if (auto found = probe_target(target)) return found;
    return std::nullopt;
}

std::optional<std::string> phone_address(RemoteSide& side, Clock::time_point now) {
    if (!side.server) return std::nullopt;
    std::string host = "localhost";
    if (!side.server->loopback_only) {
        // A probe that found nothing is kept as well, so it is not repeated on each call; until
        // the entry is older than ADDRESS_KEPT the host stays "localhost".
        if (!side.address_cache || now - side.address_cache->first > ADDRESS_KEPT)
            side.address_cache.emplace(now, side.probe ? side.probe() : probe_local_address());
        if (const auto found = side.address_cache->second) {
            char text[INET_ADDRSTRLEN] = {};
            in_addr a{};
            a.s_addr = *found;
            ::inet_ntop(AF_INET, &a, text, sizeof text);
            host = text;
        }
    }
    return "http://" + host + ":" + std::to_string(side.bound_port) + "/?k=" + side.server->key;
}

}  // namespace kestruneplayer::remote
