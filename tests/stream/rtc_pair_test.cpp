// Two of the program's own peer connections over loopback UDP: our
// listener offering, our host answering.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "stream/host/guest_voice.hpp"
#include "stream/rtc_rig.hpp"

namespace {

using namespace ks_test;
using namespace std::chrono_literals;

// Reads the events recorded for peer i, so it gives nullopt until that peer has reported the
// channel open. The tests therefore use it as a wait condition first and dereference it only after
// the wait has come true.
std::optional<std::uint16_t> channel_named(const Endpoint& e, std::size_t i,
                                           const std::string& label) {
    for (const auto& o : e.all<rtc::ChannelOpened>(i))
        if (o.label == label) return o.id;
    return std::nullopt;
}

// The event stays recorded, so this remains true even if the connection later fails or closes.
bool has_connected(const Endpoint& e, std::size_t i) {
    return !e.all<rtc::Connected>(i).empty();
}

// Both endpoints run on the test's own thread: nothing moves between them except inside run() or
// an explicit drive(), so the order of the steps below is the order on the wire.
TEST(RtcPair, ConnectsCarriesAudioAndOpensTheChannels) {
    PeerPair pair;
    ASSERT_TRUE(pair.answer) << pair.answer.error();
    ASSERT_TRUE(pair.applied) << pair.applied.error();
    // The host answers as the passive side, which leaves the listener to open the DTLS handshake.
    // Its audio direction mirrors the pair's default offer, which only receives.
    EXPECT_NE(pair.answer->find("a=setup:passive"), std::string::npos);
    EXPECT_NE(pair.answer->find("a=sendonly"), std::string::npos);

    // Each side has to report both channels, since one side may see a channel open before the
    // other does. The text streamed after the condition is used only when the wait runs out, and
    // shows each side's first failure.
    ASSERT_TRUE(pair.run([&] {
        return has_connected(pair.host, pair.h) && has_connected(pair.listener, pair.l) &&
               channel_named(pair.host, pair.h, "chat") &&
               channel_named(pair.host, pair.h, "meta") &&
               channel_named(pair.listener, pair.l, "chat") &&
               channel_named(pair.listener, pair.l, "meta");
    })) << (pair.host.failures.empty() ? "" : pair.host.failures.front())
        << (pair.listener.failures.empty() ? "" : pair.listener.failures.front());
    EXPECT_TRUE(pair.host.failures.empty());
    EXPECT_TRUE(pair.listener.failures.empty());

    // The host's audio media was added with Opus on the offer's type.
    const auto added = pair.host.all<rtc::MediaAdded>(pair.h);
    ASSERT_EQ(added.size(), 1u);
    ASSERT_EQ(added[0].codecs.size(), 1u);
    EXPECT_EQ(added[0].codecs[0].payload_type, 111);
    EXPECT_EQ(added[0].direction, rtc::Direction::SendOnly);

    // Fifty packets of audio arrive in order with their payloads.
    const auto start = rtc::Clock::now();
    for (std::uint64_t k = 0; k < 50; ++k) {
        // Size and contents both depend on k: packet 0 is 100 bytes of 0 and packet 49 is 149
        // bytes of 49, so a lost or swapped packet shows in the size check.
        const std::vector<std::uint8_t> payload(100 + k, static_cast<std::uint8_t>(k));
        // The timestamp moves on by 960 a packet, which is 20 ms at Opus's 48 kHz clock, and only
        // the first packet carries the marker.
        ASSERT_TRUE(pair.hosting().write_media(added[0].mid, 111, start, k * 960, payload, k == 0));
        pair.host.drive(pair.h);
    }
    // The wait accepts fifty or more, so that a packet too many fails the exact count below
    // instead of running into the time limit.
    ASSERT_TRUE(pair.run([&] { return pair.listener.all<rtc::MediaData>(pair.l).size() >= 50; }));
    const auto media = pair.listener.all<rtc::MediaData>(pair.l);
    ASSERT_EQ(media.size(), 50u);
    for (std::size_t k = 0; k < media.size(); ++k) {
        EXPECT_EQ(media[k].payload.size(), 100 + k);
        // Sequence numbers and timestamps are compared with the first packet's, because an RTP
        // stream may start at an arbitrary value of either.
        EXPECT_EQ(media[k].first_sequence, media[0].first_sequence + k);
        EXPECT_EQ(media[k].timestamp - media[0].timestamp, k * 960);
        EXPECT_EQ(media[k].marker, k == 0);
    }
    // Both sides know where the other is.
    EXPECT_EQ(pair.hosting().remote_address(), pair.listener.local);
    EXPECT_EQ(pair.listening().remote_address(), pair.host.local);
}

TEST(RtcPair, PassesA16KiBTextAndSaysWhenItCannotTakeMore) {
    PeerPair pair;
    ASSERT_TRUE(pair.run([&] {
        return channel_named(pair.host, pair.h, "chat") &&
               channel_named(pair.listener, pair.l, "chat");
    }));
    const std::uint16_t host_chat = *channel_named(pair.host, pair.h, "chat");
    const std::uint16_t listener_chat = *channel_named(pair.listener, pair.l, "chat");
    // The id is the SCTP stream the channel runs on, so the two sides have to agree on it.
    EXPECT_EQ(host_chat, listener_chat);
    EXPECT_TRUE(pair.hosting().channel_open(host_chat));

    std::string big(16384, 'x');
    // A cycling alphabet makes the position of each piece matter, where a run of one letter would
    // hide pieces put together wrongly. The last index, 16383, gives 16383 % 26 = 3 and so 'd'.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(std::holds_alternative<rtc::WriteTaken>(pair.hosting().write_text(host_chat, big)));
    ASSERT_TRUE(std::holds_alternative<rtc::WriteTaken>(
        pair.listening().write_text(listener_chat, "héllo ✓")));
    // An empty text has to arrive as a message of its own. SCTP can't carry a message without
    // data, so this case needs special marking on the wire, and the count of two below fails if it
    // is swallowed.
    ASSERT_TRUE(
        std::holds_alternative<rtc::WriteTaken>(pair.listening().write_text(listener_chat, "")));
    pair.host.drive(pair.h);
    pair.listener.drive(pair.l);
    // Collects the text messages one peer has received on one channel, in order of arrival. Binary
    // messages and other channels are left out, so the counts below stand for the test's own
    // writes.
    auto texts = [](const Endpoint& e, std::size_t i, std::uint16_t id) {
        std::vector<std::string> out;
        for (const auto& m : e.all<rtc::ChannelMessage>(i))
            if (m.id == id && !m.binary) out.emplace_back(m.data.begin(), m.data.end());
        return out;
    };
    ASSERT_TRUE(pair.run([&] {
        return texts(pair.listener, pair.l, listener_chat).size() == 1 &&
               texts(pair.host, pair.h, host_chat).size() == 2;
    }));
    EXPECT_EQ(texts(pair.listener, pair.l, listener_chat)[0], big);
    EXPECT_EQ(texts(pair.host, pair.h, host_chat)[0], "héllo ✓");
    EXPECT_EQ(texts(pair.host, pair.h, host_chat)[1], "");

    // Written faster than the connection moves them, the buffer fills up.
    int taken = 0;
    bool refused = false;
    // Nothing is driven inside this loop, so no output leaves the peer and the buffer can only
    // grow. A thousand rounds of 16 KiB, about 16 MB, bound the loop if no refusal ever comes.
    for (int i = 0; i < 1000 && !refused; ++i) {
        const auto r = pair.hosting().write_text(host_chat, big);
        if (std::holds_alternative<rtc::WriteTaken>(r)) ++taken;
        refused = std::holds_alternative<rtc::WriteCannotTakeNow>(r);
        ASSERT_FALSE(std::holds_alternative<rtc::WriteFailed>(r));
    }
    EXPECT_TRUE(refused);
    // At least eleven writes have to fit, which is 11 * 16384 = 180224 bytes waiting at once.
    EXPECT_GT(taken, 10);
    // Once the connection has moved them, everything taken arrives.
    pair.host.drive(pair.h);
    // The first big text was received before the filling began, hence one more than taken. The
    // longer limit allows for the amount queued. The write after it shows that a refusal is
    // temporary and leaves the channel usable.
    ASSERT_TRUE(pair.run(
        [&] {
            return texts(pair.listener, pair.l, listener_chat).size() ==
                   static_cast<std::size_t>(taken) + 1;
        },
        20s));
    EXPECT_TRUE(
        std::holds_alternative<rtc::WriteTaken>(pair.hosting().write_text(host_chat, "after")));
}

// The peer takes its time from what it is handed, so this test moves it seconds ahead by passing
// later instants to handle_timeout, without waiting. The expected ticks can then be compared
// exactly.
TEST(RtcPair, AnIdleAssociationsTimersAreDrivenFourTimesASecondABusyOnesFortyTimes) {
    PeerPair pair;
    ASSERT_TRUE(pair.run([&] {
        return channel_named(pair.listener, pair.l, "chat") &&
               channel_named(pair.host, pair.h, "chat");
    }));
    // The channels' last acknowledgements (delayed by up to 20 ms, later on
    // a busy machine) go through first.
    pair.run([] { return false; }, 200ms);
    rtc::Peer& peer = pair.listening();
    // Three seconds on by the connection's clock, nothing has gone through
    // the association for longer than its busy time.
    const auto t = rtc::Clock::now() + 3s;
    ASSERT_TRUE(peer.handle_timeout(t));
    pair.listener.drive(pair.l);
    EXPECT_EQ(peer.next_sctp_tick(), t + rtc::SCTP_IDLE_TICK);
    // A message out: the timers are driven often again, and stay so for
    // the busy time.
    const auto chat = *channel_named(pair.listener, pair.l, "chat");
    ASSERT_TRUE(std::holds_alternative<rtc::WriteTaken>(peer.write_text(chat, "hello")));
    // write_text is given no time, so the peer counts from the last instant it was handed, which
    // is t. The tick set one idle interval ahead has to be pulled forward to t + SCTP_TICK.
    EXPECT_EQ(peer.next_sctp_tick(), t + rtc::SCTP_TICK);
    pair.listener.drive(pair.l);
    ASSERT_TRUE(peer.handle_timeout(t + rtc::SCTP_TICK));
    EXPECT_EQ(peer.next_sctp_tick(), t + 2 * rtc::SCTP_TICK);
    // The busy time runs from the write at t, so 100 ms beyond it is the first instant handed in
    // that lies outside, and the next tick is an idle interval away again.
    const auto later = t + rtc::SCTP_BUSY_FOR + 100ms;
    ASSERT_TRUE(peer.handle_timeout(later));
    EXPECT_EQ(peer.next_sctp_tick(), later + rtc::SCTP_IDLE_TICK);
    pair.listener.drive(pair.l);
    // The message arrives all the same.
    ASSERT_TRUE(pair.run([&] {
        for (const auto& m : pair.host.all<rtc::ChannelMessage>(pair.h))
            if (std::string(m.data.begin(), m.data.end()) == "hello") return true;
        return false;
    }));
    EXPECT_TRUE(pair.listener.failures.empty());
}

TEST(RtcPair, ClosingSendsGoodbyesTheOtherSideSees) {
    PeerPair pair;
    // Up to the channels: the association is established.
    ASSERT_TRUE(pair.run([&] {
        return channel_named(pair.host, pair.h, "chat") &&
               channel_named(pair.listener, pair.l, "chat");
    }));
    // What the listener sends once it closes: an SCTP abort (DTLS
    // application data, record type 23) and DTLS close_notify (an alert, 21).
    std::vector<std::uint8_t> record_types;
    // The hook returns false, so it only watches and every datagram still goes out. It is set
    // after the channels are open, which keeps the handshake's records out of the list.
    pair.listener.drop = [&](const rtc::Transmit& t) {
        if (!t.contents.empty()) record_types.push_back(t.contents[0]);
        return false;
    };
    ASSERT_TRUE(pair.listening().close());
    pair.listener.drive(pair.l);
    // The order counts: nothing more can be sent over DTLS after close_notify, so the abort has to
    // go first. The list is compared before the next run(), because the hook stays in place and
    // would record later datagrams too.
    EXPECT_EQ(record_types, (std::vector<std::uint8_t>{23, 21}));
    EXPECT_EQ(pair.listener.all<rtc::PeerClosed>(pair.l).size(), 1u);
    ASSERT_TRUE(pair.run([&] { return !pair.host.all<rtc::PeerClosed>(pair.h).empty(); }));
    EXPECT_FALSE(pair.hosting().alive());
}

}  // namespace

