// Datagrams sent together: a batch of them from one socket, and a transport
// whose sends are held and then let go.

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "stream/loopback_datagrams.hpp"
#include "stream/net/udp_socket.hpp"
#include "stream/rtc/transport.hpp"

namespace {

using ks_stream::net::DatagramBatch;
using ks_stream::net::SocketAddress;
using ks_stream::net::UdpSocket;
using ks_test::loopback_socket;
using namespace std::chrono_literals;

// Copies the characters without a terminating zero, so "" gives an empty vector and, once sent, a
// datagram of no bytes.
std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The next `count` texts that arrive at `socket` (fewer when they stop
// coming), and any already there after them.
std::vector<std::string> arrived(const UdpSocket& socket, std::size_t count) {
    std::vector<std::string> texts;
    std::vector<std::uint8_t> buffer(2048);
    // Each read overwrites the one shared buffer, so the text is copied out at once, and only its
    // first `got->size` bytes: anything after them is left over from an earlier, longer datagram.
    auto take = [&](const auto& got) {
        texts.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(got->size));
    };
    // Each expected datagram gets up to two seconds of its own, and the first time-out ends the
    // wait. The test is on whether something came, not on its size, so an empty datagram counts as
    // an arrival.
    for (std::size_t i = 0; i < count; ++i) {
        const auto got = ks_stream::net::recv_datagram(socket, buffer, 2s);
        if (!got) break;
        take(got);
    }
    while (const auto got = ks_stream::net::recv_waiting_datagram(socket, buffer)) take(got);
    // Surplus datagrams are in the list too, so comparing it with the exact texts also catches one
    // that was sent twice.
    return texts;
}

// Waits (at most two seconds) until `socket` has a datagram to read.
bool readable(const UdpSocket& socket) {
    pollfd p{socket.fd(), POLLIN, 0};
    // poll returns the number of ready descriptors, here 1. A time-out (0) and a failure (-1) both
    // come out as false.
    return ::poll(&p, 1, 2000) == 1;
}

// The two receivers alternate, so the order is checked for each of them even though their
// datagrams are mixed in the batch.
TEST(DatagramBatch, GoesInItsOrderWithItsOwnCopiesOfTheBytes) {
    const UdpSocket from = loopback_socket();
    const UdpSocket a = loopback_socket();
    const UdpSocket b = loopback_socket();
    DatagramBatch batch;
    std::vector<std::uint8_t> scratch;
    for (const auto& [to, text] : std::vector<std::pair<const UdpSocket*, std::string>>{
             {&a, "one"}, {&b, "two"}, {&a, "three"}, {&b, ""}, {&a, "five"}}) {
        scratch = bytes(text);
        batch.add(*to->local_address(), scratch);
        // Overwritten at the same length: a batch that had kept only a view of `scratch` could not
        // deliver "one" any more.
        scratch.assign(scratch.size(), 'x');  // the caller's buffer is used again
    }
    EXPECT_EQ(batch.size(), 5u);
    int failures = 0;
    batch.send(from, [&](const SocketAddress&, const std::string&) { ++failures; });
    EXPECT_EQ(failures, 0);
    // Sending leaves the batch empty, ready to be filled again.
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(arrived(a, 3), (std::vector<std::string>{"one", "three", "five"}));
    EXPECT_EQ(arrived(b, 2), (std::vector<std::string>{"two", ""}));
}

TEST(DatagramBatch, OneThatCannotGoIsReportedAndTheRestStillGo) {
    const UdpSocket from = loopback_socket();
    const UdpSocket to = loopback_socket();
    const SocketAddress there = *to.local_address();
    // An IPv4 socket can't send to an IPv6 address.
    const SocketAddress v6 = SocketAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 9);
    DatagramBatch batch;
    const auto one = bytes("one"), two = bytes("two"), three = bytes("three");
    // The two that can't go stand next to each other between two good ones, so the batch has to
    // get past a failure twice before it reaches "three".
    batch.add(there, one);
    batch.add(v6, two);
    batch.add(v6, two);
    batch.add(there, three);
    std::vector<SocketAddress> failed;
    std::vector<std::string> why;
    // Called once for each datagram that failed, with its destination and a text saying why.
    batch.send(from, [&](const SocketAddress& at, const std::string& text) {
        failed.push_back(at);
        why.push_back(text);
    });
    EXPECT_EQ(failed, (std::vector<SocketAddress>{v6, v6}));
    // An ASSERT, because `why[0]` is read next.
    ASSERT_EQ(why.size(), 2u);
    EXPECT_FALSE(why[0].empty());
    EXPECT_EQ(arrived(to, 2), (std::vector<std::string>{"one", "three"}));
}

