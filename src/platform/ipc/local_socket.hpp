#pragma once
// One-message local sockets: a Unix-domain stream socket in a folder only
// this user can enter, a server thread that takes one message per connection
// from processes of the same user, and the client that sends one.
//
// Each connection carries one message: the client writes it and closes its
// end. The server serves many connections at once (one thread, poll), each
// with its own time limit, and caps the size of a message: a client that
// sends nothing, or too much, never holds up another one. A message over the
// cap is dropped whole, never handed on cut.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace ks_platform::local_socket {

// The folder for this user's sockets: `name` under $XDG_RUNTIME_DIR when
// that is set to an absolute path, else "/tmp/<name>-<uid>"; when that one
// is refused (another user made it first, or others can write to it),
// "<name>-<uid>" in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache). Every start goes through the same places in the same order,
// so that a second start finds the first one's socket. The error of the
// last place when none is taken.
std::expected<std::filesystem::path, std::error_code> private_folder(std::string_view name);

// Makes the folder with mode 0700 when missing; an existing one must be a
// real folder (not a link) owned by this user that nobody else can write
// to, else the error is EPERM; one that others could only enter or read is
// closed to them.
std::expected<void, std::error_code> ensure_private_folder(const std::filesystem::path& folder);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// A connection is served only when its process runs as `own_uid`.
bool peer_allowed(const PeerCredentials& peer, uid_t own_uid);

struct ServerOptions {
    // A connection that has not ended its message by then (counted from
    // when it was taken) is dropped.
    std::chrono::milliseconds read_timeout{2000};
    // A message longer than this is dropped: reading stops and the
    // connection is closed.
    std::size_t max_bytes = std::size_t{4} << 20;
    std::size_t chunk_bytes = 4096;
    // Connections served at once; further ones wait in the socket's queue
    // until one ends.
    std::size_t max_connections = 64;
    // Called on the server thread with each refused connection's peer.
    std::function<void(const PeerCredentials&)> on_refused;
    // Called on the server thread for each message dropped for its size,
    // with its peer and the bytes that had arrived (more than max_bytes).
    std::function<void(const PeerCredentials&, std::size_t bytes)> on_oversized;
};

// Called on the server thread with each message, in the order they came.
using MessageHandler = std::function<void(std::string message)>;

class MessageServer {
  public:
    // Binds the socket at `socket_path` (a socket left there by an earlier
    // run is replaced; anything else there is an error) and starts the thread
    // `thread_name` serving it.
    static std::expected<MessageServer, std::error_code> start(std::filesystem::path socket_path,
                                                               std::string thread_name,
                                                               ServerOptions options,
                                                               MessageHandler handler);
    MessageServer(MessageServer&&) noexcept;
    MessageServer& operator=(MessageServer&&) noexcept;
    MessageServer(const MessageServer&) = delete;
    MessageServer& operator=(const MessageServer&) = delete;
    // Stops the thread, waits for it and removes the socket.
    ~MessageServer();

    const std::filesystem::path& socket_path() const;

  private:
    struct State;
    explicit MessageServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Connects to `socket_path`, writes `message` and closes. Fails when nobody
// listens there (ENOENT, ECONNREFUSED) or the write fails.
std::expected<void, std::error_code> send_message(const std::filesystem::path& socket_path,
                                                  std::string_view message);

}  // namespace ks_platform::local_socket
