// The station's host: which offers it takes, its passes with listeners of
// our own peer on loopback (the chat, the snapshot, removal and bans, offers
// waiting for the discovery and the relay, the stop), and its handle.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/captured_log.hpp"
#include "common/wait_until.hpp"
#include "stream/base64.hpp"
#include "stream/host_rig.hpp"
#include "stream/radio/radio.hpp"
#include "stream/scripted_connection.hpp"

namespace {

using namespace ks_test;
using namespace std::chrono_literals;
namespace command = host::command;

// ---- what the host says of offers, covers and the meta ----

std::string offer_text(const std::vector<std::string>& lines) {
    std::string s = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

TEST(HostOffer, AsksForOpusOnlyInAnAudioSectionThatMayReceive) {
    const std::string audio = "m=audio 9 UDP/TLS/RTP/SAVPF 111";
    const std::string opus = "a=rtpmap:111 opus/48000/2";
    struct Case {
        std::vector<std::string> lines;
        bool asks;
    };
    const Case cases[] = {
        {{audio, opus, "a=recvonly"}, true},
        {{audio, "a=sendrecv", opus}, true},
        {{"m=audio 0 UDP/TLS/RTP/SAVPF 111", opus}, false},  // port 0 rejects it
        {{audio, "A=RTPMAP:111 OPUS/48000/2"}, true},        // capitals
        {{audio, opus, "a=sendonly", audio, opus}, true},    // the second qualifies
        {{audio, opus, "a=sendonly"}, false},
        {{audio, opus, "A=INACTIVE"}, false},
        {{"m=video 9 UDP/TLS/RTP/SAVPF 111", opus}, false},
        {{opus, audio}, false},  // before the first section it counts for nothing
        {{audio, "a=rtpmap:0 PCMU/8000"}, false},
        {{audio, "a=rtpmap:111 opus/44100/2"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        const std::string text = offer_text(c.lines);
        EXPECT_EQ(host::offer_asks_for_opus(text), c.asks) << text;
        std::string lf = text;
        std::erase(lf, '\r');
        EXPECT_EQ(host::offer_asks_for_opus(lf), c.asks) << lf;
    }
}

TEST(HostMeta, OneObjectWithTheCoverOrNull) {
    EXPECT_EQ(host::meta_json("", {}, std::nullopt),
              R"({"station":"","title":"","artist":"","cover":null})");
    EXPECT_EQ(
        host::meta_json("Radio \"K\"", {"Tïtle", "A\nB"}, "data:image/png;base64,AA=="),
        R"({"station":"Radio \"K\"","title":"Tïtle","artist":"A\nB","cover":"data:image/png;base64,AA=="})");
}

TEST(HostCover, PngByItsSignatureAndNothingTooLong) {
    EXPECT_EQ(host::cover_data_url(std::vector<std::uint8_t>{0x89, 0x50, 0x4E, 0x47}),
              "data:image/png;base64,iVBORw==");
    EXPECT_EQ(host::cover_data_url(std::vector<std::uint8_t>{0x89, 0x50, 0x4E}),
              "data:image/jpeg;base64,iVBO");
    // "data:image/jpeg;base64," is 23 characters: 46,062 bytes make 61,439,
    // one more byte 61,443.
    EXPECT_EQ(host::cover_data_url(std::vector<std::uint8_t>(46062, 0xFF))->size(), 61439u);
    EXPECT_FALSE(host::cover_data_url(std::vector<std::uint8_t>(46063, 0xFF)));
}

// ---- offer acceptance ----

std::string an_offer() {
    TestListener l;
    return l.offer();
}

TEST(HostAccept, SixtyFourListenersClosedOrNotAreTooMany) {
    CapturedLog log;
    HostRig rig;
    auto& table = rig.state->listener_table();
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(rig.state->accept_offer(an_offer(), rig.clock.now()).starts_with("v=0")) << i;
        // Closed listeners that are not dropped yet still count.
        if (i % 15 == 14)
            for (auto& l : table) l->mark_closed();
    }
    ASSERT_EQ(table.size(), 64u);
    EXPECT_EQ(rig.state->accept_offer(an_offer(), rig.clock.now()), "Too many listeners already.");
    EXPECT_EQ(log.text().find("still connecting"), std::string::npos);
}

TEST(HostAccept, SixteenStillConnectingAreTooMany) {
    CapturedLog log;
    HostRig rig;
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(rig.state->accept_offer(an_offer(), rig.clock.now()).starts_with("v=0"));
    EXPECT_EQ(rig.state->accept_offer(an_offer(), rig.clock.now()), "Too many listeners already.");
    EXPECT_NE(log.text().find("stream host: 16 listeners are still connecting: an offer refused"),
              std::string::npos);
}

TEST(HostAccept, RefusalsLeaveNothingBehind) {
    HostRig rig;
    EXPECT_EQ(rig.state->accept_offer("hello", rig.clock.now()),
              "The offer doesn't ask for Opus audio.");
    // Opus is asked for, but it is no description.
    const auto broken = rig.state->accept_offer(
        "m=audio 9 RTP/SAVPF 111\na=rtpmap:111 opus/48000/2\n", rig.clock.now());
    EXPECT_TRUE(broken.starts_with("That isn't a WebRTC offer: ")) << broken;
    // A description without credentials can't be taken.
    std::string offer = an_offer();
    const auto at = offer.find("a=ice-pwd:");
    offer.erase(at, offer.find('\n', at) + 1 - at);
    EXPECT_TRUE(rig.state->accept_offer(offer, rig.clock.now())
                    .starts_with("The offer can't be accepted: "));
    EXPECT_TRUE(rig.state->listeners().empty());
    EXPECT_EQ(rig.state->accept_offer(an_offer(), rig.clock.now()).substr(0, 3), "v=0");
    EXPECT_EQ(rig.state->listeners().front()->id(), 1u);
}

TEST(HostAccept, NumbersAreNeverUsedTwice) {
    HostRig rig;
    for (int i = 0; i < 2; ++i) rig.state->accept_offer(an_offer(), rig.clock.now());
    rig.state->listener_table().front()->mark_closed();
    rig.state->pass();
    ASSERT_EQ(rig.state->listeners().size(), 1u);
    rig.state->accept_offer(an_offer(), rig.clock.now());
    EXPECT_EQ(rig.state->listeners()[0]->id(), 2u);
    EXPECT_EQ(rig.state->listeners()[1]->id(), 3u);
}

TEST(HostAccept, ANewLanAddressIsLoggedOnceAndOffersKeepThePort) {
    CapturedLog log("info");
    auto lan = std::make_shared<SocketAddress>(SocketAddress::v4(192, 0, 2, 1, 0));
    HostRigOptions o;
    o.loopback_only = false;
    o.local_ip = SocketAddress::v4(192, 0, 2, 1, 0);
    o.lan_address = [lan] { return std::optional<SocketAddress>(*lan); };
    HostRig rig(o);
    const std::uint16_t port = rig.state->local_address().port;
    rig.state->accept_offer(an_offer(), rig.clock.now());
    *lan = SocketAddress::v4(192, 0, 2, 7, 0);
    const std::string answer = rig.state->accept_offer(an_offer(), rig.clock.now());
    rig.state->accept_offer(an_offer(), rig.clock.now());
    EXPECT_NE(answer.find("192.0.2.7 " + std::to_string(port) + " typ host"), std::string::npos)
        << answer;
    EXPECT_EQ(rig.state->local_address(), SocketAddress::v4(192, 0, 2, 7, port));
    const std::string text = log.text();
    const auto first = text.find("stream host: the LAN address is now 192.0.2.7");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("the LAN address is now", first + 20), std::string::npos) << text;
}

// ---- passes with listeners ----

// Tunes in, states the age and says hello; waits for the roster.
void join(HostRig& rig, std::vector<TestListener*> all, TestListener& l, const std::string& nick,
          const std::string& key = "", bool mic = false) {
    ASSERT_FALSE(tune_in(rig, l));
    all.push_back(&l);
    ASSERT_TRUE(run_host(rig, all, [&] { return !l.all<chat::down::Welcome>().empty(); }));
    l.say(chat::up::Adult{});
    l.say(chat::up::Hello{nick, 0, key, mic});
    ASSERT_TRUE(run_host(rig, all, [&] {
        for (const auto& r : l.all<chat::down::Roster>())
            for (const auto& p : r.people)
                if (p.id == l.all<chat::down::Welcome>()[0].you && !p.nick.empty()) return true;
        return false;
    }));
}

TEST(HostLoop, ListenersChatAndTheSnapshotFollows) {
    HostRig rig;
    TestListener a, b;
    join(rig, {}, a, "Ann");
    join(rig, {&a}, b, "Bob");
    ASSERT_TRUE(run_host(rig, {&a, &b}, [&] { return rig.snapshot().size() == 2; }));
    const auto snapshot = rig.snapshot();
    EXPECT_EQ(snapshot[0].id, 1u);
    EXPECT_EQ(snapshot[1].id, 2u);
    EXPECT_EQ(snapshot[0].addr, a.side.local);
    EXPECT_EQ(snapshot[1].addr, b.side.local);
    EXPECT_GT(rig.repaints->load(), 0);

    a.say(chat::up::Say{"one"});
    a.say(chat::up::Say{"two"});
    ASSERT_TRUE(run_host(rig, {&a, &b}, [&] {
        return a.all<chat::down::Msg>().size() == 2 && b.all<chat::down::Msg>().size() == 2;
    }));
    EXPECT_EQ(b.all<chat::down::Msg>()[0].message.text, "one");
    EXPECT_EQ(b.all<chat::down::Msg>()[1].message.text, "two");
    EXPECT_EQ(b.all<chat::down::Msg>()[1].message.nick, "Ann");
    bool heard = false;
    for (const auto& e : rig.events())
        if (const auto* m = std::get_if<host::hub_event::Message>(&e))
            heard = heard || m->message.text == "one";
    EXPECT_TRUE(heard);

    // The meta: built once for two equal now-playings, and sent.
    rig.send(command::SetNowPlaying{{"Song", "Band"}});
    rig.send(command::SetNowPlaying{{"Song", "Band"}});
    ASSERT_TRUE(run_host(rig, {&a, &b}, [&] {
        return !a.meta.empty() && a.meta.back().find("Song") != std::string::npos;
    }));
    EXPECT_EQ(rig.state->meta_builds(), 1u);
    EXPECT_EQ(a.meta.back(), host::meta_json("", {"Song", "Band"}, std::nullopt));

    // A listener that goes leaves the snapshot and the roster.
    a.connection().close();
    a.side.drive(*a.peer);
    ASSERT_TRUE(run_host(rig, {&a, &b}, [&] { return rig.snapshot().size() == 1; }));
    EXPECT_EQ(rig.snapshot()[0].id, 2u);
    ASSERT_TRUE(run_host(rig, {&b}, [&] {
        const auto rosters = b.all<chat::down::Roster>();
        return !rosters.empty() && rosters.back().people.size() == 2;
    }));
}

TEST(HostLoop, RemovalBansTheAddressOfNewcomersForTenMinutesAndTheKeyUntilCleared) {
    const std::string key = ks_stream::base64_encode(std::vector<std::uint8_t>(65, 4));
    std::string other_key = key;
    other_key[10] = other_key[10] == 'B' ? 'C' : 'B';
    HostRig rig;
    TestListener a;
    join(rig, {}, a, "Ann", key);
    rig.send(command::RemovePerson{1});
    ASSERT_TRUE(run_host(rig, {&a}, [&] { return !a.all<chat::down::Bye>().empty(); }));
    EXPECT_EQ(a.all<chat::down::Bye>()[0].reason, "removed");
    EXPECT_EQ(rig.state->banned_keys().count(key), 1u);
    ASSERT_EQ(rig.state->banned_addresses().count("127.0.0.1"), 1u);
    // Closed once its 300 ms are over.
    rig.clock.advance(300ms);
    ASSERT_TRUE(run_host(rig, {&a}, [&] { return rig.state->listeners().empty(); }));

    // From the same address, someone new: taken, told it is turned away
    // once its chat opens (never welcomed, never in the snapshot), closed
    // 300 ms on.
    TestListener b;
    ASSERT_FALSE(tune_in(rig, b));
    ASSERT_TRUE(run_host(rig, {&b}, [&] { return !b.all<chat::down::Bye>().empty(); }));
    EXPECT_EQ(b.all<chat::down::Bye>()[0].reason, "refused");
    EXPECT_TRUE(b.all<chat::down::Welcome>().empty());
    EXPECT_TRUE(rig.snapshot().empty());
    rig.clock.advance(300ms);
    ASSERT_TRUE(run_host(rig, {&b}, [&] { return rig.state->listeners().empty(); }));

    // Ten minutes later the address is free again, the key is not.
    rig.clock.advance(600s);
    TestListener c, d;
    join(rig, {}, c, "Cy", other_key);
    ASSERT_FALSE(tune_in(rig, d));
    ASSERT_TRUE(run_host(rig, {&c, &d}, [&] { return !d.all<chat::down::Welcome>().empty(); }));
    d.say(chat::up::Adult{});
    d.say(chat::up::Hello{"Dee", 0, key, false});
    // Told it is removed, as it was the first time, and closed 300 ms on.
    ASSERT_TRUE(run_host(rig, {&c, &d}, [&] { return !d.all<chat::down::Bye>().empty(); }));
    EXPECT_EQ(d.all<chat::down::Bye>()[0].reason, "removed");
    rig.clock.advance(300ms);
    ASSERT_TRUE(run_host(rig, {&c, &d}, [&] { return rig.state->listeners().size() == 1; }));
    EXPECT_EQ(rig.state->listeners()[0]->id(), c.all<chat::down::Welcome>()[0].you);

    rig.send(command::ClearBans{});
    TestListener e;
    join(rig, {&c}, e, "Eve", key);
    run_host(
        rig, {&c, &e}, [] { return false; }, 300ms);
    EXPECT_EQ(rig.state->listeners().size(), 2u);
}

TEST(HostLoop, OffersWaitForTheDiscoveryToSettleAndGoInTheirOrder) {
    auto silent = UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0));
    const auto server = *silent->local_address();
    HostRigOptions o;
    o.stun_servers = {"stun.example:3478"};
    o.stun_resolver = [server](const std::vector<std::string>&) {
        return std::vector<SocketAddress>{server};
    };
    HostRig rig(o);
    std::vector<ks_core::Receiver<std::string>> replies;
    for (int i = 0; i < 2; ++i) {
        auto [tx, rx] = ks_core::make_channel<std::string>();
        rig.send(command::AnswerOffer{an_offer(), std::move(tx)});
        replies.push_back(std::move(rx));
    }
    std::optional<std::string> got;
    for (int i = 0; i < 20; ++i) {
        rig.state->pass();
        rig.clock.advance(50ms);  // one second in all: not settled yet
    }
    EXPECT_FALSE(rig.state->discovery().settled());
    EXPECT_EQ(rig.state->pending_offers(), 2u);
    EXPECT_EQ(replies[0].try_recv(got), ks_core::RecvStatus::Empty);
    while (!rig.state->discovery().settled()) {
        rig.clock.advance(100ms);
        rig.state->pass();
    }
    ASSERT_EQ(rig.state->listeners().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(replies[i].try_recv(got), ks_core::RecvStatus::Message);
        auto& peer = static_cast<host::PeerConnection&>(rig.state->listeners()[i]->connection());
        EXPECT_NE(got->find("a=ice-ufrag:" + peer.peer().local_credentials().ufrag),
                  std::string::npos);
    }
}

