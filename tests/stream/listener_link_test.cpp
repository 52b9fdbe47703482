// The listener's connection loop and what it makes of the peer's outputs,
// on a clock the test gives each pass: its states and their reasons, the
// station's audio with its losses, the meta and the chat.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/captured_log.hpp"
#include "stream/base64.hpp"
#include "stream/listener/link.hpp"
#include "stream/rtc_rig.hpp"

namespace {

namespace listener = ks_stream::listener;
namespace rtc = ks_stream::rtc;
namespace chat = ks_stream::chat;
using ks_stream::net::SocketAddress;
using ks_stream::net::UdpSocket;
using listener::ListenerState;
using listener::RunEnd;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct LinkRig {
    std::shared_ptr<std::atomic<std::uint32_t>> rate =
        std::make_shared<std::atomic<std::uint32_t>>(48000);
    std::optional<ks_core::SampleConsumer> engine;
    ks_core::Sender<std::string> chat_out;
    std::optional<listener::Link> link;
    listener::Shared shared;
    std::atomic<bool> stop{false};
    int repaints = 0;
    std::function<void()> repaint = [this] { ++repaints; };
    rtc::Instant t0 = rtc::Clock::now();

    // The passes run on the test's clock: they wait for datagrams at most
    // `longest_wait` of real time.
    explicit LinkRig(bool chat_only = false, rtc::Clock::duration longest_wait = milliseconds(5)) {
        auto [producer, consumer] = ks_core::sample_ring_new(4 * 48000);
        engine.emplace(std::move(consumer));
        auto [sender, receiver] = ks_core::make_channel<std::string>();
        chat_out = std::move(sender);
        auto socket = UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0));
        const auto local = *socket->local_address();
        auto peer = std::make_unique<rtc::Peer>(ks_test::test_config(), t0);
        (void)peer->add_local_candidate(rtc::CandidateKind::Host, local, local);
        (void)peer->make_offer({});
        link.emplace(listener::LinkParts{
            std::move(peer), rtc::Transport(std::move(*socket), std::nullopt), false, local,
            std::move(receiver), chat_only, std::move(*ks_stream::opus::new_decoder()),
            ks_stream::sink::Sink(std::move(producer), rate), [] { return rtc::Clock::now(); },
            longest_wait});
        link->begin(t0);
    }
    std::optional<RunEnd> at(rtc::Clock::duration d) {
        return link->pass(t0 + d, stop, shared, repaint);
    }
    void event(rtc::Event e, rtc::Clock::duration d = {}) { link->handle_event(e, t0 + d); }
    ListenerState state() {
        std::lock_guard lock(shared.state_mutex);
        return shared.state;
    }
};

TEST(ListenerLink, NoConnectionWithinFifteenSecondsGivesTheNetworkSentence) {
    LinkRig rig;
    EXPECT_FALSE(rig.at(seconds(15)));
    const auto end = rig.at(seconds(15) + milliseconds(1));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, RunEnd::Kind::Failed);
    EXPECT_EQ(end->reason,
              "Couldn't connect to the host. Some networks block peer-to-peer connections.");
    EXPECT_EQ(listener::connect_timeout_text(true, true),
              "Couldn't connect to the host. Some networks block peer-to-peer connections, and "
              "this one gives each destination its own port (a symmetric NAT). No network path "
              "between you and the host was found.");

    LinkRig lost_path;
    lost_path.event(rtc::IceStateChanged{rtc::IceState::Disconnected});
    EXPECT_TRUE(lost_path.link->no_path());
    EXPECT_EQ(lost_path.at(seconds(16))->reason, listener::connect_timeout_text(false, true));
}

TEST(ListenerLink, LosingTheConnectionForMoreThanEightSecondsStops) {
    LinkRig rig;
    rig.event(rtc::Connected{});
    rig.event(rtc::IceStateChanged{rtc::IceState::Disconnected}, seconds(1));
    // Again later: the clock keeps its first instant.
    rig.event(rtc::IceStateChanged{rtc::IceState::Disconnected}, seconds(2));
    EXPECT_FALSE(rig.at(seconds(9)));  // exactly 8 s
    // Back within the time: the clock is cleared.
    rig.event(rtc::IceStateChanged{rtc::IceState::Connected}, seconds(9));
    EXPECT_FALSE(rig.at(seconds(30)));
    rig.event(rtc::IceStateChanged{rtc::IceState::Disconnected}, seconds(30));
    EXPECT_FALSE(rig.at(seconds(38)));
    const auto end = rig.at(seconds(38) + milliseconds(1));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, RunEnd::Kind::Lost);
    EXPECT_EQ(end->reason, "Lost the connection to the host.");
    // Connected long ago: the connect deadline no longer counts.
    EXPECT_FALSE(rig.link->no_path());
}

