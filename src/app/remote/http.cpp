/*
 * Serves HTTP/1.1 with one request per connection. The thread in serve runs AcceptLoop passes that
 * poll the listener and the connections whose heads are still arriving, without ever blocking on a
 * single slow client's read. A complete head is parsed, checked and counted, then handed with its
 * socket to a thread of its own, which reads the body, calls the shared handler, replies and
 * closes. A socket has one owner at a time: the waiting list first, the connection thread after.
 * The live counts are raised before a thread starts and lowered when its connection ends.
 */
#include "app/remote/http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "core/net/crowd.hpp"
#include "core/net/framing.hpp"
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
    // The remainder goes in as microseconds: 1500 ms becomes 1 s and 500000 us. A wait of 0 would
    // mean no timeout at all to the socket.
    tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    ::setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv);
}

void set_blocking(int socket, bool blocking) {
    const int flags = ::fcntl(socket, F_GETFL, 0);
    // The present flags are needed so that only O_NONBLOCK changes; when they cannot be read, the
    // socket is left as it is.
    if (flags < 0) return;
    ::fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

bool send_all(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
        // gone into an error return; without it SIGPIPE could end the whole process.
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // On a non-blocking socket a full send buffer ends up here too, and the rest of the reply
        // is dropped.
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
        // Capping at each digit keeps the next multiplication far from overflow: "99999999999999"
        // reaches 999999999999 after twelve digits and stays at 1099511627776 from the thirteenth
        // on. Later characters are still checked to be digits.
        value =
            std::min<std::uint64_t>(value * 10 + std::uint64_t(c - '0'), std::uint64_t{1} << 40);
    }
    return value;
}

// One connection's reading, against its one deadline.
class Reader {
  public:
    // The limits are held by reference and must outlive the reader.
    Reader(int socket, const Limits& limits, Clock::time_point deadline)
        : socket_(socket), limits_(limits), deadline_(deadline) {}

