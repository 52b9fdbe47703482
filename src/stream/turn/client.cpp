/*
 * Keeps one allocation on a TURN relay and carries datagrams to and from peers through it, driven
 * by the caller's calls to poll and handle_datagram. A look-up on its own thread yields the
 * server, poll sends the Allocate, and the server's 401 supplies the realm and nonce for a second,
 * signed one. Requests wait in pending_ under their transaction id until an answer, an error or
 * too many sends removes them. Payloads for a peer without a permission queue until it is granted.
 * A server that fails before allocating gives way to the next in the list, and the state turns Off
 * after the last.
 */
#include "stream/turn/client.hpp"

#include <netdb.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

#include "core/logging.hpp"
#include "stream/thread.hpp"

namespace ks_stream::turn {

namespace {

using net::SocketAddress;
using namespace std::chrono_literals;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::turn">();
}

// Answers are matched to requests by this id alone, so without good random bytes the program ends
// rather than go on with a predictable one.
wire::TransactionId fresh_id() {
    wire::TransactionId id{};
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
        log().error("the system's random generator failed");
        std::abort();
    }
    return id;
}

// A permission is per peer address, whatever its port.
SocketAddress ip_only(const SocketAddress& peer) {
    // The result is the key of permissions_: ports 5000 and 6000 of one peer share an entry, and
    // so one request and one queue.
    SocketAddress out = peer;
    out.port = 0;
    out.flow_info = 0;
    out.scope = 0;
    return out;
}

// The attribute must not be null; callers test what find returned first. The copy outlives the
// datagram it came from.
Bytes value_of(const wire::StunAttribute* a) {
    return Bytes(a->value.begin(), a->value.end());
}

std::string peer_list(const std::vector<SocketAddress>& peers) {
    std::string out = "[";
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (i > 0) out += ", ";
        out += peers[i].ip_text();
    }
    return out + "]";
}

}  // namespace

