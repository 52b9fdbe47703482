#pragma once
// The radio server's HTTP side over libmicrohttpd: POST /radio.php with a
// JSON body of at most its operation's size goes to the directory, GET
// /radio.php?cover=CODE&v=ID gives a station's cover picture, GET /radio/
// and the files beside it the web listen page, and / and /radio lead to
// it. Connections are served by a few threads, each an event loop over
// many of them, never by a thread each.
//
// A stranger can't take the server's memory or its connections: one
// address and one network hold a few connections only; when every
// connection is taken, those that matter least are closed to make room
// (core/net/crowd.hpp); each request must come whole (headers
// and body) within a bound of time; a body past its operation's size is
// dropped as it comes; the bodies longer than a short request that are
// being read at once share one budget of bytes; and a request for which
// memory can't be had is answered 503 "busy".

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "server/radio/directory.hpp"

struct MHD_Daemon;

namespace ks_server::radio {

struct FrontConfig {
    unsigned max_connections = 256;
    // From one address; a network holds NETWORK_SHARE times as many
    // (core/net/crowd.hpp).
    unsigned connections_per_address = 16;
    // The time one request may take to arrive whole, and a kept-open
    // connection to send its next one.
    std::chrono::seconds request_time{10};
    // A connection this young is not closed to make room: its request is
    // on its way.
    std::chrono::milliseconds fresh_for{1000};
    // Bodies longer than FREE_BODY being read at once hold at most this
    // many bytes together; past it a body is refused with "busy".
    std::size_t reading_bytes = 32u << 20;
    // The threads that serve the connections.
    unsigned threads = 4;
    // The clock of the connections' times (tests give their own); none: the
    // steady clock.
    std::function<Instant()> now;
};

// Bodies up to this size are read without the budget (the connections
// bound them).
inline constexpr std::size_t FREE_BODY = 16384;

class HttpFront {
  public:
    // Listens on `host` ("127.0.0.1", "0.0.0.0", "::") and `port` (0: any).
    static std::expected<std::unique_ptr<HttpFront>, std::string> start(
        Directory& directory, const std::string& host, std::uint16_t port,
        const FrontConfig& config = {});
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    std::uint16_t port() const { return port_; }
    Directory& directory() { return directory_; }
    // The bytes of the reading budget held now.
    std::size_t reading() const;
    // The connections open now (those closed to make room not counted).
    std::size_t connections() const;

    struct Inner;

  private:
    explicit HttpFront(Directory& directory);
    Directory& directory_;
    std::unique_ptr<Inner> inner_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
};

}  // namespace ks_server::radio