    // Appends up to READ_CHUNK bytes; false on a failed read, a timeout, the
    // end of the stream or a passed deadline.
    bool read_more(std::string& buffer) {
        for (;;) {
            // The time left is worked out anew for each read, so a client that sends a byte now
            // and then cannot stretch the connection past its deadline.
            const auto left = deadline_ - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            // Rounded up, because 0.4 ms left would otherwise become 0, which the socket takes as
            // waiting without end.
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

// The first Content-Length field decides. A missing or unreadable one counts as 0, so no body is
// waited for.
std::uint64_t body_length(const Request& request) {
    for (const auto& [name, value] : request.headers)
        if (ks_core::equal_ascii_case(name, "Content-Length"))
            return content_length(value).value_or(0);
    return 0;
}

// Closes the socket and frees the slot however the connection ends.
struct ConnectionEnd {
    // The socket is closed before the count drops, so a place is not given out while its
    // descriptor is still open. `live` is a reference and must outlive this object.
    int socket;
    const LiveCount& live;
    ~ConnectionEnd() {
        ::close(socket);
        live->fetch_sub(1);
    }
};

std::string peer_address(const sockaddr_in& peer) {
    // The text stays "?" when the conversion fails. The buffer holds the longest IPv4 address, 15
    // characters, and its terminator.
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return text;
}

// The address and port the peer connected to.
std::pair<std::string, std::uint16_t> local_address(int socket) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // A failed call or a socket that is not IPv4 gives an empty address and port 0 rather than an
    // error.
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET)
        return {"", 0};
    return {peer_address(local), ntohs(local.sin_port)};
}

std::string peer_text(const sockaddr_in& peer) {
    return peer_address(peer) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace

// A status without a case here still gets a valid status line, with "Error" as its phrase.
std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 421:
            return "Misdirected Request";
        case 429:
            return "Too Many Requests";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// Writes everything on one line. Invalid UTF-8 in a string is replaced; the library's default
// would throw in the middle of a reply.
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

// The caller decides how long this may take: a blocking socket waits up to its send timeout, a
// non-blocking one not at all. False means the reply did not go out whole.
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

// Takes the head without its closing blank line. "GET /a?x=1 HTTP/1.1" gives the method GET, the
// path "/a" and a query read from "x=1"; a bare "GET" gets the path "/". None is returned only
// when the method is empty.
std::optional<Request> parse_head(std::string_view raw_head) {
    const std::string head =
        ks_core::valid_utf8(raw_head) ? std::string(raw_head) : ks_core::lossy_utf8(raw_head);
    const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
    const std::size_t space = line.find(' ');
    Request request;
    request.method = std::string(line.substr(0, space));
    if (request.method.empty()) return std::nullopt;
    std::string_view target = "/";
    if (space != std::string_view::npos) {
        const std::string_view rest = line.substr(space + 1);
        const std::string_view token = rest.substr(0, rest.find(' '));
        if (!token.empty()) target = token;
    }
    // The target is split before anything is decoded, so an escaped question mark in the path does
    // not start a query.
    const std::size_t question = target.find('?');
    request.path = url_decode(target.substr(0, question));
    if (question != std::string_view::npos)
        request.query = parse_query(target.substr(question + 1));
    request.headers = parse_header_lines(head);
    return request;
}

// Returns the status to refuse with, or none when the request may go on. The lines are read from
// the raw bytes, because parse_head may have replaced some in its own copy.
std::optional<std::uint16_t> framing_refusal(std::string_view raw_head, const Request& request) {
    // Each field line as sent: a name of token characters right before its
    // colon, and no line folded onto the one before. (A line without a
    // colon is no field; it is passed over, as the head's reader does.)
    bool request_line = true;
    for (std::string_view rest = raw_head;;) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        if (!request_line) {
            const std::size_t colon = line.find(':');
            // A leading space or tab marks a line folded onto the one before.
            if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) return 400;
            if (colon != std::string_view::npos && !ks_core::net::field_name(line.substr(0, colon)))
                return 400;
        }
        request_line = false;
        // The last line has no line end of its own, since the caller cuts the head off in front of
        // the blank line.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    const auto framing = ks_core::net::framing_of(request.headers);
    if (!framing) return 400;
    // Bodies come with their length only.
    if (framing->chunked) return 411;
    return std::nullopt;
}

// `rest` holds the body bytes that arrived along with the head. The socket must be blocking,
// because Reader takes a read that would block for a failed one.
void handle_connection(int socket, Request request, std::string rest, const SharedHandler& handler,
                       const LiveCount& live, const Limits& limits, Clock::time_point deadline) {
    // Declared before the first return, so every way out closes the socket and gives the place
    // back.
    const ConnectionEnd end{socket, live};
    set_timeout(socket, SO_SNDTIMEO, limits.send_wait);
    const std::uint64_t length = body_length(request);
    // Bounds what the loop below can collect in memory, and is answered before any of the body is
    // read.
    if (length > MAX_BODY) {
        (void)write_response(socket, json_error(413, "bad request"));
        return;
    }
    Reader reader(socket, limits, deadline);
    while (rest.size() < length)
        if (!reader.read_more(rest)) {
            (void)write_response(socket, json_error(400, "bad request"));
            return;
        }
    // Drops whatever came after the body: with a length of 10 and 14 bytes read, the last 4 go. No
    // second request is served on the connection.
    rest.resize(static_cast<std::size_t>(length));
    request.body = std::move(rest);
    // Runs on the connection's own thread, so several calls of the one handler can overlap.
    const Response response = (*handler)(request);
    (void)write_response(socket, response);
}

namespace {

// A connection whose head the accept thread is reading.
struct Waiting {
    int socket = -1;
    sockaddr_in peer{};
    Clock::time_point accepted;       // on the limits' clock
    Clock::time_point last_read;      // on the limits' clock
    // `accepted` may come from the clock in the limits, while Reader compares its deadline with
    // Clock::now(), so that deadline has to be built from this time.
    Clock::time_point accepted_real;  // for the deadline of the thread that goes on
    // The head so far, and any body bytes that came with its end.
    std::string buffer;
};

// The failure reply, only as far as the socket takes it at once (a waiting
// socket does not block), and the socket closed.
void close_refused(int socket, std::uint16_t status, std::string_view message = "bad request") {
    (void)write_response(socket, json_error(status, message));
    ::close(socket);
}

// Owns the connections whose heads are incomplete and is run by one thread. The waiting list stays
// in order of arrival and holds at most MAX_WAITING entries. The constructor's arguments are kept
// by reference, except the listener's number, so they must outlive the loop.
class AcceptLoop {
  public:
    AcceptLoop(int listener, const SharedHandler& handler,
               ks_platform::threads::ThreadSet& connections, const LiveCount& live,
               const Limits& limits, const KeyCheck& keyed)
        : listener_(listener),
          handler_(handler),
          connections_(connections),
          live_(live),
          limits_(limits),
          keyed_(keyed) {}
    ~AcceptLoop() {
        // Sockets already handed on are no longer in the list, so only those without a thread are
        // closed, and without a reply.
        for (const Waiting& w : waiting_) ::close(w.socket);
    }

