/*
 * Splits radio server addresses into host and port, looks hosts up, and decides whether a
 * station's picture may be fetched from an address. Two readers stand side by side:
 * parse_server_address yields a comparable value or nothing, while server_address_problem applies
 * stricter rules and puts what is wrong into words; both read port digits through port_of.
 * picture_address_check joins the pieces: it parses both addresses, lets equal ones through
 * without a lookup, and otherwise resolves the server's host and has the web core judge the two
 * address lists. No state is kept between calls.
 */
#include "app/radio/server_address.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "core/text.hpp"
#include "core/web/web.hpp"
#include "core/white_space.hpp"
#include "stream/radio/radio.hpp"

namespace kestruneplayer::radio {

namespace net = ks_core::net;

namespace {

// Folds ASCII only, whatever the locale, so the bytes of a UTF-8 name pass unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first bytes of `text` read `scheme`, ASCII letters in any case.
bool starts_with_folded(std::string_view text, std::string_view scheme) {
    // The length test comes first because the loop indexes `text` up to the length of `scheme`.
    // Only `text` is folded, so `scheme` must be passed in lower case.
    if (text.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (lower(text[i]) != scheme[i]) return false;
    return true;
}

// An optional "+", then decimal digits only, at most 65535.
std::optional<std::uint16_t> port_of(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so the value is at most 65535 before the next multiplication
        // and 32 bits cannot overflow, however long the text: "65536" reaches 6553, then 65536,
        // and fails. Leading zeros are accepted: "0080" is 80.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<ServerAddress> parse_server_address(std::string_view text) {
    text = ks_core::trim_white_space(text);
    std::uint16_t port = 0;
    std::string_view rest;
    if (text.size() > 8 && starts_with_folded(text, "https://")) {
        port = 443;
        rest = text.substr(8);
    } else if (text.size() >= 8 && starts_with_folded(text, "http://")) {
        port = 80;
        rest = text.substr(7);
    } else {
        return std::nullopt;
    }
    // The path, query and fragment are cut off before "@" and ":" are looked for, so such signs in
    // a path are not taken for a user part or a port.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host;
    if (!authority.empty() && authority.front() == '[') {
        // The brackets are handled before the plain ":" search, since an IPv6 address is itself
        // full of colons: "[::1]:8000" gives "::1" and 8000.
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        // Anything but ":" after the "]" is passed over: the default port.
        if (!after.empty() && after.front() == ':') {
            const auto given = port_of(after.substr(1));
            if (!given) return std::nullopt;
            port = *given;
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        const auto given = port_of(authority.substr(colon + 1));
        if (!given) return std::nullopt;
        port = *given;
    } else {
        host = authority;
    }
    if (host.empty()) return std::nullopt;
    ServerAddress out{std::string(host), port};
    for (char& c : out.host) c = lower(c);
    return out;
}

std::optional<std::string> server_address_problem(std::string_view typed) {
    using ks_core::text::tr;
    const std::string_view trimmed = ks_core::trim_white_space(typed);
    if (trimmed.empty()) return std::nullopt;
    const std::string address = ks_stream::radio::server_base(trimmed);
    const std::size_t scheme_end = address.find("://");
    const std::string_view scheme = std::string_view(address).substr(0, scheme_end);
    // The scheme is tested on the address as requests read it but quoted from the trimmed input,
    // so the user sees their own spelling.
    if (scheme != "http" && scheme != "https")
        return tr("“{scheme}://” isn't what a radio server speaks: write http:// or https://.",
                  {{"scheme", std::string_view(trimmed).substr(0, scheme_end)}});
    const std::string_view rest = std::string_view(address).substr(scheme_end + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return tr("Leave out the name and password before “@”: a radio server takes none.");
    std::string_view host = authority;
    std::optional<std::string_view> port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        const std::string_view after =
            close == std::string_view::npos ? std::string_view() : authority.substr(close + 1);
        // Stricter than parse_server_address: the brackets must close, hold an IP address, and be
        // followed by nothing or by ":". The whole authority is quoted, brackets included.
        if (close == std::string_view::npos || host.empty() || !net::parse_ip_address(host) ||
            (!after.empty() && after.front() != ':'))
            return tr("“{host}” isn't a host name: it holds a space or a sign no host name has.",
                      {{"host", authority}});
        if (!after.empty()) port = after.substr(1);
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty())
        return tr("The address has no host: write it as https://radio.example.org, or as "
                  "radio.example.org:8080.");
    if (authority.front() != '[') {
        // Bytes from 0x80 up are let through, so names in UTF-8 pass. The comparison needs the
        // unsigned copy, because a plain char may be signed and then never reaches 0x80.
        const bool name_chars = std::all_of(host.begin(), host.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        });
        if (!name_chars)
            return tr("“{host}” isn't a host name: it holds a space or a sign no host name has.",
                      {{"host", host}});
    }
    if (port) {
        const auto number = port_of(*port);
        // port_of accepts 0 and a leading "+", so both are refused here. "host:" fails too: its
        // port is present but empty, and port_of gives none for that.
        if (!number || *number == 0 || port->starts_with('+'))
            return tr("“{port}” isn't a port: write a number from 1 to 65535 after the “:”.",
                      {{"port", *port}});
    }
    return std::nullopt;
}

std::vector<net::IpAddress> resolve_host(std::string_view host, std::uint16_t port) {
    if (const auto literal = net::parse_ip_address(host)) return {*literal};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type is asked for, because the resolver would otherwise list the same address
    // once for each type.
    hints.ai_socktype = SOCK_STREAM;
    // getaddrinfo needs a terminated string, which a string_view does not promise.
    const std::string name(host);
    const std::string service = std::to_string(port);
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0) return {};
    std::vector<net::IpAddress> out;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            net::Ipv4 v4;
            // sin_addr already holds its bytes in network order, so they are copied without a
            // swap.
            std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
            out.emplace_back(v4);
        } else if (a->ai_family == AF_INET6) {
            net::Ipv6 v6;
            std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr,
                        16);
            out.emplace_back(v6);
        }
    }
    ::freeaddrinfo(found);
    return out;
}

std::optional<std::string> picture_address_check(std::string_view server, std::string_view address,
                                                 std::span<const net::IpAddress> resolved,
                                                 const HostResolver& resolver) {
    const auto refused = [&] {
        return ks_core::text::tr(
            "{address} isn't allowed: it isn't on the radio server or the internet.",
            {{"address", address}});
    };
    // Only the server goes through server_base. The picture's address is parsed as it stands, so
    // without a scheme it is refused.
    const auto own = parse_server_address(ks_stream::radio::server_base(server));
    const auto target = parse_server_address(address);
    if (!own || !target) return refused();
    // The radio server itself: the same host and port. (The same host on
    // another port is any other address: a name that the radio server's
    // owner points anywhere could otherwise aim it at this computer's own
    // ports.)
    if (*own == *target) return std::nullopt;
    // The lookup may block, so it comes after the checks that need none.
    const auto server_addresses = resolver(own->host, own->port);
    if (!ks_core::web::picture_target_allowed(server_addresses, resolved)) return refused();
    return std::nullopt;
}

}  // namespace kestruneplayer::radio
