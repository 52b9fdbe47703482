// The program's own listener tuned in to the program's own stream host on
// loopback: the station's tone in the listen ring, the meta in the state,
// the chat both ways, and the states the host's going gives.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "common/captured_log.hpp"
#include "stream/chat/messages.hpp"
#include "stream/host_rig.hpp"
#include "stream/listen_rig.hpp"
#include "stream/listener/listener.hpp"

namespace {

using namespace std::chrono_literals;
namespace listener = ks_stream::listener;
namespace chat = ks_stream::chat;
using ks_test::ListenRig;
using ks_test::OnAir;

TEST(StreamListener, TunesInHearsTheToneFollowsTheMetaAndChats) {
    OnAir on_air(true);
    ASSERT_TRUE(on_air.host) << on_air.error;
    on_air.host->send(ks_stream::host::command::SetStationName{"Loopback FM"});
    on_air.host->send(ks_stream::host::command::SetNowPlaying{{"First", "Artist"}});
    ListenRig rig([&](const std::string& offer) -> std::expected<std::string, std::string> {
        return on_air.host->answer_offer(offer);
    });
    // Connected (titles empty until the first meta), then the meta.
    ASSERT_TRUE(rig.wait_for(
        [&] {
            return rig.listener->status() ==
                   listener::ListenerState(listener::state::Listening{"First", "Artist"});
        },
        20s));
    EXPECT_EQ(rig.listener->station(), "Loopback FM");
    EXPECT_GE(rig.repaints->load(), 1);

    // The tone arrives within 5 s and keeps its frequency.
    const auto hz = rig.tone_frequency(5s);
    ASSERT_TRUE(hz);
    EXPECT_NEAR(*hz, 440.0, 4.0);

    // A new title reaches the state.
    const auto sent = std::chrono::steady_clock::now();
    on_air.host->send(ks_stream::host::command::SetNowPlaying{{"Second", "Artist"}});
    ASSERT_TRUE(rig.wait_for(
        [&] {
            return rig.listener->status() ==
                   listener::ListenerState(listener::state::Listening{"Second", "Artist"});
        },
        10s));
    const auto took = std::chrono::steady_clock::now() - sent;
    RecordProperty("title_ms", static_cast<int>(took / 1ms));

    // The chat: age, hello, a message, and the station's own message back.
    ASSERT_TRUE(rig.wait_for([&] { return rig.listener->chat_open(); }, 10s));
    rig.listener->send_chat(chat::encode_up(chat::up::Adult{}));
    rig.listener->send_chat(chat::encode_up(chat::up::Hello{"ear", 3, "", false}));
    rig.listener->send_chat(chat::encode_up(chat::up::Say{"hello station"}));
    std::vector<chat::Down> down;
    auto heard = [&] {
        for (auto& t : rig.listener->take_chat())
            if (auto d = chat::decode_down(t)) down.push_back(std::move(*d));
        for (const auto& d : down)
            if (const auto* m = std::get_if<chat::down::Msg>(&d))
                if (m->message.text == "hello station" && m->message.nick == "ear") return true;
        return false;
    };
    ASSERT_TRUE(rig.wait_for(heard, 10s));
    bool welcomed = false;
    for (const auto& d : down) welcomed |= std::holds_alternative<chat::down::Welcome>(d);
    EXPECT_TRUE(welcomed);
    EXPECT_EQ(on_air.host->listeners().size(), 1u);

    // The station goes off the air: the stream has ended.
    on_air.host.reset();
    ASSERT_TRUE(rig.wait_for(
        [&] { return std::holds_alternative<listener::state::Ended>(rig.listener->status()); },
        10s));
    EXPECT_FALSE(rig.listener->chat_open());
}

TEST(StreamListener, ASignallerThatFailsStopsWithItsTextAndStoppingKeepsTheState) {
    ks_test::CapturedLog log;
    ListenRig refused([](const std::string&) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("The station is off air."));
    });
    ASSERT_TRUE(refused.wait_for(
        [&] {
            return std::holds_alternative<listener::state::Stopped>(refused.listener->status());
        },
        10s));
    EXPECT_EQ(refused.listener->status(),
              listener::ListenerState(listener::state::Stopped{"The station is off air."}));
    EXPECT_NE(log.text().find("listening failed: The station is off air."), std::string::npos);

    // What the station's host answers instead of a description is its
    // refusal, passed on by the radio server; a description it can't read
    // is a broken answer.
    const std::pair<std::string, std::string> answers[] = {
        {"Too many listeners already.",
         "The station didn't let you in: Too many listeners already."},
        {"v=0\r\nnot a description", "The host's answer can't be read: "},
    };
    for (const auto& [answer, reason] : answers) {
        ListenRig garbled([answer](const std::string&) -> std::expected<std::string, std::string> {
            return answer;
        });
        ASSERT_TRUE(garbled.wait_for(
            [&] {
                return std::holds_alternative<listener::state::Stopped>(garbled.listener->status());
            },
            10s));
        const auto s = std::get<listener::state::Stopped>(garbled.listener->status());
        EXPECT_TRUE(s.reason.starts_with(reason)) << s.reason;
        EXPECT_FALSE(s.lost);
    }
}

TEST(StreamListener, DroppingOneThatWaitsForItsSignallingReturnsAtOnce) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    ListenRig rig([release](const std::string&) -> std::expected<std::string, std::string> {
        while (!release->load()) std::this_thread::sleep_for(5ms);
        return std::unexpected(std::string("late"));
    });
    std::this_thread::sleep_for(100ms);
    const auto before = std::chrono::steady_clock::now();
    rig.listener.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    // It looks at the stop flag every 20 ms while the signalling works; a
    // loose bound, for a loaded machine.
    EXPECT_LT(took, 2s);
    release->store(true);
}

}  // namespace
