// Two ICE agents wired to each other in memory, on a fake clock.

#include "stream/rtc/ice.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace ks_stream::rtc;
using ks_stream::net::SocketAddress;
namespace wire = ks_stream::turn::wire;
using namespace std::chrono_literals;

// The two addresses must differ in IP, not just in port, because exchange routes datagrams by IP
// alone.
const SocketAddress A = SocketAddress::v4(10, 0, 0, 1, 1000);
const SocketAddress B = SocketAddress::v4(10, 0, 0, 2, 2000);

Candidate host(const SocketAddress& a) {
    Candidate c;
    c.kind = CandidateKind::Host;
    c.address = a;
    return c;
}

// Holds both agents, the clock they share and the link between them. Nothing happens on its own: a
// test either calls run_for, or drives the agents by hand when it has to alter or inspect single
// datagrams.
struct Net {
    IceAgent a;
    IceAgent b;
    Instant now{};
    // Return false to lose a datagram on the way.
    std::function<bool(const Transmit&)> pass = [](const Transmit&) { return true; };
    // Filled before pass is asked, so datagrams lost on the way are recorded too.
    std::vector<Transmit> sent_by_a;
    std::vector<IceState> states_a, states_b;

    // Local candidates have to be added first, since each side's front() is then handed to the
    // other as its remote candidate. With b_knows_a false, B still gets A's credentials but no
    // address to check.
    Net(IceRole ra, IceRole rb, bool b_knows_a = true) : a(ra, Instant{}), b(rb, Instant{}) {
        a.add_local_candidate(host(A), A);
        b.add_local_candidate(host(B), B);
        a.set_remote_credentials(b.local_credentials());
        b.set_remote_credentials(a.local_credentials());
        a.add_remote_candidate(b.local_candidates().front());
        if (b_knows_a) b.add_remote_candidate(a.local_candidates().front());
    }

    void deliver(IceAgent& to, const Transmit& t) {
        if (!pass(t)) return;
        const Receive r{InputKind::Stun, t.source, t.destination, t.contents, now};
        // An agent sees only what it accepts; anything else is dropped just like a lost datagram.
        if (to.accepts(r)) to.handle_stun(r);
    }

    // Passes datagrams back and forth until both agents fall silent, all at the same instant. A is
    // drained first, so B's answers reach A within the same round and A's reaction to them goes
    // out in the next. The limit of 100 rounds keeps two agents that never stop answering each
    // other from hanging the test.
    void exchange() {
        for (int round = 0; round < 100; ++round) {
            bool any = false;
            while (auto t = a.poll_transmit()) {
                sent_by_a.push_back(*t);
                if (t->destination.same_ip(B)) deliver(b, *t);
                any = true;
            }
            while (auto t = b.poll_transmit()) {
                if (t->destination.same_ip(A)) deliver(a, *t);
                any = true;
            }
            while (auto s = a.poll_state()) states_a.push_back(*s);
            while (auto s = b.poll_state()) states_b.push_back(*s);
            // Comes after the states are drained, so changes made by a timeout that sent nothing
            // are still recorded.
            if (!any) return;
        }
    }

    // Steps of 10 ms.
    void run_for(std::chrono::milliseconds span) {
        // The clock moves on after each exchange, so now is left at the end of the span and calls
        // can be chained. A span that is no multiple of 10 ms is rounded up: 15 ms runs two steps.
        const Instant end = now + span;
        while (now < end) {
            a.handle_timeout(now);
            b.handle_timeout(now);
            exchange();
            now += 10ms;
        }
    }
};

TEST(Ice, ConnectsAndBothSidesSelectTheNominatedPair) {
    Net net(IceRole::Controlling, IceRole::Controlled);
    net.run_for(500ms);
    EXPECT_EQ(net.a.state(), IceState::Connected);
    EXPECT_EQ(net.b.state(), IceState::Connected);
    ASSERT_TRUE(net.a.selected());
    ASSERT_TRUE(net.b.selected());
    EXPECT_TRUE(net.a.selected()->nominated);
    EXPECT_TRUE(net.b.selected()->nominated);
    EXPECT_EQ(net.a.selected()->remote, B);
    EXPECT_EQ(net.b.selected()->remote, A);
    // Compares the whole history, so an extra or repeated state fails the test even if the last
    // one is right.
    EXPECT_EQ(net.states_a, (std::vector<IceState>{IceState::Checking, IceState::Connected}));
    EXPECT_TRUE(net.a.checked(B, A));
    EXPECT_FALSE(net.a.checked(SocketAddress::v4(10, 0, 0, 9, 2000), A));
}

