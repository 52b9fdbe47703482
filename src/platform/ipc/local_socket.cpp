#include "platform/ipc/local_socket.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/threads/thread_set.hpp"

namespace ks_platform::local_socket {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// A descriptor closed on destruction.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

std::expected<sockaddr_un, std::error_code> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof(addr.sun_path))
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    std::memcpy(addr.sun_path, text.data(), text.size());
    return addr;
}

// Milliseconds left until `deadline`, rounded up, at least 0.
int millis_left(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 1'000'000 ? 1'000'000 : static_cast<int>(left.count());
}

}  // namespace

std::expected<void, std::error_code> ensure_private_folder(const fs::path& folder) {
    bool created = false;
    if (::mkdir(folder.c_str(), 0700) == 0)
        created = true;
    else if (errno != EEXIST)
        return std::unexpected(last_error());
    // Opened without following a link, so that what is checked is what is
    // used: a link planted under the name fails here.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected(last_error());
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return std::unexpected(last_error());
    // Another user's folder, or one that others can write to (whoever can
    // may have put a socket or a link of theirs in it), is not ours to use.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    // Our own folder: closed to everyone else (the umask may have left
    // fewer bits than 0700 on a new one, an old one may be open to others).
    if (created || (st.st_mode & 0777) != 0700) {
        if (::fchmod(dir.get(), 0700) != 0) return std::unexpected(last_error());
    }
    return {};
}

namespace {

// Where a user's socket folder may be, in the order tried; the cache
// folder's own parent may not be there yet.
struct Place {
    fs::path folder;
    bool make_parent = false;
};

std::vector<Place> socket_places(std::string_view name) {
    std::vector<Place> places;
    const std::string own = std::string(name) + "-" + std::to_string(::geteuid());
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') places.push_back({fs::path(runtime) / std::string(name)});
    places.push_back({fs::path("/tmp") / own});
    // The user's own cache folder, which nobody else can fill beforehand.
    fs::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        cache = fs::path(home) / ".cache";
    } else if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr &&
                                                            pw->pw_dir[0] == '/') {
        cache = fs::path(pw->pw_dir) / ".cache";
    }
    if (!cache.empty()) places.push_back({cache / own, true});
    return places;
}

}  // namespace

std::expected<fs::path, std::error_code> private_folder(std::string_view name) {
    std::error_code last = std::make_error_code(std::errc::no_such_file_or_directory);
    for (const Place& place : socket_places(name)) {
        if (place.make_parent) {
            std::error_code ec;
            fs::create_directories(place.folder.parent_path(), ec);
        }
        auto ok = ensure_private_folder(place.folder);
        if (ok) return place.folder;
        last = ok.error();
    }
    return std::unexpected(last);
}

bool peer_allowed(const PeerCredentials& peer, uid_t own_uid) {
    return peer.uid == own_uid;
}

struct MessageServer::State {
    fs::path path;
    ServerOptions options;
    MessageHandler handler;
    Fd listener;
    Fd stop;  // an eventfd: readable once the server is to stop
    dev_t socket_dev = 0;
    ino_t socket_ino = 0;
    threads::ThreadSet thread;

    // A connection being read.
    struct Connection {
        Fd fd;
        PeerCredentials peer;
        Clock::time_point deadline;
        std::string message;
    };

    void run();
    // Takes the connections waiting on the listener, as many as there is
    // room for.
    void accept_waiting(std::vector<Connection>& open);
    // Reads what has arrived; true once the connection is done with (its
    // message handed on, or dropped).
    bool read_some(Connection& conn, std::string& chunk);
};

void MessageServer::State::run() {
    std::vector<Connection> open;
    std::string chunk(options.chunk_bytes == 0 ? 4096 : options.chunk_bytes, '\0');
    const std::size_t room = options.max_connections == 0 ? 1 : options.max_connections;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stop.get(), POLLIN, 0});
        // A full house leaves new connections in the socket's queue.
        const bool accepting = open.size() < room;
        fds.push_back({accepting ? listener.get() : -1, POLLIN, 0});
        std::optional<Clock::time_point> first_deadline;
        for (const Connection& c : open) {
            fds.push_back({c.fd.get(), POLLIN, 0});
            if (!first_deadline || c.deadline < *first_deadline) first_deadline = c.deadline;
        }
        const int timeout = first_deadline ? millis_left(*first_deadline) : -1;
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;

        // The connections first (their entries follow the listener's), then
        // those whose time is up, then new ones.
        std::vector<bool> done(open.size(), false);
        for (std::size_t i = 0; i < open.size(); ++i)
            if (fds[i + 2].revents != 0) done[i] = read_some(open[i], chunk);
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < open.size(); ++i)
            if (!done[i] && open[i].deadline <= now) done[i] = true;  // too slow: dropped
        std::size_t kept = 0;
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (done[i]) continue;
            // Never moved onto itself: a string moved onto itself is emptied,
            // and the message read so far with it.
            if (kept != i) open[kept] = std::move(open[i]);
            ++kept;
        }
        open.resize(kept);

        if (accepting && fds[1].revents != 0) accept_waiting(open);
    }
}

