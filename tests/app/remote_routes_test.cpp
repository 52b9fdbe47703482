// The phone remote's routes, called as a connection thread calls them, with
// a stand-in UI thread answering the queue: the key check, what reaches the
// UI thread and what never does, the busy and closing answers, covers,
// listening and the wordmark's ink; and the page templating.

#include "app/remote/page.hpp"
#include "app/remote/resources.hpp"
#include "app/remote/routes.hpp"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "app/i18n/i18n.hpp"
#include "common/captured_log.hpp"
#include "common/test_env.hpp"

namespace {

namespace remote = kestruneplayer::remote;
namespace http = kestruneplayer::remote::http;
using namespace std::chrono_literals;

// A request as it comes to the remote on 127.0.0.1:41414, with that Host
// unless the headers name one.
http::Request reached(http::Request r) {
    // Fills in what the server would know of the connection. A request whose Host isn't the local
    // address is answered 421 before its key is looked at, so without this the tests would get no
    // further.
    r.local = {"127.0.0.1", 41414};
    // Knows just the two spellings the tests use; a request that brings its own Host keeps it, and
    // no second one is added.
    for (const auto& [name, value] : r.headers)
        if (name == "Host" || name == "host") return r;
    r.headers.emplace_back("Host", "127.0.0.1:41414");
    return r;
}
// Carries no key unless the test gives one, whereas post sends the right key by default; passing
// {} as the headers of post makes it keyless.
http::Request get(std::string path, remote::TextPairs query = {}, remote::TextPairs headers = {}) {
    return reached(
        http::Request{"GET", std::move(path), std::move(query), std::move(headers), {}, {}});
}
http::Request post(std::string path, std::string body,
                   remote::TextPairs headers = {{"X-Key", "K3y"}}) {
    return reached(
        http::Request{"POST", std::move(path), {}, std::move(headers), std::move(body), {}});
}

// A UI thread that answers each request with what `answer` makes of it
// and keeps what it was asked.
class FakeUi {
  public:
    // The sending end goes into state, which route_request uses on the test's thread, and the
    // receiving end moves into the thread here, so the two meet only through the queue.
    explicit FakeUi(std::function<remote::RemoteReply(const remote::RemoteRequest&)> answer)
        : answer_(std::move(answer)) {
        auto [sender, receiver] = ks_core::make_channel<remote::Asked>();
        state.requests = std::move(sender);
        state.key = "K3y";
        // Called on the thread that routes the request, not on the fake UI's own, hence the atomic
        // counter.
        state.repaint = [this] { ++repaints; };
        // Long enough for a slow machine to answer in time, as running out of it would turn an
        // expected 200 into a 503.
        state.wait = 3000ms;
        thread_ = std::thread([this, rx = std::move(receiver)]() mutable {
            std::optional<remote::Asked> asked;
            while (rx.recv(asked) == ks_core::RecvStatus::Message) {
                {
                    // Recorded before the reply is sent. Once route_request has returned an
                    // answer, asked() is therefore sure to hold its request, and the tests needn't
                    // poll.
                    std::lock_guard lock(mutex_);
                    asked_.push_back(asked->request);
                }
                asked->reply.send(answer_(asked->request));
                // Lets go of the request and its reply channel now; otherwise they would live on
                // while recv waits for the next one.
                asked.reset();
            }
        });
    }
    ~FakeUi() {
        // The thread leaves recv only when the channel has no sender any more, so dropping it has
        // to come before the join, which would otherwise never return.
        state.requests.reset();
        thread_.join();
    }
    std::vector<remote::RemoteRequest> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    remote::RouterState state;
    std::atomic<int> repaints{0};