TEST(Ice, ChecksArePacedAndEveryCheckCarriesWhatTheOtherSideVerifies) {
    Net net(IceRole::Controlling, IceRole::Controlled);
    // Four remote candidates: four pairs, checked at most one per 50 ms.
    for (std::uint16_t port = 3000; port < 3003; ++port)
        net.a.add_remote_candidate(host(SocketAddress::v4(10, 0, 0, 3, port)));
    net.pass = [](const Transmit&) { return false; };
    std::vector<Instant> first_sends;
    // The loop runs at 0, 10, up to 170 ms. With one check per 50 ms, sends fall at 0, 50, 100 and
    // 150 ms, which makes exactly four. B is never driven, so no answer disturbs the count.
    for (Instant t{}; t < Instant{} + 180ms; t += 10ms) {
        net.now = t;
        net.a.handle_timeout(t);
        while (auto s = net.a.poll_transmit()) {
            const auto m = wire::parse(s->contents);
            ASSERT_TRUE(m);
            ASSERT_TRUE(m->find(wire::USERNAME));
            EXPECT_TRUE(m->find(wire::PRIORITY));
            EXPECT_TRUE(m->find(wire::ICE_CONTROLLING));
            EXPECT_TRUE(wire::check_fingerprint(s->contents));
            // A check is signed with the password of the side that receives it, hence B's here.
            const auto& pwd = net.b.local_credentials().pwd;
            EXPECT_TRUE(wire::check_integrity(
                s->contents,
                std::span(reinterpret_cast<const std::uint8_t*>(pwd.data()), pwd.size())));
            first_sends.push_back(t);
        }
    }
    ASSERT_EQ(first_sends.size(), 4u);
    for (std::size_t i = 1; i < first_sends.size(); ++i)
        EXPECT_GE(first_sends[i] - first_sends[i - 1], ICE_PACING);
}

TEST(Ice, ARoleConflictIsResolvedByTheTieBreakers) {
    for (const IceRole both : {IceRole::Controlling, IceRole::Controlled}) {
        Net net(both, both);
        net.run_for(1s);
        EXPECT_EQ(net.a.state(), IceState::Connected);
        EXPECT_EQ(net.b.state(), IceState::Connected);
        // Which side wins depends on the tie-breakers, so only the difference between the roles
        // can be expected.
        EXPECT_NE(net.a.role(), net.b.role());
    }
}

TEST(Ice, LearnsTheOtherSideFromItsChecks) {
    // B knows no candidate of A's (none in the description): A's checks
    // make a peer-reflexive one, and B's triggered check goes back to it.
    Net net(IceRole::Controlling, IceRole::Controlled, false);
    net.run_for(500ms);
    EXPECT_EQ(net.b.state(), IceState::Connected);
    ASSERT_TRUE(net.b.selected());
    EXPECT_EQ(net.b.selected()->remote, A);
}

TEST(Ice, AnAnswerFromAnotherAddressFailsItsPair) {
    Net net(IceRole::Controlling, IceRole::Controlled);
    // Every answer B sends comes to A from another port, as through a
    // middlebox that rewrites it.
    net.pass = [](const Transmit&) { return true; };
    net.a.handle_timeout(net.now);
    // The check is carried over by hand instead of through exchange, so that the source address of
    // the answer can be changed.
    auto check = net.a.poll_transmit();
    ASSERT_TRUE(check);
    net.b.handle_stun(
        {InputKind::Stun, check->source, check->destination, check->contents, net.now});
    while (auto t = net.b.poll_transmit()) {
        const auto m = wire::parse(t->contents);
        // B may also send a check of its own; only its success response matters here.
        if (m->message_class() != wire::CLASS_SUCCESS) continue;
        SocketAddress moved = B;
        // The IP stays the same and the contents are B's genuine answer, so the port, 2001 instead
        // of 2000, is all that can fail the pair.
        moved.port = 2001;
        net.a.handle_stun({InputKind::Stun, moved, A, t->contents, net.now});
    }
    EXPECT_EQ(net.a.pairs().front().state, PairState::Failed);
    EXPECT_FALSE(net.a.checked(B, A));
}

