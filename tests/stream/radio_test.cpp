// The radio directory client's pieces: the user's sentences of the
// server's errors, stations read from answers, codes and links, the
// requests' answers, the problem reporter, and the join through the server
// on a clock of the test's own.

#include <gtest/gtest.h>

#include <deque>

#include "common/captured_log.hpp"
#include "core/json/parser.hpp"
#include "stream/radio/radio.hpp"

namespace {

namespace radio = ks_stream::radio;
using radio::RadioError;
using namespace std::chrono_literals;

TEST(RadioError, EachCodeHasItsSentence) {
    struct Case {
        RadioError error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{RadioError::Kind::Server, "full"},
         "Too many listeners are joining right now. Try again in a minute."},
        {{RadioError::Kind::Server, "rate"},
         "Too many requests to the radio server. Try again in a minute."},
        {{RadioError::Kind::Server, "taken"},
         "This station code belongs to another KestrunePlayer. Choose New code to go on air."},
        {{RadioError::Kind::Server, "banned"},
         "This radio server doesn't let this station on the air. Choose another server in "
         "Settings → Radio."},
        {{RadioError::Kind::Server, "offline"}, "The station is off air."},
        {{RadioError::Kind::Server, "expired"}, "The station didn't answer in time."},
        {{RadioError::Kind::Server, "stations"},
         "The radio server has no room for new stations right now. Try again later."},
        {{RadioError::Kind::Server, "Full"}, "The radio server said: Full"},
        {{RadioError::Kind::Server, "unheard-of"}, "The radio server said: unheard-of"},
        {{RadioError::Kind::Transport, "its answer can't be read"},
         "Couldn't reach the radio server (its answer can't be read)."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message) << c.error.text;
    EXPECT_EQ(radio::station_timeout_message(), "The station didn't answer in time.");
}

ks_core::json::Value json(std::string_view text) {
    return *ks_core::json::parse(text);
}

TEST(StationInfo, FieldsAreReadOneByOneAndTheCoverAddressIsSafe) {
    const auto full = radio::StationInfo::from_answer(
        "https://radio.example/ ", "G3F8X-1IA8G",
        json(R"({"name":"Night","now":{"title":"T","artist":"A","x":1},"show":{"name":"S",)"
             R"("description":"D"},"cover":"ab12","listeners":7})"));
    EXPECT_EQ(full.name, "Night");
    EXPECT_EQ(full.now, (radio::NowPlaying{"T", "A"}));
    EXPECT_EQ(full.show_name, "S");
    EXPECT_EQ(full.show_description, "D");
    EXPECT_EQ(full.cover, "https://radio.example/radio.php?cover=G3F8X-1IA8G&v=ab12");
    EXPECT_EQ(full.listeners, 7u);
    // A name with an override shows as what it is.
    EXPECT_EQ(radio::StationInfo::from_answer("http://r", "G3F8X-1IA8G", json(R"({"name":"\u202EMF thgiN"})")).name,
              "MF thgiN");

    struct Case {
        std::string json;
        std::uint32_t listeners;
        std::string cover;
        radio::NowPlaying now;
        std::string show_name;
    };
    const std::string base = "http://r/radio.php?cover=G3F8X-1IA8G&v=";
    const std::vector<Case> cases = {
        {R"({"listeners":-3})", 0, "", {}, ""},
        {R"({"listeners":2.5})", 0, "", {}, ""},
        {R"({"listeners":5000000000})", 4294967295u, "", {}, ""},
        {R"({"cover":""})", 0, "", {}, ""},
        {R"({"cover":"Az_9-"})", 0, base + "Az_9-", {}, ""},
        // A cover id that would add to the address is not taken.
        {R"({"cover":"ab&admin=1"})", 0, "", {}, ""},
        {R"({"cover":"ab#x"})", 0, "", {}, ""},
        {R"({"cover":")" + std::string(65, 'a') + R"("})", 0, "", {}, ""},
        {R"({"now":{"title":"T"}})", 0, "", {}, ""},
        {R"({"now":["T","A"]})", 0, "", {"T", "A"}, ""},
        {R"({"now":["T"]})", 0, "", {}, ""},
        {R"({"show":"a string"})", 0, "", {}, ""},
        {R"({"show":{"name":3}})", 0, "", {}, ""},
    };
    for (const auto& c : cases) {
        const auto info = radio::StationInfo::from_answer("http://r", "G3F8X-1IA8G", json(c.json));
        EXPECT_EQ(info.listeners, c.listeners) << c.json;
        EXPECT_EQ(info.cover, c.cover) << c.json;
        EXPECT_EQ(info.now, c.now) << c.json;
        EXPECT_EQ(info.show_name, c.show_name) << c.json;
    }
}

TEST(StationCode, CodesAndListenLinks) {
    EXPECT_EQ(radio::normalize_code("G3F8X-1IA8G"), "G3F8X-1IA8G");
    EXPECT_EQ(radio::normalize_code(" g3f8x1ia8g "), "G3F8X-1IA8G");
    EXPECT_EQ(radio::normalize_code("https://r.example/radio/?c=G3F8X-1IA8G&x=1"), "G3F8X-1IA8G");
    for (const char* bad : {"", "G3F8X-1IA8", "G3F8X-1IA8GG", "G3F8-X1IA8G", "G3F8X_1IA8G",
                            "G3F8X-1IA8É", "https://r.example/?c=G3F8X-1IA8G"})
        EXPECT_FALSE(radio::normalize_code(bad)) << bad;
    const auto link = radio::parse_listen_link("https://r.example/// /radio/?c=g3f8x-1ia8g");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->code, "G3F8X-1IA8G");
    EXPECT_EQ(radio::listen_link(" https://r.example/ ", "G3F8X-1IA8G"),
              "https://r.example/radio/?c=G3F8X-1IA8G");
    const auto back =
        radio::parse_listen_link(radio::listen_link("https://r.example", "G3F8X-1IA8G"));
    ASSERT_TRUE(back && back->server);
    EXPECT_EQ(*back->server, "https://r.example");
    EXPECT_FALSE(radio::parse_listen_link("G3F8X-1IA8G")->server);
    // A link's scheme in any letter case.
    const auto shouted = radio::parse_listen_link("HTTPS://R.example/radio/?c=G3F8X-1IA8G");
    ASSERT_TRUE(shouted && shouted->server);
    EXPECT_EQ(*shouted->server, "https://R.example");
}

TEST(StationCode, AServerAddressIsReadAsRequestsUseIt) {
    const std::pair<const char*, const char*> cases[] = {
        {" https://r.example/ ", "https://r.example"},
        {"HTTP://R.example:8080//", "http://R.example:8080"},  // the scheme in small letters
        {"Https://r.example/kestrune", "https://r.example/kestrune"},
        {"radio.lan:8080", "http://radio.lan:8080"},  // host and port: the radio server program
        {"192.168.1.5:8080/", "http://192.168.1.5:8080"},
        {"[::1]:8080", "http://[::1]:8080"},
        {"radio.example.org", "https://radio.example.org"},  // a host alone
        {"ftp://r.example", "ftp://r.example"},              // said wrong where it is typed
        {"   ", ""},
    };
    for (const auto& [typed, used] : cases) EXPECT_EQ(radio::server_base(typed), used) << typed;
    EXPECT_EQ(radio::listen_link("radio.lan:8080", "G3F8X-1IA8G"),
              "http://radio.lan:8080/radio/?c=G3F8X-1IA8G");
}

TEST(StationConfig, NamesAndShowsAreTrimmedAndCutInCharacters) {
    EXPECT_EQ(radio::trim_cut(std::string(61, 'n'), 60), std::string(60, 'n'));
    EXPECT_EQ(radio::trim_cut(" \t\u3000 ", 60), "");
    std::string wide;
    for (int i = 0; i < 81; ++i) wide += "é";
    radio::Description d;
    d.show_name = "  " + wide;
    d.show_description = std::string(301, 'd') + " ";
    const auto clean = radio::clean_show(d);
    EXPECT_EQ(clean.show_name.size(), 80u * 2);
    EXPECT_EQ(clean.show_description.size(), 300u);
}

// An HTTP function that answers from a list and keeps what it was asked.
struct FakeServer {
    std::deque<std::expected<std::string, std::string>> answers;
    std::vector<std::string> bodies;
    std::vector<std::string> addresses;
    std::vector<bool> credentials;
    radio::HttpFunction function() {
        return [this](const std::string& address, const std::string& body,
                      bool secret) -> std::expected<std::string, std::string> {
            addresses.push_back(address);
            bodies.push_back(body);
            credentials.push_back(secret);
            if (answers.empty()) return std::unexpected(std::string("no answer"));
            auto a = answers.front();
            answers.pop_front();
            return a;
        };
    }
};

TEST(RadioPost, AnAnswerIsOkOrAnErrorOrUnreadable) {
    struct Case {
        std::expected<std::string, std::string> answer;
        std::optional<RadioError> error;
    };
    const RadioError unreadable{RadioError::Kind::Transport, "its answer can't be read"};
    const std::vector<Case> cases = {
        {R"({"ok":true,"x":1})", std::nullopt},
        {R"({"error":"taken","ok":true})", RadioError{RadioError::Kind::Server, "taken"}},
        {R"({"error":5})", unreadable},
        {R"({"ok":false})", unreadable},
        {R"({"ok":1})", unreadable},
        {R"({"ok":true} trailing)", unreadable},
        {"<html>busy</html>", unreadable},
        {"[true]", unreadable},
        {std::unexpected(std::string("timed out")),
         RadioError{RadioError::Kind::Transport, "timed out"}},
    };
    for (const auto& c : cases) {
        FakeServer s;
        s.answers.push_back(c.answer);
        const auto r =
            radio::post(s.function(), " http://radio.test/// ", R"({"op":"list"})", false);
        EXPECT_EQ(s.addresses.at(0), "http://radio.test/radio.php");
        if (c.error)
            EXPECT_EQ(r.error(), *c.error) << c.answer.value_or(c.answer.error());
        else
            EXPECT_TRUE(r.has_value());
    }
}

TEST(RadioRequests, LookUpListAndIce) {
    FakeServer s;
    s.answers = {R"({"ok":true,"on_air":false})",
                 R"({"ok":true,"on_air":true,"name":"N","listeners":2})",
                 R"({"ok":true,"stations":[{"code":"G3F8X-1IA8G","name":"A"},{"code":"bad"},)"
                 R"(5,{"name":"no code"},{"code":"h3f8x1ia8g","name":"B"}]})",
                 R"({"ok":true,"ice":[{"urls":"stun:127.0.0.1:3478"},{"urls":)"
                 R"("turn:127.0.0.1:3478?transport=udp","username":"u","credential":"p"}]})"};
    const auto http = s.function();
    EXPECT_EQ(radio::look_up_station(http, "http://r", "nonsense").error(),
              "That isn't a station code.");
    EXPECT_TRUE(s.bodies.empty());
    const auto off = radio::look_up_station(http, "http://r", "G3F8X-1IA8G");
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->has_value());
    const auto on = radio::look_up_station(http, "http://r", "G3F8X-1IA8G", "tok");
    ASSERT_TRUE(on && *on);
    EXPECT_EQ((*on)->listeners, 2u);
    EXPECT_EQ(s.bodies[1], R"({"op":"station","code":"G3F8X-1IA8G","listen":"tok"})");
    const auto list = radio::list_stations(http, "http://r");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].code, "H3F8X-1IA8G");
    const auto ice = radio::fetch_ice_servers(http, "http://r", "G3F8X-1IA8G", "s3cret");
    ASSERT_TRUE(ice);
    EXPECT_EQ(ice->stun, std::vector<std::string>{"127.0.0.1:3478"});
    ASSERT_EQ(ice->turn.size(), 1u);
    EXPECT_EQ(s.bodies[3], R"({"op":"ice","code":"G3F8X-1IA8G","secret":"s3cret"})");
    EXPECT_TRUE(s.credentials[3]);
    EXPECT_FALSE(s.credentials[0]);
}