  private:
    std::function<remote::RemoteReply(const remote::RemoteRequest&)> answer_;
    std::mutex mutex_;
    std::vector<remote::RemoteRequest> asked_;
    std::thread thread_;
};

// Answers with the position of the request's type in the variant, so a reply shows what was
// queued: 0 state, 1 tabs, 2 one tab, 3 command, 4 cover, 5 pad, 6 pad events.
remote::RemoteReply ok_reply(const remote::RemoteRequest& r) {
    return remote::reply::Json{nlohmann::json{{"kind", r.index()}}};
}

TEST(RemoteRoutes, KeyTable) {
    FakeUi ui(ok_reply);
    struct Case {
        remote::TextPairs query, headers;
        std::uint16_t status;
    };
    // The key must be equal in full: a shorter one, a longer one and one in other case are all
    // refused. The header's name is matched in any case, the query's is not. A header that is
    // present decides alone, even an empty one, and the query isn't tried after it.
    const Case cases[] = {
        {{}, {{"X-Key", "K3y"}}, 200},
        {{{"k", "K3y"}}, {}, 200},
        {{{"k", "nope"}}, {{"X-Key", "K3y"}}, 200},  // the header wins
        {{{"k", "K3y"}}, {{"X-Key", "nope"}}, 401},
        {{{"k", "K3y"}}, {{"X-Key", ""}}, 401},  // an empty header still counts
        {{}, {{"x-key", "K3y"}}, 200},
        {{}, {{"X-KEY", "K3y"}}, 200},
        {{{"K", "K3y"}}, {}, 401},  // the query key is exactly "k"
        {{}, {}, 401},
        {{{"k", "K3"}}, {}, 401},
        {{{"k", "K3yy"}}, {}, 401},
        {{{"k", "k3y"}}, {}, 401},
    };
    for (const Case& c : cases) {
        const auto r = remote::route_request(ui.state, get("/api/state", c.query, c.headers));
        EXPECT_EQ(r.status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(r.body, R"({"error":"wrong key"})");
        }
    }
    // The key is checked before the path is looked at.
    EXPECT_EQ(remote::route_request(ui.state, get("/api/unknown", {{"k", "bad"}})).status, 401);
    // With the right key the same path gets as far as the table of calls and is told that it
    // doesn't exist, which shows that the 401 before it came from the key.
    EXPECT_EQ(remote::route_request(ui.state, get("/api/unknown", {{"k", "K3y"}})).body,
              R"({"error":"no such call"})");
    EXPECT_TRUE(remote::key_matches("abc", "abc"));
    // Neither a key that is the beginning of the other nor one that goes on past it matches.
    EXPECT_FALSE(remote::key_matches("", "abc"));
    EXPECT_FALSE(remote::key_matches("abcd", "abc"));
}

TEST(RemoteRoutes, WhatReachesTheUiThread) {
    FakeUi ui(ok_reply);
    const remote::TextPairs key{{"X-Key", "K3y"}};
    struct Case {
        http::Request request;
        std::uint16_t status;
        std::string body;  // empty: not compared
    };
    // A tab that is no number, is negative or is too big for the type gives 404, and a cover
    // without an id 400. Any JSON value will do for a command, so " 1 " is queued, but 129 nested
    // arrays are refused though they are well formed. Paths outside /api need no key, which is why
    // "/elsewhere" is 404 and not 401. A picture is answered to GET alone.
    const Case cases[] = {
        {get("/api/state", {}, key), 200, R"({"kind":0})"},
        {get("/api/tabs", {}, key), 200, R"({"kind":1})"},
        {get("/api/tabs/+2", {}, key), 200, R"({"kind":2})"},
        {get("/api/tabs/", {}, key), 404, R"({"error":"no such tab"})"},
        {get("/api/tabs/-1", {}, key), 404, R"({"error":"no such tab"})"},
        {get("/api/tabs/99999999999999999999999", {}, key), 404, R"({"error":"no such tab"})"},
        {get("/api/cover", {{"id", "-5"}}, key), 200, R"({"kind":4})"},
        {get("/api/cover", {{"id", ""}}, key), 400, R"({"error":"which track?"})"},
        {get("/api/cover", {}, key), 400, R"({"error":"which track?"})"},
        {get("/api/pad", {}, key), 200, R"({"kind":5})"},
        {post("/api/cmd", " 1 "), 200, R"({"kind":3})"},
        {post("/api/cmd", ""), 400, R"({"error":"the command is not JSON"})"},
        {post("/api/cmd", "{\"cmd\":\"next\"} x"), 400, R"({"error":"the command is not JSON"})"},
        {post("/api/cmd", std::string(129, '[') + std::string(129, ']')), 400,
         R"({"error":"the command is not JSON"})"},
        {post("/api/pad/event", "{"), 400, R"({"error":"the events are not JSON"})"},
        {post("/api/pad/event", R"({"events":[]})"), 200, R"({"kind":6})"},
        {post("/api/listen", R"({"sdp":5})"), 400, R"({"error":"no offer"})"},
        {post("/api/listen", R"(["sdp"])"), 400, R"({"error":"no offer"})"},
        {post("/api/state", ""), 404, R"({"error":"no such call"})"},
        {get("/api/cmd", {}, key), 404, R"({"error":"no such call"})"},
        {get("/elsewhere"), 404, R"({"error":"not found"})"},
        {post("/logo.png", "", {}), 404, R"({"error":"not found"})"},
    };
    for (const Case& c : cases) {
        const auto r = remote::route_request(ui.state, c.request);
        EXPECT_EQ(r.status, c.status) << c.request.method << " " << c.request.path;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.request.path;
        }
    }
    // Only the well-formed calls were queued: state, tabs, tab 2, cover -5,
    // pad, cmd, pad events.
    const auto asked = ui.asked();
    // Requests refused for their form were answered on the calling thread and left nothing in the
    // queue. The order is that of the table, which the indexes below rely on.
    ASSERT_EQ(asked.size(), 7u);
    EXPECT_EQ(std::get<remote::request::Tab>(asked[2]).index, 2u);
    EXPECT_EQ(std::get<remote::request::Cover>(asked[3]).track, -5);
    EXPECT_EQ(std::get<remote::request::Command>(asked[5]).body, nlohmann::json(1));
    // One repaint for each queued request, and none for the refused ones.
    EXPECT_EQ(ui.repaints.load(), 7);
}