namespace {

using namespace ks_test;
namespace wire = ks_stream::turn::wire;

TEST(RtcPair, ACertificateThatDoesNotMatchItsFingerprintEndsTheConnection) {
    // The answer names another certificate's fingerprint.
    const auto other = rtc::make_certificate();
    ASSERT_TRUE(other);
    // The fingerprint comes from a real certificate, so it is well formed. The answer parses and
    // applies, and the mismatch can show only once the handshake presents the host's certificate.
    const auto identity = rtc::DtlsIdentity::make(*other);
    ASSERT_TRUE(identity);
    const std::string wrong = rtc::fingerprint_text((*identity)->fingerprint());
    PeerPair pair(rtc::Direction::RecvOnly, [&](std::string text) {
        // The prefix is 14 characters long, so everything between its colon and the line's
        // carriage return is replaced. Searching on from at + 1 reaches later media sections that
        // repeat the attribute.
        for (std::size_t at = text.find("a=fingerprint:"); at != std::string::npos;
             at = text.find("a=fingerprint:", at + 1))
            text.replace(at + 14, text.find('\r', at) - at - 14, wrong);
        return text;
    });
    ASSERT_TRUE(pair.applied) << pair.applied.error();
    ASSERT_TRUE(pair.run([&] { return !pair.listener.failures.empty(); }, 5s));
    EXPECT_EQ(pair.listener.failures.front(),
              "the other side's certificate doesn't match its fingerprint");
    EXPECT_TRUE(pair.listener.all<rtc::Connected>(pair.l).empty());
    EXPECT_FALSE(pair.listening().alive());
    // Nothing it has could carry a channel's text.
    EXPECT_TRUE(std::holds_alternative<rtc::WriteFailed>(pair.listening().write_text(0, "x")));
}

TEST(RtcPair, TrustsNothingFromOutsideItsCheckedPairs) {
    PeerPair pair;
    ASSERT_TRUE(
        pair.run([&] { return pair.hosting().connected() && pair.listening().connected(); }));
    rtc::Peer& host = pair.hosting();
    // Sends whatever the host still has queued, so that the outputs polled at the end of the test
    // come after the stranger's datagrams.
    pair.host.drive(pair.h);
    const SocketAddress stranger = SocketAddress::v4(127, 0, 0, 1, 9);
    const auto now = rtc::Clock::now();

    // Media and DTLS from an address no check came from: refused.
    const std::vector<std::uint8_t> rtp = {0x80, 111, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 9, 9};
    const std::vector<std::uint8_t> dtls = {23, 0xFE, 0xFD, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0};
    for (const auto* bytes : {&rtp, &dtls}) {
        const auto input = rtc::classify_datagram(*bytes, stranger, pair.host.local, now);
        // The datagram has to pass the sorting, so that the refusal below is the peer's own
        // decision. handle_input is called although accepts said no, since it must refuse by
        // itself as well.
        ASSERT_TRUE(input);
        EXPECT_FALSE(host.accepts(*input));
        const auto taken = host.handle_input(*input);
        ASSERT_FALSE(taken);
        EXPECT_NE(taken.error().find("outside the checked pairs"), std::string::npos);
    }

    // A check that names the host but whose integrity is wrong gets no
    // answer, not even an error: nothing is reflected.
    const auto& mine = host.local_credentials();
    const auto& theirs = pair.listening().local_credentials();
    wire::TransactionId id{7, 7, 7};
    auto check = wire::start_message(wire::BINDING_REQUEST, id);
    // The user name has the receiver's fragment first and then the sender's, as ICE wants it. The
    // key of the integrity is thus the only wrong part. The fingerprint goes last because it
    // covers all that stands before it.
    wire::push_attribute(check, wire::USERNAME, mine.ufrag + ":" + theirs.ufrag);
    wire::push_integrity(check, std::vector<std::uint8_t>{'w', 'r', 'o', 'n', 'g'});
    wire::push_fingerprint(check);
    const auto input = rtc::classify_datagram(check, stranger, pair.host.local, now);
    ASSERT_TRUE(input);
    EXPECT_TRUE(host.accepts(*input));  // it names this connection...
    (void)host.handle_input(*input);
    bool answered = false;
    // Polls until TimeoutAt, which says that no more output is waiting. The datagrams are looked
    // at and not sent, and those for the listener are ignored, since ordinary traffic may be among
    // them.
    for (rtc::Output out = host.poll_output(); !std::holds_alternative<rtc::TimeoutAt>(out);
         out = host.poll_output())
        if (const auto* t = std::get_if<rtc::Transmit>(&out))
            answered = answered || t->destination == stranger;
    EXPECT_FALSE(answered);  // ... but isn't answered
    EXPECT_TRUE(host.alive());
}

}  // namespace

