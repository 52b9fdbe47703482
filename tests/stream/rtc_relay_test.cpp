// Two of the program's own peers through a real TURN relay: the host
// offers only its relay candidate, so every datagram between them goes
// through coturn (in a network namespace of its own, namespace_rig.hpp).

#include <gtest/gtest.h>

#include <cstdlib>

#include "stream/namespace_rig.hpp"
#include "stream/rtc_rig.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ks_test;

constexpr const char* INSIDE = "KS_RTC_RELAY_NAMESPACE";

TEST(RtcRelay, TwoPeersConnectThroughTheHostsRelayOnly) {
    if (std::system("command -v turnserver > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "coturn isn't installed";
    TestFolder dir("ks_rtc_relay");
    const auto inside = run_inside("RtcRelay.DISABLED_Inside", dir.path, INSIDE);
    if (!inside.ran) GTEST_SKIP() << inside.skip_reason;
    EXPECT_EQ(inside.status, 0) << inside.output;
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
}

TEST(RtcRelay, DISABLED_Inside) {
    const char* dir_text = std::getenv(INSIDE);
    ASSERT_NE(dir_text, nullptr);
    const std::filesystem::path dir(dir_text);
    ASSERT_TRUE(loopback_up());
    Coturn coturn(dir);
    ASSERT_TRUE(coturn_answers()) << read_file(dir / "turnserver.log");

    PeerPair pair(PeerPair::Later{});
    // Without an allocation there is nothing to offer.
    pair.negotiate(rtc::Direction::RecvOnly, {}, true);
    ASSERT_FALSE(pair.candidates);
    EXPECT_EQ(pair.candidates.error(), "No TURN relay to connect through");

    PeerPair relayed(PeerPair::Later{});
    relayed.host.turn().emplace(
        std::vector<ks_stream::turn::TurnServer>{{"127.0.0.1:3478", "u", "p"}}, rtc::Clock::now());
    ASSERT_TRUE(run_until({&relayed.host}, [&] {
        return relayed.host.turn()->state() == ks_stream::turn::TurnState::Allocated;
    })) << read_file(dir / "turnserver.log");
    relayed.negotiate(rtc::Direction::RecvOnly, {}, true);
    ASSERT_TRUE(relayed.candidates) << relayed.candidates.error();
    ASSERT_TRUE(relayed.answer) << relayed.answer.error();
    EXPECT_NE(relayed.answer->find("typ relay"), std::string::npos);
    EXPECT_EQ(relayed.answer->find("typ host"), std::string::npos);

    ASSERT_TRUE(relayed.run([&] {
        return relayed.hosting().connected() && relayed.listening().connected();
    })) << read_file(dir / "turnserver.log");
    // The listener reaches the host at its relayed address.
    EXPECT_EQ(relayed.listening().remote_address(), relayed.host.turn()->relayed());
    // Which the listener knows for a relay, as the host's answer named it;
    // the host sees the listener's own address.
    EXPECT_TRUE(relayed.listening().remote_relayed());
    EXPECT_FALSE(relayed.hosting().remote_relayed());
    ASSERT_TRUE(relayed.hosting().ice().selected());
    EXPECT_EQ(relayed.hosting().ice().selected()->local, *relayed.host.turn()->relayed());

    const auto added = relayed.host.all<rtc::MediaAdded>(relayed.h);
    ASSERT_EQ(added.size(), 1u);
    for (std::uint64_t k = 0; k < 20; ++k) {
        const std::vector<std::uint8_t> payload(200, static_cast<std::uint8_t>(k));
        ASSERT_TRUE(relayed.hosting().write_media(added[0].mid, 111, rtc::Clock::now(), k * 960,
                                                  payload, false));
        relayed.host.drive(relayed.h);
    }
    ASSERT_TRUE(
        relayed.run([&] { return relayed.listener.all<rtc::MediaData>(relayed.l).size() >= 20; }));
    ASSERT_TRUE(relayed.run([&] {
        for (const auto& o : relayed.host.all<rtc::ChannelOpened>(relayed.h))
            if (o.label == "chat") return true;
        return false;
    }));
}

}  // namespace