TEST(RemoteRoutes, APathsPlusIsTheSignOfTheTabsNumber) {
    FakeUi ui(ok_reply);
    // As the server reads them: a "+" in a path is decoded to a space.
    struct Case {
        const char* target;
        std::optional<std::size_t> tab;
    };
    // Decoding turns "+2" into " 2" and "%2B3" into "+3", and either sign is taken once before the
    // digits. A sign alone has no digits, "++1" has two signs, and "-0" is refused for its minus
    // although its value would be 0.
    const Case cases[] = {
        {"/api/tabs/+0", 0},
        {"/api/tabs/+2", 2},
        {"/api/tabs/%2B3", 3},
        {"/api/tabs/0", 0},
        {"/api/tabs/+", std::nullopt},
        {"/api/tabs/++1", std::nullopt},
        {"/api/tabs/-0", std::nullopt},
    };
    for (const Case& c : cases) {
        // parse_head is given the head without its closing blank line. There is no Host in it
        // either; reached adds one.
        auto request = http::parse_head(std::string("GET ") + c.target + " HTTP/1.1\r\nX-Key: K3y");
        ASSERT_TRUE(request) << c.target;
        const auto r = remote::route_request(ui.state, reached(*request));
        if (c.tab) {
            EXPECT_EQ(r.status, 200) << c.target;
            // The last request asked is this one, since each call has been answered before the
            // next is made.
            EXPECT_EQ(std::get<remote::request::Tab>(ui.asked().back()).index, *c.tab) << c.target;
        } else {
            EXPECT_EQ(r.body, R"({"error":"no such tab"})") << c.target;
        }
    }
    // One for each target that names a tab; the refused ones were not queued.
    EXPECT_EQ(ui.asked().size(), 4u);
}