// A relay server name that is looked up only when the test lets it.
struct HeldLookup {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

TEST(HostLoop, OffersWaitThreeSecondsForARelayStillLookingUp) {
    auto held = std::make_shared<HeldLookup>();
    {
        HostRigOptions o;
        // Only the test's moves count: the 100 ms before the limit are not
        // eaten by a slow pass on a loaded machine.
        o.still_clock = true;
        o.turn_resolver = [held](const std::string&) -> std::optional<SocketAddress> {
            std::unique_lock lock(held->mutex);
            held->cv.wait(lock, [&] { return held->released; });
            return std::nullopt;
        };
        HostRig rig(o);
        rig.send(command::SetTurnServers{{{"turn.example:3478", "u", "p"}}});
        auto [tx, rx] = ks_core::make_channel<std::string>();
        rig.send(command::AnswerOffer{an_offer(), std::move(tx)});
        rig.state->pass();
        EXPECT_EQ(rig.shared->relay.load(), 1);
        rig.clock.advance(2900ms);
        rig.state->pass();
        EXPECT_EQ(rig.state->pending_offers(), 1u);
        rig.clock.advance(200ms);
        rig.state->pass();
        std::optional<std::string> got;
        EXPECT_EQ(rx.try_recv(got), ks_core::RecvStatus::Message);
        EXPECT_TRUE(got && got->starts_with("v=0"));
        held->release();
    }
    // The look-up's thread, left to end by itself, holds the last copy of
    // the resolver until it has: it is gone before the next test starts.
    EXPECT_TRUE(ks_test::wait_until([&] { return held.use_count() == 1; }, std::chrono::seconds(60)));
}

TEST(HostLoop, TheSameRelayListWhileItIsOffChangesNothing) {
    HostRigOptions o;
    o.turn_resolver = [](const std::string&) { return std::optional<SocketAddress>(); };
    HostRig rig(o);
    const std::vector<ks_stream::turn::TurnServer> servers = {{"turn.example:3478", "u", "p"}};
    rig.send(command::SetTurnServers{servers});
    for (int i = 0; i < 200 && rig.shared->relay.load() != 3; ++i) rig.state->pass();
    ASSERT_EQ(rig.shared->relay.load(), 3);
    const auto started = rig.state->relay()->started_at();
    rig.clock.advance(1s);
    rig.send(command::SetTurnServers{servers});
    rig.state->pass();
    EXPECT_EQ(rig.shared->relay.load(), 3);
    EXPECT_EQ(rig.state->relay()->started_at(), started);
    // An empty list while it is off: no relay at all.
    rig.send(command::SetTurnServers{{}});
    rig.state->pass();
    EXPECT_FALSE(rig.state->relay());
    EXPECT_EQ(rig.shared->relay.load(), 0);
}

TEST(HostLoop, AVoiceIsSetUpOnlyForAPersonWithAMicrophone) {
    HostRig rig;
    TestListener a, b;
    join(rig, {}, a, "Ann");
    join(rig, {&a}, b, "Bob", "", true);
    auto rings = [] {
        auto [voice_in, voice_out] = ks_core::sample_ring_new(96000);
        auto [mix_in, mix_out] = ks_core::sample_ring_new(48000);
        return host::GuestRings{std::move(voice_in), std::move(mix_out)};
    };
    rig.send(command::SetVoice{1, rings()});
    rig.send(command::SetVoice{2, rings()});
    ASSERT_TRUE(run_host(rig, {&a, &b}, [&] { return !b.all<chat::down::Voice>().empty(); }));
    EXPECT_FALSE(rig.state->listeners()[0]->has_guest_voice());
    EXPECT_TRUE(rig.state->listeners()[1]->has_guest_voice());
    EXPECT_TRUE(a.all<chat::down::Voice>().empty());
    EXPECT_TRUE(b.all<chat::down::Voice>()[0].on);
    // Voice off: the guest's feed and rings go, and it is told.
    rig.send(command::SetVoice{2, std::nullopt});
    ASSERT_TRUE(run_host(rig, {&a, &b}, [&] { return b.all<chat::down::Voice>().size() == 2; }));
    EXPECT_FALSE(rig.state->listeners()[1]->has_guest_voice());
    EXPECT_FALSE(b.all<chat::down::Voice>()[1].on);
}

TEST(HostLoop, StoppingAnswersWhatWaitsAndEndsWithinHalfASecond) {
    HostRigOptions o;
    o.stun_servers = {"stun.example:3478"};
    o.stun_resolver = [](const std::vector<std::string>&) {
        return std::vector<SocketAddress>{SocketAddress::v4(127, 0, 0, 1, 9)};
    };
    HostRig rig(o);
    auto [tx, rx] = ks_core::make_channel<std::string>();
    rig.send(command::AnswerOffer{an_offer(), std::move(tx)});
    rig.state->pass();
    // A connection that never agrees to close.
    Script script;
    script.refuse_close = true;
    auto l = std::make_unique<host::ListenerConn>(99, std::make_unique<ScriptedConnection>(script),
                                                  rig.clock.now());
    script.outputs.push_back(rtc::Event{rtc::Connected{}});
    rtc::Transport scratch(std::move(*UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0))),
                           std::nullopt);
    l->drive(rig.clock.now(), scratch, "");
    rig.state->listener_table().push_back(std::move(l));
    rig.shared->stop = true;
    EXPECT_FALSE(rig.state->pass());
    const auto before = rig.clock.now();
    rig.state->stop();
    const auto took = rig.clock.now() - before;
    std::optional<std::string> got;
    ASSERT_EQ(rx.try_recv(got), ks_core::RecvStatus::Message);
    EXPECT_EQ(*got, "The stream has stopped.");
    EXPECT_GT(script.close_attempts, 1);
    EXPECT_GE(took, 500ms);
    EXPECT_TRUE(rig.state->listeners().empty());
}

