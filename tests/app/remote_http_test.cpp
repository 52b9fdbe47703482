// The phone remote's HTTP server over real sockets on 127.0.0.1: requests
// sent whole, in pieces and byte by byte, the head and body limits, the
// silent and the slow client, the 33rd connection, idle and keyless
// connections beside keyed ones (the head's bound on a clock of the
// test's own), a phone whose head comes late beside a flood of idle
// connections, and what every reply carries.

#include "app/remote/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.hpp"
#include "platform/threads/thread_set.hpp"

namespace {

namespace http = kestruneplayer::remote::http;
using namespace std::chrono_literals;

// A server on a free port of 127.0.0.1 whose handler echoes the request and
// can be held back.
class Server {
  public:
    // The socket is bound and listening before the accept thread starts, so port() is valid as
    // soon as the constructor returns, and a client that connects before the first accept waits in
    // the backlog.
    explicit Server(http::Limits limits = {}, http::KeyCheck keyed = {})
        : limits_(std::move(limits)), keyed_(std::move(keyed)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // sin_port stays 0, which asks the kernel for a free port. getsockname below writes the
        // chosen one back into the same struct, so servers that run side by side don't collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, SOMAXCONN), 0);
        socklen_t size = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        handler_ = std::make_shared<const http::Handler>([this](const http::Request& r) {
            {
                // The lock covers the push alone and is gone before the hold loop. Kept longer, it
                // would block seen(), which the tests poll while handlers are held, and would let
                // one held request stop the rest from being recorded.
                std::lock_guard lock(mutex_);
                seen_.push_back(r);
            }
            while (hold_.load()) std::this_thread::sleep_for(5ms);
            // The status is left at its default, which the tests see on the wire as 200.
            http::Response out;
            out.content_type = "text/plain";
            out.body = r.method + " " + r.path + " [" + r.body + "]";
            return out;
        });
        const bool started = accept_
                                 .spawn("ks-remote",
                                        [this] {
                                            // serve runs on this thread until stop_ is set and
                                            // uses members of this object, so the object may not
                                            // go away before the thread is joined.
                                            http::serve(listener_, stop_, handler_, connections_,
                                                        live_, limits_, keyed_);
                                        })
                                 .has_value();
        EXPECT_TRUE(started);
    }
    // The order matters. Held handlers are let go first, or the joins would wait for them for
    // ever; then the stop flag is set. The accept thread is joined before connections_, which it
    // was given to work with, and the listener is closed once no thread uses it.
    ~Server() {
        hold_ = false;
        stop_->store(true);
        accept_.join();
        connections_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    void hold(bool on) { hold_ = on; }
    // This is the count serve keeps. With a key check given, requests without the key are not in
    // it: the test of their slots sees 1 while MAX_OPEN_CONNECTIONS of them are being held.
    std::size_t live() const { return live_->load(); }
    // Returns a copy made under the lock, so a test can walk it while connection threads go on
    // adding to seen_.
    std::vector<http::Request> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    http::Limits limits_;
    http::KeyCheck keyed_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    http::StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
    http::LiveCount live_ = std::make_shared<std::atomic<std::size_t>>(0);
    http::SharedHandler handler_;
    std::atomic<bool> hold_{false};
    std::mutex mutex_;
    std::vector<http::Request> seen_;
    // Both thread sets stand after the members their threads use, so they are destroyed before
    // them, though the destructor has joined them by then.
    ks_platform::threads::ThreadSet connections_;
    ks_platform::threads::ThreadSet accept_;
};

// A failed connect is recorded as a test failure but doesn't end the test; the descriptor is
// returned either way.
int connect_to(std::uint16_t port) {
    const int s = ks_test::connect_loopback(port);
    EXPECT_GE(s, 0);
    return s;
}
using ks_test::exchange;
using ks_test::send_text;
// Returns only at the end of the stream, so a test that gets past it has also seen the server
// close the connection.
std::string read_all(int s) {
    return ks_test::read_to_end(s);
}

// A reply without a line end is returned whole and an empty one as "", so a lost reply shows up as
// a failed comparison and not as an exception.
std::string status_line(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}
// The 4 skips the blank line's own bytes. A reply without a blank line gives "", the same as one
// whose body is empty.
std::string body_of(const std::string& reply) {
    const auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

TEST(RemoteHttp, AnswersOneRequestAndClosesWithTheUsualHeaders) {
    Server server;
    const std::string reply =
        exchange(server.port(), "GET /a%2Fb?k=&k=2&&x HTTP/1.1\r\nHost: x\r\n\r\n");
    // The whole reply is compared, order of headers included. The length is that of "GET /a/b []":
    // 3 + 1 + 4 + 1 + 2 = 11, with %2F already decoded to a slash.
    EXPECT_EQ(reply,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\nGET /a/b []");
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    // The query "k=&k=2&&x" is cut at each "&": "k=" gives an empty value, the second k is kept
    // beside the first in order, the empty piece between the two "&" is dropped, and "x" without
    // "=" gets an empty value.
    const kestruneplayer::remote::TextPairs query{{"k", ""}, {"k", "2"}, {"x", ""}};
    EXPECT_EQ(seen[0].query, query);
    EXPECT_EQ(seen[0].headers, (kestruneplayer::remote::TextPairs{{"Host", "x"}}));
}

TEST(RemoteHttp, AHeadSentByteByByteIsAssembled) {
    Server server;
    const int s = connect_to(server.port());
    // The client never shuts its side down here, so the server has to learn from content-length,
    // written in lower case, that the body is whole after "hello".
    for (const char c : std::string(
             "POST /cmd HTTP/1.1\r\nHost: x\r\nX-Key:  abc  \r\nno colon\r\ncontent-length: 5\r\n\r\nhello"))
        send_text(s, std::string_view(&c, 1));
    EXPECT_EQ(body_of(read_all(s)), "POST /cmd [hello]");
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    // The line without a colon is left out and doesn't spoil the request; the blanks around "abc"
    // are trimmed, and header names keep the case they were sent in.
    EXPECT_EQ(seen[0].headers,
              (kestruneplayer::remote::TextPairs{
                  {"Host", "x"}, {"X-Key", "abc"}, {"content-length", "5"}}));
}

// A head that comes in two reads of the accept thread keeps its first part
// (the thread goes round its waiting connections between them).
TEST(RemoteHttp, AHeadInTwoPartsKeepsItsFirstPart) {
    Server server;
    const int s = connect_to(server.port());
    // The cut falls after a complete header line. Were this part forgotten, the request line, Host
    // and X-Key would all be missing from what the handler records.
    send_text(s, "POST /cmd HTTP/1.1\r\nHost: x\r\nX-Key: abc\r\n");
    // Longer than the thread's round, so that it reads the first part alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    send_text(s, "content-length: 5\r\n\r\nhello");
    EXPECT_EQ(body_of(read_all(s)), "POST /cmd [hello]");
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers,
              (kestruneplayer::remote::TextPairs{
                  {"Host", "x"}, {"X-Key", "abc"}, {"content-length", "5"}}));
}

TEST(RemoteHttp, RequestLineAndBodyLengthCases) {
    Server server;
    struct Case {
        std::string request, status, body;
    };
    // Exactly the largest body taken: the table below has 65536 bytes accepted and a length of
    // 65537 refused.
    const std::string big(65536, 'b');
    // A request line may lack path and version: "GET" alone asks for "/". In a path "+" becomes a
    // space and %C3%A9 two bytes, while "%zz" and "%4" stay as they are, not being two hexadecimal
    // digits. %FF is no UTF-8 and becomes U+FFFD. Two equal Content-Lengths count as one, so
    // "abcdef" is cut to "ab". A length too big for 64 bits is answered as too large, not as
    // malformed.
    const Case cases[] = {
        {"GET\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "GET / []"},
        {"GET /a+b%C3%A9%zz%4 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "GET /a b\xC3\xA9%zz%4 []"},
        {"GET /%FF\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "GET /\xEF\xBF\xBD []"},
        {" GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request", R"({"error":"bad request"})"},
        {"\r\n\r\n", "HTTP/1.1 400 Bad Request", R"({"error":"bad request"})"},
        // Without a length, bytes after the head are dropped.
        {"POST /x\r\nHost: x\r\n\r\nzzz", "HTTP/1.1 200 OK", "POST /x []"},
        {"POST /x\r\nHost: x\r\nCONTENT-LENGTH: 2\r\nContent-Length: 2\r\n\r\nabcdef",
         "HTTP/1.1 200 OK", "POST /x [ab]"},
        {"POST /x\r\nHost: x\r\nContent-Length: 65537\r\n\r\n", "HTTP/1.1 413 Payload Too Large",
         R"({"error":"bad request"})"},
        {"POST /x\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large", R"({"error":"bad request"})"},
        {"POST /x\r\nHost: x\r\nContent-Length: 65536\r\n\r\n" + big, "HTTP/1.1 200 OK",
         "POST /x [" + big + "]"},
        // The peer stops sending before the body is complete.
        {"POST /x\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", "HTTP/1.1 400 Bad Request",
         R"({"error":"bad request"})"},
    };
    for (const Case& c : cases) {
        const int s = connect_to(server.port());
        // The sending side is shut right after this, so the body of 10 bytes that stops at 3 ends
        // by end of stream and the case needs no read timeout.
        send_text(s, c.request);
        ::shutdown(s, SHUT_WR);
        const std::string reply = read_all(s);
        // Just 60 characters of the request go into a failure message, as one of the cases carries
        // 64 KiB.
        EXPECT_EQ(status_line(reply), c.status) << c.request.substr(0, 60);
        EXPECT_EQ(body_of(reply), c.body) << c.request.substr(0, 60);
        // Searching with the line ends on both sides matches a whole header line and not a part of
        // a longer one.
        EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos);
        EXPECT_NE(reply.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
    }
}

TEST(RemoteHttp, AHeadOver16KiBWithoutItsEndIs413) {
    Server server;
    const int s = connect_to(server.port());
    // 17000 bytes are past 16 KiB (16384) with no blank line sent, and the client keeps its side
    // open, so the refusal can come from the size alone.
    send_text(s, "GET / HTTP/1.1\r\nX-Long: " + std::string(17000, 'a'));
    const std::string reply = read_all(s);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(body_of(reply), R"({"error":"bad request"})");
    EXPECT_TRUE(server.seen().empty());
}

TEST(RemoteHttp, ASilentClientGets400WhenItsReadTimesOut) {
    http::Limits limits;
    // Well under the default head_wait of 2000 ms and deadline of 8000 ms, so this is the bound
    // that runs out first.
    limits.read_wait = 300ms;
    Server server(limits);
    // Read before connecting: the server's wait begins later than this, so the elapsed time can't
    // come out shorter than the wait.
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = read_all(connect_to(server.port()));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(RemoteHttp, AClientThatTricklesIsCutOffAtTheDeadline) {
    http::Limits limits;
    // Bytes come every 100 ms, so the 500 ms read_wait starts anew with each and never runs out.
    // The deadline of 600 ms is what ends it, ahead of the default head_wait of 2000 ms.
    limits.deadline = 600ms;
    limits.read_wait = 500ms;
    Server server(limits);
    // The server's deadline runs from its accept, which can come before any
    // clock read after connect returns.
    const auto start = std::chrono::steady_clock::now();
    const int s = connect_to(server.port());
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // A byte every 100 ms: each read succeeds, the head never ends.
        for (int i = 0; i < 200 && !done; ++i) {
            send_text(s, "G");
            std::this_thread::sleep_for(100ms);
        }
    });
    std::string reply;
    char buf[512];
    // Both a close (0) and an error such as a reset (-1) end the loop, and what was read before it
    // is kept. The reset is possible as the other thread may still be writing when the server
    // closes.
    for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) reply.append(buf, std::size_t(n));
    done = true;
    // The socket is closed only after this join, since until then the thread writes to the
    // descriptor.
    trickle.join();
    ::close(s);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
}

TEST(RemoteHttp, The33rdConnectionIsRefusedAndTheSlotsComeBack) {
    Server server;
    // Set before the first connection, so that no request can finish and give its slot back while
    // the others are still coming.
    server.hold(true);
    std::vector<int> held;
    for (std::size_t i = 0; i < http::MAX_CONNECTIONS; ++i) {
        held.push_back(connect_to(server.port()));
        send_text(held.back(), "GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    // Every one of the 32 has reached the handler.
    for (int i = 0; i < 2000 && server.seen().size() < http::MAX_CONNECTIONS; ++i)
        std::this_thread::sleep_for(5ms);
    // The poll above gives up after 2000 rounds of 5 ms, about 10 seconds. If this fails the test
    // returns, and the server's destructor lets the held handlers go.
    ASSERT_EQ(server.seen().size(), http::MAX_CONNECTIONS);
    // Twice, so that a refusal which wrongly took or freed a slot would show in the second one.
    for (int extra = 0; extra < 2; ++extra) {
        const int s = connect_to(server.port());
        send_text(s, "GET /one-more HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string reply = read_all(s);
        EXPECT_EQ(status_line(reply), "HTTP/1.1 503 Service Unavailable");
        EXPECT_EQ(body_of(reply), R"({"error":"too many connections"})");
    }
    server.hold(false);
    for (int s : held) EXPECT_EQ(status_line(read_all(s)), "HTTP/1.1 200 OK");
    // A client can read the end of its reply before the server has counted the connection out, so
    // the count is polled and not read once.
    for (int i = 0; i < 2000 && server.live() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server.live(), 0u);
    EXPECT_EQ(status_line(exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 200 OK");
}

// A clock the test moves by hand, for the head's bounds.
struct HandClock {
    // Held by shared pointer because the server keeps a function that reads it: copies of the
    // clock and of that function all see the same time. It starts at 1000 seconds, so taking a
    // bound of some seconds from it stays above zero.
    std::shared_ptr<std::atomic<std::int64_t>> ns =
        std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
    // The function captures the pointer and not this object, so it stays valid after the HandClock
    // is gone. Server threads call it while the test moves the time, hence the atomic.
    std::function<std::chrono::steady_clock::time_point()> fn() const {
        return [ns = ns] {
            return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns->load()));
        };
    }
    void advance(std::chrono::milliseconds d) {
        ns->fetch_add(std::chrono::nanoseconds(d).count());
    }
};

// The first header named exactly X-Key decides, even if a later one would match; a request without
// one is keyless. The key is copied into the function, which the server keeps for its whole life.
http::KeyCheck x_key_is(std::string key) {
    return [key](const http::Request& r) {
        for (const auto& [name, value] : r.headers)
            if (name == "X-Key") return value == key;
        return false;
    };
}

// Nothing to read yet, and not closed.
bool still_open(int s) {
    char byte = 0;
    // A closed connection gives 0 and waiting data gives 1, both of them false here. So is an
    // error other than "nothing to read", such as a reset. A byte that is there is taken, so a
    // reply checked this way could not be compared in full afterwards.
    return ::recv(s, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Nothing to read yet, and not closed; nothing is taken from it.
bool nothing_yet(int s) {
    char byte = 0;
    // MSG_PEEK leaves the byte in place, so a caller that finds something here can still read the
    // whole reply with read_all.
    return ::recv(s, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 &&
           (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The two other bounds are set to an hour, which leaves head_wait as the bound that a test reaches
// by moving the clock a few seconds.
http::Limits on_hand_clock(const HandClock& clock) {
    http::Limits limits;
    limits.now = clock.fn();
    limits.read_wait = std::chrono::hours(1);
    limits.deadline = std::chrono::hours(1);
    return limits;
}

TEST(RemoteHttp, SilentAndTricklingConnectionsAreClosedOnceTheHeadsBoundHasPassed) {
    HandClock clock;
    const http::Limits limits = on_hand_clock(clock);
    // The steps below, 1999 ms and then 1 ms, are worked out from this default, so a changed
    // default stops the test here with a plain reason.
    ASSERT_EQ(limits.head_wait, 2000ms);
    Server server(limits);
    const int silent = connect_to(server.port());
    const int trickling = connect_to(server.port());
    send_text(trickling, "GET / HT");
    // A round trip after each move of the clock: the accept thread has made
    // a pass that saw it.
    EXPECT_EQ(status_line(exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 200 OK");
    clock.advance(1999ms);
    // This ends the request line but not the head. The bound isn't extended by it: 1 ms later this
    // connection is closed together with the silent one.
    send_text(trickling, "TP/1.1\r\n");
    EXPECT_EQ(status_line(exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 200 OK");
    EXPECT_TRUE(still_open(silent));
    EXPECT_TRUE(still_open(trickling));
    // Now 2000 ms have passed since both were accepted, which shows that the bound counts as
    // passed when it is reached, not only once exceeded.
    clock.advance(1ms);
    EXPECT_EQ(status_line(read_all(silent)), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_line(read_all(trickling)), "HTTP/1.1 400 Bad Request");
    // These are the two round trips; neither of the closed connections got as far as the handler.
    EXPECT_EQ(server.seen().size(), 2u);
}

TEST(RemoteHttp, IdleConnectionsTakeNoSlotOfKeyedOnesAndTheirAddressMakesRoom) {
    HandClock clock;
    // The hand clock stands still until it is moved, so however long the real connecting takes,
    // all the waiting connections keep the age of zero.
    Server server(on_hand_clock(clock), x_key_is("good"));
    // As many as may wait at all, from one address.
    std::vector<int> idle;
    for (std::size_t i = 0; i < http::MAX_WAITING; ++i)
        idle.push_back(ks_test::connect_from("127.0.0.2", server.port()));
    // While they are all young, one more from their address is turned away
    // (its head may be on its way as theirs may).
    const std::string turned_away = read_all(ks_test::connect_from("127.0.0.2", server.port()));
    EXPECT_EQ(status_line(turned_away), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(body_of(turned_away), R"({"error":"too many connections"})");
    // Calls from another address get in: the first one came while all of
    // them waited, and one of theirs went; the calls after it found room (a
    // call waits only until its head is read). The rest are still open.
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(
            status_line(exchange(server.port(), "GET /api/state HTTP/1.1\r\nHost: x\r\nX-Key: good\r\n\r\n")),
            "HTTP/1.1 200 OK");
    std::size_t closed = 0;
    // Taken by reference, as a socket found closed is marked -1 for the second loop to pass over.
    // The check peeks, so the 400 it finds is still there to be read.
    for (int& s : idle)
        if (!nothing_yet(s)) {
            EXPECT_EQ(status_line(read_all(s)), "HTTP/1.1 400 Bad Request");
            s = -1;
            ++closed;
        }
    EXPECT_EQ(closed, 1u);
    // This brings the others to head_wait, so each must now get its 400 without any pressure for
    // room.
    clock.advance(2000ms);
    for (const int s : idle) {
        if (s >= 0) {
            EXPECT_EQ(status_line(read_all(s)), "HTTP/1.1 400 Bad Request");
        }
    }
    // The three keyed calls alone: idle connections and the one turned away never count as
    // requests.
    EXPECT_EQ(server.seen().size(), 3u);
}

// Connections that say nothing, each opened again (from the same address)
// as soon as the server closes it, until the end.
class IdleFlood {
  public:
    // All connections are open when the constructor returns. From then on held_ belongs to the
    // thread alone, until the destructor has joined it, so it needs no lock.
    IdleFlood(std::uint16_t port, std::vector<std::string> addresses, std::string first = {})
        : port_(port), from_(std::move(addresses)), first_(std::move(first)) {
        for (const std::string& a : from_) held_.push_back(open(a));
        thread_ = std::thread([this] {
            while (!done_) {
                for (std::size_t i = 0; i < held_.size() && !done_; ++i) {
                    char byte = 0;
                    const ssize_t n = ::recv(held_[i], &byte, 1, MSG_DONTWAIT | MSG_PEEK);
                    // Nothing to read means the server still keeps this one waiting. A reply, a
                    // close or an error all mean that it is done with, and it is replaced.
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                    ::close(held_[i]);
                    held_[i] = open(from_[i]);
                    // Attempts are counted, not successes: a failed open leaves -1, whose recv
                    // fails too, so it is tried and counted again on the next pass.
                    ++reopened_;
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~IdleFlood() {
        // The thread must be joined before the sockets are closed, since it closes and replaces
        // entries of held_ itself.
        done_ = true;
        thread_.join();
        for (const int s : held_) ::close(s);
    }
    std::size_t reopened() const { return reopened_.load(); }

  private:
    // Each new connection sends first_ again, so a flood of half-sent heads stays one as it is
    // renewed. With first_ empty the connection says nothing.
    int open(const std::string& from) const {
        const int s = ks_test::connect_from(from.c_str(), port_);
        if (s >= 0 && !first_.empty()) send_text(s, first_);
        return s;
    }
    std::uint16_t port_;
    std::vector<std::string> from_;
    std::string first_;
    std::vector<int> held_;
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> reopened_{0};
    std::thread thread_;
};

TEST(RemoteHttp, APhoneWhoseHeadComesLateGetsInBesideIdleConnectionsOpenedAgainAsTheyClose) {
    struct Case {
        const char* what;
        std::size_t idle;
        int addresses;  // 0: the phone's own address
    };
    // In the first case the phone shares its address with the flood, so a rule that goes by
    // address can't tell it apart. In the second, strangers alone fill the room.
    const Case cases[] = {
        {"200 from the phone's own address", 200, 0},
        {"400 from 20 other addresses", 400, 20},
    };
    for (const Case& c : cases) {
        HandClock clock;
        Server server(on_hand_clock(clock), x_key_is("good"));
        std::vector<std::string> from;
        for (std::size_t i = 0; i < c.idle; ++i)
            from.push_back(c.addresses == 0
                               ? "127.0.0.1"
                               : "127.0.5." + std::to_string(1 + int(i) % c.addresses));
        // Declared after the server and so destroyed before it: the flood stops while there is
        // still a server to talk to.
        IdleFlood flood(server.port(), from);
        // The phone's connection, its head not yet sent.
        const int phone = connect_to(server.port());
        // A round trip: the accept thread has taken them all.
        EXPECT_EQ(status_line(exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 200 OK")
            << c.what;
        // Its head comes late: past the time a head on its way is spared,
        // while the flood goes on (the strangers that find no room are
        // turned away and come again; those past that time make room for
        // them).
        clock.advance(1500ms);
        // At 1500 ms the phone is still inside the 2000 ms of head_wait, so it could be closed
        // only to make room for others. The loop waits until as many strangers have come back as
        // there are places; with fewer connections than places it doesn't run at all.
        const std::size_t reopened = flood.reopened();
        for (int i = 0; i < 2000 && c.idle > http::MAX_WAITING &&
                        flood.reopened() < reopened + http::MAX_WAITING;
             ++i)
            std::this_thread::sleep_for(5ms);
        if (c.idle > http::MAX_WAITING) {
            EXPECT_GE(flood.reopened(), reopened + http::MAX_WAITING) << c.what;
        }
        EXPECT_TRUE(nothing_yet(phone)) << c.what;
        send_text(phone, "GET /api/state HTTP/1.1\r\nHost: x\r\nX-Key: good\r\n\r\n");
        const std::string reply = read_all(phone);
        EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << c.what;
        EXPECT_EQ(body_of(reply), "GET /api/state []") << c.what;
    }
}

TEST(RemoteHttp, ThreeHundredAddressesOfYoungHalfSentHeadsLeaveThePhoneServed) {
    struct Case {
        const char* what;
        bool head_late;  // the phone's head comes after its connection
    };
    for (const Case c : {Case{"the head at once", false}, Case{"the head 200 ms late", true}}) {
        // The server's clock stands still: every waiting connection is young.
        HandClock clock;
        Server server(on_hand_clock(clock), x_key_is("good"));
        std::vector<std::string> from;
        for (int i = 0; i < 300; ++i)
            from.push_back("127.9." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200));
        // The head breaks off inside a header's name, so the server can't tell yet whether a key
        // will follow.
        IdleFlood flood(server.port(), from, "GET /api/state HTTP/1.1\r\nHost: x\r\nX-Ke");
        for (int i = 0; i < 2000 && flood.reopened() < 300; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_GE(flood.reopened(), 300u) << c.what;  // turned away, they come again
        int served = 0;
        for (int call = 0; call < 10; ++call) {
            const int phone = ks_test::connect_from("127.0.0.1", server.port());
            if (c.head_late) {
                // Strangers come back meanwhile, as many as there are places.
                const std::size_t reopened = flood.reopened();
                for (int i = 0; i < 2000 && flood.reopened() < reopened + http::MAX_WAITING; ++i)
                    std::this_thread::sleep_for(1ms);
            }
            send_text(phone, "GET /api/state HTTP/1.1\r\nHost: x\r\nX-Key: good\r\n\r\n");
            // Counted and not asserted one by one, so that a failure tells how many of the ten
            // calls got through.
            if (status_line(read_all(phone)) == "HTTP/1.1 200 OK") ++served;
        }
        EXPECT_EQ(served, 10) << c.what;
    }
}

TEST(RemoteHttp, RequestsFramedTwoWaysOrNotUnderstoodAreRefusedAndClosed) {
    Server server;
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    // A chunked body with a whole second request behind it. A server that took the wrong length
    // for the body would read that request as the next one, and it would turn up in seen().
    const std::string chunked = "5\r\nhello\r\n0\r\n\r\n" + smuggled;
    struct Case {
        const char* what;
        std::string head;  // after the request line
        std::string rest;
        const char* status;
    };
    // Each case leaves one ground for refusal. Those about Host, for instance, have a right
    // Content-Length of 5 for "hello". Two lengths are refused because they differ: a request that
    // says 2 twice is accepted in the table of body lengths.
    const Case cases[] = {
        {"two Content-Lengths that differ",
         "Host: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n", "hello!", "400 Bad Request"},
        {"a list of two that differ", "Host: x\r\nContent-Length: 5, 6\r\n", "hello!",
         "400 Bad Request"},
        {"Content-Length beside Transfer-Encoding",
         "Host: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n", chunked,
         "400 Bad Request"},
        {"a chunked body said to be 0 long",
         "Host: x\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n", chunked,
         "400 Bad Request"},
        {"white space before a colon", "Host: x\r\nTransfer-Encoding : chunked\r\n", chunked,
         "400 Bad Request"},
        {"a line folded onto the one before", "Host: x\r\nX-A: b\r\n Transfer-Encoding: chunked\r\n",
         chunked, "400 Bad Request"},
        {"an unknown transfer coding", "Host: x\r\nTransfer-Encoding: gzip\r\n", chunked,
         "400 Bad Request"},
        {"no Host", "Content-Length: 5\r\n", "hello" + smuggled, "400 Bad Request"},
        {"two Hosts", "Host: x\r\nhost: y\r\nContent-Length: 5\r\n", "hello" + smuggled,
         "400 Bad Request"},
        {"a Content-Length that isn't a number", "Host: x\r\nContent-Length: +5\r\n",
         "hello" + smuggled, "400 Bad Request"},
        // A chunked body alone is understood but not taken: it must come with
        // its length.
        {"chunked", "Host: x\r\nTransfer-Encoding: chunked\r\n", chunked, "411 Length Required"},
    };
    for (const Case& c : cases) {
        const int s = connect_to(server.port());
        send_text(s, "POST /x HTTP/1.1\r\n" + c.head + "\r\n" + c.rest);
        const std::string reply = read_all(s);  // until the server closes it
        EXPECT_EQ(status_line(reply), std::string("HTTP/1.1 ") + c.status) << c.what;
        // The search starts at 1 to pass over the reply's own first line, so it finds a second
        // reply on the same connection.
        EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.what;
    }
    EXPECT_TRUE(server.seen().empty());
}

TEST(RemoteHttp, RequestsWithoutTheKeyHaveFewSlotsOfTheirOwn) {
    Server server({}, x_key_is("good"));
    server.hold(true);
    std::vector<int> keyless;
    for (std::size_t i = 0; i < http::MAX_OPEN_CONNECTIONS; ++i) {
        keyless.push_back(connect_to(server.port()));
        // A wrong key counts as none. The request still reaches the handler, so the key check
        // given to the server decides whose slots are used and not what is answered.
        send_text(keyless.back(), "GET /logo.png HTTP/1.1\r\nHost: x\r\nX-Key: bad\r\n\r\n");
    }
    for (int i = 0; i < 2000 && server.seen().size() < http::MAX_OPEN_CONNECTIONS; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.seen().size(), http::MAX_OPEN_CONNECTIONS);
    EXPECT_EQ(status_line(exchange(server.port(), "GET /logo.png HTTP/1.1\r\nHost: x\r\n\r\n")),
              "HTTP/1.1 503 Service Unavailable");
    // A keyed call still reaches the handler while they are held.
    const int keyed = connect_to(server.port());
    send_text(keyed, "GET /api/state HTTP/1.1\r\nHost: x\r\nX-Key: good\r\n\r\n");
    // The comparison is "<=" because the held keyless requests are already in the list; the wait
    // is for one more than those.
    for (int i = 0; i < 2000 && server.seen().size() <= http::MAX_OPEN_CONNECTIONS; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.seen().size(), http::MAX_OPEN_CONNECTIONS + 1);
    EXPECT_EQ(server.seen().back().path, "/api/state");
    EXPECT_EQ(server.live(), 1u);
    server.hold(false);
    EXPECT_EQ(status_line(read_all(keyed)), "HTTP/1.1 200 OK");
    for (int s : keyless) EXPECT_EQ(status_line(read_all(s)), "HTTP/1.1 200 OK");
}

TEST(RemoteHttp, ReasonPhrasesAndReplyBuilders) {
    EXPECT_EQ(http::reason_phrase(200), "OK");
    EXPECT_EQ(http::reason_phrase(204), "No Content");
    EXPECT_EQ(http::reason_phrase(400), "Bad Request");
    EXPECT_EQ(http::reason_phrase(401), "Unauthorized");
    EXPECT_EQ(http::reason_phrase(404), "Not Found");
    EXPECT_EQ(http::reason_phrase(413), "Payload Too Large");
    EXPECT_EQ(http::reason_phrase(503), "Service Unavailable");
    // A status without a phrase of its own gets "Error".
    EXPECT_EQ(http::reason_phrase(500), "Error");
    const auto e = http::json_error(404, "not found");
    EXPECT_EQ(e.status, 404);
    EXPECT_EQ(e.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(e.body, R"({"error":"not found"})");
    nlohmann::json value = nlohmann::json::object();
    value["b"] = 1;
    value["a"] = nullptr;
    value["c"] = "\xFF";
    // The members come out sorted by name, not in the order they were set, and the byte that is no
    // UTF-8 becomes U+FFFD, where the library's dump would by default throw.
    EXPECT_EQ(http::json_ok(value).body, "{\"a\":null,\"b\":1,\"c\":\"\xEF\xBF\xBD\"}");
    // The limits a server keeps unless told otherwise.
    const http::Limits limits;
    EXPECT_EQ(limits.deadline, 8000ms);
    EXPECT_EQ(limits.read_wait, 5000ms);
    EXPECT_EQ(limits.idle_poll, 30ms);
    EXPECT_EQ(limits.head_wait, 2000ms);
}

TEST(RemoteHttp, A204StillCarriesItsTypeAndLength) {
    int fds[2];
    // A pair of joined sockets takes the server's place, so that write_response is tested by
    // itself. The writing end is closed before the read, which is what lets read_all come to an
    // end.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_TRUE(http::write_response(fds[0], http::Response{204, "text/plain", {}}));
    ::close(fds[0]);
    EXPECT_EQ(read_all(fds[1]),
              "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
}

}  // namespace
