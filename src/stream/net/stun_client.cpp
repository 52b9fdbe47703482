/*
 * Learns this socket's public addresses by asking STUN servers what source address they see. The
 * constructor starts a look-up on its own thread; `poll`, which the owner must call again and
 * again, takes its result, sends and repeats the probes and ends a cycle, while `handle_datagram`
 * matches the replies. `finish` closes a cycle and turns the probes' results into the public
 * addresses and the symmetric flag. `settled_` tells the owner it need not wait longer, even when
 * no address was found.
 */
#include "stream/net/stun_client.hpp"

#include <netdb.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "core/logging.hpp"
#include "stream/net/server_entry.hpp"
#include "stream/thread.hpp"

namespace ks_stream::net {

namespace {

namespace wire = turn::wire;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::net">();
}

wire::TransactionId fresh_id() {
    wire::TransactionId id{};
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
        // The generator is seeded from the system; this only happens when
        // the system can't give randomness at all.
        log().error("the system's random generator failed");
        // There is no fallback to weaker ids: `handle_datagram` trusts a reply by its id and
        // source, so an id must be hard to guess.
        std::abort();
    }
    return id;
}

std::vector<std::uint8_t> binding_request(const wire::TransactionId& id) {
    auto bytes = wire::start_message(wire::BINDING_REQUEST, id);
    wire::finish_message(bytes);
    return bytes;
}

std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::string joined(const std::vector<SocketAddress>& addresses) {
    std::string out;
    for (const auto& a : addresses) {
        if (!out.empty()) out += ", ";
        out += a.text();
    }
    return out;
}

}  // namespace

// Blocks while names are resolved, hence the thread in `start_lookup`. Each entry gives at most
// its first IPv4 address; one that can't be split or resolved is skipped, so the list may be
// shorter than the entries, or empty.
std::vector<SocketAddress> resolve_stun_servers(const std::vector<std::string>& entries) {
    std::vector<SocketAddress> out;
    for (const auto& entry : entries) {
        const auto colon = entry.rfind(':');
        if (colon == std::string::npos) continue;
        std::string host = entry.substr(0, colon);
        std::string port = entry.substr(colon + 1);
        if (!port.empty() && port.front() == '+') port.erase(0, 1);
        // `getaddrinfo` wants a numeric IPv6 address without its brackets.
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
            continue;
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            auto address = SocketAddress::from_sockaddr(a->ai_addr, a->ai_addrlen);
            if (address && address->is_v4()) {
                out.push_back(*address);
                break;
            }
        }
        ::freeaddrinfo(found);
    }
    return out;
}

StunClient::StunClient(const std::vector<std::string>& entries, bool keep_refreshing, Instant now,
                       Resolver resolver)
    : resolver_(std::move(resolver)), created_(now), keep_refreshing_(keep_refreshing) {
    for (const auto& entry : entries)
        if (auto normalized = normalize_server(entry)) servers_.push_back(std::move(*normalized));
    // With no usable entry there is nothing to wait for, and `start_lookup` returns at once.
    settled_ = servers_.empty();
    start_lookup();
}

void StunClient::start_lookup() {
    // `lookup_` is also the mark of a look-up under way, so two never run side by side.
    if (servers_.empty() || lookup_) return;
    auto [sender, receiver] = ks_core::make_channel<std::vector<SocketAddress>>();
    lookup_.emplace(std::move(receiver));
    // The thread gets copies of the entries and the resolver, as it may outlive this client.
    auto thread = spawn_thread("ks-stream-dns", [entries = servers_, resolver = resolver_,
                                                 sender = std::move(sender)]() mutable {
        sender.send(resolver(entries));
    });
    if (!thread) {
        settled_ = true;
        lookup_.reset();
        return;
    }
    // The look-up can't be interrupted; it ends by itself and finds its
    // answer refused when the client is gone.
    thread->release();
}

void StunClient::send_probes(Instant now, const UdpSocket& socket) {
    // Dropping the old probes also drops their ids, so a late reply to an earlier cycle no longer
    // matches.
    probes_.clear();
    for (const auto& server : resolved_) {
        Probe probe;
        probe.last_sent = now;
        probe.server = server;
        probe.transaction_id = fresh_id();
        probe.sends = 1;
        (void)socket.send_to(server, binding_request(probe.transaction_id));
        probes_.push_back(probe);
    }
    cycle_started_ = now;
}