TEST(ListenerLink, APassSleepsUntilTheNextThingDueAndAWakeIsTakenOnce) {
    // At most 100 ms here (a second in the program).
    LinkRig rig(false, milliseconds(100));
    // Whatever the peer's next timer, a pass never sleeps past it, past the
    // connect deadline or the end of a lost connection's 8 s, nor longer
    // than the longest wait; and not at all once one is due.
    const auto check = [&](rtc::Clock::duration at, rtc::Clock::duration due) {
        const auto now = rig.t0 + at;
        const auto timer = rig.link->next_timeout() - now;
        const auto wait = rig.link->wait_at(now);
        EXPECT_EQ(wait, std::clamp(std::min(timer, due), rtc::Clock::duration::zero(),
                                   rtc::Clock::duration(milliseconds(100))))
            << (at / milliseconds(1));
    };
    EXPECT_FALSE(rig.at(milliseconds(0)));
    EXPECT_GT(rig.link->next_timeout(), rig.t0);
    check(milliseconds(0), seconds(15));
    EXPECT_FALSE(rig.at(milliseconds(14950)));
    check(milliseconds(14950), milliseconds(50));
    check(seconds(16), seconds(-1));
    // Connected: the deadline no longer counts; lost at 20 s, the 8 s do.
    rig.event(rtc::Connected{});
    EXPECT_FALSE(rig.at(seconds(14)));
    check(seconds(14), seconds(1000));
    rig.event(rtc::IceStateChanged{rtc::IceState::Disconnected}, seconds(20));
    EXPECT_FALSE(rig.at(milliseconds(27990)));
    check(milliseconds(27990), milliseconds(10));
    EXPECT_FALSE(rig.at(milliseconds(27995)));

    // A wake (the handle's stop, chat to send) is taken by the pass it ends,
    // so that the next pass sleeps again; the chat goes out in that pass.
    rig.chat_out.send("{}");
    rig.shared.waker.wake();
    EXPECT_FALSE(rig.at(milliseconds(27996)));
    EXPECT_EQ(rig.link->pending_out(), 1u);
    EXPECT_FALSE(rig.shared.waker.woken());
    rig.shared.waker.wake();
    rig.shared.waker.wake();
    EXPECT_TRUE(rig.shared.waker.woken());
    EXPECT_FALSE(rig.shared.waker.woken());
}

TEST(ListenerLink, TheHostClosingBeforeTheConnectionIsAFailureAfterItTheEnd) {
    LinkRig before;
    before.event(rtc::PeerClosed{});
    const auto failed = before.at(seconds(1));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, RunEnd::Kind::Failed);
    EXPECT_EQ(failed->reason, "The host closed the connection.");

    LinkRig after;
    after.event(rtc::Connected{});
    EXPECT_FALSE(after.at(seconds(1)));
    after.event(rtc::PeerClosed{});
    EXPECT_EQ(after.at(seconds(2))->kind, RunEnd::Kind::HostEnded);

    LinkRig stopped;
    stopped.stop = true;
    EXPECT_EQ(stopped.at(seconds(1))->kind, RunEnd::Kind::StopRequested);
}

TEST(ListenerLink, AByeOnTheChatBeforeTheCloseIsARemovalNotTheStreamsEnd) {
    // The host says "bye" and closes, or the path goes quiet after the bye:
    // removed, either way. A "bye" in someone's message is no goodbye.
    const auto on_chat = [](LinkRig& rig, const std::string& text) {
        rig.event(rtc::ChannelOpened{3, "chat"});
        rig.event(rtc::ChannelMessage{3, false, rtc::Bytes(text.begin(), text.end())});
    };
    const std::string bye = chat::encode_down(chat::down::Bye{"removed"});
    LinkRig closed;
    closed.event(rtc::Connected{});
    on_chat(closed, bye);
    closed.event(rtc::PeerClosed{});
    EXPECT_EQ(closed.at(seconds(1))->kind, RunEnd::Kind::Removed);

    LinkRig quiet;
    quiet.event(rtc::Connected{});
    on_chat(quiet, bye);
    quiet.event(rtc::IceStateChanged{rtc::IceState::Disconnected}, seconds(1));
    EXPECT_EQ(quiet.at(seconds(10))->kind, RunEnd::Kind::Removed);

    LinkRig talk;
    talk.event(rtc::Connected{});
    chat::Message said;
    said.text = "bye all";
    on_chat(talk, chat::encode_down(chat::down::Msg{said}));
    talk.event(rtc::PeerClosed{});
    EXPECT_EQ(talk.at(seconds(1))->kind, RunEnd::Kind::HostEnded);
}

