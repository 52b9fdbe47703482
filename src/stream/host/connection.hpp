#pragma once
// What the station's listener records ask of a listener's WebRTC
// connection, and that connection over the program's own peer. The records
// talk to this interface only, so that a test can put a scripted connection
// in the peer's place.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stream/rtc/peer.hpp"

namespace ks_stream::host {

class Connection {
  public:
    virtual ~Connection() = default;

    // The next output: a datagram, the time-out that ends a round, an
    // event, or the failure that ends the connection.
    virtual rtc::Output poll_output() = 0;
    virtual bool accepts(const rtc::Receive& input) const = 0;
    virtual std::expected<void, std::string> handle_input(const rtc::Receive& input) = 0;
    virtual std::expected<void, std::string> handle_timeout(rtc::Instant now) = 0;
    // A text message on a data channel: taken, cannot take now, or failed.
    virtual rtc::WriteResult write_text(std::uint16_t channel, std::string_view text) = 0;
    // The channel is open and its association established.
    virtual bool channel_open(std::uint16_t channel) const = 0;
    virtual std::expected<void, std::string> write_media(
        const std::string& mid, std::uint8_t payload_type, rtc::Instant wall_clock,
        std::uint64_t media_time, std::span<const std::uint8_t> payload, bool marker) = 0;
    // Ends the connection with its goodbyes, which come out as outputs.
    virtual std::expected<void, std::string> close() = 0;
    // Ends it without a word.
    virtual void disconnect() = 0;
    // False once the connection is over: writes are no longer allowed.
    virtual bool alive() const = 0;
    // Where its checked pair sends, as the stack keeps it.
    virtual std::optional<net::SocketAddress> remote_address() const = 0;
    // That address is a relay the listener named (a TURN server's, which
    // many listeners share), not its own.
    virtual bool relayed() const { return false; }
};

class PeerConnection final : public Connection {
  public:
    PeerConnection(rtc::PeerConfig config, rtc::Instant now) : peer_(std::move(config), now) {}

    rtc::Peer& peer() { return peer_; }

    rtc::Output poll_output() override { return peer_.poll_output(); }
    bool accepts(const rtc::Receive& input) const override { return peer_.accepts(input); }
    std::expected<void, std::string> handle_input(const rtc::Receive& input) override {
        return peer_.handle_input(input);
    }
    std::expected<void, std::string> handle_timeout(rtc::Instant now) override {
        return peer_.handle_timeout(now);
    }
    rtc::WriteResult write_text(std::uint16_t channel, std::string_view text) override {
        return peer_.write_text(channel, text);
    }
    bool channel_open(std::uint16_t channel) const override { return peer_.channel_open(channel); }
    std::expected<void, std::string> write_media(const std::string& mid, std::uint8_t payload_type,
                                                 rtc::Instant wall_clock, std::uint64_t media_time,
                                                 std::span<const std::uint8_t> payload,
                                                 bool marker) override {
        return peer_.write_media(mid, payload_type, wall_clock, media_time, payload, marker);
    }
    std::expected<void, std::string> close() override { return peer_.close(); }
    void disconnect() override { peer_.disconnect(); }
    bool alive() const override { return peer_.alive(); }
    std::optional<net::SocketAddress> remote_address() const override {
        return peer_.remote_address();
    }
    bool relayed() const override { return peer_.remote_relayed(); }

  private:
    rtc::Peer peer_;
};

}  // namespace ks_stream::host
