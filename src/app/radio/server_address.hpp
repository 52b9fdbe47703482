#pragma once
// A radio server address as a user types it or a station record carries it,
// made comparable: the host and port it points to, and the IP addresses the
// host stands for. The station lookup uses them, on its worker thread, to
// tell an address on the user's own radio server from one elsewhere on the
// internet before it fetches a station's picture.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/address_class.hpp"

namespace kestruneplayer::radio {

struct ServerAddress {
    std::string host;  // ASCII letters lower-cased, an IPv6 address without brackets
    std::uint16_t port = 0;
    bool operator==(const ServerAddress&) const = default;
};

// "http://" or "https://" (any letter case) with a host, an optional user
// part, port and path; none for anything else. Never touches the network.
std::optional<ServerAddress> parse_server_address(std::string_view text);

// What is wrong with a radio server address as the user wrote it, in a
// sentence that says so; none for one that can be used (and for none at
// all). It is read as requests read it (ks_stream::radio::server_base:
// "host:port" as "http://host:port", any letter case of the scheme).
std::optional<std::string> server_address_problem(std::string_view typed);

// The host's IP addresses: the address itself when the host is one, else
// what the system's resolver gives for host and port, in its order (empty
// when the lookup fails). It may block: never on the UI thread.
std::vector<ks_core::net::IpAddress> resolve_host(std::string_view host, std::uint16_t port);

using HostResolver =
    std::function<std::vector<ks_core::net::IpAddress>(std::string_view host, std::uint16_t port)>;

// The station lookup's check of one address asked for a station's picture,
// against the radio server the lookup uses (read as requests read it): the
// same host and port go at once;
// otherwise both are resolved and, with no local address for the radio
// server, every address of the target must be public; with a loopback one
// any target goes; with local ones only, no target address may be a
// loopback one. `resolved` are the addresses the request would go to. The
// refusal's sentence, or none.
std::optional<std::string> picture_address_check(std::string_view server, std::string_view address,
                                                 std::span<const ks_core::net::IpAddress> resolved,
                                                 const HostResolver& resolver = resolve_host);

}  // namespace kestruneplayer::radio
