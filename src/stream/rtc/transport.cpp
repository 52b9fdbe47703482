#include "stream/rtc/transport.hpp"

#include "core/logging.hpp"

namespace ks_stream::rtc {

Transport::Transport(net::UdpSocket socket, std::optional<turn::TurnClient> turn)
    : socket_(std::move(socket)), turn_(std::move(turn)) {}

Transport::~Transport() {
    if (turn_ && socket_.is_open()) turn_->close(socket_);
}

void Transport::send(const Outgoing& datagram, turn::Instant now) {
    if (turn_ && turn_->state() == turn::TurnState::Allocated && turn_->relayed() &&
        *turn_->relayed() == datagram.source) {
        turn_->send_to_peer(socket_, datagram.destination, datagram.contents, now);
        return;
    }
    if (auto sent = socket_.send_to(datagram.destination, datagram.contents); !sent)
        ks_core::logging::module<"ks_stream::rtc">().debug(
            "send to {}: {}", datagram.destination.text(), sent.error());
}

}  // namespace ks_stream::rtc