namespace {

using namespace ks_test;
namespace host = ks_stream::host;

// A listener the host put on the air sends its microphone over the same
// connection; the host decodes it into the console's voice ring.
TEST(RtcPair, AGuestsVoiceReachesTheHostsVoiceRing) {
    PeerPair pair(rtc::Direction::SendRecv);
    ASSERT_TRUE(pair.answer) << pair.answer.error();
    EXPECT_NE(pair.answer->find("a=sendrecv"), std::string::npos);
    ASSERT_TRUE(
        pair.run([&] { return pair.hosting().connected() && pair.listening().connected(); }));
    // Media is written under the mid the writing side itself reported, so the listener's own event
    // is needed here and not the host's.
    const auto mine = pair.listener.all<rtc::MediaAdded>(pair.l);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].direction, rtc::Direction::SendRecv);

    auto [voice_tx, voice_rx] = ks_core::sample_ring_new(96000);
    // The voice object needs a feed to be built, but this test writes nothing into the mix ring.
    auto [mix_tx, mix_rx] = ks_core::sample_ring_new(16000);
    auto rate = std::make_shared<std::atomic<std::uint32_t>>(48000);
    host::GuestVoice voice(
        *ks_stream::opus::new_decoder(),
        host::AudioFeed(std::move(mix_rx), rate, *ks_stream::opus::new_encoder(64000)),
        std::move(voice_tx));
    auto encoder = ks_stream::opus::new_encoder(64000);
    ASSERT_TRUE(encoder);
    // 1920 samples are 960 stereo frames, or 20 ms at 48 kHz, which matches the timestamp step of
    // 960 below.
    std::vector<float> frame(1920, 0.25f);
    std::vector<std::uint8_t> packet(1500);
    const auto start = rtc::Clock::now();
    for (std::uint64_t k = 0; k < 10; ++k) {
        const int n = encoder->encode(frame, packet);
        ASSERT_GT(n, 0);
        ASSERT_TRUE(pair.listening().write_media(
            mine[0].mid, 111, start, k * 960, std::span(packet).first(static_cast<std::size_t>(n)),
            k == 0));
    }
    pair.listener.drive(pair.l);
    ASSERT_TRUE(pair.run([&] { return pair.host.all<rtc::MediaData>(pair.h).size() == 10; }));
    for (const auto& m : pair.host.all<rtc::MediaData>(pair.h))
        voice.decode(m.first_sequence, m.payload);
    // Each packet has to decode to its full 1920 samples, 19200 in all, well within the ring's
    // 96000.
    EXPECT_EQ(voice_rx.len(), 10u * 1920);
}

}  // namespace