TEST(RemoteRoutes, CallsFromAPageOfAnotherSiteAreRefusedBeforeTheKey) {
    FakeUi ui(ok_reply);
    // A real guard, so that the end of the test can show that calls refused for their origin are
    // not counted as wrong keys.
    ui.state.guard = std::make_shared<remote::KeyGuard>();
    const std::string host = "192.168.1.5:41414";
    struct Case {
        remote::TextPairs headers;
        std::uint16_t status;
    };
    const Case cases[] = {
        {{{"Host", host}}, 200},  // no Origin: the remote's own page asking, or no browser
        {{{"Host", host}, {"Origin", "http://" + host}}, 200},
        {{{"host", "LocalHost:41414"}, {"origin", "http://localhost:41414"}}, 200},
        {{{"Host", "127.0.0.1:41414"}, {"Origin", "http://127.0.0.1:41414"}}, 200},
        {{{"Host", host}, {"Origin", "http://evil.example"}}, 403},
        {{{"Host", host}, {"Origin", "https://" + host}}, 403},
        {{{"Host", host}, {"Origin", "http://192.168.1.5:41415"}}, 403},
        {{{"Host", host}, {"Origin", "null"}}, 403},
        {{{"Host", host}, {"Origin", ""}}, 403},
        // A page whose name was made to lead to this computer: its own name
        // in both, or another address of the network.
        {{{"Host", "evil.example:41414"}, {"Origin", "http://evil.example:41414"}}, 421},
        {{{"Host", "evil.example:41414"}}, 421},
        {{{"Host", "192.168.1.6:41414"}}, 421},
        {{{"Host", "192.168.1.5:41415"}}, 421},
        {{{"Host", "192.168.1.5"}}, 421},
        {{{"Origin", "http://" + host}}, 421},  // no Host to be the remote's own
    };
    for (const Case& c : cases) {
        remote::TextPairs headers = c.headers;
        headers.emplace_back("X-Key", "K3y");
        http::Request request{"GET", "/api/state", {}, headers, {}, {}};
        request.local = {"192.168.1.5", 41414};
        const auto r = remote::route_request(ui.state, request);
        // Names the second header in a failure where there is one, as that is mostly the one that
        // sets the case apart.
        EXPECT_EQ(r.status, c.status)
            << (c.headers.size() > 1 ? c.headers[1].second : c.headers[0].second);
        if (c.status == 403) {
            EXPECT_EQ(r.body, R"({"error":"wrong origin"})");
        }
        if (c.status == 421) {
            EXPECT_EQ(r.body, R"({"error":"not this remote's address"})");
        }
    }
    // The pages too go only to the remote's own addresses.
    http::Request page{"GET", "/", {}, {{"Host", "evil.example:41414"}}, {}, {}};
    page.local = {"192.168.1.5", 41414};
    EXPECT_EQ(remote::route_request(ui.state, page).status, 421);
    // The four accepted cases of the table; no refused call was queued, though each carried the
    // right key.
    EXPECT_EQ(ui.asked().size(), 4u);
    // A command from another site never reaches the UI thread, nor counts
    // as a wrong key; the pages are served to anyone.
    const remote::TextPairs foreign{{"Host", "127.0.0.1:41414"}, {"Origin", "http://evil.example"}};
    remote::TextPairs with_key = foreign;
    with_key.emplace_back("X-Key", "K3y");
    EXPECT_EQ(
        remote::route_request(ui.state, post("/api/cmd", R"({"cmd":"next"})", with_key)).status,
        403);
    EXPECT_EQ(remote::route_request(ui.state, post("/api/pad/event", R"({"events":[]})", with_key))
                  .status,
              403);
    // Ten wrong keys are twice the free tries. If they were counted, the call with the right key
    // below, which comes from the same peer, would be told to wait with 429.
    for (int i = 0; i < 10; ++i) {
        remote::TextPairs wrong = foreign;
        wrong.emplace_back("X-Key", "guess");
        EXPECT_EQ(remote::route_request(ui.state, post("/api/cmd", "{}", wrong)).status, 403);
    }
    EXPECT_EQ(ui.asked().size(), 4u);
    EXPECT_EQ(remote::route_request(ui.state, get("/api/state", {}, {{"X-Key", "K3y"}})).status,
              200);
    // A foreign Origin doesn't matter for a page as long as Host is the remote's own.
    EXPECT_EQ(remote::route_request(ui.state, get("/", {}, foreign)).status, 200);
}

TEST(RemoteRoutes, WrongKeysFromAnAddressWaitLongerEachTimeAndAreLogged) {
    ks_test::CapturedLog log;
    FakeUi ui(ok_reply);
    // The time is shared with the guard's clock function, so moving it here moves it there.
    // Everything runs on the test's own thread, so a plain value is enough.
    auto at = std::make_shared<std::chrono::steady_clock::time_point>(
        std::chrono::steady_clock::time_point{} + 1h);
    ui.state.guard = std::make_shared<remote::KeyGuard>([at] { return *at; });
    const auto ask = [&](const std::string& key, const std::string& from = "10.0.0.9") {
        http::Request r = get("/api/state", {}, {{"X-Key", key}});
        r.peer = from;
        return remote::route_request(ui.state, r);
    };
    // Five wrong keys are looked at as they come; each after them makes the
    // address wait, twice as long as the one before.
    for (int i = 0; i < remote::KeyGuard::FREE_TRIES; ++i) EXPECT_EQ(ask("guess").status, 401) << i;
    // The sixth wrong key is still looked at, hence 401, but it starts a wait of one second, which
    // the next call runs into.
    EXPECT_EQ(ask("guess").status, 401);
    const auto waiting = ask("K3y");  // the right key too: nothing is looked at while it waits
    EXPECT_EQ(waiting.status, 429);
    EXPECT_EQ(waiting.body, R"({"error":"too many wrong keys"})");
    EXPECT_EQ(ask("K3y", "10.0.0.8").status, 200);  // another address
    *at += 1s;
    // The seventh wrong key doubles the wait to two seconds: after 1999 ms the address is still
    // refused, and 1 ms later it is heard.
    EXPECT_EQ(ask("guess").status, 401);
    *at += 1999ms;
    EXPECT_EQ(ask("K3y").status, 429);
    *at += 1ms;
    // The right key forgets the wrong ones.
    EXPECT_EQ(ask("K3y").status, 200);
    // All the free tries are there again, which shows that the right key cleared the count and
    // didn't just end the wait.
    for (int i = 0; i < remote::KeyGuard::FREE_TRIES; ++i) EXPECT_EQ(ask("guess").status, 401) << i;
    // A guesser's wait grows to a minute, no more.
    for (int i = 0; i < 12; ++i) {
        // Doubling from one second gives 1, 2, 4, 8, 16 and 32, and the next step would pass a
        // minute, so the later rounds test the cap. Moving on by the longest wait each time ends
        // whatever wait there was.
        EXPECT_EQ(ask("guess").status, 401) << i;
        *at += remote::KeyGuard::LONGEST_WAIT;
    }
    // One more wrong key after all those still costs exactly the longest wait: refused 1 ms before
    // its end, heard at its end.
    EXPECT_EQ(ask("guess").status, 401);
    *at += remote::KeyGuard::LONGEST_WAIT - 1ms;
    EXPECT_EQ(ask("K3y").status, 429);
    *at += 1ms;
    EXPECT_EQ(ask("K3y").status, 200);
    // Wrong keys are logged by address, at most once a minute each (the
    // first at once), the key never.
    const std::string text = log.text();
    std::size_t lines = 0;
    // Searching on from p + 1 steps past the hit just counted, so each line is counted once.
    for (auto p = text.find("a wrong key from 10.0.0.9"); p != std::string::npos;
         p = text.find("a wrong key from 10.0.0.9", p + 1))
        ++lines;
    EXPECT_GE(lines, 12u);  // once for each minute the guesser waited
    EXPECT_LE(lines, 15u);
    EXPECT_EQ(text.find("guess"), std::string::npos);
    // One for each 200 above; neither a wrong key nor a call made during a wait got to the UI
    // thread.
    EXPECT_EQ(ui.asked().size(), 3u);
}

TEST(RemoteRoutes, WrongKeysAreCountedByNetworkTooAndTheirLogIsBounded) {
    ks_test::CapturedLog log;
    auto at = std::make_shared<std::chrono::steady_clock::time_point>(
        std::chrono::steady_clock::time_point{} + 1h);
    // The guard is used here without the routes: waiting() asks whether an address may try, and
    // wrong() and right() tell it how the try went.
    remote::KeyGuard guard([at] { return *at; });
    // One wrong key each from the addresses of one network: free for each
    // address, but the network as a whole waits once it has offered its
    // share.
    for (int i = 0; i < remote::KeyGuard::NETWORK_FREE_TRIES; ++i) {
        // Asked before each wrong key, so the loop also shows that no address is held up while the
        // network's share lasts.
        EXPECT_FALSE(guard.waiting("10.1.1." + std::to_string(i + 1))) << i;
        guard.wrong("10.1.1." + std::to_string(i + 1));
    }
    // The share is used up but not passed, so nobody waits yet; the wrong key on the next line is
    // the one that starts the wait.
    EXPECT_FALSE(guard.waiting("10.1.1.200"));
    guard.wrong("10.1.1.200");
    struct Case {
        const char* address;
        bool waits;
    };
    const Case cases[] = {
        {"10.1.1.1", true},
        {"10.1.1.250", true},  // every address of the network
        {"10.1.2.1", false},   // the next network
        {"2001:db8::1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(guard.waiting(c.address), c.waits) << c.address;
    // A right key from one of them forgets only that address's own.
    guard.right("10.1.1.1");
    // Still waiting: the network's count is kept apart from the address's own, so one right key
    // doesn't free the others' tries.
    EXPECT_TRUE(guard.waiting("10.1.1.1"));
    *at += 1s;
    EXPECT_FALSE(guard.waiting("10.1.1.1"));

    // An IPv6 network of many addresses likewise.
    for (int i = 0; i <= remote::KeyGuard::NETWORK_FREE_TRIES; ++i)
        guard.wrong("2001:db8:5:6::" + std::to_string(i + 1));
    // This address has offered nothing itself, but it shares its first four groups, 64 bits, with
    // those above.
    EXPECT_TRUE(guard.waiting("2001:db8:5:6:ffff::9"));

    // A guesser's own wait outlives wrong keys from more addresses than are
    // kept, each of a network of its own.
    for (int i = 0; i < 6; ++i) guard.wrong("192.0.2.7");
    ASSERT_TRUE(guard.waiting("192.0.2.7"));
    for (std::size_t i = 0; i < remote::KeyGuard::MOST_ADDRESSES + 100; ++i)
        guard.wrong("10." + std::to_string(100 + i / 65536) + "." + std::to_string(i / 256 % 256) +
                    "." + std::to_string(i % 256));
    EXPECT_TRUE(guard.waiting("192.0.2.7"));

    // The next day, the log takes them again.
    *at += remote::KeyGuard::LOG_DAY;
    guard.wrong("203.0.113.9");

    // The log: a line an address at most, and MOST_LOG_LINES a day in all,
    // with one line that says the rest go unlogged (reading it closes it).
    const std::string text = log.text();
    const auto count = [&](std::string_view what) {
        std::size_t n = 0;
        for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    };
    // The full number for the first day, and one for the address that came after the day had
    // passed.
    EXPECT_EQ(count("a wrong key from"), remote::KeyGuard::MOST_LOG_LINES + 1);
    // Said once for the day, however many wrong keys followed it.
    EXPECT_EQ(count("no more are logged today"), 1u);
    EXPECT_EQ(count("a wrong key from 203.0.113.9"), 1u);
}

TEST(RemoteRoutes, PagesAndPicturesNeedNoKey) {
    FakeUi ui(ok_reply);
    // These calls carry no key, and the fake UI is asked nothing, as the last check of the test
    // shows.
    for (const char* path : {"/", "/index.html", "/pad"}) {
        auto r = remote::route_request(ui.state, get(path));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
        EXPECT_NE(r.body.find("<html"), std::string::npos);
        EXPECT_EQ(r.body.find("/*KS_TEXT*/"), std::string::npos);
        // The shared script stands in its marker's place, once.
        EXPECT_EQ(r.body.find("/*KS_COMMON*/"), std::string::npos) << path;
        const std::size_t call = r.body.find("async function call(");
        ASSERT_NE(call, std::string::npos) << path;
        EXPECT_EQ(r.body.find("async function call(", call + 1), std::string::npos) << path;
        // The shared script calls T, so its place in the page has to come after the function's
        // definition.
        EXPECT_LT(r.body.find("function T("), call) << path;
    }
    auto p = remote::route_request(ui.state, post("/", "", {}));
    EXPECT_EQ(p.status, 200);  // any method
    struct Size {
        const char* path;
        int w, h;
    };
    // The size is read from the head of the PNG, which tells whether the right picture is served
    // under each name without decoding it.
    for (const Size s : {Size{"/logo.png", 257, 67}, Size{"/iso.png", 91, 121},
                         Size{"/icon.png", 256, 256}, Size{"/touch-icon.png", 180, 180}}) {
        const auto r = remote::route_request(ui.state, get(s.path));
        ASSERT_EQ(r.status, 200) << s.path;
        EXPECT_EQ(r.content_type, "image/png");
        int w = 0, h = 0, n = 0;
        ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(r.body.data()),
                                          int(r.body.size()), &w, &h, &n));
        EXPECT_EQ(w, s.w);
        EXPECT_EQ(h, s.h);
    }
    EXPECT_TRUE(ui.asked().empty());
}

// Four bytes for each pixel, row after row. rgba stays empty if the picture could not be decoded.
struct Pixels {
    int w = 0, h = 0;
    std::vector<unsigned char> rgba;
};
Pixels decode(const std::string& png) {
    Pixels p;
    int n = 0;
    // The last argument asks for four channels whatever the file has, so two pictures can be
    // compared byte by byte at the same index.
    unsigned char* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                                int(png.size()), &p.w, &p.h, &n, 4);
    if (data) {
        // Copied out first, because the buffer belongs to the library and is freed on the next
        // line.
        p.rgba.assign(data, data + std::size_t(p.w) * std::size_t(p.h) * 4);
        stbi_image_free(data);
    }
    return p;
}