// The join on a clock that moves only when the join sleeps.
struct JoinClock {
    radio::Instant t = radio::Clock::now();
    radio::JoinTiming timing() {
        radio::JoinTiming j;
        j.now = [this] { return t; };
        j.sleep = [this](std::chrono::milliseconds d) { t += d; };
        return j;
    }
};

TEST(RadioJoin, TheOfferGoesThroughTheServerAndItsAnswerComesBack) {
    FakeServer s;
    JoinClock clock;
    s.answers = {R"({"ok":true,"ticket":"t1"})", R"({"ok":true})",
                 std::unexpected(std::string("reset")), R"({"ok":true,"answer":"v=0 ..."})"};
    const auto joined = radio::join_through_server(s.function(), "http://r", "G3F8X-1IA8G", "offer",
                                                   clock.timing());
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(joined->answer, "v=0 ...");
    EXPECT_EQ(s.bodies[0], R"({"op":"join","code":"G3F8X-1IA8G","offer":"offer"})");
    EXPECT_EQ(s.bodies[1], R"({"op":"wait","code":"G3F8X-1IA8G","ticket":"t1"})");

    struct Case {
        std::deque<std::expected<std::string, std::string>> answers;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {{R"({"error":"offline"})"}, "The station is off air."},
        {{R"({"ok":true})"}, "Couldn't reach the radio server (its answer can't be read)."},
        {{R"({"ok":true,"ticket":"t"})", R"({"error":"expired"})"},
         "The station didn't answer in time."},
        {{R"({"ok":true,"ticket":"t"})", R"({"error":"rate"})"},
         "Too many requests to the radio server. Try again in a minute."},
        // Only "not yet" until the deadline (the fake runs out of answers
        // after 61 waits, and a failed wait is remembered).
        {{R"({"ok":true,"ticket":"t"})"}, "Couldn't reach the radio server (no answer)."},
    };
    for (const auto& c : cases) {
        FakeServer f;
        JoinClock k;
        f.answers = c.answers;
        const auto r =
            radio::join_through_server(f.function(), "http://r", "G3F8X-1IA8G", "o", k.timing());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.failure);
    }
    // Thirty seconds of "not yet": the station didn't answer; 60 waits.
    FakeServer slow;
    JoinClock k;
    slow.answers.push_back(R"({"ok":true,"ticket":"t"})");
    for (int i = 0; i < 100; ++i) slow.answers.push_back(R"({"ok":true})");
    const auto r =
        radio::join_through_server(slow.function(), "http://r", "G3F8X-1IA8G", "o", k.timing());
    EXPECT_EQ(r.error(), "The station didn't answer in time.");
    EXPECT_EQ(slow.bodies.size(), 61u);
}