namespace {

using namespace ks_test;

// Needs no sockets: candidates are added to a peer, and the offer it makes is parsed again to see
// what the other side would be told.
TEST(RtcCandidates, HostAndServerReflexiveUnlessRelayOnly) {
    const auto local = SocketAddress::v4(192, 168, 1, 20, 40000);
    const std::vector<SocketAddress> publics = {SocketAddress::v4(203, 0, 113, 7, 61000),
                                                SocketAddress::v4(203, 0, 113, 7, 61002)};
    rtc::Peer peer(test_config(), rtc::Clock::now());
    ASSERT_TRUE(rtc::add_candidates(peer, publics, nullptr, local, false));
    const auto offer = rtc::parse_sdp(peer.make_offer({}));
    ASSERT_TRUE(offer);
    const auto candidates = offer->all_candidates();
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].kind, rtc::CandidateKind::Host);
    EXPECT_EQ(candidates[0].address, local);
    // Candidate i belongs to publics[i - 1], so the one with port 61000 comes at index 1. Each
    // names the local address as its base, and its lower priority makes ICE prefer the direct host
    // address.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(candidates[i].kind, rtc::CandidateKind::ServerReflexive);
        EXPECT_EQ(candidates[i].address, publics[i - 1]);
        EXPECT_EQ(candidates[i].related, local);
        EXPECT_LT(candidates[i].priority, candidates[0].priority);
    }

    rtc::Peer relay_only(test_config(), rtc::Clock::now());
    // With relay only and no relay client there is nothing left to offer. That has to be an error,
    // because a success without candidates would leave a connection that can never come up.
    const auto none = rtc::add_candidates(relay_only, publics, nullptr, local, true);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No TURN relay to connect through");

    rtc::Peer nowhere(test_config(), rtc::Clock::now());
    // The unspecified address is something to bind to and not one to be reached at, so it must be
    // refused as a host candidate.
    const auto refused =
        rtc::add_candidates(nowhere, {}, nullptr, SocketAddress::v4(0, 0, 0, 0, 40000), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid ip 0.0.0.0:40000");
}

}  // namespace
