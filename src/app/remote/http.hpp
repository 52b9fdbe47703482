#pragma once
// The phone remote's small HTTP/1.1 server: one accept thread, one thread
// per connection, one request per connection, and every reply closes it.
// It knows nothing of the routes: a connection's request goes to the
// handler, whose response is written back.
//
// The accept thread itself reads each connection's request head, for a
// short while at most, before the connection takes a thread: a connection
// that stays silent or trickles is closed once that bound has passed, so
// strangers holding connections open take no thread. When too many wait,
// those that matter least make room for a newcomer (core/net/crowd.hpp):
// those of the address that holds the most, that have sent the least for
// the longest; a phone whose head is on its way (one younger than a
// second) goes only for a newcomer of an address that holds fewer, or,
// when every waiting one is that young, when it is the newest stranger's
// (of another address, closed most often lately, the one that has waited
// the longest), so that a newcomer always gets in. A head that carries the key takes one of the
// 32 slots of keyed connections; one without it takes one of a few
// slots of its own (the page's pictures, refusals), so that those never
// take the slots of keyed ones.
//
// Nothing of a request (its line, its query, its key) is ever logged.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "app/remote/http_text.hpp"

namespace ks_platform::threads {
class ThreadSet;
}

namespace kestruneplayer::remote::http {

inline constexpr std::size_t MAX_CONNECTIONS = 32;  // keyed, each on its thread
inline constexpr std::size_t MAX_OPEN_CONNECTIONS = 8;  // without the key, each on its thread
inline constexpr std::size_t MAX_WAITING = 256;  // heads being read by the accept thread
inline constexpr std::size_t READ_CHUNK = 2048;
inline constexpr std::size_t MAX_HEAD = 16384;
inline constexpr std::size_t MAX_BODY = 65536;
inline constexpr std::string_view JSON_TYPE = "application/json; charset=utf-8";

struct Request {
    std::string method;  // as sent ("GET", "POST")
    std::string path;    // URL-decoded, up to the first "?"
    TextPairs query;     // in the order sent, both sides URL-decoded
    TextPairs headers;   // in the order sent, trimmed, names as sent
    std::string body;    // exactly Content-Length bytes
    std::string peer;    // the client's address ("192.168.1.7"), without its port
    // The address and port it reached this computer on.
    std::pair<std::string, std::uint16_t> local{};
};

struct Response {
    std::uint16_t status = 200;
    std::string_view content_type = JSON_TYPE;  // always a static text
    std::string body;
};

using Handler = std::function<Response(const Request&)>;
using SharedHandler = std::shared_ptr<const Handler>;
using LiveCount = std::shared_ptr<std::atomic<std::size_t>>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// How long a connection may take; tests make them shorter.
struct Limits {
    std::chrono::milliseconds deadline{8000};     // head and body together
    std::chrono::milliseconds read_wait{5000};    // one read at most
    std::chrono::milliseconds send_wait{5000};    // one write at most
    std::chrono::milliseconds refuse_wait{200};   // the "too many connections" write
    std::chrono::milliseconds idle_poll{30};      // between accept attempts
    std::chrono::milliseconds error_pause{200};   // after a failed accept
    // The head must have come within this (and the deadline) of the accept;
    // a connection without the key has its body within it too.
    std::chrono::milliseconds head_wait{2000};
    // A waiting connection younger than this, whose head may be on its way,
    // makes room only for a newcomer of an address that holds fewer.
    std::chrono::milliseconds fresh{1000};
    // The accept thread's clock for the head's bounds (tests give their
    // own); none: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// Whether a request's head carries the key; none: every request does.
using KeyCheck = std::function<bool(const Request& head)>;

// "OK", "No Content", ... and "Error" for a status without its own.
std::string_view reason_phrase(std::uint16_t status);

// 200 with the compact JSON text of `value` (keys in byte order; text that
// is not UTF-8 has U+FFFD in its place).
Response json_ok(const nlohmann::json& value);
// `status` with the body {"error": message}.
Response json_error(std::uint16_t status, std::string_view message);
// The compact JSON text as json_ok writes it.
std::string compact_json(const nlohmann::json& value);

// Writes the status line, the headers and the body on `socket`; false when a
// write failed (callers close the socket either way).
bool write_response(int socket, const Response& response);

// The request line and headers of a head (without its blank line); the
// failure's status (400) when it has no method.
std::optional<Request> parse_head(std::string_view raw_head);

// Why a request of the head `raw_head` (without its blank line), read as
// `request`, is refused before its body: 400 for one framed two ways, or a
// way not understood, or without one Host (core/net/framing.hpp); 411 for a
// chunked body (a body comes with its length). None when it may go on.
std::optional<std::uint16_t> framing_refusal(std::string_view raw_head, const Request& request);

// Reads the rest of one request whose head was read (`rest`: the bytes
// after it) from `socket` (taking ownership of it) until `deadline`,
// answers it with `handler` or with the failure reply, closes it and
// decrements `live`.
void handle_connection(int socket, Request head, std::string rest, const SharedHandler& handler,
                       const LiveCount& live, const Limits& limits,
                       std::chrono::steady_clock::time_point deadline);

// The accept loop over the listening socket `listener` (its owner closes it
// when this returns): waits for connections and their heads 30 ms at a time
// until `stop` is set; a head with the key (`keyed`) gets one of the 32
// keyed slots ("ks-remote-conn" threads in `connections`, counted in
// `live`), a 33rd is refused with 503; a head without it one of the
// others, likewise.
void serve(int listener, const StopFlag& stop, const SharedHandler& handler,
           ks_platform::threads::ThreadSet& connections, const LiveCount& live,
           const Limits& limits = {}, const KeyCheck& keyed = {});

}  // namespace kestruneplayer::remote::http