TEST(ProblemReporter, WarnsOncePerRunAndShowsTheFailureAfterItsGrace) {
    ks_test::CapturedLog log("debug");
    radio::RadioShared shared;
    int notified = 0;
    const radio::Notify notify = std::make_shared<std::function<void()>>([&] { ++notified; });
    const auto t0 = radio::Clock::now();
    radio::ProblemReporter reporter{t0, false};
    const RadioError e{RadioError::Kind::Transport, "timed out"};
    for (int i = 0; i < 10; ++i) reporter.report(e, 60s, t0 + 5s * i, shared, notify);
    EXPECT_EQ(shared.state, radio::RadioState(radio::state::GoingOnAir{}));
    EXPECT_EQ(notified, 0);
    reporter.report(e, 60s, t0 + 60s, shared, notify);
    EXPECT_EQ(shared.state, radio::RadioState(radio::state::OffAir{
                                "Couldn't reach the radio server (timed out).", "timed out"}));
    EXPECT_EQ(notified, 1);
    reporter.report(e, 60s, t0 + 61s, shared, notify);
    EXPECT_EQ(notified, 1);
    // A grace of 0 shows the failure at once; a success starts a new run.
    reporter.reset(t0 + 70s);
    reporter.report(RadioError{RadioError::Kind::Server, "rate"}, 0s, t0 + 70s, shared, notify);
    EXPECT_EQ(notified, 2);
    // What the server said is no sign of it being out of reach.
    EXPECT_EQ(std::get<radio::state::OffAir>(shared.state).unreachable, "");
    const std::string text = log.text();
    auto count = [&](std::string_view what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("radio: Couldn't reach the radio server (timed out)."), 12u);
    EXPECT_EQ(count("radio: the server answers again"), 1u);
    EXPECT_EQ(count(" WARN ks_stream::radio: radio: "), 2u) << text;
}

}  // namespace
