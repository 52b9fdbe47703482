// The radio server attacked over loopback, with bounded loops: strangers
// holding slow connections from one address and from many, uploading large
// bodies at once, taking a station's code after the server restarts, and
// the server short of memory. The good client beside them is served each
// time. Strangers come from 127.0.0.2 and beyond (all of 127/8 is this
// computer, 127.N.M.0/24 a network of its own), the good client from
// 127.0.0.1.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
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
    auto answer = ks_core::web::post_json("http://127.0.0.1:" + std::to_string(port) + "/radio.php",
                                          body, false);
    return answer ? *answer : "failed: " + answer.error();
}

// A clock the test moves by hand, for the connections' times.
class HandClock {
  public:
    std::function<radio::Instant()> fn() const {
        return [offset = offset_, start = start_] {
            return start + std::chrono::nanoseconds(offset->load());
        };
    }
    void advance(std::chrono::nanoseconds by) { offset_->fetch_add(by.count()); }

  private:
    std::shared_ptr<std::atomic<std::int64_t>> offset_ =
        std::make_shared<std::atomic<std::int64_t>>(0);
    radio::Instant start_ = radio::Clock::now();
};

// Whether the server has closed `s`, without waiting.
bool is_closed(int s) {
    char byte = 0;
    const ssize_t n = ::recv(s, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Waits (at most 10 s) until `want` of `sockets` are closed; how many are.
std::size_t closed_of(const std::vector<int>& sockets, std::size_t want) {
    std::size_t closed = 0;
    for (int i = 0; i < 1000; ++i) {
        closed = static_cast<std::size_t>(std::count_if(sockets.begin(), sockets.end(), is_closed));
        if (closed >= want) break;
        std::this_thread::sleep_for(10ms);
    }
    return closed;
}

// Waits (at most 10 s) until the server counts `want` connections open.
template <class Front>
std::size_t open_connections(const Front& front, std::size_t want) {
    for (int i = 0; i < 1000 && front.connections() != want; ++i) std::this_thread::sleep_for(10ms);
    return front.connections();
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

TEST(RadioServerUnderAttack, SlowConnectionsFromManyAddressesMakeRoomForGoodRequests) {
    HandClock clock;
    radio::FrontConfig config;
    config.now = clock.fn();
    Served served(config);
    const std::uint16_t port = served.front->port();
    ASSERT_EQ(config.max_connections, 256u);

    // 16 addresses of as many networks hold 16 connections each, every
    // place of the server: 12 of them with half of a request's head sent,
    // 4 with nothing sent at all.
    std::vector<int> half, silent;
    for (int a = 0; a < 16; ++a)
        for (int i = 0; i < 16; ++i) {
            const std::string from = "127." + std::to_string(a + 1) + ".0.2";
            const int s = connect_from(from.c_str(), port);
            ASSERT_GE(s, 0);
            if (a < 12) {
                send_text(s, "POST /radio.php HTTP/1.1\r\nHost: x\r\n");
                half.push_back(s);
            } else {
                silent.push_back(s);
            }
        }
    ASSERT_EQ(open_connections(*served.front, 256), 256u);

    // While they are all fresh, a newcomer is served all the same: the
    // connections that sent nothing make room (a few more than it needs,
    // so that a crowd isn't looked through at every new connection), the
    // half-sent ones stay.
    EXPECT_NE(post(port, R"({"op":"server"})").find(R"("ok":true)"), std::string::npos);
    EXPECT_EQ(closed_of(silent, 9), 1u + 256 / 32);
    EXPECT_EQ(std::count_if(half.begin(), half.end(), is_closed), 0);

    // A moment later, 37 good requests one after another are all served.
    clock.advance(2s);
    int good = 0;
    for (int i = 0; i < 37; ++i)
        if (post(port, R"({"op":"server"})").find(R"("server":"ks-radio-server")") !=
            std::string::npos)
            ++good;
    EXPECT_EQ(good, 37);
    EXPECT_EQ(std::count_if(half.begin(), half.end(), is_closed), 0);
    EXPECT_LE(served.front->connections(), 256u);

    // Among connections that have all sent something, those that sent the
    // least for the longest go: the half-sent heads older than these.
    for (const int s : silent) ::close(s);
    ASSERT_EQ(open_connections(*served.front, 192), 192u);
    std::vector<int> more;
    for (int i = 0; i < 64; ++i) {
        const std::string from = "127.100." + std::to_string(i / 16) + ".2";
        more.push_back(connect_from(from.c_str(), port));
        send_text(more.back(), "POST /radio.php HTTP/1.1\r\n");
    }
    ASSERT_EQ(open_connections(*served.front, 256), 256u);
    clock.advance(2s);
    EXPECT_NE(post(port, R"({"op":"server"})").find(R"("ok":true)"), std::string::npos);
    EXPECT_EQ(closed_of(half, 9), 9u);
    EXPECT_EQ(std::count_if(more.begin(), more.end(), is_closed), 0);
    for (const int s : half) ::close(s);
    for (const int s : more) ::close(s);
}

// Connections from many networks, each sending half a head and opened
// again (from the same address) as soon as the server closes it.
class HalfHeadFlood {
  public:
    HalfHeadFlood(std::uint16_t port, std::vector<std::string> addresses)
        : port_(port), from_(std::move(addresses)) {
        for (const std::string& a : from_) held_.push_back(open(a));
        thread_ = std::thread([this] {
            while (!done_) {
                for (std::size_t i = 0; i < held_.size() && !done_; ++i) {
                    if (held_[i] >= 0 && !is_closed(held_[i])) continue;
                    if (held_[i] >= 0) ::close(held_[i]);
                    held_[i] = open(from_[i]);
                    ++reopened_;
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~HalfHeadFlood() {
        done_ = true;
        thread_.join();
        for (const int s : held_)
            if (s >= 0) ::close(s);
    }
    std::size_t reopened() const { return reopened_.load(); }

  private:
    int open(const std::string& from) const {
        const int s = connect_from(from.c_str(), port_);
        if (s >= 0) send_text(s, "POST /radio.php HTTP/1.1\r\nHost: x\r\nContent-Le");
        return s;
    }
    std::uint16_t port_;
    std::vector<std::string> from_;
    std::vector<int> held_;
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> reopened_{0};
    std::thread thread_;
};

TEST(RadioServerUnderAttack, ThreeHundredNetworksOfYoungHalfSentHeadsLeaveAGoodClientServed) {
    // The server's clock moves a nanosecond each time it is read: every
    // connection stays young, and each is younger than the one before.
    radio::FrontConfig config;
    config.now = [start = radio::Clock::now(),
                  ticks = std::make_shared<std::atomic<std::int64_t>>(0)] {
        return start + std::chrono::nanoseconds(ticks->fetch_add(1));
    };
    Served served(config);
    const std::uint16_t port = served.front->port();
    std::vector<std::string> from;
    for (int i = 0; i < 300; ++i)
        from.push_back("127." + std::to_string(200 + i / 200) + "." + std::to_string(i % 200) +
                       ".9");
    HalfHeadFlood flood(port, from);
    for (int i = 0; i < 1000 && flood.reopened() < 300; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(flood.reopened(), 300u);  // the server turns them away, they come again
    int good = 0;
    std::string last;
    for (int i = 0; i < 20; ++i) {
        last = post(port, R"({"op":"server"})");
        if (last.find(R"("server":"ks-radio-server")") != std::string::npos) ++good;
    }
    // Before a newcomer could take a place from such a crowd, one request in
    // twenty got through; a loaded machine may still drop a few while the
    // crowd comes back.
    EXPECT_GE(good, 12) << last;
    EXPECT_LE(served.front->connections(), config.max_connections);
}

// Requests framed two ways, or a way not understood: each refused with 400
// and its connection closed, and nothing after its head answered.
TEST(RadioServerUnderAttack, RequestsFramedTwoWaysOrNotUnderstoodAreRefusedAndClosed) {
    Served served(radio::FrontConfig{});
    const std::uint16_t port = served.front->port();
    const std::string body = R"({"op":"server"})";
    const std::string smuggled = "GET /radio/ HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string chunked = "f\r\n" + body + "\r\n0\r\n\r\n" + smuggled;
    struct Case {
        const char* what;
        std::string head;  // after the request line
        std::string rest;
    };
    const Case cases[] = {
        {"two Content-Lengths that differ",
         "Host: x\r\nContent-Length: 15\r\nContent-Length: 16\r\n", body + " "},
        {"Content-Length beside Transfer-Encoding",
         "Host: x\r\nContent-Length: 15\r\nTransfer-Encoding: chunked\r\n", chunked},
        {"a chunked body said to be 0 long",
         "Host: x\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n", chunked},
        {"white space before a colon", "Host: x\r\nTransfer-Encoding : chunked\r\n", chunked},
        {"an unknown transfer coding", "Host: x\r\nTransfer-Encoding: gzip, chunked\r\n", chunked},
        {"a transfer coding not understood", "Host: x\r\nTransfer-Encoding: xchunked\r\n", chunked},
        {"no Host", "Content-Length: 15\r\n", body + smuggled},
        {"two Hosts", "Host: x\r\nHost: y\r\nContent-Length: 15\r\n", body + smuggled},
        {"a Content-Length that isn't a number", "Host: x\r\nContent-Length: 1_5\r\n",
         body + smuggled},
    };
    for (const Case& c : cases) {
        const int s = ks_test::connect_loopback(port);
        ASSERT_GE(s, 0);
        send_text(s, "POST /radio.php HTTP/1.1\r\n" + c.head + "\r\n" + c.rest);
        const std::string reply = read_all(s, 5s);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << c.what << ": " << reply.substr(0, 40);
        // Nothing after its head is answered as a request of its own.
        EXPECT_EQ(reply.find(" 200 "), std::string::npos) << c.what << reply;
        EXPECT_TRUE(closed_within(s, 5s)) << c.what;
        ::close(s);
    }
    // A request framed one way is answered as before, chunked or not.
    for (const std::string& framed :
         {"Content-Length: 15\r\n\r\n" + body, "Transfer-Encoding: chunked\r\n\r\n" + chunked}) {
        const int s = ks_test::connect_loopback(port);
        send_text(s, "POST /radio.php HTTP/1.1\r\nHost: x\r\n" + framed);
        const std::string reply = read_all(s, 2s);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << framed;
        ::close(s);
    }
}

// "::" takes connections of both kinds of address.
TEST(RadioServerUnderAttack, ListeningOnEveryAddressTakesIpv4AndIpv6) {
    radio::Directory directory{radio::DirectoryConfig{}};
    auto started = radio::HttpFront::start(directory, "::", 0);
    ASSERT_TRUE(started) << started.error();
    const std::uint16_t port = (*started)->port();
    for (const char* base : {"http://127.0.0.1:", "http://[::1]:"}) {
        const auto answer = ks_core::web::post_json(base + std::to_string(port) + "/radio.php",
                                                    R"({"op":"server"})", false);
        ASSERT_TRUE(answer) << base << answer.error();
        EXPECT_NE(answer->find(R"("server":"ks-radio-server")"), std::string::npos) << base;
    }
}

TEST(RadioServerUnderAttack, AnAddressAndANetworkHoldAFewConnectionsEach) {
    radio::FrontConfig config;
    Served served(config);
    const std::uint16_t port = served.front->port();
    struct Case {
        std::string from;  // the addresses' start; "" after it: one address
        int addresses;
        int each;
        std::size_t kept;
    };
    const Case cases[] = {
        {"127.0.9.1", 1, 20, 16},   // one address: 16
        {"127.0.10.", 100, 1, 64},  // one network: 64
        {"127.0.11.", 3, 24, 48},   // three addresses of another network: 16 each
    };
    std::size_t kept = 0;
    std::vector<int> held;
    for (const Case& c : cases) {
        std::vector<int> sockets;
        for (int a = 1; a <= c.addresses; ++a)
            for (int i = 0; i < c.each; ++i) {
                const std::string from = c.addresses == 1 ? c.from : c.from + std::to_string(a);
                sockets.push_back(connect_from(from.c_str(), port));
            }
        const std::size_t refused = sockets.size() - c.kept;
        EXPECT_EQ(closed_of(sockets, refused), refused) << c.from;
        kept += c.kept;
        EXPECT_EQ(open_connections(*served.front, kept), kept) << c.from;
        EXPECT_EQ(
            static_cast<std::size_t>(std::count_if(sockets.begin(), sockets.end(), is_closed)),
            refused);
        held.insert(held.end(), sockets.begin(), sockets.end());
    }
    EXPECT_NE(post(port, R"({"op":"server"})").find(R"("ok":true)"), std::string::npos);
    // They are still open as the server stops: it doesn't wait for them.
    served.front.reset();
    for (const int s : held) ::close(s);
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
            send_text(s,
                      "POST /radio.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
                      "application/json\r\n"
                      "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n");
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
    const auto headers =
        "POST /radio.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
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
    send_text(s,
              "POST /radio.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: "
              "100000000\r\n\r\n");
    EXPECT_NE(read_all(s, 10s).find("413"), std::string::npos);
    ::close(s);
    EXPECT_NE(post(port, R"({"op":"server"})").find(R"("ok":true)"), std::string::npos);
}

// The program's lines on its output once it listens; its port, or 0.
std::uint16_t listening_port(const std::string& out) {
    for (int i = 0; i < 1000; ++i) {
        const std::string text = ks_test::read_file(out);
        const auto at = text.find("listening on http://127.0.0.1:");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            return static_cast<std::uint16_t>(std::stoi(text.substr(at + 30)));
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// A value of /proc/PID/status in kB ("VmSize", "VmHWM"), or 0.
std::uint64_t status_kb(pid_t pid, const std::string& name) {
    const std::string text = ks_test::read_file("/proc/" + std::to_string(pid) + "/status");
    const auto at = text.find("\n" + name + ":");
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size() + 2));
}

TEST(RadioServerProgram, ShortOfMemoryARequestIsAnswered503AndTheServerGoesOn) {
    ks_test::TestFolder folder("radio_server_memory");
    const auto program = ks_test::binary_dir().parent_path() / "ks-radio-server";
    const auto out = (folder.path / "out.txt").string();
    // One heap for every thread, so that the cap below is what the server
    // has to take new memory from.
    const pid_t pid = ks_test::spawn({program.string(), "--listen", "127.0.0.1:0", "--claims", ""},
                                     out, {"MALLOC_ARENA_MAX=1"});
    ASSERT_GT(pid, 0);
    const std::uint16_t port = listening_port(out);
    ASSERT_NE(port, 0) << ks_test::read_file(out);
    ASSERT_NE(post(port, R"({"op":"server"})").find(R"("ok":true)"), std::string::npos);

    std::string cover = R"({"op":"cover","code":"A0000-00001","secret":"s","type":"png","data":")";
    cover += std::string(262144 - cover.size() - 2, 'A') + "\"}";
    const std::string head =
        "POST /radio.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
        std::to_string(cover.size()) + "\r\n\r\n";
    // The files the server holds open, its connections among them.
    const auto open_files = [&] {
        std::error_code e;
        std::size_t n = 0;
        for (auto it =
                 std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e);
             !e && it != std::filesystem::directory_iterator(); it.increment(e))
            ++n;
        return n;
    };
    // `count` uploads from as many addresses: their heads first, then (once
    // the server holds their connections, and `between` has been done)
    // their covers at once. Their answers.
    const auto send_covers = [&](int count, const std::function<void()>& between) {
        std::vector<int> sockets;
        const std::size_t before = open_files();
        for (int i = 0; i < count; ++i) {
            const std::string from =
                "127.0." + std::to_string(20 + i / 8) + "." + std::to_string(2 + i % 8);
            sockets.push_back(connect_from(from.c_str(), port));
            send_text(sockets.back(), head);
        }
        // (The connection of a request just answered may still be counted
        // in `before`.)
        for (int i = 0; i < 1000 && open_files() + 2 < before + std::size_t(count); ++i)
            std::this_thread::sleep_for(10ms);
        between();
        std::vector<std::string> answers(static_cast<std::size_t>(count));
        std::vector<std::thread> senders;
        for (int i = 0; i < count; ++i)
            senders.emplace_back([&, i] {
                const int s = sockets[static_cast<std::size_t>(i)];
                send_text(s, cover);
                answers[static_cast<std::size_t>(i)] = read_all(s, 20s);
                ::close(s);
            });
        for (auto& t : senders) t.join();
        return answers;
    };
    // With 48 connections held, its address space capped a little above
    // what it holds: their 48 covers of 256 KiB don't fit at once.
    rlimit was{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, nullptr, &was), 0) << std::strerror(errno);
    const auto cap = [&] {
        const std::uint64_t held = status_kb(pid, "VmSize") * 1024;
        ASSERT_GT(held, 0u);
        const rlimit capped{held + (2u << 20), was.rlim_max};
        ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &capped, nullptr), 0) << std::strerror(errno);
    };
    // Each is answered "busy" for want of memory, or read whole; a few may
    // find no memory for the library's own record of their connection and
    // be closed unanswered.
    int busy = 0, read = 0, unanswered = 0;
    for (const std::string& a : send_covers(48, cap)) {
        if (a.starts_with("HTTP/1.1 503") && a.find(R"({"error":"busy"})") != std::string::npos)
            ++busy;
        else if (a.find(R"({"error":"offline"})") != std::string::npos)
            ++read;
        else if (a.empty())
            ++unanswered;
        else
            ADD_FAILURE() << a.substr(0, 200);
    }
    EXPECT_GT(busy, 0);
    // It goes on: a short request is answered under the cap, and with the
    // cap lifted the covers are read whole again.
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_NE(post(port, R"({"op":"server"})").find(R"("ok":true)"), std::string::npos);
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &was, nullptr), 0);
    for (const std::string& a : send_covers(8, [] {}))
        EXPECT_NE(a.find(R"({"error":"offline"})"), std::string::npos) << a;
    ::kill(pid, SIGTERM);
    EXPECT_EQ(ks_test::wait_for(pid), 0) << ks_test::read_file(out);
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