TEST(ListenerLink, AnAnswerThatIsNoDescriptionIsTheStationsRefusal) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Too many listeners already.",
         "The station didn't let you in: Too many listeners already."},
        {"  \x01Too\nmany  ", "The station didn't let you in: Too many"},
        {"", "The station didn't let you in."},
        {"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n", std::nullopt},
        {"\r\nv=0\r\n", std::nullopt},
        {std::string(300, 'x'), "The station didn't let you in: " + std::string(200, 'x')},
    };
    for (const auto& [answer, sentence] : cases)
        EXPECT_EQ(listener::refusal_of(answer), sentence) << answer;
}

TEST(ListenerLink, MetaShowsOnceConnectedAndAnEqualStateCallsNoRepaint) {
    LinkRig rig;
    auto meta = [&](std::string text) {
        rig.event(rtc::ChannelMessage{7, false, rtc::Bytes(text.begin(), text.end())});
    };
    // Data on a channel other than "chat" reads as meta while the meta
    // channel's id is unknown.
    meta(R"({"station":"Night","title":"One","artist":"A","cover":null})");
    EXPECT_FALSE(rig.at(milliseconds(10)));
    EXPECT_EQ(rig.state(), ListenerState(listener::state::TuningIn{}));
    rig.event(rtc::Connected{});
    EXPECT_FALSE(rig.at(milliseconds(20)));
    EXPECT_EQ(rig.state(), ListenerState(listener::state::Listening{"One", "A"}));
    EXPECT_EQ(rig.shared.station, "Night");
    const int after_first = rig.repaints;
    EXPECT_GE(after_first, 1);

    // The same title again: no repaint.
    meta(R"({"station":"Night","title":"One","artist":"A"})");
    EXPECT_FALSE(rig.at(milliseconds(30)));
    EXPECT_EQ(rig.repaints, after_first);
    // A new station name alone repaints; a new title sets the state.
    meta(R"({"station":"Day","title":"One","artist":"A"})");
    EXPECT_FALSE(rig.at(milliseconds(40)));
    EXPECT_EQ(rig.repaints, after_first + 1);
    meta(R"({"station":"Day","title":"Two","artist":"A"})");
    EXPECT_FALSE(rig.at(milliseconds(50)));
    EXPECT_EQ(rig.state(), ListenerState(listener::state::Listening{"Two", "A"}));
    // A duplicate key changes nothing.
    meta(R"({"station":"Day","title":"Three","title":"Four"})");
    EXPECT_FALSE(rig.at(milliseconds(60)));
    EXPECT_EQ(rig.state(), ListenerState(listener::state::Listening{"Two", "A"}));

    listener::Shared same;
    int calls = 0;
    same.set_state([&] { ++calls; }, listener::state::Stopped{"x"});
    same.set_state([&] { ++calls; }, listener::state::Stopped{"x"});
    same.set_state([&] { ++calls; }, listener::state::Stopped{"y"});
    EXPECT_EQ(calls, 2);
}

// A 1x1 PNG's first bytes with the given size in its header.
std::string png_url(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (const std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return "data:image/png;base64," + ks_stream::base64_encode(b);
}

TEST(ListenerMeta, TextsAreCleanedAndCutAndOnlySafeCoversAreTaken) {
    const auto ok = listener::read_meta(R"({"station":"A\u0007B","title":")" +
                                        std::string(250, 'x') + R"(","extra":1})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->station, "A B");
    EXPECT_EQ(ok->title.size(), 200u);
    EXPECT_FALSE(ok->cover);
    // The station's name loses its bidirectional controls; a title keeps
    // them, as a track's title in the library does.
    const auto named = listener::read_meta(R"({"station":"\u202EMF bfvX","title":"\u202Eeltit"})");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->station, "MF bfvX");
    EXPECT_EQ(named->title, "\u202Eeltit");

    struct Case {
        std::string cover;
        bool taken;
    };
    const std::vector<Case> cases = {
        {png_url(64, 64), true},
        {png_url(4096, 4096), true},
        {png_url(4097, 10), false},
        {png_url(4096, 0), false},
        {"data:image/gif;base64,R0lGODlhAQABAAAAACw=", false},
        {"data:image/png;base64,!!!!", false},
        {"data:image/png;base64," + std::string(61440, 'A'), false},
        {"https://example.com/cover.png", false},
    };
    for (const auto& c : cases) {
        const auto m = listener::read_meta(R"({"cover":")" + c.cover + R"("})");
        ASSERT_TRUE(m) << c.cover.substr(0, 40);
        EXPECT_EQ(m->cover.has_value(), c.taken) << c.cover.substr(0, 40);
    }
    EXPECT_FALSE(listener::read_meta(R"({"title":"a","title":"b"})"));
    EXPECT_FALSE(listener::read_meta(R"({"title":"a"} x)"));
    EXPECT_FALSE(listener::read_meta(R"({"title":3})"));
    EXPECT_TRUE(listener::read_meta("  {}  "));
}

