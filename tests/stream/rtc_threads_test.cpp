// Peer connections on several threads at once: usrsctp is one for the whole
// process and its timers run on whichever thread drives them, so what one
// thread's call makes for another thread's association must wait in that
// association's own queue. Run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "stream/rtc_station.hpp"

namespace {

using namespace ks_test;
using namespace std::chrono_literals;

// Gives the id of the first opened channel labelled "chat" at peer i, or nullopt while there is
// none, so the waits below can use it directly as a condition.
std::optional<std::uint16_t> chat_of(const Endpoint& e, std::size_t i) {
    for (const auto& o : e.all<rtc::ChannelOpened>(i))
        if (o.label == "chat") return o.id;
    return std::nullopt;
}

TEST(RtcThreads, PairsOnFourThreadsConnectTalkAndCloseWhileOthersComeAndGo) {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The counter is the one variable the threads' own code shares; each round builds its own
        // PeerPair.
        threads.emplace_back([&good] {
            for (int round = 0; round < 3; ++round) {
                PeerPair pair;
                if (!pair.run(
                        [&] {
                            return chat_of(pair.host, pair.h) && chat_of(pair.listener, pair.l);
                        },
                        20s))
                    return;
                // The wait above succeeded only with a chat id on both sides, so the optional
                // holds a value here.
                const std::uint16_t id = *chat_of(pair.listener, pair.l);
                for (int i = 0; i < 50; ++i)
                    (void)pair.listening().write_text(id, "hello " + std::to_string(i));
                pair.listener.drive(pair.l);
                // Kept rather than returned on, so a round that lost messages still closes its
                // pair before the next begins.
                const bool all = pair.run(
                    [&] { return pair.host.all<rtc::ChannelMessage>(pair.h).size() == 50; }, 20s);
                (void)pair.listening().close();
                pair.listener.drive(pair.l);
                pair.run([&] { return !pair.hosting().alive(); }, 5s);
                if (all) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads of three rounds make 12. A pair that doesn't open in time ends its thread, so
    // its remaining rounds go uncounted too.
    EXPECT_EQ(good.load(), 12);
}

TEST(RtcThreads, AStationThreadAndListenersOnAnother) {
    TestStation station;
    std::vector<Endpoint> listeners(4);
    std::vector<Endpoint*> sides;
    for (Endpoint& e : listeners) {
        ASSERT_TRUE(tune_in(e, station));
        sides.push_back(&e);
    }
    ASSERT_TRUE(run_until(
        sides,
        [&] {
            for (const Endpoint& e : listeners)
                if (e.all<rtc::MediaData>(0).size() < 20 || !chat_of(e, 0)) return false;
            return true;
        },
        20s));
    // Every listener has a chat id by now, since the wait above required it along with 20 media
    // packets.
    for (Endpoint& e : listeners) {
        (void)e.peers[0]->write_text(*chat_of(e, 0), "hi");
        e.drive(0);
    }
    ASSERT_TRUE(run_until(
        sides, [&] { return station.snapshot().chat_in.size() == 4; }, 20s));
    station.stop();  // closes every connection
    // It is the listeners' side that is asked, so they are run on until each has seen its
    // connection end.
    ASSERT_TRUE(run_until(
        sides,
        [&] {
            for (const Endpoint& e : listeners)
                if (e.peers[0]->alive()) return false;
            return true;
        },
        10s));
}

}  // namespace