// Listeners of scripted connections, each connected and agreed on Opus,
// in the host's table.
struct ScriptedHouse {
    std::deque<Script> scripts;  // each stays where it is
    void fill(HostRig& rig, int count) {
        rtc::Transport scratch(std::move(*UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0))),
                               std::nullopt);
        for (int i = 0; i < count; ++i) {
            Script& script = scripts.emplace_back();
            script.outputs.push_back(rtc::Event{rtc::Connected{}});
            script.outputs.push_back(
                rtc::Event{rtc::MediaAdded{"0", rtc::Direction::SendOnly, {rtc::Codec{}}}});
            auto l = std::make_unique<host::ListenerConn>(
                100 + static_cast<std::uint64_t>(i), std::make_unique<ScriptedConnection>(script),
                rig.clock.now());
            l->drive(rig.clock.now(), scratch, "");
            rig.state->listener_table().push_back(std::move(l));
        }
    }
    std::vector<int> heard() const {
        std::vector<int> h;
        for (const Script& s : scripts) h.push_back(s.media);
        return h;
    }
};

// An address ban turns away only those who come from it after the
// removal, and never through a relay the listener named (a TURN server's
// address, which many share).
TEST(HostLoop, AnAddressBanSparesThoseListeningAlreadyAndRelayedListeners) {
    HostRigOptions o;
    o.still_clock = true;
    HostRig rig(o);
    std::deque<Script> scripts;
    rtc::Transport scratch(std::move(*UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0))),
                           std::nullopt);
    const auto home = SocketAddress::v4(203, 0, 113, 9, 5000);
    const auto relay = SocketAddress::v4(198, 51, 100, 7, 3478);
    auto add = [&](std::uint64_t id, const SocketAddress& from, bool relayed) {
        Script& script = scripts.emplace_back();
        script.remote = from;
        script.relayed = relayed;
        // A DTLS record to it: its address is known.
        script.outputs.push_back(rtc::Transmit{SocketAddress::v4(127, 0, 0, 1, 1), from, {23, 0}});
        script.outputs.push_back(rtc::Event{rtc::Connected{}});
        auto l = std::make_unique<host::ListenerConn>(
            id, std::make_unique<ScriptedConnection>(script), rig.clock.now());
        l->drive(rig.clock.now(), scratch, "");
        rig.state->listener_table().push_back(std::move(l));
    };
    auto refused = [&](std::uint64_t id) {
        for (const auto& l : rig.state->listeners())
            if (l->id() == id) return l->refused_at().has_value();
        return false;
    };
    auto listed = [&](std::uint64_t id) {
        for (const auto& l : rig.state->listeners())
            if (l->id() == id) return true;
        return false;
    };
    add(1, relay, true);
    add(2, home, false);
    add(3, home, false);  // behind the same router as 2
    rig.state->pass();
    rig.clock.advance(1s);

    // Removed through a relay: no address is banned.
    rig.send(command::RemovePerson{1});
    rig.state->pass();
    EXPECT_TRUE(rig.state->banned_addresses().empty());
    // Removed from home: the address is, for newcomers only.
    rig.send(command::RemovePerson{2});
    rig.state->pass();
    ASSERT_EQ(rig.state->banned_addresses().count("203.0.113.9"), 1u);
    rig.clock.advance(300ms);
    rig.state->pass();
    rig.state->pass();
    EXPECT_FALSE(listed(1));
    EXPECT_FALSE(listed(2));
    EXPECT_TRUE(listed(3)) << "listening already: it stays";
    EXPECT_FALSE(refused(3));

    rig.clock.advance(1s);
    add(4, home, false);  // someone new from home
    add(5, home, true);   // someone new whose relay has that address
    add(6, relay, true);  // someone new through the first one's relay
    rig.state->pass();
    EXPECT_TRUE(refused(4));
    EXPECT_FALSE(refused(5));
    EXPECT_FALSE(refused(6));
    EXPECT_FALSE(refused(3));
    // Turned away and never heard from on its chat: closed without a word
    // once the time to tell it is over.
    rig.clock.advance(host::REFUSAL_TOLD_WITHIN);
    rig.state->pass();
    rig.state->pass();
    EXPECT_FALSE(listed(4));
    EXPECT_TRUE(listed(3) && listed(5) && listed(6));
    // Ten minutes on, the address is free again.
    rig.clock.advance(host::ADDRESS_BAN);
    add(7, home, false);
    rig.state->pass();
    EXPECT_TRUE(rig.state->banned_addresses().empty());
    EXPECT_FALSE(refused(7));
    rig.state->listener_table().clear();  // before the scripts go
}

