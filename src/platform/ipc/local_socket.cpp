#include "platform/ipc/local_socket.hpp"

#include <fcntl.h>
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
#include <string>
#include <thread>
#include <utility>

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
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    // Our own folder: closed to everyone else (the umask may have left
    // fewer bits than 0700 on a new one, an old one may be open to others).
    if (created || (st.st_mode & 0777) != 0700) {
        if (::fchmod(dir.get(), 0700) != 0) return std::unexpected(last_error());
    }
    return {};
}

std::expected<fs::path, std::error_code> private_folder(std::string_view name) {
    fs::path folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        folder = fs::path(runtime) / std::string(name);
    else
        folder = fs::path("/tmp") / (std::string(name) + "-" + std::to_string(::geteuid()));
    if (auto ok = ensure_private_folder(folder); !ok) return std::unexpected(ok.error());
    return folder;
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
    std::thread thread;

    void run(const std::string& name);
    // Serves one connection; false when the server is to stop.
    bool serve(Fd conn);
};

void MessageServer::State::run(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    for (;;) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!conn) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory: wait a little (or for the stop)
            // instead of spinning on the waiting connection.
            pollfd wait_stop{stop.get(), POLLIN, 0};
            if (::poll(&wait_stop, 1, 500) > 0) return;
            continue;
        }
        if (!serve(std::move(conn))) return;
    }
}

bool MessageServer::State::serve(Fd conn) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return true;
    const PeerCredentials peer{cred.pid, cred.uid, cred.gid};
    if (!peer_allowed(peer, ::geteuid())) {
        if (options.on_refused) options.on_refused(peer);
        return true;
    }

    const Clock::time_point deadline = Clock::now() + options.read_timeout;
    std::string message;
    std::string chunk(options.chunk_bytes == 0 ? 4096 : options.chunk_bytes, '\0');
    for (;;) {
        pollfd fds[2] = {{conn.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, millis_left(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (fds[1].revents != 0) return false;
        if (ready == 0) return true;  // too slow: dropped, the next one waits
        const ssize_t n = ::recv(conn.get(), chunk.data(), chunk.size(), 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return true;  // broken off: what came is not a whole message
        }
        if (n == 0) break;
        message.append(chunk.data(), static_cast<std::size_t>(n));
        if (message.size() > options.max_bytes) break;  // the rest is not read
    }
    conn.reset();
    handler(std::move(message));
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
    if (state_->thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(state_->stop.get(), &one, sizeof one);
        state_->thread.join();
    }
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
    if (::chmod(state->path.c_str(), 0600) != 0 || ::listen(state->listener.get(), 16) != 0) {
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
    try {
        raw->thread = std::thread([raw, name = std::move(thread_name)] { raw->run(name); });
    } catch (const std::system_error& e) {
        ::unlink(raw->path.c_str());
        return std::unexpected(e.code());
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