std::optional<SocketAddress> resolve_turn_server(const std::string& address) {
    // The last colon splits host from port; an address without one is refused.
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = address.substr(0, colon);
    std::string port = address.substr(colon + 1);
    // A leading plus is dropped, so "+3478" is looked up as port 3478.
    if (!port.empty() && port.front() == '+') port.erase(0, 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // This can block for as long as the system's resolver takes, which is why start_lookup runs it
    // on a thread of its own.
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    std::optional<SocketAddress> out;
    for (addrinfo* a = found; a != nullptr && !out; a = a->ai_next) {
        auto one = SocketAddress::from_sockaddr(a->ai_addr, a->ai_addrlen);
        if (one && one->is_v4()) out = one;
    }
    ::freeaddrinfo(found);
    return out;
}

// The first look-up starts at once; with an empty server list the client is Off before the
// constructor returns.
TurnClient::TurnClient(std::vector<TurnServer> servers, Instant now, TurnResolver resolver)
    : servers_(std::move(servers)), resolver_(std::move(resolver)), started_at_(now) {
    start_lookup();
}

const Permission* TurnClient::permission(const SocketAddress& peer) const {
    const SocketAddress key = ip_only(peer);
    for (const auto& [ip, p] : permissions_)
        if (ip == key) return &p;
    return nullptr;
}

// Finds the peer's entry or adds an empty one, neither requested nor granted. Use the reference at
// once and don't keep it: poll erases idle entries.
Permission& TurnClient::permission_for(const SocketAddress& peer) {
    const SocketAddress key = ip_only(peer);
    for (auto& [ip, p] : permissions_)
        if (ip == key) return p;
    permissions_.emplace_back(key, Permission{});
    return permissions_.back().second;
}

// Leaves pending_ alone, so a caller that hasn't emptied it must do so, or poll would go on
// resending those requests. Dropping the receiver means a look-up still running is no longer
// listened to.
void TurnClient::off() {
    state_ = TurnState::Off;
    relayed_.reset();
    expiry_.reset();
    lookup_.reset();
}

// Realm, nonce, key, permissions and their queued payloads belong to one server's allocation, so
// they are dropped before the server at index_ is tried.
void TurnClient::start_lookup() {
    server_.reset();
    mapped_.reset();
    realm_.reset();
    nonce_.reset();
    has_key_ = false;
    stale_count_ = 0;
    pending_.clear();
    permissions_.clear();
    relayed_.reset();
    expiry_.reset();
    if (index_ >= servers_.size()) {
        off();
        return;
    }
    auto [sender, receiver] = ks_core::make_channel<std::optional<SocketAddress>>();
    lookup_.emplace(std::move(receiver));
    state_ = TurnState::Lookup;
    // The thread gets its own copies of the address and the resolver and nothing of this object,
    // so once released it can outlast the client.
    auto thread =
        spawn_thread("ks-stream-dns",
                     [address = servers_[index_].address, resolver = resolver_,
                      sender = std::move(sender)]() mutable { sender.send(resolver(address)); });
    // A thread that can't start drops its channel end: the look-up then fails.
    if (thread) thread->release();
}

// index_ just goes up, so a server that failed isn't tried again. With two servers it goes from 0
// to 1 to 2, and at 2 start_lookup turns the client Off.
void TurnClient::fail_over(std::string_view reason) {
    if (index_ < servers_.size()) log().warn("TURN relay {}: {}", servers_[index_].address, reason);
    ++index_;
    start_lookup();
    if (state_ == TurnState::Off && !servers_.empty())
        log().warn("no TURN relay: peers that can't reach this computer directly won't connect");
}

// Builds the whole message from the transaction, whose id must be set already because it masks the
// peer addresses. The integrity goes last, as it covers the attributes before it.
Bytes TurnClient::build_request(const Transaction& tx) const {
    std::uint16_t type = wire::ALLOCATE;
    if (tx.kind == TxKind::Refresh) type = wire::REFRESH;
    if (tx.kind == TxKind::CreatePermission) type = wire::CREATE_PERMISSION;
    Bytes bytes = wire::start_message(type, tx.transaction_id);
    switch (tx.kind) {
        case TxKind::Allocate: {
            // 17 is the IP protocol number of UDP; the three bytes after it are reserved.
            const std::uint8_t udp[] = {17, 0, 0, 0};
            wire::push_attribute(bytes, wire::REQUESTED_TRANSPORT, udp);
            wire::push_u32_attribute(bytes, wire::LIFETIME, DEFAULT_LIFETIME);
            break;
        }
        case TxKind::Refresh:
            wire::push_u32_attribute(bytes, wire::LIFETIME, tx.lifetime);
            break;
        case TxKind::CreatePermission:
            for (const auto& peer : tx.peers)
                wire::push_attribute(bytes, wire::XOR_PEER_ADDRESS,
                                     wire::write_xor_address(ip_only(peer), tx.transaction_id));
            break;
    }
    // Until the server has named its realm and nonce there is nothing to sign with: the first
    // Allocate goes out bare, and the 401 it brings supplies them.
    if (index_ < servers_.size() && has_key_ && realm_ && nonce_) {
        wire::push_attribute(bytes, wire::USERNAME, servers_[index_].username);
        wire::push_attribute(bytes, wire::REALM, *realm_);
        wire::push_attribute(bytes, wire::NONCE, *nonce_);
        wire::push_integrity(bytes, key_);
    } else {
        wire::finish_message(bytes);
    }
    return bytes;
}

// Sends the request once and records it for poll to repeat. A failed send is treated like a lost
// packet. The bytes are kept so that repeats carry the same id, and an answer to any of them
// matches.
void TurnClient::send_request(TxKind kind, std::uint32_t lifetime, std::vector<SocketAddress> peers,
                              Instant now, const net::UdpSocket& socket) {
    if (!server_) return;
    Transaction tx;
    tx.kind = kind;
    tx.lifetime = lifetime;
    tx.peers = std::move(peers);
    tx.transaction_id = fresh_id();
    tx.bytes = build_request(tx);
    (void)socket.send_to(*server_, tx.bytes);
    tx.last_sent = now;
    tx.sends = 1;
    // poll doubles this at each repeat: an Allocate first sent at 0 ms is repeated at 250, 750 and
    // 1750 ms, as far as ALLOCATE_SENDS allows.
    tx.timeout = kind == TxKind::Allocate ? 250ms : 500ms;
    pending_.push_back(std::move(tx));
}

void TurnClient::poll(Instant now, const net::UdpSocket& socket) {
    if (state_ == TurnState::Lookup) {
        if (!lookup_) return;
        std::optional<std::optional<SocketAddress>> got;
        const auto status = lookup_->try_recv(got);
        // Empty means the look-up is still running. A channel closed without a message, as when
        // the thread couldn't start, counts as a failed look-up below.
        if (status == ks_core::RecvStatus::Empty) return;
        lookup_.reset();
        if (status == ks_core::RecvStatus::Message && *got) {
            server_ = **got;
            state_ = TurnState::Allocating;
            send_request(TxKind::Allocate, 0, {}, now, socket);
        } else {
            fail_over("its address can't be looked up");
        }
        return;
    }
    // Renewal starts a minute before the end: a lifetime of 600 s is renewed from 540 s on. A
    // Refresh already waiting holds back another, or each poll would send one.
    if (state_ == TurnState::Allocated && expiry_ && now + 60s >= *expiry_ &&
        std::none_of(pending_.begin(), pending_.end(),
                     [](const Transaction& t) { return t.kind == TxKind::Refresh; }))
        send_request(TxKind::Refresh, DEFAULT_LIFETIME, {}, now, socket);

    // Collected first and dealt with after the loop, because fail_over and off's callers empty
    // pending_ while the loop would still be walking it.
    std::vector<Transaction> given_up;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (now < it->last_sent + it->timeout) {
            ++it;
            continue;
        }
        const std::uint32_t limit = it->kind == TxKind::Allocate ? ALLOCATE_SENDS : OTHER_SENDS;
        // Checked once the timeout has passed, so the last send also gets its full wait before the
        // request is given up.
        if (it->sends >= limit) {
            given_up.push_back(std::move(*it));
            it = pending_.erase(it);
            continue;
        }
        ++it->sends;
        it->last_sent = now;
        it->timeout *= 2;
        if (server_) (void)socket.send_to(*server_, it->bytes);
        ++it;
    }
    for (const auto& tx : given_up) {
        switch (tx.kind) {
            case TxKind::Allocate:
                fail_over("no answer");
                return;  // a new server: nothing else of this one is left
            // Losing an established allocation turns the relay Off; the next server isn't tried.
            case TxKind::Refresh:
                log().warn("TURN relay: no answer to renewing the allocation");
                off();
                pending_.clear();
                return;
            case TxKind::CreatePermission:
                for (const auto& peer : tx.peers) {
                    for (auto& [ip, p] : permissions_) {
                        if (ip != ip_only(peer)) continue;
                        // Nothing blocks the peer after mere silence, so the next payload for it
                        // asks again; the payloads queued so far are lost.
                        p.requested = false;
                        p.queue.clear();
                    }
                }
                break;
        }
    }

    std::vector<SocketAddress> renew;
    for (auto it = permissions_.begin(); it != permissions_.end();) {
        Permission& p = it->second;
        // An entry waiting for its answer is neither erased nor renewed, so the answer still finds
        // it and its queue.
        if (p.requested) {
            ++it;
            continue;
        }
        if (now - p.last_used >= 300s) {
            it = permissions_.erase(it);
            continue;
        }
        // A permission granted for 300 s is renewed from 240 s on, provided something was sent to
        // the peer in the last 300 s. Those due in the same poll share one request.
        if (p.granted_until && *p.granted_until <= now + 60s) {
            p.requested = true;
            renew.push_back(it->first);
        }
        ++it;
    }
    if (!renew.empty()) send_request(TxKind::CreatePermission, 0, std::move(renew), now, socket);
}