// 20 ms of the station's sound in the on-air ring.
void write_frame(HostRig& rig) {
    std::vector<float> samples(1920);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
    ASSERT_TRUE(rig.tap->push_slice(samples));
}

TEST(HostSound, AFrameGoesToSixteenListenersAPassInTheTablesOrder) {
    ScriptedHouse house;  // outlives the host's listeners
    HostRig rig;
    house.fill(rig, 40);
    rig.state->pass();  // the feed takes the ring's rate
    write_frame(rig);
    auto expect_heard = [&](int first, int rest) {
        std::vector<int> want(40, rest);
        std::fill(want.begin(), want.begin() + first, rest + 1);
        EXPECT_EQ(house.heard(), want);
    };
    // The pass that encodes the frame sends none of it.
    rig.state->pass();
    expect_heard(0, 0);
    EXPECT_EQ(rig.state->audio_owed(), 40u);
    rig.state->pass();
    expect_heard(16, 0);
    EXPECT_EQ(rig.state->audio_owed(), 24u);
    // A frame that comes meanwhile waits until the round is done.
    write_frame(rig);
    rig.state->pass();
    expect_heard(32, 0);
    rig.state->pass();
    expect_heard(40, 0);
    EXPECT_EQ(rig.state->audio_owed(), 0u);
    // The next round starts where the first did.
    rig.state->pass();
    EXPECT_EQ(rig.state->audio_owed(), 40u);
    rig.state->pass();
    expect_heard(16, 1);
    for (int i = 0; i < 3; ++i) rig.state->pass();
    expect_heard(0, 2);
    // Each listener's time line moves one frame a packet.
    for (const Script& s : house.scripts)
        EXPECT_EQ(s.media_times, (std::vector<std::uint64_t>{0, 960}));
}