TEST(RemoteRoutes, TheWordmarkTakesAnInkAndKeepsItsRed) {
    FakeUi ui(ok_reply);
    const std::string plain(*remote::picture("/logo.png"));
    const auto inked = remote::route_request(ui.state, get("/logo.png", {{"ink", "1a1a1a"}}));
    ASSERT_EQ(inked.status, 200);
    const Pixels a = decode(plain), b = decode(inked.body);
    // Has to hold before the loop, which uses one index for both pictures.
    ASSERT_EQ(a.rgba.size(), b.rgba.size());
    std::size_t red = 0, inkedWhite = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        const int hi = std::max({a.rgba[i], a.rgba[i + 1], a.rgba[i + 2]});
        const int lo = std::min({a.rgba[i], a.rgba[i + 1], a.rgba[i + 2]});
        // The measure is saturation, (hi - lo) / hi: a pixel of 200, 40, 40 gives 160 / 200 = 0.8
        // and counts as red, while any grey gives 0. hi > 0 keeps black from dividing by zero, and
        // half-transparent edges are left out.
        if (a.rgba[i + 3] == 255 && hi > 0 && double(hi - lo) / hi >= 0.35) {
            ++red;  // a red pixel stays as it was
            EXPECT_EQ(std::vector(b.rgba.begin() + long(i), b.rgba.begin() + long(i) + 4),
                      std::vector(a.rgba.begin() + long(i), a.rgba.begin() + long(i) + 4));
        } else if (a.rgba[i + 3] == 255 && lo == 255) {
            ++inkedWhite;
            // White takes the ink's value in full and stays opaque.
            EXPECT_EQ(b.rgba[i], 0x1a);
            EXPECT_EQ(b.rgba[i + 3], 255);
        }
    }
    // Without these two counts the test would pass on a picture with no red or no white pixel,
    // having compared nothing.
    EXPECT_GT(red, 100u);
    EXPECT_GT(inkedWhite, 100u);
    // Five characters, or no hexadecimal digits: the plain wordmark.
    EXPECT_EQ(remote::route_request(ui.state, get("/logo.png", {{"ink", "1a1a1"}})).body, plain);
    EXPECT_EQ(remote::route_request(ui.state, get("/logo.png", {{"ink", "zzzzzz"}})).body, plain);
    // A plus sign is taken as part of the six characters, so five digits are left: 0xfffff.
    EXPECT_EQ(remote::parse_ink("+fFfFf"), 0xfffffu);
    EXPECT_EQ(remote::parse_ink("f5a524"), 0xf5a524u);
    // Data that can't be decoded gives no picture at all, not an empty one.
    EXPECT_FALSE(remote::recolour_logo("not a picture", 0));
}

