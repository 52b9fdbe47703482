/*
 * Routes each outgoing datagram by its source address: through the TURN relay, straight out of the
 * socket, or into a batch while sends are held. Send failures on the direct path are logged for
 * debugging and not reported to the caller.
 */
#include "stream/rtc/transport.hpp"

#include "core/logging.hpp"

namespace ks_stream::rtc {

Transport::Transport(net::UdpSocket socket, std::optional<turn::TurnClient> turn)
    : socket_(std::move(socket)), turn_(std::move(turn)) {}

Transport::~Transport() {
    // Both steps need the socket, so they run here, before the members are destroyed.
    if (!held_.empty() && socket_.is_open()) send_held();
    if (turn_ && socket_.is_open()) turn_->close(socket_);
}

namespace {

void log_unsent(const net::SocketAddress& to, const std::string& why) {
    ks_core::logging::module<"ks_stream::rtc">().debug("send to {}: {}", to.text(), why);
}

}  // namespace

void Transport::hold() {
    holding_ = true;
}

void Transport::release() {
    holding_ = false;
    send_held();
}

void Transport::send_held() {
    if (!held_.empty()) held_.send(socket_, log_unsent);
}

void Transport::send(const Outgoing& datagram, turn::Instant now) {
    // The relay is tested before the hold, so a relayed datagram can overtake held ones.
    if (turn_ && turn_->state() == turn::TurnState::Allocated && turn_->relayed() &&
        *turn_->relayed() == datagram.source) {
        turn_->send_to_peer(socket_, datagram.destination, datagram.contents, now);
        return;
    }
    if (holding_) {
        held_.add(datagram.destination, datagram.contents);
        if (held_.full()) send_held();
        return;
    }
    if (auto sent = socket_.send_to(datagram.destination, datagram.contents); !sent)
        log_unsent(datagram.destination, sent.error());
}

}  // namespace ks_stream::rtc