TEST(HostSound, ListenersGoneOrNotHearingAreLeftOutOfTheRound) {
    ScriptedHouse house;  // outlives the host's listeners
    HostRig rig;
    house.fill(rig, 20);
    rig.state->pass();
    write_frame(rig);
    rig.state->pass();
    rig.state->pass();
    EXPECT_EQ(rig.state->audio_owed(), 4u);
    auto& table = rig.state->listener_table();
    // Of the four still owed, one leaves the table and one is closed: the
    // other two are sent theirs.
    table[17]->mark_closed();
    table.erase(table.begin() + 18);
    rig.state->pass();
    EXPECT_EQ(rig.state->audio_owed(), 0u);
    std::vector<int> want(20, 1);
    want[17] = 0;
    want[18] = 0;
    EXPECT_EQ(house.heard(), want);
}

TEST(HostSound, AFullHouseOfSixtyFourTakesAPassToEncodeAndFourToSend) {
    ScriptedHouse house;  // outlives the host's listeners
    HostRig rig;
    house.fill(rig, 64);
    rig.state->pass();
    write_frame(rig);
    for (std::size_t owed : {64u, 48u, 32u, 16u, 0u}) {
        rig.state->pass();
        EXPECT_EQ(rig.state->audio_owed(), owed);
    }
    EXPECT_EQ(house.heard(), std::vector<int>(64, 1));
}