TEST(RemoteRoutes, ABusyAndAClosingPlayer) {
    auto [sender, receiver] = ks_core::make_channel<remote::Asked>();
    // Nobody receives yet, so the call can only run out its 150 ms. The repaint function and the
    // guard are left empty, and the routes do without them.
    remote::RouterState state{sender, "K3y", {}, 150ms, {}};
    const auto start = std::chrono::steady_clock::now();
    auto r = remote::route_request(state, get("/api/state", {{"k", "K3y"}}));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, R"({"error":"the player is busy"})");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    // A reply channel dropped without an answer is busy too.
    std::thread dropper([&receiver] {
        std::optional<remote::Asked> asked;
        // A call that gave up leaves its request in the queue, so this one has to be taken out
        // before the next can be reached.
        receiver.recv(asked);  // the one left from above
        asked.reset();
        // Takes the request of the call below and drops it with its reply channel, so that call is
        // left without an answer.
        receiver.recv(asked);
        asked.reset();
    });
    // Gives the other thread ample time to take both requests.
    state.wait = 3000ms;
    EXPECT_EQ(remote::route_request(state, get("/api/tabs", {{"k", "K3y"}})).body,
              R"({"error":"the player is busy"})");
    // The thread uses receiver by reference, so it must be done before the receiver is moved away.
    // The block after this moves it into a local that dies at once, which closes the channel and
    // turns "busy" into "closing".
    dropper.join();
    { auto gone = std::move(receiver); }
    r = remote::route_request(state, get("/api/state", {{"k", "K3y"}}));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, R"({"error":"the player is closing"})");
}

