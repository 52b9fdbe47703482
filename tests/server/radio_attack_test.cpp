// The radio server attacked over loopback, with bounded loops: strangers
// holding slow connections from one address, uploading large bodies at
// once, and taking a station's code after the server restarts. The good
// client beside them is served each time. Strangers come from 127.0.0.2
// and beyond (all of 127/8 is this computer), the good client from
// 127.0.0.1.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "common/loopback.hpp"
#include "common/test_paths.hpp"
#include "core/web/web.hpp"
#include "server/radio/http_front.hpp"
#include "stream/namespace_rig.hpp"

namespace radio_attack {
namespace {

using namespace std::chrono_literals;
namespace radio = ks_server::radio;

using ks_test::connect_from;
using ks_test::read_all;
using ks_test::send_text;

// Whether the server closed the connection within `limit`.
bool closed_within(int s, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[256];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (::recv(s, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
}

std::string post(std::uint16_t port, const std::string& body) {
    auto answer = ks_core::web::post_json(
        "http://127.0.0.1:" + std::to_string(port) + "/radio.php", body, false);
    return answer ? *answer : "failed: " + answer.error();
}

struct Served {
    radio::Directory directory;
    std::unique_ptr<radio::HttpFront> front;
    explicit Served(radio::FrontConfig config, radio::DirectoryConfig d = {})
        : directory(std::move(d)) {
        auto started = radio::HttpFront::start(directory, "127.0.0.1", 0, config);
        EXPECT_TRUE(started) << started.error();
        if (started) front = std::move(*started);
    }
};

TEST(RadioServerUnderAttack, SlowConnectionsFromOneAddressLeaveTheOthersServed) {
    radio::FrontConfig config;
    config.request_time = 2s;
    Served served(config);
    const std::uint16_t port = served.front->port();

    // 256 connections from one address, each sending a request's first
    // line and then nothing: all but a few are turned away at once.
    std::vector<int> slow;
    int refused = 0;
    for (int i = 0; i < 256; ++i) {
        const int s = connect_from("127.0.0.2", port);
        if (s < 0) continue;
        send_text(s, "POST /radio.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n");
        slow.push_back(s);
    }
    for (const int s : slow)
        if (closed_within(s, 10ms)) ++refused;
    EXPECT_GE(refused, 256 - static_cast<int>(config.connections_per_address));

    // The good client is served beside them.
    EXPECT_NE(post(port, R"({"op":"server"})").find(R"("server":"ks-radio-server")"),
              std::string::npos);

    // A connection that trickles its headers is cut once its time is up.
    const int trickle = connect_from("127.0.0.3", port);
    ASSERT_GE(trickle, 0);
    bool cut = false;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 100 && !cut; ++i) {
        send_text(trickle, "X");
        cut = closed_within(trickle, 200ms);
    }
    EXPECT_TRUE(cut);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
    // The slow ones of the first address are cut too.
    int left = 0;
    for (const int s : slow) {
        if (!closed_within(s, 5s)) ++left;
        ::close(s);
    }
    EXPECT_EQ(left, 0);
    ::close(trickle);
}

TEST(RadioServerUnderAttack, LargeUploadsAtOnceAreRefusedWithinTheBudget) {
    radio::FrontConfig config;
    config.reading_bytes = 2u << 20;
    Served served(config);
    const std::uint16_t port = served.front->port();

    // A JSON array of 256 KiB and a cover of the same size, from 64
    // connections on 4 addresses, all sent at once.
    std::string array = "[0";
    while (array.size() < 262140) array += ",0";
    array += "]";
    std::string cover = R"({"op":"cover","code":"A0000-00001","secret":"s","type":"png","data":")";
    cover += std::string(262144 - cover.size() - 2, 'A') + "\"}";
    std::vector<std::string> answers(64);
    std::vector<std::thread> senders;
    std::atomic<int> connected = 0;
    for (int i = 0; i < 64; ++i) {
        senders.emplace_back([&, i] {
            const std::string from = "127.0.0." + std::to_string(2 + i % 4);
            const int s = connect_from(from.c_str(), port);
            if (s < 0) return;
            ++connected;
            const std::string& body = i % 2 ? cover : array;
            send_text(s, "POST /radio.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
            send_text(s, body);
            answers[i] = read_all(s, 10s);
            ::close(s);
        });
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(connected.load(), 64);
    int size = 0, read = 0;
    for (const auto& a : answers) {
        if (a.find(R"({"error":"size"})") != std::string::npos) ++size;
        // A cover read whole, or refused while the budget was held: the
        // code isn't on the air.
        if (a.find(R"({"error":"offline"})") != std::string::npos ||
            a.find(R"({"error":"busy"})") != std::string::npos)
            ++read;
    }
    // Every array is refused by its size (its op doesn't come first).
    EXPECT_EQ(size, 32);
    EXPECT_EQ(read, 32);

    // Covers that hold the budget (8 fill 2 MiB): the next one is refused
    // with "busy" until they are done.
    const auto headers = "POST /radio.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(cover.size()) + "\r\n\r\n";
    std::vector<int> holding;
    for (int i = 0; i < 8; ++i) {
        const std::string from = "127.0.0." + std::to_string(10 + i);
        holding.push_back(connect_from(from.c_str(), port));
        send_text(holding.back(), headers);
        send_text(holding.back(), std::string_view(cover).substr(0, 20000));
    }
    for (int i = 0; i < 1000 && served.front->reading() < 8 * cover.size(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(served.front->reading(), 8 * cover.size());
    const int probe = connect_from("127.0.0.20", port);
    send_text(probe, headers);
    send_text(probe, cover);
    const std::string refused = read_all(probe, 10s);
    ::close(probe);
    EXPECT_NE(refused.find("503"), std::string::npos) << refused;
    EXPECT_NE(refused.find(R"({"error":"busy"})"), std::string::npos) << refused;
    for (const int s : holding) {
        send_text(s, std::string_view(cover).substr(20000));
        EXPECT_NE(read_all(s, 10s).find(R"({"error":"offline"})"), std::string::npos);
        ::close(s);
    }
    const int again = connect_from("127.0.0.20", port);
    send_text(again, headers);
    send_text(again, cover);
    EXPECT_NE(read_all(again, 10s).find(R"({"error":"offline"})"), std::string::npos);
    ::close(again);
    for (int i = 0; i < 1000 && served.front->reading() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(served.front->reading(), 0u);

    // A body said to be longer than any operation's is answered before it comes.
    const int s = connect_from("127.0.0.7", port);
    send_text(s, "POST /radio.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 100000000\r\n\r\n");
    EXPECT_NE(read_all(s, 10s).find("413"), std::string::npos);
    ::close(s);
    EXPECT_NE(post(port, R"({"op":"server"})").find(R"("ok":true)"), std::string::npos);
}

TEST(RadioServerProgram, ClaimsOutliveARestart) {
    ks_test::TestFolder folder("radio_server_claims");
    const auto program = ks_test::binary_dir().parent_path() / "ks-radio-server";
    const auto out = (folder.path / "out.txt").string();
    const auto claims = (folder.path / "claims.json").string();
    const auto start = [&]() -> std::pair<pid_t, std::uint16_t> {
        const pid_t pid =
            ks_test::spawn({program.string(), "--listen", "127.0.0.1:0", "--claims", claims}, out);
        for (int i = 0; i < 1000; ++i) {
            const std::string text = ks_test::read_file(out);
            const auto at = text.find("listening on http://127.0.0.1:");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                return {pid, static_cast<std::uint16_t>(std::stoi(text.substr(at + 30)))};
            std::this_thread::sleep_for(10ms);
        }
        return {pid, 0};
    };
    const std::string own =
        R"({"op":"announce","code":"A0000-00001","secret":"own secret","public":true})";
    const std::string stranger =
        R"({"op":"announce","code":"A0000-00001","secret":"stranger","public":true})";
    auto [pid, port] = start();
    ASSERT_NE(port, 0) << ks_test::read_file(out);
    EXPECT_EQ(post(port, own), R"({"ok":true})");
    EXPECT_EQ(post(port, own), R"({"ok":true})");
    ::kill(pid, SIGTERM);
    EXPECT_EQ(ks_test::wait_for(pid), 0);

    std::tie(pid, port) = start();
    ASSERT_NE(port, 0) << ks_test::read_file(out);
    EXPECT_EQ(post(port, stranger), R"({"error":"taken"})");
    EXPECT_EQ(post(port, own), R"({"ok":true})");
    ::kill(pid, SIGTERM);
    EXPECT_EQ(ks_test::wait_for(pid), 0);
    EXPECT_EQ(ks_test::read_file(claims).find("own secret"), std::string::npos);

    // A file that isn't a claims file is not written over: the server won't start.
    ks_test::write_file(claims, "not json");
    EXPECT_EQ(ks_test::run({program.string(), "--listen", "127.0.0.1:0", "--claims", claims}, out),
              1);
    EXPECT_EQ(ks_test::read_file(claims), "not json");
}

}  // namespace
}  // namespace radio_attack