// ---- the handle and its thread ----

TEST(HostHandle, StartsOnLoopbackAnswersAndReportsItsEvents) {
    CapturedLog log("info");
    std::string local_text;
    {
        OnAir r(false);
        ASSERT_TRUE(r.host);
        const auto& local = r.host->local_address();
        EXPECT_EQ(local.ip_text(), "127.0.0.1");
        EXPECT_EQ(r.host->answer_offer("nothing"), "The offer doesn't ask for Opus audio.");
        EXPECT_TRUE(r.host->answer_offer(an_offer()).starts_with("v=0"));
        EXPECT_EQ(r.host->relay_status(), host::RelayStatus::None);
        r.host->say("on the air");
        std::vector<host::HubEvent> events;
        for (int i = 0; i < 500 && events.empty(); ++i) {
            events = r.host->take_events();
            if (events.empty()) std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::get<host::hub_event::Message>(events[0]).message.text, "on the air");
        EXPECT_TRUE(r.host->take_events().empty());
        local_text = local.text();
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("stream host on " + local_text + " (UDP), 128 kb/s"), std::string::npos);
    EXPECT_NE(text.find("stream host stopped"), std::string::npos);
}

// People behind one router, a campus or a carrier's NAT share an address:
// removing one of them lets the others listen on.
TEST(HostHandle, ARemovalAmongListenersOfOneAddressLeavesTheOtherPlaying) {
    OnAir on_air(true);
    ASSERT_TRUE(on_air.host) << on_air.error;
    host::Host& station = *on_air.host;
    std::vector<std::unique_ptr<TestListener>> all;
    ASSERT_EQ(join_running(station, all, 2, "Ear"), "");
    TestListener& gone = *all[0];
    TestListener& stays = *all[1];
    ASSERT_EQ(gone.side.local.ip_text(), stays.side.local.ip_text());
    const std::uint64_t gone_id = gone.all<chat::down::Welcome>()[0].you;
    const std::uint64_t stays_id = stays.all<chat::down::Welcome>()[0].you;

    station.send(command::RemovePerson{gone_id});
    const auto end = rtc::Clock::now() + 30s;
    while (rtc::Clock::now() < end && !(gone.closed() && station.listeners().size() == 1))
        turn_listeners(all);
    ASSERT_EQ(gone.all<chat::down::Bye>().size(), 1u);
    EXPECT_EQ(gone.all<chat::down::Bye>()[0].reason, "removed");
    EXPECT_TRUE(gone.closed());
    ASSERT_EQ(station.listeners().size(), 1u);
    EXPECT_EQ(station.listeners()[0].id, stays_id);

    // The other hears on, a second of the tone and more, and chats on.
    EXPECT_TRUE(stays.all<chat::down::Bye>().empty());
    const std::size_t heard = stays.side.all<rtc::MediaData>(*stays.peer).size();
    stays.say(chat::up::Say{"still here"});
    const auto more = rtc::Clock::now() + 30s;
    const auto done = [&] {
        return stays.side.all<rtc::MediaData>(*stays.peer).size() >= heard + 50 &&
               !stays.all<chat::down::Msg>().empty();
    };
    while (rtc::Clock::now() < more && !done()) turn_listeners(all);
    EXPECT_TRUE(done()) << stays.side.all<rtc::MediaData>(*stays.peer).size() - heard
                        << " packets since";
    EXPECT_FALSE(stays.closed());
    EXPECT_TRUE(stays.all<chat::down::Bye>().empty());

    // Someone new from that address within the ten minutes is turned away,
    // and told so; the one listening stays.
    all.push_back(std::make_unique<TestListener>());
    TestListener& newcomer = *all.back();
    ASSERT_TRUE(newcomer.apply(station.answer_offer(newcomer.offer())));
    const auto told = rtc::Clock::now() + 30s;
    while (rtc::Clock::now() < told && !newcomer.closed()) turn_listeners(all);
    ASSERT_EQ(newcomer.all<chat::down::Bye>().size(), 1u);
    EXPECT_EQ(newcomer.all<chat::down::Bye>()[0].reason, "refused");
    EXPECT_TRUE(newcomer.all<chat::down::Welcome>().empty()) << "not let into the chat";
    EXPECT_TRUE(newcomer.closed());
    EXPECT_FALSE(stays.closed());
    EXPECT_TRUE(stays.all<chat::down::Bye>().empty());
}