// 150 datagrams are more than twice DatagramBatch::MOST, so a round can't fit in one full batch of
// that size. The second round fills the same object again, and the round number in each text
// ("1:0" after "0:0") would show up a leftover from the first.
TEST(DatagramBatch, MoreThanOneCallTakesAllOfThemAndTheStorageIsKept) {
    const UdpSocket from = loopback_socket();
    const UdpSocket to = loopback_socket();
    DatagramBatch batch;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> want;
        for (int i = 0; i < 150; ++i) {
            want.push_back(std::to_string(round) + ":" + std::to_string(i));
            // The vector from bytes() is gone at the end of this statement, long before send().
            batch.add(*to.local_address(), bytes(want.back()));
        }
        // FAIL() returns only from the lambda: the failure is recorded and send() goes on.
        batch.send(from, [](const SocketAddress&, const std::string&) { FAIL(); });
        // Nothing is read until the whole round has been sent, so the socket's receive buffer has
        // to hold all 150.
        EXPECT_EQ(arrived(to, want.size()), want);
    }
}

TEST(TransportHeldSends, WaitUntilLetGoAndAFullBatchGoesAtOnce) {
    const UdpSocket to = loopback_socket();
    const SocketAddress there = *to.local_address();
    ks_stream::rtc::Transport transport(loopback_socket(), std::nullopt);
    const auto now = ks_stream::turn::Instant{};
    std::vector<std::uint8_t> buffer(64);
    {
        // The guard holds the sends for as long as it lives; the end of this block lets them go.
        ks_stream::rtc::HeldSends held(transport);
        EXPECT_TRUE(transport.holding());
        for (const char* text : {"a", "b", "c"}) {
            // `b` dies with each turn of the loop while its datagram is still held, so the
            // transport needs its own copy of the bytes.
            const auto b = bytes(text);
            transport.send({{}, there, b}, now);
        }
        // This read doesn't wait, so it shows that nothing has arrived up to now.
        EXPECT_FALSE(ks_stream::net::recv_waiting_datagram(to, buffer));
    }
    EXPECT_FALSE(transport.holding());
    EXPECT_EQ(arrived(to, 3), (std::vector<std::string>{"a", "b", "c"}));

    // Unheld, each goes as it is sent.
    transport.send({{}, there, bytes("alone")}, now);
    EXPECT_EQ(arrived(to, 1), (std::vector<std::string>{"alone"}));

    // The same hold without the guard, which therefore needs the release() below.
    transport.hold();
    std::vector<std::string> want;
    for (std::size_t i = 0; i < DatagramBatch::MOST; ++i) {
        want.push_back(std::to_string(i));
        transport.send({{}, there, bytes(want.back())}, now);
    }
    // The 64th filled the batch, which went without waiting to be let go.
    EXPECT_EQ(arrived(to, want.size()), want);
    // The hold outlasts the full batch that went: this one starts a new batch and waits for
    // release().
    transport.send({{}, there, bytes("last")}, now);
    EXPECT_FALSE(ks_stream::net::recv_waiting_datagram(to, buffer));
    transport.release();
    EXPECT_EQ(arrived(to, 1), (std::vector<std::string>{"last"}));
}

TEST(RecvWaitingDatagram, TakesOnlyWhatIsThere) {
    const UdpSocket from = loopback_socket();
    const UdpSocket to = loopback_socket();
    std::vector<std::uint8_t> buffer(64);
    EXPECT_FALSE(ks_stream::net::recv_waiting_datagram(to, buffer));
    ASSERT_TRUE(from.send_to(*to.local_address(), bytes("here")));
    // The read below doesn't wait for anything, so the test first makes sure that the datagram has
    // arrived.
    ASSERT_TRUE(readable(to));
    const auto got = ks_stream::net::recv_waiting_datagram(to, buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->source, *from.local_address());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(got->size)), "here");
    // The datagram was taken by the read before, not just looked at.
    EXPECT_FALSE(ks_stream::net::recv_waiting_datagram(to, buffer));
}

}  // namespace