TEST(RemoteRoutes, ListenHandsTheOfferToTheStreamHost) {
    std::string offered;
    // offered is declared before ui and so outlives it, which the captured reference needs.
    // Anything but a Listen request gets a Stream with no function in it.
    FakeUi ui([&offered](const remote::RemoteRequest& r) -> remote::RemoteReply {
        if (!std::holds_alternative<remote::request::Listen>(r)) return remote::reply::Stream{};
        // The reply carries a function and not the answer itself; the route calls it with the
        // offer's text. What comes back is either an answer, sent as 200, or a sentence for the
        // user, sent as a 500 error.
        return remote::reply::Stream{[&offered](std::string_view sdp) {
            offered = std::string(sdp);
            return sdp == "v=0 bad" ? std::string("Too many listeners already.")
                                    : std::string("v=0 answer");
        }};
    });
    auto r = remote::route_request(ui.state, post("/api/listen", R"({"sdp":"v=0 offer"})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"sdp":"v=0 answer"})");
    EXPECT_EQ(offered, "v=0 offer");
    r = remote::route_request(ui.state, post("/api/listen", R"({"sdp":"v=0 bad"})"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"Too many listeners already."})");
    // A Stream answer to anything else.
    r = remote::route_request(ui.state, get("/api/state", {{"k", "K3y"}}));
    // A reply of the wrong sort is reported as an error; the empty function inside it isn't
    // called.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"unexpected"})");
}

TEST(RemoteRoutes, CoversByTheirFirstBytes) {
    ks_test::TempDir dir("ks-remote-cover");
    // No track and a file that doesn't exist look the same to the phone: 204, no cover, and not an
    // error.
    EXPECT_EQ(remote::cover_reply(std::nullopt).status, 204);
    EXPECT_EQ(remote::cover_reply(dir.path() / "missing.mp3").status, 204);
    // Eight bytes that start like a PNG are enough: the type is told from the beginning, and the
    // rest is neither decoded nor checked. The length is given so that the string takes exactly
    // these bytes.
    const auto png = remote::picture_reply(std::string("\x89PNG....", 8));
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.content_type, "image/png");
    EXPECT_EQ(remote::picture_reply(std::string("\xFF\xD8\xFF", 3)).content_type, "image/jpeg");
    const auto none = remote::picture_reply(std::nullopt);
    EXPECT_EQ(none.status, 204);
    EXPECT_EQ(none.content_type, "text/plain");
    EXPECT_TRUE(none.body.empty());
}