TEST(Ice, UnauthenticatedChecksAreNeitherAnsweredNorLearnt) {
    Net net(IceRole::Controlling, IceRole::Controlled);
    const auto& b_user = net.b.local_credentials();
    const auto& a_user = net.a.local_credentials();
    struct Case {
        const char* what;
        std::string username;
        std::string key;
        bool fingerprint;
    };
    // Each row spoils one thing and leaves the rest valid, so a row that gets through points to
    // the test that did not hold. A valid username is the receiver's ufrag, a colon, then the
    // sender's.
    const Case cases[] = {
        {"wrong integrity", b_user.ufrag + ":" + a_user.ufrag, "not the password", true},
        {"someone else's ufrag", "zzzz:" + a_user.ufrag, b_user.pwd, true},
        {"wrong remote ufrag", b_user.ufrag + ":other", b_user.pwd, true},
        {"no fingerprint", b_user.ufrag + ":" + a_user.ufrag, b_user.pwd, false},
    };
    const SocketAddress stranger = SocketAddress::v4(10, 0, 0, 66, 6666);
    for (const Case& c : cases) {
        wire::TransactionId id{9};
        auto m = wire::start_message(wire::BINDING_REQUEST, id);
        wire::push_attribute(m, wire::USERNAME, c.username);
        // The order is fixed: integrity covers the attributes before it, so the username goes in
        // first, and the fingerprint has to be the last attribute.
        wire::push_integrity(
            m, std::span(reinterpret_cast<const std::uint8_t*>(c.key.data()), c.key.size()));
        if (c.fingerprint) wire::push_fingerprint(m);
        net.b.handle_stun({InputKind::Stun, stranger, B, m, net.now});
        EXPECT_FALSE(net.b.poll_transmit()) << c.what;
        EXPECT_FALSE(net.b.checked(stranger, B)) << c.what;
    }
    // The one pair is that of A's candidate, added by the constructor.
    EXPECT_EQ(net.b.pairs().size(), 1u);  // no peer-reflexive candidate was made
}

TEST(Ice, WithoutConsentTheConnectionGoesDisconnectedThenEnds) {
    Net net(IceRole::Controlling, IceRole::Controlled);
    net.run_for(500ms);
    ASSERT_EQ(net.a.state(), IceState::Connected);
    // From now on B hears nothing of A, and A nothing of B.
    net.pass = [](const Transmit&) { return false; };
    // (Consent was last seen in the half second before the cut.)
    net.run_for(6s);
    EXPECT_EQ(net.a.state(), IceState::Connected);
    // Time since the cut is now 8 s, having been 6 s at the check above, so the change to
    // Disconnected has to fall between the two. In the same way, Failed has to come between 29 and
    // 31 s.
    net.run_for(2s);
    EXPECT_EQ(net.a.state(), IceState::Disconnected);
    net.run_for(21s);
    EXPECT_EQ(net.a.state(), IceState::Disconnected);
    net.run_for(2s);
    EXPECT_EQ(net.a.state(), IceState::Failed);
    // Consent checks kept going while it was gone, a few seconds apart.
    std::size_t consent_checks = 0;
    // The comparison adds 1 for each datagram A sent to B since the start, including those lost
    // after the cut.
    for (const Transmit& t : net.sent_by_a) consent_checks += t.destination == B;
    EXPECT_GT(consent_checks, 8u);
}

TEST(Ice, FreshConsentBringsItBackAndSrtcpCountsAsConsent) {
    Net net(IceRole::Controlling, IceRole::Controlled);
    net.run_for(500ms);
    net.pass = [](const Transmit&) { return false; };
    // Long enough to be Disconnected but well short of Failed, so the connection can still come
    // back.
    net.run_for(8s);
    ASSERT_EQ(net.a.state(), IceState::Disconnected);
    net.pass = [](const Transmit&) { return true; };
    net.run_for(4s);
    EXPECT_EQ(net.a.state(), IceState::Connected);
    // Only authentic SRTCP keeps it for 40 s while no check is answered.
    net.pass = [](const Transmit&) { return false; };
    // Forty seconds is longer than the 31 s after which the test above finds the agent Failed, so
    // staying Connected can only come from refresh_consent. Calling it after each second keeps
    // consent from growing older than that.
    for (int i = 0; i < 40; ++i) {
        net.run_for(1s);
        net.a.refresh_consent(net.now);
    }
    EXPECT_EQ(net.a.state(), IceState::Connected);
}

TEST(Ice, NoAnswerAtAllLeavesNoPath) {
    Net net(IceRole::Controlling, IceRole::Controlled);
    net.pass = [](const Transmit&) { return false; };
    net.run_for(12s);
    EXPECT_EQ(net.a.state(), IceState::Disconnected);
    EXPECT_EQ(net.a.pairs().front().state, PairState::Failed);
    // Connected never appears: without any answer the agent goes straight from Checking to
    // Disconnected, and after 12 s it is not yet Failed although its pair is.
    EXPECT_EQ(net.states_a, (std::vector<IceState>{IceState::Checking, IceState::Disconnected}));
}

}  // namespace