void StunClient::poll(Instant now, const UdpSocket& socket) {
    if (lookup_) {
        std::optional<std::vector<SocketAddress>> list;
        const auto status = lookup_->try_recv(list);
        if (status == ks_core::RecvStatus::Message) {
            lookup_.reset();
            resolved_ = std::move(*list);
            if (!resolved_.empty()) {
                send_probes(now, socket);
            } else {
                log().warn("no STUN server could be looked up: no public address");
                finish(now);
            }
        } else if (status == ks_core::RecvStatus::Closed) {
            lookup_.reset();
            // The look-up ended without a list; the cycle is closed so that the owner doesn't wait
            // for ever.
            finish(now);
        } else if (!settled_ && now - created_ > SLOW_LOOKUP) {
            log().warn("STUN servers are slow to look up: answering without a public address");
            // Only the waiting ends here: `lookup_` stays, and a list that comes later still
            // starts the probes.
            settled_ = true;
        }
    }
    if (!cycle_started_) {
        if (keep_refreshing_ && next_cycle_ && now >= *next_cycle_ && !lookup_) {
            if (!resolved_.empty()) {
                send_probes(now, socket);
            } else {
                // The next date is set before the look-up starts, so if its thread can't be
                // started the following `poll` doesn't try again at once.
                next_cycle_ = now + REFRESH_EVERY;
                start_lookup();
            }
        }
        return;
    }
    for (auto& probe : probes_) {
        if (!probe.open() || now - probe.last_sent < PROBE_RESEND) continue;
        (void)socket.send_to(probe.server, binding_request(probe.transaction_id));
        probe.last_sent = now;
        ++probe.sends;
    }
    if (now - *cycle_started_ >= CYCLE_LENGTH) finish(now);
}

bool StunClient::handle_datagram(std::span<const std::uint8_t> bytes, const SocketAddress& source,
                                 Instant now) {
    // A STUN message starts with two zero bits, so its first byte is at most 63; RTP, which starts
    // at 128, is turned away here. DTLS records can pass this test and are told apart by the
    // cookie.
    if (bytes.size() < wire::HEADER_BYTES || bytes[0] > 63) return false;
    if (((std::uint32_t{bytes[4]} << 24) | (std::uint32_t{bytes[5]} << 16) |
         (std::uint32_t{bytes[6]} << 8) | bytes[7]) != wire::MAGIC_COOKIE)
        return false;
    wire::TransactionId id{};
    std::memcpy(id.data(), bytes.data() + 8, 12);
    // The probe that asked this source with this id.
    auto probe = std::find_if(probes_.begin(), probes_.end(), [&](const Probe& p) {
        return p.transaction_id == id && p.server == source;
    });
    if (probe == probes_.end()) return false;
    // A second reply to an answered probe is claimed but changes nothing.
    if (probe->mapped) return true;

    // Uses up the probe's sends, so a server that gave an error or an unreadable reply isn't asked
    // again in this cycle.
    auto fail = [&] {
        probe->mapped.reset();
        probe->sends = PROBE_SENDS;
    };
    const std::size_t length = read_u16(bytes.data() + 2);
    const std::uint16_t type = read_u16(bytes.data());
    std::optional<SocketAddress> found;
    bool ok =
        type == wire::BINDING_SUCCESS && length >= 4 && length + wire::HEADER_BYTES <= bytes.size();
    if (ok) {
        const auto mask = wire::xor_mask(id);
        const std::size_t end = wire::HEADER_BYTES + length;
        std::size_t at = wire::HEADER_BYTES;
        while (at + 4 <= end) {
            const std::uint16_t attribute = read_u16(bytes.data() + at);
            const std::size_t value_length = read_u16(bytes.data() + at + 2);
            // `at + 4 <= end` holds here, so the subtraction can't wrap round. A value reaching
            // past the message spoils the whole reply.
            if (value_length > end - (at + 4)) {
                ok = false;
                break;
            }
            const auto value = bytes.subspan(at + 4, value_length);
            // The XOR form wins and ends the search, since some NATs rewrite plain addresses
            // inside a packet. The plain form is kept only in case no XOR one follows.
            if (attribute == wire::XOR_MAPPED_ADDRESS) {
                found = wire::read_address(value, &mask);
                break;
            }
            if (attribute == wire::MAPPED_ADDRESS) found = wire::read_address(value, nullptr);
            // Values are padded to 4 bytes: one of 5 bytes takes 8, and with its 4-byte head `at`
            // moves on by 12.
            at += 4 + ((value_length + 3) & ~std::size_t{3});
        }
    }
    if (ok && found && found->is_v4()) {
        probe->mapped = found;
    } else {
        fail();
    }
    // Ends the cycle early once no probe is open. Without a running cycle a late reply must not
    // call `finish`, which would put off the next refresh.
    if (cycle_started_ &&
        std::none_of(probes_.begin(), probes_.end(), [](const Probe& p) { return p.open(); }))
        finish(now);
    return true;
}

void StunClient::finish(Instant now) {
    cycle_started_.reset();
    settled_ = true;
    next_cycle_ = now + REFRESH_EVERY;
    std::vector<SocketAddress> gathered;
    for (const auto& probe : probes_)
        if (probe.mapped &&
            std::find(gathered.begin(), gathered.end(), *probe.mapped) == gathered.end())
            gathered.push_back(*probe.mapped);
    // A cycle without any answer keeps the earlier addresses and symmetric flag.
    if (!gathered.empty()) {
        if (gathered.size() > 1 && !symmetric_)
            log().warn(
                "this network's NAT gives each destination its own port (symmetric NAT): peers "
                "outside it "
                "may not connect");
        symmetric_ = gathered.size() > 1;
        if (gathered != public_) {
            log().info("public address: {}", joined(gathered));
            public_ = std::move(gathered);
        }
    } else if (!resolved_.empty()) {
        log().warn(
            "no STUN server answered: no public address (peers outside the LAN may not connect)");
    }
}

}  // namespace ks_stream::net
