// A station's listener record over a scripted connection on a fake clock:
// what it keeps from the stack's events, the bounds of its chat queue and of
// what it reads, file parts (read from the file as they are cut), the meta
// text, and when it must go.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/captured_log.hpp"
#include "common/test_env.hpp"
#include "stream/base64.hpp"
#include "stream/chat/messages.hpp"
#include "stream/host/listener_conn.hpp"
#include "stream/scripted_connection.hpp"

namespace {

using namespace ks_stream;
using namespace ks_stream::host;
using namespace std::chrono_literals;

// The times the tests pass in are this instant plus an offset, so limits of seconds or an hour are
// checked without sleeping.
const Instant CONN_T0 = Instant{} + 100s;
using ks_test::Script;
using ks_test::ScriptedConnection;

constexpr std::uint16_t CHAT = 1;
constexpr std::uint16_t META = 3;

// Each test changes `script`, drives `conn`, and looks at what either now holds. The connection
// inside `conn` works on this very `script`, not on a copy, so `script` is declared first: it is
// built before `conn` and destroyed after it.
struct Listener : testing::Test {
    Script script;
    std::optional<rtc::Transport> transport;
    ListenerConn conn{7, std::make_unique<ScriptedConnection>(script), CONN_T0};
    std::string meta = R"({"station":"S","title":"T","artist":"A","cover":null})";

    // Port 0 lets the system pick a free port, so the socket can't collide with another test's.
    // The transport is an optional because it can only be built here, once the socket is bound.
    Listener() {
        auto socket = net::UdpSocket::bind(net::SocketAddress::v4(127, 0, 0, 1, 0));
        transport.emplace(std::move(*socket), std::nullopt);
    }
    // Returns whether the pass changed something worth reporting, such as a connect or a close. It
    // hands over `meta` as it stands at the call, so a test that assigns `meta` first changes what
    // this pass can write.
    bool drive(Instant now = CONN_T0) { return conn.drive(now, *transport, meta); }
    // Only queues the event: `conn` learns of it at the next drive, and that drive's `now` is the
    // time it counts from.
    void event(rtc::Event e) { script.outputs.push_back(std::move(e)); }
    // Both halves are needed: the script's list makes the channel open on the stack's side, and
    // the event tells `conn`. The opening also leaves a mark among the inbound entries; taking it
    // here lets a test count messages alone.
    void open_chat() {
        script.open_channels.push_back(CHAT);
        event(rtc::ChannelOpened{CHAT, "chat"});
        drive();
        conn.take_inbound();
    }
    void connect(Instant at = CONN_T0) {
        event(rtc::Connected{});
        EXPECT_TRUE(drive(at));
    }
    // The chat texts the stack took, in the order written. Meta goes into the same list under its
    // own channel number and is left out.
    std::vector<std::string> chat_written() const {
        std::vector<std::string> v;
        for (const auto& [channel, text] : script.written)
            if (channel == CHAT) v.push_back(text);
        return v;
    }
};

TEST_F(Listener, ConnectingAndClosingAreChangesAndTheStacksTimeOutIsKept) {
    script.outputs.push_back(rtc::TimeoutAt{CONN_T0 + 30ms});
    // A new time-out is kept but is no change, hence false.
    EXPECT_FALSE(drive());
    EXPECT_EQ(conn.next_timeout(), CONN_T0 + 30ms);
    connect(CONN_T0 + 1s);
    EXPECT_EQ(conn.connected_at(), CONN_T0 + 1s);
    event(rtc::PeerClosed{});
    EXPECT_TRUE(drive());
    EXPECT_TRUE(conn.closed());
    EXPECT_EQ(conn.drop_reason(CONN_T0 + 2s), "left");
}

TEST_F(Listener, AFailingStackClosesTheListenerForAnHour) {
    ks_test::CapturedLog log;
    script.outputs.push_back(rtc::Failure{"DTLS broke"});
    EXPECT_TRUE(drive(CONN_T0 + 5s));
    EXPECT_TRUE(conn.closed());
    // The hour runs from the pass that saw the failure, here 3605 s after CONN_T0, so a closed
    // listener asks for no early wake-up.
    EXPECT_EQ(conn.next_timeout(), CONN_T0 + 5s + 1h);
    EXPECT_NE(log.text().find("listener 7: DTLS broke"), std::string::npos);
}

TEST_F(Listener, ItsAddressIsWhereItsDataGoesNotWhereItsChecksGo) {
    const auto a = net::SocketAddress::v4(127, 0, 0, 1, 9);
    const auto b = net::SocketAddress::v4(127, 0, 0, 1, 10);
    const auto local = *transport->socket().local_address();
    // A first byte of 0 to 3 marks STUN, the checks sent to candidate addresses. Such datagrams
    // may go to several places before a path is chosen, so they must not set the address.
    for (std::uint8_t first : {0, 1, 2, 3})
        script.outputs.push_back(rtc::Transmit{local, a, {first, 0, 0, 0}});
    // An empty datagram has no first byte to judge by, and sets no address either.
    script.outputs.push_back(rtc::Transmit{local, a, {}});
    drive();
    EXPECT_FALSE(conn.address());
    script.outputs.push_back(rtc::Transmit{local, b, {22, 254, 253}});  // DTLS
    script.outputs.push_back(rtc::Transmit{local, a, {1, 1}});          // STUN again
    drive();
    // The later STUN datagram to `a` doesn't replace `b`, though it was sent last.
    EXPECT_EQ(conn.address(), b);
}

TEST_F(Listener, WhatArrivesOnTheChatChannelIsBounded) {
    open_chat();
    event(rtc::ChannelMessage{CHAT, true, {'{', '}'}});                               // binary
    event(rtc::ChannelMessage{CHAT, false, rtc::Bytes(MAX_INBOUND_BYTES + 1, 'a')});  // too long
    event(rtc::ChannelMessage{9, false, {'x'}});                                      // elsewhere
    // Exactly at the limit is still taken; the limit itself is the longest length allowed.
    event(rtc::ChannelMessage{CHAT, false, rtc::Bytes(MAX_INBOUND_BYTES, 'b')});
    drive();
    auto in = conn.take_inbound();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].text.size(), MAX_INBOUND_BYTES);
    // 300 is more than MAX_INBOUND: with nobody taking them between, the messages past the bound
    // are dropped and the queue doesn't grow.
    for (int i = 0; i < 300; ++i) event(rtc::ChannelMessage{CHAT, false, {'m'}});
    drive();
    EXPECT_EQ(conn.take_inbound().size(), MAX_INBOUND);
    // A second opening of "chat" is marked again.
    event(rtc::ChannelOpened{CHAT, "chat"});
    drive();
    in = conn.take_inbound();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_TRUE(in[0].chat_opened);
    // Once the channel is closed nothing more is read.
    event(rtc::ChannelClosed{CHAT});
    // Queued behind the close and handled in the same pass: the events are applied in order, so
    // this text already finds the channel closed.
    event(rtc::ChannelMessage{CHAT, false, {'m'}});
    drive();
    EXPECT_FALSE(conn.chat_open());
    EXPECT_TRUE(conn.take_inbound().empty());
}