void MessageServer::State::accept_waiting(std::vector<Connection>& open) {
    const std::size_t room = options.max_connections == 0 ? 1 : options.max_connections;
    while (open.size() < room) {
        Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!conn) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors or memory: wait a little (or for the stop)
            // instead of spinning on the waiting connection.
            pollfd wait_stop{stop.get(), POLLIN, 0};
            ::poll(&wait_stop, 1, 500);
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            len != sizeof cred)
            continue;
        const PeerCredentials peer{cred.pid, cred.uid, cred.gid};
        if (!peer_allowed(peer, ::geteuid())) {
            if (options.on_refused) options.on_refused(peer);
            continue;
        }
        open.push_back({std::move(conn), peer, Clock::now() + options.read_timeout, {}});
    }
}

bool MessageServer::State::read_some(Connection& conn, std::string& chunk) {
    for (;;) {
        const ssize_t n = ::recv(conn.fd.get(), chunk.data(), chunk.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;  // more to come
            return true;  // broken off: what came is not a whole message
        }
        if (n == 0) break;
        if (conn.message.size() + static_cast<std::size_t>(n) > options.max_bytes) {
            // Too long: dropped whole, the rest is not read.
            const std::size_t arrived = conn.message.size() + static_cast<std::size_t>(n);
            conn.fd.reset();
            conn.message.clear();
            conn.message.shrink_to_fit();
            if (options.on_oversized) options.on_oversized(conn.peer, arrived);
            return true;
        }
        conn.message.append(chunk.data(), static_cast<std::size_t>(n));
    }
    conn.fd.reset();
    handler(std::move(conn.message));
    return true;
}

MessageServer::MessageServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
MessageServer::MessageServer(MessageServer&&) noexcept = default;
MessageServer& MessageServer::operator=(MessageServer&& other) noexcept {
    if (this != &other) {
        MessageServer gone(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

MessageServer::~MessageServer() {
    if (!state_) return;
    if (state_->thread.running() > 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(state_->stop.get(), &one, sizeof one);
    }
    state_->thread.join();
    // Removes the socket only while it is still the one bound here.
    struct stat st {};
    if (::lstat(state_->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_dev == state_->socket_dev && st.st_ino == state_->socket_ino)
        ::unlink(state_->path.c_str());
}

const fs::path& MessageServer::socket_path() const {
    return state_->path;
}

std::expected<MessageServer, std::error_code> MessageServer::start(fs::path socket_path,
                                                                   std::string thread_name,
                                                                   ServerOptions options,
                                                                   MessageHandler handler) {
    const auto addr = socket_address(socket_path);
    if (!addr) return std::unexpected(addr.error());

    // Only the copy that holds the instance lock serves, so a socket found
    // here was left by one that ended without removing it.
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return std::unexpected(std::make_error_code(std::errc::file_exists));
        if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(last_error());
    }

    auto state = std::make_unique<State>();
    state->path = std::move(socket_path);
    state->options = std::move(options);
    state->handler = std::move(handler);
    state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!state->listener) return std::unexpected(last_error());
    if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
        return std::unexpected(last_error());
    if (::lstat(state->path.c_str(), &st) != 0) return std::unexpected(last_error());
    state->socket_dev = st.st_dev;
    state->socket_ino = st.st_ino;
    // The folder already keeps others out; the socket itself says the same.
    if (::chmod(state->path.c_str(), 0600) != 0 || ::listen(state->listener.get(), 128) != 0) {
        const std::error_code error = last_error();
        ::unlink(state->path.c_str());
        return std::unexpected(error);
    }
    state->stop = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->stop) {
        const std::error_code error = last_error();
        ::unlink(state->path.c_str());
        return std::unexpected(error);
    }
    State* raw = state.get();
    if (auto started = raw->thread.spawn(std::move(thread_name), [raw] { raw->run(); });
        !started) {
        ::unlink(raw->path.c_str());
        return std::unexpected(started.error().code());
    }
    return MessageServer(std::move(state));
}

std::expected<void, std::error_code> send_message(const fs::path& socket_path,
                                                  std::string_view message) {
    const auto addr = socket_address(socket_path);
    if (!addr) return std::unexpected(addr.error());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_error());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
        return std::unexpected(last_error());
    // A server that stops reading does not hold the sender for ever.
    const timeval limit{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (!message.empty()) {
        const ssize_t n = ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        message.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd.get(), SHUT_WR);
    return {};
}

}  // namespace ks_platform::local_socket
