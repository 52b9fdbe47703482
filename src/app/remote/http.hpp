#pragma once
// The phone remote's small HTTP/1.1 server: one accept thread, one thread
// per connection, one request per connection, and every reply closes it.
// It knows nothing of the routes: a connection's request goes to the
// handler, whose response is written back.
//
// Nothing of a request (its line, its query, its key) is ever logged.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/remote/http_text.hpp"

namespace ks_platform::threads {
class ThreadSet;
}

namespace kestruneplayer::remote::http {

inline constexpr std::size_t MAX_CONNECTIONS = 32;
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
};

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

// Reads one request from `socket` (taking ownership of it), answers it with
// `handler` or with the failure reply, closes it and decrements `live`.
void handle_connection(int socket, const SharedHandler& handler, const LiveCount& live,
                       const Limits& limits = {});

// The accept loop over the listening socket `listener` (its owner closes it
// when this returns): waits for connections 30 ms at a time until `stop` is
// set, refuses a 33rd
// connection with 503 and starts one "ks-remote-conn" thread in
// `connections` for each other.
void serve(int listener, const StopFlag& stop, const SharedHandler& handler,
           ks_platform::threads::ThreadSet& connections, const LiveCount& live,
           const Limits& limits = {});

}  // namespace kestruneplayer::remote::http
