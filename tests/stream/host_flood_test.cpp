// The station's host under abuse on loopback: 16 listeners that send
// datagrams of junk from their own addresses, broken and oversized chat,
// binary chat and floods of public messages, while 8 others chat at a
// person's pace. Only the flooders are slowed or dropped; the others get
// every message of each other and hear the station without a gap.

#include <gtest/gtest.h>

#include <random>

#include "stream/host_rig.hpp"
#include "stream/rtc_station.hpp"

namespace {

using namespace ks_test;
using namespace std::chrono_literals;

constexpr int GOOD = 8;
constexpr int FLOODERS = 16;

// Whether the station's packets came one after another, none missing and
// no new talk spurt marked, from the `from`-th on.
testing::AssertionResult no_gap(const Endpoint& side, std::size_t peer, std::size_t from) {
    auto packets = side.all<rtc::MediaData>(peer);
    std::sort(packets.begin(), packets.end(),
              [](auto& a, auto& b) { return a.first_sequence < b.first_sequence; });
    if (packets.size() < from + 100)
        return testing::AssertionFailure() << "only " << packets.size() << " packets";
    for (std::size_t i = from + 1; i < packets.size(); ++i) {
        if (packets[i].first_sequence != packets[i - 1].first_sequence + 1)
            return testing::AssertionFailure() << "packet " << packets[i - 1].first_sequence
                                               << " then " << packets[i].first_sequence;
        if (packets[i].marker) return testing::AssertionFailure() << "a new talk spurt at " << i;
    }
    return testing::AssertionSuccess();
}

TEST(HostFlood, FloodersAreSlowedOrDroppedAndTheOthersHearNoGap) {
    OnAir on_air(true);
    ASSERT_TRUE(on_air.host) << on_air.error;
    host::Host& station = *on_air.host;

    std::vector<std::unique_ptr<TestListener>> all;
    ASSERT_EQ(join_running(station, all, GOOD, "Good"), "");
    ASSERT_EQ(join_running(station, all, FLOODERS, "Flood"), "");
    std::vector<std::size_t> heard_before;
    for (int i = 0; i < GOOD; ++i)
        heard_before.push_back(all[i]->side.all<rtc::MediaData>(*all[i]->peer).size());

    std::mt19937 random(61);
    std::vector<std::uint8_t> junk(1200);
    const std::string oversized = "{\"t\":\"say\",\"text\":\"" + std::string(16385, 'x') + "\"}";
    const std::vector<std::uint8_t> binary = {'{', '}'};
    const auto to = station.local_address();
    // Each flooder opens with ten public lines at once, then keeps on.
    for (int f = GOOD; f < GOOD + FLOODERS; ++f) {
        TestListener& l = *all[static_cast<std::size_t>(f)];
        for (int k = 0; k < 10; ++k) l.say(chat::up::Say{"spam"});
        l.side.drive(*l.peer);
    }
    std::size_t good_said = 0;
    const auto flood_end = rtc::Clock::now() + 6s;
    auto next_good = rtc::Clock::now();
    while (rtc::Clock::now() < flood_end) {
        for (int f = GOOD; f < GOOD + FLOODERS; ++f) {
            TestListener& l = *all[static_cast<std::size_t>(f)];
            for (int k = 0; k < 4; ++k) {
                const std::size_t n = 1 + random() % junk.size();
                for (std::size_t b = 0; b < n; ++b) junk[b] = static_cast<std::uint8_t>(random());
                (void)l.side.socket().send_to(to, std::span(junk).first(n));
            }
            if (!l.chat_channel || !l.connection().alive()) continue;
            auto& peer = l.connection();
            (void)peer.write_text(*l.chat_channel, R"({"t":"say","text":"spam"})");
            (void)peer.write_text(*l.chat_channel, R"({"t":"say","text":)");
            (void)peer.write_text(*l.chat_channel, oversized);
            (void)peer.write_binary(*l.chat_channel, binary);
            l.side.drive(*l.peer);
        }
        // The others write at a person's pace: one line each every 1.5 s.
        if (rtc::Clock::now() >= next_good) {
            for (int g = 0; g < GOOD; ++g)
                all[g]->say(
                    chat::up::Say{"good " + std::to_string(g) + " " + std::to_string(good_said)});
            ++good_said;
            next_good += 1500ms;
        }
        turn_listeners(all);
    }
    const std::size_t expected = good_said * GOOD;
    auto delivered = [&] {
        for (int g = 0; g < GOOD; ++g) {
            std::size_t n = 0;
            for (const auto& m : all[g]->all<chat::down::Msg>())
                n += m.message.text.starts_with("good ");
            if (n < expected) return false;
        }
        return true;
    };
    const auto end = rtc::Clock::now() + 30s;
    while (!delivered() && rtc::Clock::now() < end) turn_listeners(all);
    ASSERT_TRUE(delivered());

    const auto in_station = station.listeners();
    for (int g = 0; g < GOOD; ++g) {
        TestListener& l = *all[g];
        EXPECT_TRUE(l.all<chat::down::Slow>().empty()) << g;
        EXPECT_FALSE(l.closed()) << g;
        EXPECT_TRUE(no_gap(l.side, *l.peer, heard_before[g])) << g;
        const auto id = l.all<chat::down::Welcome>()[0].you;
        EXPECT_TRUE(std::any_of(in_station.begin(), in_station.end(),
                                [&](const host::ListenerInfo& i) { return i.id == id; }))
            << g;
        // Of the flood only what the rate limit lets through reached them:
        // five lines in any five seconds of each flooder.
        std::size_t spam = 0;
        for (const auto& m : l.all<chat::down::Msg>()) spam += m.message.text == "spam";
        EXPECT_LE(spam, static_cast<std::size_t>(FLOODERS) * 10) << g;
    }
    for (int f = GOOD; f < GOOD + FLOODERS; ++f) {
        TestListener& l = *all[static_cast<std::size_t>(f)];
        EXPECT_TRUE(!l.all<chat::down::Slow>().empty() || l.closed()) << f;
    }
}

}  // namespace