TEST(ListenerLink, ChatInIsBoundedAndChatOutWaitsForTheChannel) {
    LinkRig rig;
    rig.event(rtc::ChannelOpened{3, "chat"});
    auto chat = [&](std::size_t n, bool binary) {
        rig.event(rtc::ChannelMessage{3, binary, rtc::Bytes(n, 'a')});
    };
    chat(16384, false);
    chat(16385, false);
    chat(10, true);
    EXPECT_EQ(rig.link->pending_in().size(), 1u);
    rig.event(rtc::ChannelMessage{3, false, rtc::Bytes{'o', 0xFF, 'k'}});
    EXPECT_EQ(rig.link->pending_in().back(), "o\xEF\xBF\xBDk");
    EXPECT_FALSE(rig.at(milliseconds(1)));
    EXPECT_EQ(rig.shared.chat_in.size(), 2u);
    EXPECT_TRUE(rig.shared.chat_open.load());

    // The channel isn't open on the peer: texts wait, 256 at most.
    for (int i = 0; i < 257; ++i) rig.chat_out.send("t" + std::to_string(i));
    EXPECT_FALSE(rig.at(milliseconds(2)));
    EXPECT_EQ(rig.link->pending_out(), 256u);
    rig.event(rtc::ChannelClosed{3});
    EXPECT_FALSE(rig.at(milliseconds(3)));
    EXPECT_FALSE(rig.shared.chat_open.load());
}

// Opus packets of a tone, numbered from 1.
std::vector<rtc::MediaData> packets(int count) {
    auto encoder = ks_stream::opus::new_encoder(128000);
    std::vector<rtc::MediaData> out;
    std::vector<float> frame(1920);
    std::vector<std::uint8_t> packet(1500);
    for (int p = 0; p < count; ++p) {
        for (int i = 0; i < 960; ++i)
            frame[2 * i] = frame[2 * i + 1] = static_cast<float>(
                0.3 * std::sin(2 * std::numbers::pi * 440 * (p * 960 + i) / 48000.0));
        const int n = encoder->encode(frame, packet);
        rtc::MediaData m;
        m.first_sequence = m.last_sequence = static_cast<std::uint64_t>(p + 1);
        m.payload.assign(packet.begin(), packet.begin() + n);
        out.push_back(std::move(m));
    }
    return out;
}

TEST(ListenerAudio, LossesAreConcealedUpToThreePacketsAndLatePacketsDropped) {
    const auto all = packets(40);
    struct Case {
        int gap;
        std::size_t blocks;  // pushed for the packet after the gap
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{3, 4}, Case{4, 1}}) {
        ks_test::CapturedLog log("debug");
        LinkRig rig;
        rig.event(all[0]);
        EXPECT_EQ(rig.link->pushed_blocks(), 1u);  // the first: no loss check
        rig.event(all[static_cast<std::size_t>(1 + c.gap)]);
        EXPECT_EQ(rig.link->pushed_blocks(), 1 + c.blocks) << "gap " << c.gap;
        EXPECT_EQ(*rig.link->last_seq(), static_cast<std::uint64_t>(2 + c.gap));
        EXPECT_EQ(rig.link->frame_size(), 960);
        // The same packet again, and an older one: dropped.
        rig.event(all[static_cast<std::size_t>(1 + c.gap)]);
        rig.event(all[0]);
        EXPECT_EQ(rig.link->pushed_blocks(), 1 + c.blocks);
        if (c.gap == 4) {
            EXPECT_NE(log.text().find("listening: 4 packets lost"), std::string::npos);
        }
    }
    LinkRig chat_only(true);
    chat_only.event(all[0]);
    EXPECT_EQ(chat_only.link->pushed_blocks(), 0u);
    EXPECT_EQ(chat_only.engine->len(), 0u);
}

}  // namespace