TEST_F(Listener, ATextForAClosedChatIsLostWithoutStartingTheBacklogClock) {
    ks_test::CapturedLog log("debug");
    conn.queue_chat("hello", CONN_T0);
    EXPECT_EQ(conn.chat_queue_size(), 0u);
    EXPECT_FALSE(conn.backlog_since());
    EXPECT_EQ(log.text().find("chat queue"), std::string::npos);
}

TEST_F(Listener, TheChatQueueHoldsAThousandAndTwentyFourTexts) {
    ks_test::CapturedLog log("debug");
    open_chat();
    // queue_chat tries to write at once, so the stack has to refuse for anything to stay in the
    // queue.
    script.answer = Script::Answer::CannotTakeNow;
    for (std::size_t i = 0; i < MAX_CHAT_QUEUE - 1; ++i) conn.queue_chat("t", CONN_T0);
    EXPECT_EQ(conn.chat_queue_size(), 1023u);
    // The 1024th text fills the last place and loses nothing, so no backlog starts. The 1025th is
    // the first one lost and starts the clock at its own instant; later losses leave that instant
    // alone, or a steady flow of texts would keep putting off the drop.
    conn.queue_chat("1024th", CONN_T0);
    EXPECT_EQ(conn.chat_queue_size(), 1024u);
    EXPECT_FALSE(conn.backlog_since());
    conn.queue_chat("1025th", CONN_T0 + 1s);
    EXPECT_EQ(conn.chat_queue_size(), 1024u);
    EXPECT_EQ(conn.backlog_since(), CONN_T0 + 1s);
    conn.queue_chat("later", CONN_T0 + 2s);
    EXPECT_EQ(conn.backlog_since(), CONN_T0 + 1s);
    EXPECT_NE(log.text().find("listener 7: chat queue full"), std::string::npos);
}

