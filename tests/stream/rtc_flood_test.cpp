// A station's socket under a flood of datagrams that are nothing (random
// bytes of every first byte, some from a stranger, some sent from the very
// address of a connected listener) while that listener plays: the session
// goes on.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>

#include "stream/rtc_station.hpp"

namespace {

using namespace ks_test;
using namespace std::chrono_literals;

TEST(RtcFlood, AMillionRandomDatagramsLeaveALiveSessionPlaying) {
    TestStation station;
    Endpoint listener;
    const auto l = tune_in(listener, station);
    ASSERT_TRUE(l);
    auto heard = [&] { return listener.all<rtc::MediaData>(*l).size(); };
    ASSERT_TRUE(run_until(
        {&listener}, [&] { return heard() > 25; }, 10s));

    auto stranger = UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0));
    ASSERT_TRUE(stranger);
    std::mt19937 random(60);
    std::vector<std::uint8_t> junk(1200);
    std::size_t sent = 0;
    for (int burst = 0; burst < 1000; ++burst) {
        for (int i = 0; i < 1000; ++i) {
            const std::size_t n = 1 + random() % junk.size();
            for (std::size_t k = 0; k < n; ++k) junk[k] = static_cast<std::uint8_t>(random());
            // One in ten from the listener's own address.
            const UdpSocket& from = i % 10 == 0 ? listener.socket() : *stranger;
            if (from.send_to(station.address(), std::span(junk).first(n))) ++sent;
        }
        // Keep the listener going between bursts.
        listener.receive();
        listener.tick();
    }
    EXPECT_GT(sent, 900000u);
    const std::size_t before = heard();
    ASSERT_TRUE(run_until(
        {&listener}, [&] { return heard() >= before + 75; }, 10s));
    EXPECT_TRUE(listener.peers[*l]->alive());
    EXPECT_TRUE(listener.failures.empty());
    EXPECT_TRUE(listener.all<rtc::PeerClosed>(*l).empty());
    const auto s = station.snapshot();
    EXPECT_TRUE(s.failures.empty());
    EXPECT_EQ(s.connected, 1u);
    EXPECT_GT(s.dropped_in, 100000u);
}

}  // namespace

namespace {

std::size_t resident_kib() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

// usrsctp frees a deregistered association's address later, from its
// timers; sessions that come and go must not pile that up.
TEST(RtcTeardown, FiftyThousandSessionsComeAndGoInBoundedMemory) {
    const auto& config = ks_test::test_config();
    const auto local = ks_test::SocketAddress::v4(127, 0, 0, 1, 40000);
    ks_test::rtc::Peer offerer(config, ks_test::rtc::Clock::now());
    const auto offer = ks_test::rtc::parse_sdp(offerer.make_offer({}));
    ASSERT_TRUE(offer);
    auto one = [&] {
        ks_test::rtc::Peer p(config, ks_test::rtc::Clock::now());
        (void)p.add_local_candidate(ks_test::rtc::CandidateKind::Host, local, local);
        ASSERT_TRUE(p.accept_offer(*offer));
        while (!std::holds_alternative<ks_test::rtc::TimeoutAt>(p.poll_output())) {
        }
    };
    for (int i = 0; i < 5000; ++i) one();
    const std::size_t before = resident_kib();
    for (int i = 0; i < 50000; ++i) one();
    EXPECT_LT(resident_kib(), before + 2048);
}

}  // namespace
