#pragma once
// Public-address discovery over the owner's UDP socket: each STUN server gets
// a Binding request (resent twice, 0.5 s apart), the answers give the public
// addresses under which the outside sees the socket, and different addresses
// from different servers mean a symmetric NAT. Names are looked up on a
// short-lived "ks-stream-dns" thread; everything else runs on the owner's
// thread, which polls the client with the current instant and hands it every
// datagram it receives.
//
// An answer counts only when it comes from the server its probe asked (the
// transaction id alone is not enough).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "stream/net/address.hpp"
#include "stream/net/udp_socket.hpp"
#include "stream/turn/wire.hpp"

namespace ks_stream::net {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr auto PROBE_RESEND = std::chrono::milliseconds(500);
inline constexpr auto CYCLE_LENGTH = std::chrono::milliseconds(1500);
inline constexpr auto SLOW_LOOKUP = std::chrono::seconds(2);
inline constexpr auto REFRESH_EVERY = std::chrono::seconds(25);
inline constexpr std::uint32_t PROBE_SENDS = 3;

struct Probe {
    Instant last_sent;
    SocketAddress server;
    std::optional<SocketAddress> mapped;
    turn::wire::TransactionId transaction_id{};
    std::uint32_t sends = 0;  // 1 to 3; 3 once the probe failed

    bool open() const { return !mapped && sends < PROBE_SENDS; }
};

// Looks up "host:port" entries: the first IPv4 address of each, in order;
// entries that don't resolve are left out.
using Resolver = std::function<std::vector<SocketAddress>(const std::vector<std::string>& entries)>;
std::vector<SocketAddress> resolve_stun_servers(const std::vector<std::string>& entries);

class StunClient {
  public:
    // The entries are normalised; those that give nothing are dropped. The
    // look-up starts at once.
    StunClient(const std::vector<std::string>& entries, bool keep_refreshing, Instant now,
               Resolver resolver = resolve_stun_servers);

    void poll(Instant now, const UdpSocket& socket);
    // True when the datagram was the answer to one of the probes: then the
    // owner passes it on to nobody else.
    bool handle_datagram(std::span<const std::uint8_t> bytes, const SocketAddress& source,
                         Instant now);

    const std::vector<SocketAddress>& public_addresses() const { return public_; }
    bool settled() const { return settled_; }
    bool symmetric() const { return symmetric_; }
    bool looking_up() const { return lookup_.has_value(); }
    const std::vector<std::string>& servers() const { return servers_; }
    const std::vector<Probe>& probes() const { return probes_; }

  private:
    void start_lookup();
    void send_probes(Instant now, const UdpSocket& socket);
    void finish(Instant now);

    std::vector<std::string> servers_;
    Resolver resolver_;
    std::optional<ks_core::Receiver<std::vector<SocketAddress>>> lookup_;
    std::vector<SocketAddress> resolved_;
    std::vector<Probe> probes_;
    std::vector<SocketAddress> public_;
    Instant created_;
    std::optional<Instant> cycle_started_;
    std::optional<Instant> next_cycle_;
    bool settled_ = false;
    bool symmetric_ = false;
    bool keep_refreshing_ = false;
    bool warned_slow_ = false;
};

}  // namespace ks_stream::net