TEST_F(Listener, TheChatQueueHoldsTwoMebibytes) {
    open_chat();
    script.answer = Script::Answer::CannotTakeNow;
    // Two halves reach the byte limit exactly, which is allowed. One more byte is then refused
    // with only two texts waiting, so the byte bound works apart from the bound on their number.
    const std::string big(MAX_CHAT_QUEUE_BYTES / 2, 'x');
    conn.queue_chat(big, CONN_T0);
    conn.queue_chat(big, CONN_T0);
    EXPECT_EQ(conn.queued_bytes(), MAX_CHAT_QUEUE_BYTES);
    conn.queue_chat("y", CONN_T0);
    EXPECT_EQ(conn.chat_queue_size(), 2u);
    EXPECT_TRUE(conn.backlog_since());
    // Once the stack takes them, the queue and its count empty in order.
    script.answer = Script::Answer::Take;
    drive();
    EXPECT_EQ(conn.queued_bytes(), 0u);
    // The refused "y" is not among them: a text that finds the queue full is lost, not delayed.
    EXPECT_EQ(chat_written().size(), 2u);
    EXPECT_FALSE(conn.backlog_since());
}

TEST_F(Listener, AListenerWhoseChatPilesUpForThirtySecondsGoes) {
    // Needed for the times below: a listener that never connected would already be dropped after
    // 20 s, for another reason.
    connect();
    open_chat();
    script.answer = Script::Answer::CannotTakeNow;
    // `<=` queues one text more than fits, so the last one overflows and starts the clock at
    // CONN_T0.
    for (std::size_t i = 0; i <= MAX_CHAT_QUEUE; ++i) conn.queue_chat("t", CONN_T0);
    EXPECT_EQ(conn.backlog_since(), CONN_T0);
    EXPECT_FALSE(conn.drop_reason(CONN_T0 + 30s));
    EXPECT_EQ(conn.drop_reason(CONN_T0 + 30s + 1ms),
              "too slow for the chat (its messages piled up)");
    // One text taken before then stops the clock.
    script.answer = Script::Answer::Take;
    conn.send_chat(CONN_T0 + 29s);
    EXPECT_FALSE(conn.backlog_since());
    EXPECT_FALSE(conn.drop_reason(CONN_T0 + 60s));
}

TEST_F(Listener, AWriteThatFailsCostsOnlyItsText) {
    open_chat();
    // Unlike CannotTakeNow, which keeps a text for another try, a failure discards it. Otherwise
    // one bad text would hold up those behind it.
    script.answer = Script::Answer::Fail;
    conn.queue_chat("a", CONN_T0);
    conn.queue_chat("b", CONN_T0);
    EXPECT_EQ(conn.chat_queue_size(), 0u);
    EXPECT_EQ(conn.queued_bytes(), 0u);
}

TEST_F(Listener, FilesGoInPartsOfElevenThousandBytesBehindTheTexts) {
    open_chat();
    struct Case {
        std::size_t bytes;
        std::uint32_t parts;
    };
    std::uint32_t share = 1;
    // An empty file still makes one part, so the other side hears of it. 11001 bytes make parts of
    // 11000 and 1; 25000 make 11000, 11000 and 3000.
    for (const Case c : {Case{0, 1}, Case{11000, 1}, Case{11001, 2}, Case{25000, 3}}) {
        script.written.clear();
        std::vector<std::uint8_t> bytes(c.bytes);
        // The pattern repeats every 256 bytes, and 11000 is no multiple of 256, so full parts
        // joined in the wrong order would not compare equal.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        ASSERT_TRUE(
            conn.queue_file(file_from_bytes(bytes), share));
        conn.send_chat(CONN_T0);
        const auto texts = chat_written();
        ASSERT_EQ(texts.size(), c.parts) << c.bytes;
        std::vector<std::uint8_t> joined;
        for (std::uint32_t p = 0; p < c.parts; ++p) {
            const auto d = chat::decode_down(texts[p]);
            ASSERT_TRUE(d);
            const auto& f = std::get<chat::down::File>(*d);
            EXPECT_EQ(f.id, share);
            EXPECT_EQ(f.part, p);
            EXPECT_EQ(f.parts, c.parts);
            const auto data = base64_decode(f.data);
            ASSERT_TRUE(data);
            joined.insert(joined.end(), data->begin(), data->end());
        }
        EXPECT_EQ(joined, bytes) << c.bytes;
        EXPECT_EQ(file_parts(c.bytes), c.parts);
        ++share;
    }
    EXPECT_EQ(conn.file_queue_size(), 0u);
    EXPECT_EQ(conn.queued_bytes(), 0u);
}