// Returns the sender and payload when the relay passes on a peer's data; answers to our own
// requests are dealt with inside and return nothing, as does what can't be parsed.
std::optional<std::pair<SocketAddress, Bytes>> TurnClient::handle_datagram(
    std::span<const std::uint8_t> bytes, Instant now, const net::UdpSocket& socket) {
    const auto message = wire::parse(bytes);
    if (!message) return std::nullopt;
    // An indication answers no request, so it is handled before pending_ is searched. Its own
    // transaction id unmasks the peer's address.
    if (message->type == wire::DATA_INDICATION) {
        const auto* peer = message->find(wire::XOR_PEER_ADDRESS);
        const auto* data = message->find(wire::DATA);
        if (peer == nullptr || data == nullptr) return std::nullopt;
        const auto mask = wire::xor_mask(message->transaction_id);
        const auto address = wire::read_address(peer->value, &mask);
        if (!address) return std::nullopt;
        return std::make_pair(*address, value_of(data));
    }
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Transaction& t) {
        return t.transaction_id == message->transaction_id;
    });
    // A second answer to a repeated request ends here, since the first one removed the
    // transaction.
    if (it == pending_.end()) return std::nullopt;
    const std::uint16_t klass = message->message_class();
    if (klass == wire::CLASS_REQUEST || klass == wire::CLASS_INDICATION) return std::nullopt;

    if (klass == wire::CLASS_SUCCESS) {
        // Checked before the transaction is removed: a badly signed answer leaves it waiting, and
        // poll goes on repeating it.
        if (has_key_ && !wire::check_integrity(bytes, key_)) {
            log().debug("TURN: an answer without the right integrity, ignored");
            return std::nullopt;
        }
        // Moved out and erased before the switch, because fail_over empties pending_ and would
        // leave the iterator dangling.
        Transaction tx = std::move(*it);
        pending_.erase(it);
        stale_count_ = 0;
        switch (tx.kind) {
            case TxKind::Allocate: {
                const auto mask = wire::xor_mask(message->transaction_id);
                const auto* relayed = message->find(wire::XOR_RELAYED_ADDRESS);
                const auto address =
                    relayed != nullptr ? wire::read_address(relayed->value, &mask) : std::nullopt;
                if (!address || !address->is_v4()) {
                    fail_over("its answer has no relayed address");
                    break;
                }
                const auto* mapped = message->find(wire::XOR_MAPPED_ADDRESS);
                mapped_ =
                    mapped != nullptr ? wire::read_address(mapped->value, &mask) : std::nullopt;
                state_ = TurnState::Allocated;
                relayed_ = address;
                expiry_ = now + std::chrono::seconds(wire::read_lifetime(*message));
                log().info("TURN relay: {} (through {})", address->text(),
                           servers_[index_].address);
                break;
            }
            case TxKind::Refresh:
                // An answer that comes after the allocation was given up must not set an expiry
                // again.
                if (state_ == TurnState::Allocated)
                    expiry_ = now + std::chrono::seconds(wire::read_lifetime(*message));
                break;
            case TxKind::CreatePermission:
                for (const auto& peer : tx.peers) {
                    for (auto& [ip, p] : permissions_) {
                        if (ip != ip_only(peer)) continue;
                        p.requested = false;
                        p.granted_until = now + 300s;
                        p.blocked_until.reset();
                        // The queue is emptied before sending, and the payloads go out oldest
                        // first, each to the port it was meant for.
                        auto queue = std::exchange(p.queue, {});
                        for (const auto& [to, payload] : queue)
                            send_indication(socket, to, payload);
                    }
                }
                break;
        }
        return std::nullopt;
    }

    // An error response.
    Transaction tx = std::move(*it);
    pending_.erase(it);
    const auto error = wire::read_error_code(*message);
    // Taken once per server: a 401 to the signed Allocate finds has_key_ set and falls through to
    // the refusal below, so wrong credentials can't loop.
    if (error.code == 401 && tx.kind == TxKind::Allocate && !has_key_) {
        const auto* realm = message->find(wire::REALM);
        const auto* nonce = message->find(wire::NONCE);
        if (realm == nullptr || nonce == nullptr) {
            fail_over("it asks for credentials without a realm");
            return std::nullopt;
        }
        realm_ = value_of(realm);
        nonce_ = value_of(nonce);
        key_ = wire::long_term_key(servers_[index_].username, *realm_, servers_[index_].credential);
        has_key_ = true;
        send_request(TxKind::Allocate, 0, {}, now, socket);
        return std::nullopt;
    }
    // The nonce has gone stale: the same request goes out again under a new id with the new nonce.
    // Successes reset the count, so it limits retries in a row; beyond the limit the error is
    // handled as a refusal.
    if (error.code == 438 && stale_count_ < MAX_STALE_RETRIES) {
        ++stale_count_;
        if (const auto* nonce = message->find(wire::NONCE)) nonce_ = value_of(nonce);
        // The key is derived from the realm, so a changed realm needs a new key before the request
        // is signed again.
        if (const auto* realm = message->find(wire::REALM);
            realm != nullptr && (!realm_ || *realm_ != value_of(realm))) {
            realm_ = value_of(realm);
            key_ = wire::long_term_key(servers_[index_].username, *realm_,
                                       servers_[index_].credential);
            has_key_ = true;
        }
        send_request(tx.kind, tx.lifetime, tx.peers, now, socket);
        return std::nullopt;
    }
    const std::string why = std::to_string(error.code) + " " + error.reason;
    switch (tx.kind) {
        case TxKind::Allocate:
            fail_over("it refused (" + why + ")");
            break;
        case TxKind::Refresh:
            log().warn("TURN relay: the allocation couldn't be renewed ({})", why);
            off();
            pending_.clear();
            break;
        case TxKind::CreatePermission:
            log().debug("TURN relay: no permission for {} ({})", peer_list(tx.peers), why);
            for (const auto& peer : tx.peers) {
                for (auto& [ip, p] : permissions_) {
                    if (ip != ip_only(peer)) continue;
                    p.requested = false;
                    // Refused at 100 s, the peer isn't asked for again until 130 s, and payloads
                    // without a permission are dropped meanwhile. A refused renewal leaves
                    // granted_until as it was, so sending goes on until that runs out.
                    p.blocked_until = now + 30s;
                    p.queue.clear();
                }
            }
            break;
    }
    return std::nullopt;
}

