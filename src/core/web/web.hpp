#pragma once
// The program's one web client: blocking HTTP and HTTPS requests over
// libcurl, made on the worker thread that needs them. Every operation gives
// the answer or one finished sentence in the user's language. Nothing is
// kept between requests.
//
// Two rules keep what a request carries where it belongs:
// - a request that carries credentials (a key header, a station's secret)
//   goes over plain http only to a host on this computer or a private
//   network, and is then pinned to the address that was checked;
// - the GET that follows redirects resolves each hop's host once, asks the
//   caller's check about exactly those addresses, and connects only to them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/address_class.hpp"

namespace ks_core::web {

struct WebAddress {
    std::string host;  // as typed; an IPv6 literal without its brackets
    std::string path;  // from the first "/" after the host, query included; "/" when none
    std::uint16_t port = 0;
    bool secure = false;

    bool operator==(const WebAddress&) const = default;
};

// An address of the form http(s)://host[:port][/path]. With allow_http
// false, plain http is accepted only for localhost, 127.0.0.1 and ::1.
std::expected<WebAddress, std::string> parse_address(std::string_view address, bool allow_http);

// The absolute address that `reference` (a link, a redirect's Location)
// names relative to `base`.
std::string join_address(std::string_view base, std::string_view reference);

// The addresses of a host name (an IP literal gives itself), or none when it
// does not resolve. Tests give their own.
using Resolver = std::function<std::vector<net::IpAddress>(std::string_view host)>;
std::vector<net::IpAddress> resolve_host(std::string_view host);

// A piece of an answer as it arrives, with the length the answer announced
// (0 when none); a sentence stops the transfer and becomes the result.
using Sink =
    std::function<std::optional<std::string>(std::string_view piece, std::uint64_t announced)>;

struct Timeouts {
    std::chrono::milliseconds connect{10'000};
    // A transfer that moves nothing for this long ends.
    std::chrono::milliseconds stall{30'000};
    // The whole request, answer included, ends after this long (0: no
    // limit but the stall's, which an answer trickling in never meets).
    std::chrono::milliseconds total{0};
};

// Settings of a request beyond its address. The defaults are the program's;
// tests change the time-outs, the trusted certificates and the resolver.
struct Options {
    Timeouts timeouts;
    std::string ca_file;  // empty: the system's certificates
    Resolver resolver;    // empty: the system's resolver
};

struct Request {
    std::string_view method = "GET";  // "POST" sends `body`
    std::string_view address;
    bool allow_http = false;
    // The request carries a key or a secret (in `extra_headers` or `body`).
    bool credentials = false;
    std::string_view extra_headers;  // lines "Name: value"; lines without ":" are skipped
    std::string_view body;
    std::uint64_t limit = 0;
    const Sink* sink = nullptr;  // none: the answer is collected
    const Options* options = nullptr;
};

struct Answer {
    std::uint32_t status = 0;
    std::string body;  // empty when a sink took the pieces
};

// One request; every status reaches the caller.
std::expected<Answer, std::string> request(const Request& r);

// A POST of JSON (plain http allowed); the answers of status 200 and 400 are
// its text, any other status a sentence.
std::expected<std::string, std::string> post_json(std::string_view address, std::string_view body,
                                                  bool credentials,
                                                  const Options* options = nullptr);

// A GET that requires https unless the host is this computer, and status
// 200. Redirects are followed to https addresses only.
std::expected<std::string, std::string> fetch(std::string_view address, std::uint64_t limit,
                                              const Sink* sink = nullptr,
                                              const Options* options = nullptr);

// The caller's check of one hop: the address and every address its host
// resolved to; a sentence refuses it.
using HopCheck = std::function<std::optional<std::string>(
    std::string_view address, std::span<const net::IpAddress> resolved)>;

// A GET that follows at most three redirects by hand, each hop checked and
// pinned to the addresses checked.
std::expected<std::string, std::string> fetch_following(std::string_view address,
                                                        std::uint64_t limit,
                                                        const HopCheck& allowed,
                                                        const Options* options = nullptr);

// The rule for a station's picture: with no local address for the radio
// server, every target address must be public; with a loopback one, any
// target goes; with local ones only, no target may be loopback. A target
// without addresses is refused.
bool picture_target_allowed(std::span<const net::IpAddress> server,
                            std::span<const net::IpAddress> target);

bool is_loopback(const net::IpAddress& address);
// Loopback, RFC 1918, link-local, carrier-grade NAT shared space or IPv6
// unique-local: where a key over plain http stays on this computer or its
// own network.
bool is_private_or_loopback(const net::IpAddress& address);

// What went wrong in a transfer, in this program's words (English, looked
// up when shown) for libcurl's code and the system's error number; the
// library's own text goes to the log only.
std::string_view transfer_failure_text(int curl_code, int os_error);

// The sentences every operation shares.
std::string not_a_web_address_text(std::string_view address);
std::string more_than_expected_error(std::string_view address);

}  // namespace ks_core::web