TEST_F(Listener, AFileWaitsForTheTextsAndIsCutOnePartAtATime) {
    open_chat();
    script.answer = Script::Answer::CannotTakeNow;
    conn.queue_chat("first", CONN_T0);
    ASSERT_TRUE(conn.queue_file(file_from_bytes(std::vector<std::uint8_t>(30000, 1)), 5));
    conn.send_chat(CONN_T0);
    EXPECT_EQ(conn.chat_queue_size(), 1u);  // no part cut while a text waits
    script.answer = Script::Answer::Take;
    // Queuing this text also sends what waits: "first", then "second", although the file was
    // queued before it, and then the file's 30000 bytes as three parts. That makes the five texts
    // below.
    conn.queue_chat("second", CONN_T0);
    const auto texts = chat_written();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "first");
    EXPECT_EQ(texts[1], "second");
    // Three files wait at most; a fourth is dropped.
    script.answer = Script::Answer::CannotTakeNow;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(conn.queue_file(file_from_bytes(std::vector<std::uint8_t>(10, 1)), 6));
    conn.send_chat(CONN_T0);
    EXPECT_EQ(conn.chat_queue_size(), 1u);  // one part, no more
    // There is room again because the first file's only part has moved to the chat queue, leaving
    // two files waiting. This one makes three, so the next is refused.
    EXPECT_TRUE(conn.queue_file(file_from_bytes(std::vector<std::uint8_t>(10, 1)), 6));
    EXPECT_FALSE(conn.queue_file(file_from_bytes(std::vector<std::uint8_t>(10, 1)), 6));
}