    void pass() {
        std::vector<pollfd> fds;
        fds.reserve(waiting_.size() + 1);
        // The listener takes place 0, so waiting_[i] is found at fds[i + 1]. The list must not
        // change its order or size until the results have been read.
        fds.push_back({listener_, POLLIN, 0});
        for (const Waiting& w : waiting_) fds.push_back({w.socket, POLLIN, 0});
        // At most one poll interval, so the stop flag and the bounds are
        // seen within it while what comes in is taken at once.
        const int ready =
            ::poll(fds.data(), fds.size(), static_cast<int>(limits_.idle_poll.count()));
        // Read once after the poll, so all ages in this pass are measured against the same moment.
        const Clock::time_point now = limits_.now ? limits_.now() : Clock::now();
        // Finished entries are only marked for now; erasing them at once would shift the others
        // away from their poll results.
        std::vector<bool> done(waiting_.size(), false);
        if (ready > 0)
            for (std::size_t i = 0; i < waiting_.size(); ++i)
                if (fds[i + 1].revents != 0) done[i] = read_head(waiting_[i], now);
        const auto head_bound = std::min(limits_.head_wait, limits_.deadline);
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            if (done[i]) continue;
            const Waiting& w = waiting_[i];
            // Two bounds: the whole time a head may take, and the silence since the last read. A
            // client sending single bytes passes the second but still meets the first.
            if (now - w.accepted >= head_bound || now - w.last_read >= limits_.read_wait) {
                cuts_.cut(peer_address(w.peer), now);
                close_refused(w.socket, 400);
                done[i] = true;
            }
        }
        std::size_t kept = 0;
        // Never moved onto itself: a string moved onto itself may lose
        // what it held (the head read so far).
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            if (done[i]) continue;
            // Kept entries slide forward in order: with the middle one of three done, the third
            // moves to place 1 and two remain. Waiting has no destructor that closes, so cutting
            // off the tail leaves the sockets alone.
            if (kept != i) waiting_[kept] = std::move(waiting_[i]);
            ++kept;
        }
        waiting_.resize(kept);
        // Newcomers are taken last, after finished entries have freed their places. Bytes they
        // already sent are reported by the next poll.
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) accept_new(now);
    }

  private:
    void accept_new(Clock::time_point now) {
        // The bound on accepts per pass lets a burst of newcomers delay the waiting connections
        // only so long; what is left in the queue wakes the next poll.
        for (std::size_t n = 0; n < MAX_WAITING; ++n) {
            Waiting w;
            socklen_t peer_size = sizeof w.peer;
            w.socket = ::accept4(listener_, reinterpret_cast<sockaddr*>(&w.peer), &peer_size,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (w.socket < 0) {
                // An empty queue or an interrupted call simply ends the round. After other errors
                // the listener may stay readable, and without the pause the loop would spin and
                // fill the log.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    log().warn("remote: accept failed: {}", std::strerror(errno));
                    std::this_thread::sleep_for(limits_.error_pause);
                }
                return;
            }
            w.accepted = w.last_read = now;
            w.accepted_real = Clock::now();
            // Too many waiting: the one that matters least goes, or the
            // newcomer when none may.
            if (waiting_.size() >= MAX_WAITING && !make_room(w.peer.sin_addr.s_addr, now)) {
                close_refused(w.socket, 503, "too many connections");
                continue;
            }
            waiting_.push_back(std::move(w));
        }
    }

    // Closes the waiting connection that matters least for a newcomer from
    // `address`; false when none may go.
    bool make_room(in_addr_t address, Clock::time_point now) {
        // The newcomer counted with its address.
        std::map<in_addr_t, std::size_t> held{{address, 1}};
        // An address with two connections waiting counts 3 when it is also the newcomer's.
        for (const Waiting& w : waiting_) ++held[w.peer.sin_addr.s_addr];
        // Built in the order of waiting_, because the indexes chosen from it are used on that
        // list.
        std::vector<ks_core::net::Waiting> crowd;
        crowd.reserve(waiting_.size());
        for (const Waiting& w : waiting_) {
            // On the local network every phone shares the network: an
            // address counts as its own.
            const std::size_t of_address = held[w.peer.sin_addr.s_addr];
            crowd.push_back({now - w.accepted, w.buffer.size(), of_address, of_address,
                             cuts_.recent(peer_address(w.peer), now)});
        }
        auto going = ks_core::net::to_close(crowd, 1, limits_.fresh, held[address]);
        // Every place young: the newest stranger's goes, never one of the
        // newcomer's own address (it would only take its place).
        if (going.empty()) {
            // Changes only the list made for this call, not the waiting connections themselves.
            for (std::size_t i = 0; i < crowd.size(); ++i)
                if (waiting_[i].peer.sin_addr.s_addr == address) crowd[i].network_held = 0;
            if (const auto i = ks_core::net::newest_stranger(crowd, held[address]))
                going.push_back(*i);
        }
        if (going.empty()) return false;
        // A reference into waiting_, so the erase that ends its life comes after its last use.
        const Waiting& w = waiting_[going.front()];
        cuts_.cut(peer_address(w.peer), now);
        close_refused(w.socket, 400);
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(going.front()));
        return true;
    }

    // Reads what arrived; true once the connection is handed on or closed.
    bool read_head(Waiting& w, Clock::time_point now) {
        for (;;) {
            char chunk[READ_CHUNK];
            const ssize_t n = ::recv(w.socket, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            // Nothing more has arrived: the connection stays in the list for a later pass.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            // A peer that ends its stream before the head is complete is refused like a failed
            // read.
            if (n <= 0) {
                close_refused(w.socket, 400);
                return true;
            }
            // The blank line may be split between two reads, so the search starts three bytes
            // back: with 100 bytes ending in "\r\n\r", a "\n" that follows is matched from
            // position 97. Older bytes are not searched again.
            const std::size_t searched = w.buffer.size() < 3 ? 0 : w.buffer.size() - 3;
            w.buffer.append(chunk, static_cast<std::size_t>(n));
            w.last_read = now;
            const std::size_t head_end = w.buffer.find("\r\n\r\n", searched);
            if (head_end != std::string::npos) {
                hand_on(w, head_end);
                return true;
            }
            // The buffer grows by one chunk at most before this test, so it never holds more than
            // MAX_HEAD plus READ_CHUNK bytes.
            if (w.buffer.size() > MAX_HEAD) {
                close_refused(w.socket, 413);
                return true;
            }
        }
    }

    // On each path the socket is either closed or given to a thread, so the caller drops the entry
    // afterwards without closing it.
    void hand_on(Waiting& w, std::size_t head_end) {
        auto request = parse_head(std::string_view(w.buffer).substr(0, head_end));
        if (!request) return close_refused(w.socket, 400);
        request->peer = peer_address(w.peer);
        if (const auto refused =
                framing_refusal(std::string_view(w.buffer).substr(0, head_end), *request))
            return close_refused(w.socket, *refused);
        request->local = local_address(w.socket);
        if (body_length(*request) > MAX_BODY) return close_refused(w.socket, 413);
        // Without a check every request counts as keyed. The check sees the peer, the local
        // address and the head, but no body yet.
        const bool is_keyed = !keyed_ || keyed_(*request);
        // The two kinds are counted apart, so requests without a key cannot use up the places of
        // those with one.
        const LiveCount& count = is_keyed ? live_ : open_live_;
        const std::size_t most = is_keyed ? MAX_CONNECTIONS : MAX_OPEN_CONNECTIONS;
        // From here on the socket timeouts matter, and they have an effect only on a blocking
        // socket.
        set_blocking(w.socket, true);
        // In this loop only the accept thread raises the count and connection threads only lower
        // it, so nothing can fill the last place between this test and the increase below.
        if (count->load() >= most) {
            // This reply is sent from the accept thread, so its wait holds up all other
            // connections and needs its own bound.
            set_timeout(w.socket, SO_SNDTIMEO, limits_.refuse_wait);
            (void)write_response(w.socket, json_error(503, "too many connections"));
            ::close(w.socket);
            const auto now = Clock::now();
            // After a logged refusal, one 59 s later is silent and one 61 s later is logged again.
            if (!last_refusal_log_ || now - *last_refusal_log_ > std::chrono::seconds(60)) {
                last_refusal_log_ = now;
                log().warn(
                    "remote: all {} connections busy; refusing {} (and others for a minute, "
                    "unlogged)",
                    most, peer_text(w.peer));
            }
            return;
        }
        // Raised before the thread starts: a quick connection could otherwise lower the unsigned
        // count first and wrap it below zero.
        count->fetch_add(1);
        // Counted from the accept, so the time spent on the head is taken off what is left for the
        // body. Requests without a key get the shorter of the two bounds.
        const auto deadline =
            w.accepted_real +
            (is_keyed ? limits_.deadline : std::min(limits_.head_wait, limits_.deadline));
        // Skips the four bytes of the blank line.
        std::string rest = w.buffer.substr(head_end + 4);
        // The thread gets its own copies of the handler pointer, count and limits, so it does not
        // depend on this loop still being there.
        auto started =
            connections_.spawn("ks-remote-conn", [socket = w.socket, request = std::move(*request),
                                                  rest = std::move(rest), handler = handler_, count,
                                                  limits = limits_, deadline]() mutable {
                handle_connection(socket, std::move(request), std::move(rest), handler, count,
                                  limits, deadline);
            });
        // No thread means no ConnectionEnd, so the socket and the count are put right here.
        if (!started) {
            log().warn("remote: could not start a connection thread");
            ::close(w.socket);
            count->fetch_sub(1);
        }
    }

    int listener_;
    const SharedHandler& handler_;
    ks_platform::threads::ThreadSet& connections_;
    const LiveCount& live_;
    LiveCount open_live_ = std::make_shared<std::atomic<std::size_t>>(0);
    const Limits& limits_;
    const KeyCheck& keyed_;
    std::vector<Waiting> waiting_;
    ks_core::net::Cuts cuts_;  // connections closed lately, by address
    std::optional<Clock::time_point> last_refusal_log_;
};

}  // namespace

void serve(int listener, const StopFlag& stop, const SharedHandler& handler,
           ks_platform::threads::ThreadSet& connections, const LiveCount& live,
           const Limits& limits, const KeyCheck& keyed) {
    // accept_new calls accept until the queue is empty; on a blocking listener that last call
    // would stop the whole loop.
    set_blocking(listener, false);
    // The stop flag is read between passes. On return the loop closes what still waits, while
    // threads already started run on in `connections`.
    AcceptLoop loop(listener, handler, connections, live, limits, keyed);
    while (!stop->load()) loop.pass();
}

}  // namespace kestruneplayer::remote::http
