/*
 * Replaces a real host connection in tests, with no network or clock behind it. The test owns a
 * Script and the connection holds only a reference to it, so the test can change the answers and
 * read the records while other code holds the connection. The Script must therefore outlive the
 * connection, and as it has no lock, both must be used from one thread at a time. Outputs leave
 * through poll_output in the order they were queued, and a successful close adds its own event to
 * the same queue.
 */
#pragma once
// A listener's connection that the test scripts: its outputs come from a
// queue, its writes are answered as the test says.

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "stream/host/connection.hpp"

namespace ks_test {

namespace rtc = ks_stream::rtc;

// A connection whose outputs the test scripts and whose writes it answers.
struct Script {
    std::deque<rtc::Output> outputs;
    std::vector<std::pair<std::uint16_t, std::string>> written;
    // A channel counts as open only while it is listed here and the connection is alive.
    std::vector<std::uint16_t> open_channels;
    // Consulted by write_text alone; write_media succeeds whatever this says.
    enum class Answer { Take, CannotTakeNow, Fail } answer = Answer::Take;
    bool alive = true;
    bool closed_politely = false;
    bool disconnected = false;
    int timeouts = 0;
    int media = 0;
    std::vector<std::uint64_t> media_times;  // of each packet written
    bool refuse_close = false;               // close() fails
    int close_attempts = 0;
    // Reported each time the queue is empty; the default, the largest Instant, means no timer is
    // due.
    rtc::Instant idle_until = rtc::Instant::max();
    std::optional<ks_stream::net::SocketAddress> remote;
    bool relayed = false;  // its datagrams come through a relay it named
};

class ScriptedConnection final : public ks_stream::host::Connection {
  public:
    explicit ScriptedConnection(Script& s) : s_(s) {}
    rtc::Output poll_output() override {
        // Nothing is removed here, so a caller that polls until it gets a TimeoutAt stops, and can
        // poll again once the test queues more.
        if (s_.outputs.empty()) return rtc::TimeoutAt{s_.idle_until};
        rtc::Output o = std::move(s_.outputs.front());
        s_.outputs.pop_front();
        return o;
    }
    bool accepts(const rtc::Receive&) const override { return true; }
    std::expected<void, std::string> handle_input(const rtc::Receive&) override { return {}; }
    std::expected<void, std::string> handle_timeout(rtc::Instant) override {
        ++s_.timeouts;
        return {};
    }
    rtc::WriteResult write_text(std::uint16_t channel, std::string_view text) override {
        // A write that is refused or fails returns before the record is made, so written holds
        // only texts that were taken.
        switch (s_.answer) {
            case Script::Answer::CannotTakeNow:
                return rtc::WriteCannotTakeNow{};
            case Script::Answer::Fail:
                return rtc::WriteFailed{"broken"};
            case Script::Answer::Take:
                break;
        }
        // The text is copied because the view may not outlast the call.
        s_.written.emplace_back(channel, std::string(text));
        return rtc::WriteTaken{};
    }
    bool channel_open(std::uint16_t channel) const override {
        return s_.alive && std::find(s_.open_channels.begin(), s_.open_channels.end(), channel) !=
                               s_.open_channels.end();
    }
    std::expected<void, std::string> write_media(const std::string&, std::uint8_t, rtc::Instant,
                                                 std::uint64_t media_time,
                                                 std::span<const std::uint8_t>, bool) override {
        ++s_.media;
        s_.media_times.push_back(media_time);
        return {};
    }
    // Counts the attempt even when refused, and a refusal changes nothing else. On success
    // PeerClosed goes to the back of the queue, so outputs already waiting are still polled first.
    std::expected<void, std::string> close() override {
        ++s_.close_attempts;
        if (s_.refuse_close) return std::unexpected(std::string("not now"));
        s_.closed_politely = true;
        s_.alive = false;
        s_.outputs.push_back(rtc::Event{rtc::PeerClosed{}});
        return {};
    }
    // Unlike close, this can't fail and queues no event; the caller sees the end only through
    // alive().
    void disconnect() override {
        s_.disconnected = true;
        s_.alive = false;
    }
    bool alive() const override { return s_.alive; }
    std::optional<ks_stream::net::SocketAddress> remote_address() const override {
        return s_.remote;
    }
    bool relayed() const override { return s_.relayed; }

  private:
    Script& s_;
};

}  // namespace ks_test
