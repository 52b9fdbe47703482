#include "app/remote/http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "platform/threads/thread_set.hpp"

namespace kestruneplayer::remote::http {

namespace {

using Clock = std::chrono::steady_clock;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::remote::http">();
}

void set_timeout(int socket, int option, std::chrono::milliseconds wait) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    ::setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv);
}

void set_blocking(int socket, bool blocking) {
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) return;
    ::fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

bool send_all(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// An optional "+" and digits only; none for anything else. Saturates far
// above the body limit, so a long number is simply too large.
std::optional<std::uint64_t> content_length(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = std::min<std::uint64_t>(value * 10 + std::uint64_t(c - '0'), std::uint64_t{1} << 40);
    }
    return value;
}

// One connection's reading, against its one deadline.
class Reader {
  public:
    Reader(int socket, const Limits& limits)
        : socket_(socket), limits_(limits), deadline_(Clock::now() + limits.deadline) {}

    // Appends up to READ_CHUNK bytes; false on a failed read, a timeout, the
    // end of the stream or a passed deadline.
    bool read_more(std::string& buffer) {
        for (;;) {
            const auto left = deadline_ - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(left);
            wait = std::min(wait, limits_.read_wait);
            set_timeout(socket_, SO_RCVTIMEO, wait);
            char chunk[READ_CHUNK];
            const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

  private:
    int socket_;
    const Limits& limits_;
    Clock::time_point deadline_;
};

struct Failure {
    std::uint16_t status;
};

// The request on `socket`, or the failure answer's status.
std::variant<Request, Failure> read_request(int socket, const Limits& limits) {
    Reader reader(socket, limits);
    std::string buffer;
    std::size_t head_end = std::string::npos;
    for (;;) {
        const std::size_t searched = buffer.size() < 3 ? 0 : buffer.size() - 3;
        if (!reader.read_more(buffer)) return Failure{400};
        head_end = buffer.find("\r\n\r\n", searched);
        if (head_end != std::string::npos) break;
        if (buffer.size() > MAX_HEAD) return Failure{413};
    }
    const std::string raw_head = buffer.substr(0, head_end);
    const std::string head =
        ks_core::valid_utf8(raw_head) ? raw_head : ks_core::lossy_utf8(raw_head);
    std::string body = buffer.substr(head_end + 4);

    const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
    const std::size_t space = line.find(' ');
    Request request;
    request.method = std::string(line.substr(0, space));
    if (request.method.empty()) return Failure{400};
    std::string_view target = "/";
    if (space != std::string_view::npos) {
        const std::string_view rest = line.substr(space + 1);
        const std::string_view token = rest.substr(0, rest.find(' '));
        if (!token.empty()) target = token;
    }
    const std::size_t question = target.find('?');
    request.path = url_decode(target.substr(0, question));
    if (question != std::string_view::npos) request.query = parse_query(target.substr(question + 1));
    request.headers = parse_header_lines(head);

    std::uint64_t length = 0;
    for (const auto& [name, value] : request.headers) {
        if (!ks_core::equal_ascii_case(name, "Content-Length")) continue;
        length = content_length(value).value_or(0);
        break;
    }
    if (length > MAX_BODY) return Failure{413};
    while (body.size() < length)
        if (!reader.read_more(body)) return Failure{400};
    body.resize(static_cast<std::size_t>(length));
    request.body = std::move(body);
    return request;
}

// Closes the socket and frees the slot however the connection ends.
struct ConnectionEnd {
    int socket;
    const LiveCount& live;
    ~ConnectionEnd() {
        ::close(socket);
        live->fetch_sub(1);
    }
};

std::string peer_text(const sockaddr_in& peer) {
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 413: return "Payload Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Response json_ok(const nlohmann::json& value) {
    return Response{200, JSON_TYPE, compact_json(value)};
}

Response json_error(std::uint16_t status, std::string_view message) {
    nlohmann::json body = nlohmann::json::object();
    body["error"] = std::string(message);
    return Response{status, JSON_TYPE, compact_json(body)};
}

bool write_response(int socket, const Response& response) {
    std::string head = "HTTP/1.1 ";
    head += std::to_string(response.status);
    head += ' ';
    head += reason_phrase(response.status);
    head += "\r\nContent-Type: ";
    head += response.content_type;
    head += "\r\nContent-Length: ";
    head += std::to_string(response.body.size());
    head += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    if (!send_all(socket, head)) return false;
    return send_all(socket, response.body);
}

void handle_connection(int socket, const SharedHandler& handler, const LiveCount& live,
                       const Limits& limits) {
    const ConnectionEnd end{socket, live};
    set_timeout(socket, SO_SNDTIMEO, limits.send_wait);
    auto read = read_request(socket, limits);
    if (const auto* failure = std::get_if<Failure>(&read)) {
        (void)write_response(socket, json_error(failure->status, "bad request"));
        return;
    }
    const Response response = (*handler)(std::get<Request>(read));
    (void)write_response(socket, response);
}

void serve(int listener, const StopFlag& stop, const SharedHandler& handler,
           ks_platform::threads::ThreadSet& connections, const LiveCount& live,
           const Limits& limits) {
    set_blocking(listener, false);
    std::optional<Clock::time_point> last_refusal_log;
    while (!stop->load()) {
        sockaddr_in peer{};
        socklen_t peer_size = sizeof peer;
        const int socket =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                // Nothing waiting: wait for a connection at most one poll
                // interval, so the stop flag is still seen within it while a
                // connection that comes in is taken at once.
                pollfd waiting{listener, POLLIN, 0};
                (void)::poll(&waiting, 1, static_cast<int>(limits.idle_poll.count()));
            } else {
                log().warn("remote: accept failed: {}", std::strerror(errno));
                std::this_thread::sleep_for(limits.error_pause);
            }
            continue;
        }
        set_blocking(socket, true);
        if (live->load() >= MAX_CONNECTIONS) {
            set_timeout(socket, SO_SNDTIMEO, limits.refuse_wait);
            (void)write_response(socket, json_error(503, "too many connections"));
            ::close(socket);
            const auto now = Clock::now();
            if (!last_refusal_log || now - *last_refusal_log > std::chrono::seconds(60)) {
                last_refusal_log = now;
                log().warn("remote: all {} connections busy; refusing {} (and others for a minute, unlogged)",
                           MAX_CONNECTIONS, peer_text(peer));
            }
            continue;
        }
        live->fetch_add(1);
        auto started = connections.spawn("ks-remote-conn", [socket, handler, live, limits] {
            handle_connection(socket, handler, live, limits);
        });
        if (!started) {
            log().warn("remote: could not start a connection thread");
            ::close(socket);
            live->fetch_sub(1);
        }
    }
}

}  // namespace kestruneplayer::remote::http