TEST(RemoteRoutes, TrackIdsAndOffers) {
    EXPECT_EQ(remote::parse_track_id("-5"), -5);
    // Both ends of the 64-bit range are read, and one past the upper end is refused and not
    // wrapped round.
    EXPECT_EQ(remote::parse_track_id("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(remote::parse_track_id("-9223372036854775808"), INT64_MIN);
    EXPECT_FALSE(remote::parse_track_id("9223372036854775808"));
    EXPECT_FALSE(remote::parse_track_id("1.5"));
    EXPECT_FALSE(remote::parse_track_id(""));
    EXPECT_EQ(remote::sdp_of(nlohmann::json{{"sdp", "v=0"}}), "v=0");
    // An sdp that is there but isn't text counts as none, which the listen route answers with "no
    // offer".
    EXPECT_FALSE(remote::sdp_of(nlohmann::json{{"sdp", 1}}));
}

// --- page templating ---------------------------------------------------------

std::string table_of(const std::string& page) {
    // Cuts out the table between "const TEXT = ", which is 13 characters, and the first ";" at a
    // line's end. The page has to hold both. No text can end it early, as JSON writes a line break
    // inside a string as an escape.
    const auto at = page.find("const TEXT = ");
    return page.substr(at + 13, page.find(";\n", at) - at - 13);
}

// One of each way a text can stand in a page: an element with data-t, an attribute, T and TN. xT
// and $T must not be taken for T, while the bracket before the last T must not hide it. TN is read
// with and without blanks around its commas, and the one without a comma is passed over.
const char* TEMPLATE =
    "<title data-t>  Hello page </title><b data-t-label=\" Close it \">x</b>"
    "<script>const TEXT = /*KS_TEXT*/{};\nconst LANG = /*KS_LANG*/\"en\";\n"
    "T(\"Say \\\"hi\\\"\"); xT(\"not me\"); $T(\"nor me\"); (T(\"<b>\")); TN(n, \"{n} beat\", "
    "\"{n} beats\");"
    "TN(x,\"{n} file\" , \"{n} files\"); TN(broken \"a\");</script>";

TEST(RemotePage, EnglishMapsEveryTextToItself) {
    kestruneplayer::i18n::Language en("en", "English", std::nullopt);
    const std::string page = remote::render_page(TEMPLATE, en);
    EXPECT_EQ(table_of(page),
              R"({"\u003cb>":"\u003cb>","Close it":"Close it","Hello page":"Hello page",)"
              R"("Say \\":"Say \\"})");
    EXPECT_NE(page.find("const LANG = \"en\";"), std::string::npos);
}

TEST(RemotePage, AFrenchPageGetsItsTextsAndPlurals) {
    kestruneplayer::i18n::Language fr("fr", "Français", std::nullopt);
    kestruneplayer::i18n::Translations t;
    // A translation that would close the script and open another if it were written into the page
    // as it is.
    t.emplace_back("Hello page", std::string("Bonjour </script><script>alert(1)"));
    t.emplace_back("{n} beat", kestruneplayer::i18n::Plural{"{n} temps", "{n} temps!"});
    // One text where two forms are asked for: it serves as both "one" and "other".
    t.emplace_back("{n} file", std::string("{n} fichier(s)"));
    fr.sources.emplace_back(std::move(t));
    const std::string page = remote::render_page(TEMPLATE, fr);
    const std::string table = table_of(page);
    EXPECT_NE(table.find(R"x("Hello page":"Bonjour \u003c/script>\u003cscript>alert(1)")x"),
              std::string::npos);
    EXPECT_NE(table.find(R"("{n} beat":{"one":"{n} temps","other":"{n} temps!"})"),
              std::string::npos);
    EXPECT_NE(table.find(R"x("{n} file":{"one":"{n} fichier(s)","other":"{n} fichier(s)"})x"),
              std::string::npos);
    // Covers keys and translations alike, as the table holds both.
    EXPECT_EQ(table.find("<"), std::string::npos);
    EXPECT_NE(page.find("const LANG = \"fr\";"), std::string::npos);
    // Only the two placeholders changed.
    EXPECT_NE(page.find("<title data-t>  Hello page </title>"), std::string::npos);
}

// Both phone pages say why a key is refused in every language the program
// has: the shared script's texts are in each page's table, translated.
TEST(RemotePage, BothPagesSayWhyAKeyIsRefusedInEveryLanguage) {
    // The texts are themselves the keys of the table, so they have to match the pages' wording to
    // the letter, arrow included.
    const std::vector<std::string> lines{
        "The key was changed in the app: scan its new code (Settings → Remote control) or type the "
        "new key.",
        "That key is not right: check it in the app (Settings → Remote control) and type it again.",
        "Too many wrong keys from this phone: wait a minute, then try again.",
    };
    const auto languages = kestruneplayer::i18n::load_languages(std::nullopt);
    ASSERT_GE(languages.size(), 9u);
    for (const auto* language : languages) {
        for (const std::string_view page :
             {remote::remote_page_template(), remote::pad_page_template()}) {
            // Parsed with exceptions off: a table that isn't JSON gives a discarded value, which
            // the next check reports with the language's code.
            const auto table = nlohmann::json::parse(table_of(remote::render_page(page, *language)),
                                                     nullptr, false);
            ASSERT_TRUE(table.is_object()) << language->code;
            for (const std::string& line : lines) {
                // Must be an ASSERT, since table is const, and looking up a missing key in a const
                // object is undefined with this library.
                ASSERT_TRUE(table.contains(line)) << language->code << ": " << line;
                // In English a text stands for itself; in any other language an equal text means
                // that nobody translated it.
                if (language->code == "en")
                    EXPECT_EQ(table[line], line);
                else
                    EXPECT_NE(table[line], line) << language->code << ": " << line;
            }
        }
    }
}

TEST(RemotePage, ATemplateWithoutPlaceholdersIsSentAsItIs) {
    kestruneplayer::i18n::Language en("en", "English", std::nullopt);
    // Neither a table nor a language is added where the page has no place for them.
    EXPECT_EQ(remote::render_page("<p>plain</p>", en), "<p>plain</p>");
}

}  // namespace