// Sends at once under a valid permission, even while its renewal is under way; otherwise queues
// the payload and asks for one. Without an allocation, the payload is dropped.
void TurnClient::send_to_peer(const net::UdpSocket& socket, const SocketAddress& peer,
                              std::span<const std::uint8_t> payload, Instant now) {
    if (state_ != TurnState::Allocated) return;
    Permission& p = permission_for(peer);
    p.last_used = now;
    if (p.granted_until && *p.granted_until > now) {
        send_indication(socket, peer, payload);
        return;
    }
    if (p.blocked_until && *p.blocked_until > now) return;
    // A full queue loses its oldest payload to make room for the new one.
    if (p.queue.size() >= PERMISSION_QUEUE) p.queue.pop_front();
    p.queue.emplace_back(peer, Bytes(payload.begin(), payload.end()));
    // One request at a time per peer address: later payloads join the queue of the one under way.
    if (!p.requested) {
        p.requested = true;
        send_request(TxKind::CreatePermission, 0, {ip_only(peer)}, now, socket);
    }
}

// The fresh id masks the peer's address and isn't kept in pending_, as an indication gets no
// answer. It is neither signed nor repeated, so a lost one is lost like any datagram.
void TurnClient::send_indication(const net::UdpSocket& socket, const SocketAddress& peer,
                                 std::span<const std::uint8_t> payload) {
    if (!server_) return;
    const auto id = fresh_id();
    Bytes bytes = wire::start_message(wire::SEND_INDICATION, id);
    wire::push_attribute(bytes, wire::XOR_PEER_ADDRESS, wire::write_xor_address(peer, id));
    wire::push_attribute(bytes, wire::DATA, payload);
    wire::finish_message(bytes);
    if (auto sent = socket.send_to(*server_, bytes); !sent)
        log().debug("TURN send to {}: {}", peer.text(), sent.error());
}

// A Refresh with lifetime 0 asks the server to drop the allocation now. It is sent once and not
// awaited, and must come before off(), which clears the state tested here.
void TurnClient::close(const net::UdpSocket& socket) {
    if (state_ == TurnState::Allocated && server_) {
        Transaction tx;
        tx.kind = TxKind::Refresh;
        tx.lifetime = 0;
        tx.transaction_id = fresh_id();
        (void)socket.send_to(*server_, build_request(tx));
    }
    pending_.clear();
    off();
}

}  // namespace ks_stream::turn
