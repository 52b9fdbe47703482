#pragma once
// The TURN client (RFC 5766 over UDP): an allocation on the first reachable
// server of a list, kept alive, permissions for the peers it sends to, Send
// indications out and Data indications in. It works on its owner's socket,
// beside the public-address discovery and the WebRTC stack; the owner polls
// it with the current instant and hands it the datagrams that come from the
// server's address. Server names are looked up on a short-lived
// "ks-stream-dns" thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "stream/net/address.hpp"
#include "stream/net/udp_socket.hpp"
#include "stream/turn/server.hpp"
#include "stream/turn/wire.hpp"

namespace ks_stream::turn {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t DEFAULT_LIFETIME = 600;
inline constexpr std::size_t PERMISSION_QUEUE = 16;
inline constexpr std::uint32_t ALLOCATE_SENDS = 4;
inline constexpr std::uint32_t OTHER_SENDS = 6;
inline constexpr std::uint32_t MAX_STALE_RETRIES = 3;

enum class TurnState : std::uint8_t { Lookup, Allocating, Allocated, Off };

enum class TxKind : std::uint8_t { Allocate, Refresh, CreatePermission };

struct Transaction {
    Bytes bytes;  // as first sent
    TxKind kind = TxKind::Allocate;
    std::uint32_t lifetime = 0;             // Refresh
    std::vector<net::SocketAddress> peers;  // CreatePermission: peer addresses, port 0
    Instant last_sent;
    std::chrono::milliseconds timeout{0};
    wire::TransactionId transaction_id{};
    std::uint32_t sends = 0;
};

struct Permission {
    std::deque<std::pair<net::SocketAddress, Bytes>> queue;  // at most 16
    Instant last_used;
    std::optional<Instant> granted_until;
    std::optional<Instant> blocked_until;
    bool requested = false;
};

// Looks up a server's "host:port": its first IPv4 address, or none.
using TurnResolver = std::function<std::optional<net::SocketAddress>(const std::string& address)>;
std::optional<net::SocketAddress> resolve_turn_server(const std::string& address);

class TurnClient {
  public:
    TurnClient(std::vector<TurnServer> servers, Instant now,
               TurnResolver resolver = resolve_turn_server);

    void poll(Instant now, const net::UdpSocket& socket);
    // For a datagram from the server: a Data indication's peer and payload;
    // every other datagram is consumed.
    std::optional<std::pair<net::SocketAddress, Bytes>> handle_datagram(
        std::span<const std::uint8_t> bytes, Instant now, const net::UdpSocket& socket);
    void send_to_peer(const net::UdpSocket& socket, const net::SocketAddress& peer,
                      std::span<const std::uint8_t> payload, Instant now);
    // Ends the allocation (a Refresh with lifetime 0 when allocated).
    void close(const net::UdpSocket& socket);

    TurnState state() const { return state_; }
    // The relayed address and the allocation's expiry while allocated.
    const std::optional<net::SocketAddress>& relayed() const { return relayed_; }
    const std::optional<Instant>& expiry() const { return expiry_; }
    const std::optional<net::SocketAddress>& server() const { return server_; }
    const std::optional<net::SocketAddress>& mapped() const { return mapped_; }
    Instant started_at() const { return started_at_; }
    const std::vector<TurnServer>& servers() const { return servers_; }
    std::size_t index() const { return index_; }
    const std::vector<Transaction>& pending() const { return pending_; }
    const Permission* permission(const net::SocketAddress& peer) const;

  private:
    void start_lookup();
    void fail_over(std::string_view reason);
    void send_request(TxKind kind, std::uint32_t lifetime, std::vector<net::SocketAddress> peers,
                      Instant now, const net::UdpSocket& socket);
    Bytes build_request(const Transaction& tx) const;
    void send_indication(const net::UdpSocket& socket, const net::SocketAddress& peer,
                         std::span<const std::uint8_t> payload);
    Permission& permission_for(const net::SocketAddress& peer);
    void off();

    std::vector<TurnServer> servers_;
    std::size_t index_ = 0;
    TurnState state_ = TurnState::Off;
    TurnResolver resolver_;
    std::optional<ks_core::Receiver<std::optional<net::SocketAddress>>> lookup_;
    std::optional<net::SocketAddress> relayed_;
    std::optional<Instant> expiry_;
    std::optional<net::SocketAddress> server_;
    std::optional<net::SocketAddress> mapped_;
    std::vector<Transaction> pending_;
    std::optional<Bytes> realm_;
    std::optional<Bytes> nonce_;
    bool has_key_ = false;
    std::array<std::uint8_t, 16> key_{};
    std::uint32_t stale_count_ = 0;
    std::vector<std::pair<net::SocketAddress, Permission>> permissions_;  // by peer address, port 0
    Instant started_at_;
};

}  // namespace ks_stream::turn