// The track playing when the station goes on the air is in the first meta
// a listener gets, though the first announce (which the track reached only
// after it had left) comes back later.
TEST(RadioOnAir, TheFirstMetaCarriesTheTrackPlayingFromTheStart) {
    struct Held {
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        bool announced = false;
    };
    auto held = std::make_shared<Held>();
    auto http = std::make_shared<ks_stream::radio::HttpFunction>(
        [held](const std::string&, const std::string& body,
               bool) -> std::expected<std::string, std::string> {
            if (body.find(R"("op":"announce")") != std::string::npos) {
                std::unique_lock lock(held->mutex);
                if (!held->announced) held->cv.wait(lock, [&] { return held->released; });
                held->announced = true;
                return std::string(R"({"ok":true})");
            }
            if (body.find(R"("op":"offers")") != std::string::npos)
                return std::string(R"({"ok":true,"offers":[]})");
            if (body.find(R"("op":"ice")") != std::string::npos)
                return std::string(R"({"ok":true,"ice":[]})");
            return std::string(R"({"ok":true})");
        });
    auto [producer, consumer] = ks_core::sample_ring_new(96000);
    auto started = host::Host::start(
        {}, std::move(consumer), std::make_shared<std::atomic<std::uint32_t>>(48000), [] {}, true);
    ASSERT_TRUE(started) << started.error();
    auto station = std::make_shared<host::Host>(std::move(*started));
    ks_stream::radio::StationConfig config;
    config.server = "http://127.0.0.1:9";
    config.code = "G3F8X-1IA8G";
    config.secret = "station secret";
    config.name = "Loopback FM";
    std::optional<ks_stream::radio::Radio> radio;
    radio.emplace(ks_stream::radio::Radio::start(std::move(config), station, http,
                                                 std::make_shared<std::function<void()>>([] {})));
    // The track starts while the first announce is on its way.
    radio->set_now_playing({"First Song", "Band"});
    {
        std::lock_guard lock(held->mutex);
        held->released = true;
    }
    held->cv.notify_all();
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            return radio->status() ==
                   ks_stream::radio::RadioState(ks_stream::radio::state::OnAir{});
        },
        10s));

    std::vector<std::unique_ptr<TestListener>> ears;
    ears.push_back(std::make_unique<TestListener>());
    TestListener& ear = *ears.back();
    ASSERT_TRUE(ear.apply(station->answer_offer(ear.offer())));
    const auto end = rtc::Clock::now() + 30s;
    while (rtc::Clock::now() < end && ear.meta.empty()) turn_listeners(ears);
    ASSERT_FALSE(ear.meta.empty());
    EXPECT_EQ(ear.meta.front(),
              host::meta_json("Loopback FM", {"First Song", "Band"}, std::nullopt));
    radio.reset();
}

TEST(HostHandle, AnOfferTheThreadNeverAnswersTimesOutAfterEightSeconds) {
    auto held = std::make_shared<HeldLookup>();
    host::HostEnvironment env;
    // The thread is held inside the offer, where it asks for the LAN address.
    auto calls = std::make_shared<std::atomic<int>>(0);
    env.lan_address = [held, calls]() -> std::optional<SocketAddress> {
        if (++*calls > 1) {
            std::unique_lock lock(held->mutex);
            held->cv.wait(lock, [&] { return held->released; });
        }
        return std::nullopt;
    };
    OnAir r(false, std::move(env), false);
    ASSERT_TRUE(r.host);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.host->answer_offer(an_offer()), "The stream didn't answer in time.");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 8s);
    held->release();
}

}  // namespace