TEST_F(Listener, AFileIsReadAsItsPartsAreCutAndOneThatCantBeReadEndsItsTransfer) {
    open_chat();
    ks_test::TempDir dir("ks-listener-file");
    std::string bytes(30000, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 5);
    std::ofstream(dir / "f", std::ios::binary) << bytes;
    auto file = open_shared_file(dir / "f", 1 << 20);
    ASSERT_TRUE(file);
    script.answer = Script::Answer::CannotTakeNow;
    ASSERT_TRUE(conn.queue_file(*file, 5));
    ASSERT_TRUE(conn.queue_file(file_from_bytes(std::vector<std::uint8_t>(10, 1)), 6));
    conn.send_chat(CONN_T0);  // part 0 cut, not taken
    // Cut short after part 0 was read: the rest of it can't be read.
    std::filesystem::resize_file(dir / "f", 12000);
    script.answer = Script::Answer::Take;
    conn.send_chat(CONN_T0);
    const auto texts = chat_written();
    ASSERT_EQ(texts.size(), 2u);
    const auto first = chat::decode_down(texts[0]);
    ASSERT_TRUE(first);
    const auto& part0 = std::get<chat::down::File>(*first);
    EXPECT_EQ(part0.id, 5u);
    EXPECT_EQ(part0.part, 0u);
    // The count was fixed from the full 30000 bytes before the file shrank: the receiver is told
    // of three parts and gets one.
    EXPECT_EQ(part0.parts, 3u);
    EXPECT_EQ(base64_decode(part0.data), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 11000));
    // The next file goes on.
    const auto second = chat::decode_down(texts[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(std::get<chat::down::File>(*second).id, 6u);
    EXPECT_EQ(conn.file_queue_size(), 0u);
    EXPECT_EQ(conn.queued_bytes(), 0u);
}

TEST_F(Listener, TheMetaIsWrittenWhenItsChannelOpensAndKeptUntilItIsTaken) {
    script.open_channels.push_back(META);
    script.answer = Script::Answer::CannotTakeNow;
    event(rtc::ChannelOpened{META, "meta"});
    drive();
    EXPECT_TRUE(conn.meta_open());
    EXPECT_TRUE(conn.meta_pending());
    // The refused text isn't stored for the retry. The next pass writes the meta of that moment,
    // so only the newer title ever goes out.
    meta = R"({"station":"S","title":"Newer","artist":"A","cover":null})";
    script.answer = Script::Answer::Take;
    drive();
    EXPECT_FALSE(conn.meta_pending());
    ASSERT_EQ(script.written.size(), 1u);
    EXPECT_EQ(script.written[0], std::make_pair(META, meta));
    script.answer = Script::Answer::Fail;
    conn.write_meta(meta);
    // A failed write is given up, not left pending as a refused one is.
    EXPECT_FALSE(conn.meta_pending());
}

TEST_F(Listener, AudioIsReadyOnlyForAnOpusMedia) {
    event(rtc::MediaAdded{"0", rtc::Direction::SendOnly, {rtc::Codec{9, "PCMU", 8000, 1}}});
    drive();
    EXPECT_FALSE(conn.audio_ready());
    // The codec's name is matched whatever its case, and the payload type is that of the matching
    // entry, 109, not of the first one listed.
    event(rtc::MediaAdded{"0",
                          rtc::Direction::SendOnly,
                          {rtc::Codec{9, "PCMU", 8000, 1}, rtc::Codec{109, "OPUS", 48000, 2}}});
    drive();
    EXPECT_TRUE(conn.audio_ready());
    EXPECT_EQ(conn.audio().payload_type, 109);
    EXPECT_EQ(conn.audio().media, "0");
}

TEST_F(Listener, DropReasonsAndTheirBoundaries) {
    // Never connected: given up only after the mended 20 s.
    EXPECT_FALSE(conn.drop_reason(CONN_T0 + 20s));
    EXPECT_EQ(conn.drop_reason(CONN_T0 + 20s + 1ms),
              "never connected (some networks block peer-to-peer connections)");
    connect(CONN_T0 + 19s);
    EXPECT_FALSE(conn.drop_reason(CONN_T0 + 60s));
    // Disconnected for more than 10 s: unreachable; back in time, kept.
    event(rtc::IceStateChanged{rtc::IceState::Disconnected});
    drive(CONN_T0 + 60s);
    event(rtc::IceStateChanged{rtc::IceState::Disconnected});
    drive(CONN_T0 + 65s);  // a second report keeps the first instant
    // Counted from the report at 60 s, 70 s is exactly the 10 s allowed, and only more than that
    // drops the listener. Had the report at 65 s restarted the count, the next check would find no
    // reason.
    EXPECT_FALSE(conn.drop_reason(CONN_T0 + 70s));
    EXPECT_EQ(conn.drop_reason(CONN_T0 + 70s + 1ms), "unreachable");
    event(rtc::IceStateChanged{rtc::IceState::Connected});
    drive(CONN_T0 + 70s);
    EXPECT_FALSE(conn.drop_reason(CONN_T0 + 90s));
    // A dead connection is a listener that left.
    script.alive = false;
    // No drive comes between: drop_reason asks the connection itself whether it is alive.
    EXPECT_EQ(conn.drop_reason(CONN_T0 + 90s), "left");
}

TEST_F(Listener, ClosingADroppedListener) {
    // Never connected: dropped without a word.
    conn.close_dropped(CONN_T0, *transport, meta);
    EXPECT_TRUE(script.disconnected);
    EXPECT_FALSE(script.closed_politely);

    // A second record with a script of its own, so that the flags set by the first close can't be
    // mistaken for this one's.
    Script other;
    ListenerConn connected(8, std::make_unique<ScriptedConnection>(other), CONN_T0);
    other.outputs.push_back(rtc::Event{rtc::Connected{}});
    connected.drive(CONN_T0, *transport, meta);
    connected.close_dropped(CONN_T0 + 1s, *transport, meta);
    EXPECT_TRUE(other.closed_politely);
    EXPECT_EQ(other.timeouts, 1);
    EXPECT_TRUE(connected.closed());
    // A connection that is over already is left alone.
    const int before = other.timeouts;
    // The count of time-outs stays put, which shows that closing twice doesn't work the finished
    // connection again.
    connected.close_dropped(CONN_T0 + 2s, *transport, meta);
    EXPECT_EQ(other.timeouts, before);
}

}  // namespace
