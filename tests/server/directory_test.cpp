// The radio server's directory, request by request on a clock of the
// test's own: a station announced, found, listed and closed; offers passed
// and answered; and every error code the clients know.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "common/shell.hpp"
#include "core/file_read.hpp"
#include "core/json/parser.hpp"
#include "server/radio/claims_file.hpp"
#include "server/radio/directory.hpp"
#include "stream/base64.hpp"

namespace {

using namespace std::chrono_literals;
using ks_server::radio::Directory;
using ks_server::radio::DirectoryConfig;
namespace radio = ks_server::radio;

constexpr const char* CODE = "G3F8X-1IA8G";

struct Rig {
    Directory directory;
    ks_server::radio::Instant now = ks_server::radio::Clock::now();
    explicit Rig(DirectoryConfig c = {}) : directory(std::move(c)) {}
    std::string ask(const std::string& body, const std::string& from = "127.0.0.1") {
        return directory.handle(body, from, now);
    }
    std::string announce(const std::string& secret = "s1", const std::string& code = CODE,
                         bool is_public = true) {
        return ask(R"({"op":"announce","code":")" + code + R"(","secret":")" + secret +
                   R"(","name":"Night\u0007FM","show":{"name":"Late","description":"d"},)"
                   R"("public":)" +
                   (is_public ? "true" : "false") +
                   R"(,"now":{"title":"T","artist":"A"},"listeners":3})");
    }
    std::string field(const std::string& answer, std::string_view key) {
        const auto v = ks_core::json::parse(answer);
        for (const auto& m : v->members)
            if (m.key == key) return m.value.text;
        return {};
    }
};

TEST(RadioDirectory, AStationIsAnnouncedFoundListedAndClosed) {
    Rig rig;
    EXPECT_EQ(rig.ask(R"({"op":"station","code":"G3F8X-1IA8G"})"), R"({"ok":true,"on_air":false})");
    EXPECT_EQ(rig.announce(), R"({"ok":true})");
    EXPECT_EQ(rig.ask(R"({"op":"station","code":"G3F8X-1IA8G"})"),
              R"({"ok":true,"on_air":true,"name":"Night FM","now":{"title":"T","artist":"A"},)"
              R"("show":{"name":"Late","description":"d"},"cover":"","listeners":3})");
    rig.announce("s2secret", "H3F8X-1IA8G", false);
    const std::string list = rig.ask(R"({"op":"list"})");
    EXPECT_NE(list.find(R"("code":"G3F8X-1IA8G")"), std::string::npos);
    EXPECT_EQ(list.find("H3F8X-1IA8G"), std::string::npos);  // not public

    // A cover, fetched back by its id.
    const std::string png = "\x89PNG\r\n\x1a\nrest";
    const std::string covered =
        rig.ask(R"({"op":"cover","code":"G3F8X-1IA8G","secret":"s1","type":"png","data":")" +
                ks_stream::base64_encode(png) + "\"}");
    const std::string id = rig.field(covered, "cover");
    ASSERT_EQ(id.size(), 16u) << covered;
    const auto cover = rig.directory.cover(CODE, id);
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->bytes, png);
    EXPECT_EQ(cover->type, "image/png");
    EXPECT_FALSE(rig.directory.cover(CODE, "0000000000000000"));

    // Silent for more than a minute: off the air; a close ends it at once.
    rig.now += 61s;
    EXPECT_EQ(rig.ask(R"({"op":"station","code":"G3F8X-1IA8G"})"), R"({"ok":true,"on_air":false})");
    rig.announce();
    EXPECT_EQ(rig.ask(R"({"op":"close","code":"G3F8X-1IA8G","secret":"s1"})"), R"({"ok":true})");
    EXPECT_EQ(rig.ask(R"({"op":"join","code":"G3F8X-1IA8G","offer":"o"})"),
              R"({"error":"offline"})");
}

TEST(RadioDirectory, OffersGoToTheStationAndAnswersBack) {
    Rig rig;
    rig.announce();
    const std::string joined = rig.ask(R"({"op":"join","code":"G3F8X-1IA8G","offer":"v=0 offer"})");
    const std::string ticket = rig.field(joined, "ticket");
    ASSERT_EQ(ticket.size(), 32u) << joined;
    const std::string wait = R"({"op":"wait","code":"G3F8X-1IA8G","ticket":")" + ticket + "\"}";
    EXPECT_EQ(rig.ask(wait), R"({"ok":true})");
    EXPECT_EQ(rig.ask(R"({"op":"offers","code":"G3F8X-1IA8G","secret":"s1"})"),
              R"({"ok":true,"offers":[{"ticket":")" + ticket + R"(","offer":"v=0 offer"}]})");
    // Taken once.
    EXPECT_EQ(rig.ask(R"({"op":"offers","code":"G3F8X-1IA8G","secret":"s1"})"),
              R"({"ok":true,"offers":[]})");
    // Only the station answers for its code.
    EXPECT_EQ(rig.ask(R"({"op":"answer","code":"G3F8X-1IA8G","secret":"nope","ticket":")" + ticket +
                      R"(","answer":"x"})"),
              R"({"error":"taken"})");
    EXPECT_EQ(rig.ask(R"({"op":"answer","code":"G3F8X-1IA8G","secret":"s1","ticket":")" + ticket +
                      R"(","answer":"v=0 answer"})"),
              R"({"ok":true})");
    EXPECT_EQ(rig.ask(wait), R"({"ok":true,"answer":"v=0 answer"})");
    EXPECT_EQ(rig.ask(wait), R"({"error":"expired"})");

    // A ticket nobody answers expires after 30 s.
    const std::string late =
        rig.field(rig.ask(R"({"op":"join","code":"G3F8X-1IA8G","offer":"o"})"), "ticket");
    rig.now += 31s;
    rig.announce();
    EXPECT_EQ(rig.ask(R"({"op":"wait","code":"G3F8X-1IA8G","ticket":")" + late + "\"}"),
              R"({"error":"expired"})");
}

TEST(RadioDirectory, EachErrorCodeInItsSituation) {
    DirectoryConfig c;
    c.max_stations = 1;
    c.requests_per_minute = 40;
    c.joins_per_minute = 3;
    c.banned = {"B3F8X-1IA8G"};
    c.ice_servers = R"([{"urls":"stun:127.0.0.1:3478"}])";
    Rig rig(c);
    EXPECT_EQ(rig.announce(), R"({"ok":true})");
    EXPECT_EQ(rig.announce("other"), R"({"error":"taken"})");
    EXPECT_EQ(rig.announce("s1", "B3F8X-1IA8G"), R"({"error":"banned"})");
    EXPECT_EQ(rig.announce("s1", "C3F8X-1IA8G"), R"({"error":"stations"})");
    EXPECT_EQ(rig.ask(R"({"op":"join","code":"D3F8X-1IA8G","offer":"o"})"),
              R"({"error":"offline"})");
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(rig.field(rig.ask(R"({"op":"join","code":"G3F8X-1IA8G","offer":"o"})"), "ticket"),
                  "");
    EXPECT_EQ(rig.ask(R"({"op":"join","code":"G3F8X-1IA8G","offer":"o"})"), R"({"error":"full"})");
    // From another address the joins still go.
    EXPECT_NE(rig.ask(R"({"op":"join","code":"G3F8X-1IA8G","offer":"o"})", "10.0.0.2"),
              R"({"error":"full"})");
    EXPECT_EQ(rig.ask(R"({"op":"wait","code":"G3F8X-1IA8G","ticket":"nope"})"),
              R"({"error":"expired"})");
    EXPECT_EQ(rig.ask(R"({"op":"ice","code":"G3F8X-1IA8G"})"),
              R"({"ok":true,"ice":[{"urls":"stun:127.0.0.1:3478"}]})");
    EXPECT_EQ(rig.ask("not json"), R"({"error":"request"})");
    EXPECT_EQ(rig.ask(R"({"op":"list","op":"list"})"), R"({"error":"request"})");
    EXPECT_EQ(rig.ask(R"({"op":"station","code":"g3f8x1ia8g"})"), R"({"error":"code"})");
    EXPECT_EQ(rig.ask(R"({"op":"dance","code":"G3F8X-1IA8G","secret":"s1"})"), R"({"error":"op"})");
    std::string last;
    for (int i = 0; i < 40; ++i) last = rig.ask(R"({"op":"server"})");
    EXPECT_EQ(last, R"({"error":"rate"})");
    rig.now += 61s;
    EXPECT_NE(rig.ask(R"({"op":"server"})"), R"({"error":"rate"})");
}

TEST(RadioDirectory, RequestsPastTheirBoundsAreRefusedUnread) {
    Rig rig;
    // Many values, or deep nesting: refused before a value is built.
    std::string wide = R"({"op":"server","x":[)";
    for (int i = 0; i < 2000; ++i) wide += i ? ",0" : "0";
    wide += "]}";
    EXPECT_EQ(rig.ask(wide), R"({"error":"request"})");
    std::string deep = R"({"op":"server","x":)" + std::string(9, '[') + std::string(9, ']') + "}";
    EXPECT_EQ(rig.ask(deep), R"({"error":"request"})");
    std::string fine = R"({"op":"server","x":)" + std::string(6, '[') + std::string(6, ']') + "}";
    EXPECT_EQ(rig.field(rig.ask(fine), "server"), "ks-radio-server");
    // Brackets and commas inside texts don't count.
    EXPECT_TRUE(radio::small_json(R"({"a":")" + std::string(5000, '[') + R"(\"",)" + "\"b\":1}"));

    // The op is read from the body's start, and gives the body's bound.
    struct Case {
        std::string start;
        std::optional<std::string> op;
    };
    const std::vector<Case> cases = {
        {R"({"op":"cover","code":)", "cover"},
        {" {\n \"op\" : \"join\"", "join"},
        {R"({"code":"G3F8X-1IA8G","op":"join"})", std::nullopt},
        {R"({"op":"jo)", std::nullopt},
        {R"({"op":"Join"})", std::nullopt},
        {R"([{"op":"join"}])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(radio::leading_op(c.start), c.op) << c.start;
    const DirectoryConfig c;
    EXPECT_EQ(radio::longest_body("cover", c), 262144u + radio::SHORT_BODY);  // a whole cover
    EXPECT_EQ(radio::longest_body("announce", c), radio::ANNOUNCE_BODY);
    EXPECT_EQ(radio::longest_body("answer", c), radio::OFFER_BODY);
    EXPECT_EQ(radio::longest_body("list", c), radio::SHORT_BODY);
}

TEST(RadioDirectory, AnAddressClaimsAFewCodesAndOnlyAStationThatStayedOnTheAirKeepsOneADay) {
    DirectoryConfig c;
    c.claims_per_address = 3;
    Rig rig(c);
    const std::vector<std::string> codes = {"A0000-00001", "A0000-00002", "A0000-00003",
                                            "A0000-00004"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.announce("s", codes[i]), R"({"ok":true})");
    EXPECT_EQ(rig.announce("s", codes[3]), R"({"error":"stations"})");
    EXPECT_EQ(rig.ask(R"({"op":"announce","code":"A0000-00004","secret":"s"})", "10.0.0.9"),
              R"({"ok":true})");
    // The stations the address holds announce on as before; code 2 twice
    // (which once kept a code for a day).
    EXPECT_EQ(rig.announce("s", codes[1]), R"({"ok":true})");
    // Code 1 stays on the air, announced every 15 s for ten minutes.
    for (auto on = 0s; on < c.settle_after; on += 15s) {
        rig.now += 15s;
        ASSERT_EQ(rig.announce("s", codes[0]), R"({"ok":true})");
    }

    // Codes 2 and 3, on the air for a moment only: free after ten minutes;
    // code 1 stays its secret's for the day.
    rig.now += 2s;
    EXPECT_EQ(rig.announce("stranger", codes[1]), R"({"ok":true})");
    EXPECT_EQ(rig.announce("stranger", codes[2]), R"({"ok":true})");
    EXPECT_EQ(rig.announce("stranger", codes[0]), R"({"error":"taken"})");
    rig.now += c.claim_kept - 10s;
    EXPECT_EQ(rig.announce("stranger", codes[0]), R"({"error":"taken"})");
    rig.now += 12s;
    EXPECT_EQ(rig.announce("stranger", codes[0]), R"({"ok":true})");

    // On the air in short goes with a break between them doesn't count.
    const std::string code = "A0000-00009";
    for (int go = 0; go < 3; ++go) {
        for (auto on = 0s; on < c.settle_after - 60s; on += 30s) {
            rig.now += 30s;
            ASSERT_EQ(rig.announce("mine", code, true), R"({"ok":true})");
        }
        rig.now += c.on_air_for + 1s;
    }
    rig.now += c.short_claim_kept;
    EXPECT_EQ(rig.announce("stranger", code), R"({"ok":true})");
}

TEST(RadioDirectory, ClaimsAreBoundedPerNetworkToo) {
    DirectoryConfig c;  // 8 codes an address, 32 a network
    Rig rig(c);
    int code = 0;
    const auto claim = [&](const std::string& from) {
        char text[16];
        std::snprintf(text, sizeof text, "C%04d-%05d", code / 100000, code % 100000);
        ++code;
        return rig.ask(std::string(R"({"op":"announce","code":")") + text + R"(","secret":"s"})",
                       from);
    };
    struct Case {
        std::string network;  // the addresses' start
        int addresses;
        int claimed;  // of 8 an address
    };
    const Case cases[] = {
        {"10.1.2.", 125, 32},             // one /24
        {"10.1.3.", 2, 16},               // the next /24 is a network of its own
        {"2001:db8:1:2::", 20, 32},       // one /64
        {"2001:db8:1:2:ffff:1::", 2, 0},  // the same /64, full
        {"2001:db8:1:3::", 1, 8},         // another /64
        {"::ffff:10.1.2.", 3, 0},         // IPv4 written as IPv6: the /24 above
    };
    for (const Case& k : cases) {
        int claimed = 0;
        for (int a = 1; a <= k.addresses; ++a)
            for (int i = 0; i < 8; ++i)
                if (claim(k.network + std::to_string(a)) == R"({"ok":true})") ++claimed;
        EXPECT_EQ(claimed, k.claimed) << k.network;
    }
}

TEST(RadioDirectory, RequestsAndJoinsAreCountedPerNetworkToo) {
    DirectoryConfig c;
    c.requests_per_minute = 10;
    c.joins_per_minute = 2;
    Rig rig(c);
    rig.announce("s1", CODE);
    // Four addresses of one network take its 40 requests; a fifth is refused
    // while an address of another network is served.
    int served = 0;
    for (int a = 1; a <= 5; ++a)
        for (int i = 0; i < 10; ++i)
            if (rig.ask(R"({"op":"server"})", "10.7.7." + std::to_string(a)) !=
                R"({"error":"rate"})")
                ++served;
    EXPECT_EQ(served, 40);
    EXPECT_NE(rig.ask(R"({"op":"server"})", "10.7.8.1"), R"({"error":"rate"})");
    rig.now += 61s;
    rig.announce("s1", CODE);
    // Joins: 2 an address, 8 a network.
    int joined = 0;
    for (int a = 1; a <= 5; ++a)
        for (int i = 0; i < 2; ++i)
            if (!rig.field(rig.ask(R"({"op":"join","code":"G3F8X-1IA8G","offer":"o"})",
                                   "10.7.9." + std::to_string(a)),
                           "ticket")
                     .empty())
                ++joined;
    EXPECT_EQ(joined, 8);
}

std::string numbered_code(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "S%04d-%05d", i / 100000, i % 100000);
    return std::string(text);
}

std::string announce_body(const std::string& code, const std::string& secret) {
    return R"({"op":"announce","code":")" + code + R"(","secret":")" + secret + "\"}";
}

// The address of a stranger's network number `i`: a /24 or a /64 each.
std::string stranger(bool v6, int i) {
    char text[64];
    if (v6)
        std::snprintf(text, sizeof text, "2001:db8:%x:%x::7", i / 256 + 1, i % 256 + 1);
    else
        std::snprintf(text, sizeof text, "10.%d.%d.7", i / 256, i % 256);
    return text;
}

TEST(RadioDirectory, ASettledCodeAndACodeOnTheAirSurviveAStrangerWithAThousandNetworks) {
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6 /64s" : "IPv4 /24s");
        DirectoryConfig c;  // 1,000 codes
        Rig rig(c);
        const std::string settled = "R0000-00001";
        const std::string home_a = "R0000-00002", home_b = "R0000-00003";
        // A station on the air ten minutes settles its code, then goes off
        // the air for a minute; a home with two stations in one network
        // stays on the air.
        for (auto on = 0s; on <= c.settle_after; on += 15s) {
            ASSERT_EQ(rig.ask(announce_body(settled, "real"), "192.0.2.1"), R"({"ok":true})");
            rig.now += 15s;
        }
        rig.now += c.on_air_for + 1s;
        ASSERT_EQ(rig.ask(announce_body(home_a, "home a"), "198.51.100.1"), R"({"ok":true})");
        ASSERT_EQ(rig.ask(announce_body(home_b, "home b"), "198.51.100.2"), R"({"ok":true})");

        // The stranger: one code from each of 1,000 networks, then each
        // announced again, then a second round of new codes.
        int refused = 0;
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 1000; ++i) {
                const std::string a =
                    rig.ask(announce_body(numbered_code(round * 1000 + i), "stranger"),
                            stranger(v6, i));
                if (a == R"({"error":"stations"})")
                    ++refused;
                else
                    ASSERT_EQ(a, R"({"ok":true})") << i;
            }
        EXPECT_EQ(rig.directory.stations(), 1000u);
        EXPECT_EQ(refused, 2000 - 997);
        // Nor can the stranger take the owners' codes with a secret of its own.
        for (const auto& code : {settled, home_a, home_b})
            for (int i : {0, 500, 999})
                EXPECT_EQ(rig.ask(announce_body(code, "stranger"), stranger(v6, i)),
                          R"({"error":"taken"})")
                    << code;
        // The owners go on as they were.
        EXPECT_EQ(rig.ask(announce_body(home_a, "home a"), "198.51.100.1"), R"({"ok":true})");
        EXPECT_EQ(rig.ask(announce_body(home_b, "home b"), "198.51.100.2"), R"({"ok":true})");
        EXPECT_EQ(rig.ask(announce_body(settled, "real"), "192.0.2.1"), R"({"ok":true})");
        EXPECT_NE(rig.ask(R"({"op":"station","code":")" + home_a + "\"}"),
                  R"({"ok":true,"on_air":false})");
    }
}

TEST(RadioDirectory, ANewcomerTakesTheRoomOfAClaimThatNeverSettledOrIsRefused) {
    DirectoryConfig c;
    c.max_stations = 4;
    Rig rig(c);
    // Four codes: one settled (then off the air), one on the air, and two
    // that never settled and went off the air, one a while before the other.
    for (auto on = 0s; on <= c.settle_after; on += 15s) {
        rig.ask(announce_body("A0000-00001", "a"), "192.0.2.1");
        rig.now += 15s;
    }
    rig.ask(announce_body("U0000-00001", "u1"), "203.0.113.1");
    rig.now += 5s;
    rig.ask(announce_body("U0000-00002", "u2"), "203.0.113.2");
    rig.now += c.on_air_for + 1s;
    ASSERT_EQ(rig.ask(announce_body("B0000-00001", "b"), "198.51.100.1"), R"({"ok":true})");
    ASSERT_EQ(rig.directory.stations(), 4u);

    struct Case {
        const char* code;
        const char* secret;
        const char* from;
        const char* expected;
    };
    const Case steps[] = {
        // The claim silent the longest goes; the other follows.
        {"N0000-00001", "n1", "100.64.0.1", R"({"ok":true})"},
        // The removed code is its secret's for the rest of its time, from
        // whichever network another secret asks.
        {"U0000-00001", "n1", "100.64.0.1", R"({"error":"taken"})"},
        {"U0000-00001", "other", "100.64.9.1", R"({"error":"taken"})"},
        {"N0000-00002", "n2", "100.64.1.1", R"({"ok":true})"},
        // Nothing left that may go: on the air, settled, or just claimed
        // and still on the air.
        {"N0000-00003", "n3", "100.64.2.1", R"({"error":"stations"})"},
        {"U0000-00002", "x", "100.64.2.1", R"({"error":"taken"})"},
    };
    for (const Case& step : steps)
        EXPECT_EQ(rig.ask(announce_body(step.code, step.secret), step.from), step.expected)
            << step.code << " " << step.secret;
    EXPECT_EQ(rig.directory.stations(), 4u);
    EXPECT_EQ(rig.field(rig.ask(announce_body("A0000-00001", "x")), "error"), "taken");

    // The newcomers go off the air: the first removed code's own secret
    // gets it back in the room of one of them.
    rig.now += c.on_air_for + 1s;
    rig.ask(announce_body("B0000-00001", "b"), "198.51.100.1");
    EXPECT_EQ(rig.ask(announce_body("U0000-00001", "u1"), "203.0.113.1"), R"({"ok":true})");
    // Once a removed code's time has run out, another secret may have it.
    rig.now += c.short_claim_kept;
    rig.ask(announce_body("B0000-00001", "b"), "198.51.100.1");
    rig.ask(announce_body("U0000-00001", "u1"), "203.0.113.1");
    EXPECT_EQ(rig.ask(announce_body("U0000-00002", "someone"), "100.64.3.1"), R"({"ok":true})");
}

TEST(RadioDirectory, AnUnknownOpIsAnsweredOpWhateverElseTheRequestHolds) {
    Rig rig;
    rig.announce();
    const std::pair<const char*, const char*> cases[] = {
        {R"({"op":"dance"})", R"({"error":"op"})"},
        {R"({"op":""})", R"({"error":"op"})"},
        {R"({"op":"dance","code":"not a code"})", R"({"error":"op"})"},
        {R"({"op":"dance","code":"G3F8X-1IA8G"})", R"({"error":"op"})"},
        {R"({"op":"dance","code":"G3F8X-1IA8G","secret":"wrong"})", R"({"error":"op"})"},
        {R"({"op":"dance","code":"G3F8X-1IA8G","secret":"s1"})", R"({"error":"op"})"},
        {R"({"op":"Station","code":"G3F8X-1IA8G"})", R"({"error":"op"})"},
        {R"({"op":5})", R"({"error":"request"})"},
        {R"({"code":"G3F8X-1IA8G"})", R"({"error":"request"})"},
    };
    for (const auto& [body, answer] : cases) EXPECT_EQ(rig.ask(body), answer) << body;
}

TEST(RadioDirectory, TheListComesInPagesMadeOnceASecond) {
    DirectoryConfig c;
    c.max_listed = 2;
    c.claims_per_address = 10;
    Rig rig(c);
    for (const char* code : {"A0000-00001", "A0000-00002", "A0000-00003", "A0000-00004"})
        rig.announce("s", code);
    rig.announce("s", "A0000-00005", false);
    const std::string first = rig.ask(R"({"op":"list"})");
    EXPECT_NE(first.find("A0000-00002"), std::string::npos);
    EXPECT_EQ(first.find("A0000-00003"), std::string::npos);
    EXPECT_NE(first.find(R"("next":"A0000-00002")"), std::string::npos) << first;
    const std::string second = rig.ask(R"({"op":"list","after":"A0000-00002"})");
    EXPECT_NE(second.find("A0000-00004"), std::string::npos);
    // The last page says no next; the station that isn't public is never listed.
    EXPECT_EQ(second.find("next"), std::string::npos) << second;
    EXPECT_EQ(second.find("A0000-00005"), std::string::npos);
    EXPECT_EQ(rig.ask(R"({"op":"list","after":3})"), R"({"error":"request"})");

    // A page that begins elsewhere than where the pages part.
    EXPECT_EQ(rig.ask(R"({"op":"list","after":"A0000-00002x"})"), second);
    const std::string middle = rig.ask(R"({"op":"list","after":"A0000-00001"})");
    EXPECT_EQ(middle.find("A0000-00001"), std::string::npos);
    EXPECT_NE(middle.find(R"("next":"A0000-00003")"), std::string::npos) << middle;
    EXPECT_EQ(rig.ask(R"({"op":"list","after":"Z"})"), R"({"ok":true,"stations":[]})");
    EXPECT_EQ(rig.ask(R"({"op":"list","after":""})"), first);

    // Every page is cut from the same text for a second, then made anew.
    const auto a = rig.directory.answer(R"({"op":"list"})", "10.0.0.1", rig.now);
    const auto b = rig.directory.answer(R"({"op":"list"})", "10.0.0.2", rig.now + 500ms);
    const auto c2 =
        rig.directory.answer(R"({"op":"list","after":"A0000-00002"})", "10.0.0.3", rig.now + 900ms);
    EXPECT_EQ(a.shared(), b.shared());
    EXPECT_EQ(a.shared(), c2.shared());
    // The stations come from the shared text; only the page's end is its own.
    const std::string_view stations = c2.pieces()[1];
    ASSERT_FALSE(stations.empty());
    EXPECT_GE(stations.data(), a.shared()->data());
    EXPECT_LE(stations.data() + stations.size(), a.shared()->data() + a.shared()->size());
    EXPECT_LT(c2.pieces()[2].size(), 40u);
    EXPECT_EQ(c2.text(), second);
    rig.ask(R"({"op":"close","code":"A0000-00001","secret":"s"})");
    rig.now += 1s;
    EXPECT_EQ(rig.ask(R"({"op":"list"})").find("A0000-00001"), std::string::npos);
    EXPECT_NE(rig.directory.answer(R"({"op":"list"})", "10.0.0.1", rig.now).shared(), a.shared());
}

TEST(RadioDirectory, CoversAndWaitingOffersHaveBudgetsOfTheirOwn) {
    DirectoryConfig c;
    c.max_covers_bytes = 1000;
    c.max_tickets_bytes = 1000;
    c.claims_per_address = 10;
    Rig rig(c);
    const auto cover = [&](const std::string& code, std::size_t size) {
        return rig.ask(R"({"op":"cover","code":")" + code +
                       R"(","secret":"s","type":"png","data":")" +
                       ks_stream::base64_encode(std::string(size, 'p')) + "\"}");
    };
    rig.announce("s", "A0000-00001");
    rig.announce("s", "A0000-00002");
    EXPECT_NE(rig.field(cover("A0000-00001", 600), "cover"), "");
    EXPECT_EQ(cover("A0000-00002", 600), R"({"error":"busy"})");
    // A station's new cover takes the place of its old one.
    EXPECT_NE(rig.field(cover("A0000-00001", 900), "cover"), "");
    EXPECT_NE(rig.field(cover("A0000-00001", 300), "cover"), "");
    EXPECT_NE(rig.field(cover("A0000-00002", 600), "cover"), "");

    const std::string offer(400, 'o');
    const auto join = [&](const std::string& from) {
        return rig.ask(R"({"op":"join","code":"A0000-00001","offer":")" + offer + "\"}", from);
    };
    const std::string ticket = rig.field(join("10.0.0.1"), "ticket");
    EXPECT_NE(rig.field(join("10.0.0.2"), "ticket"), "");
    EXPECT_EQ(join("10.0.0.3"), R"({"error":"full"})");
    // A ticket waited out gives its room back.
    rig.ask(R"({"op":"answer","code":"A0000-00001","secret":"s","ticket":")" + ticket +
            R"(","answer":"a"})");
    rig.ask(R"({"op":"wait","code":"A0000-00001","ticket":")" + ticket + "\"}");
    EXPECT_NE(rig.field(join("10.0.0.3"), "ticket"), "");
}

TEST(RadioDirectory, ClaimsOutliveARestartThroughTheirFile) {
    struct Folder {
        std::filesystem::path path = std::filesystem::path(testing::TempDir()) /
                                     ("radio_claims_" + std::to_string(::getpid()));
        ~Folder() { std::filesystem::remove_all(path); }
    } folder;
    const auto path = folder.path / "state" / "claims.json";
    Rig before;
    for (auto on = 0s; on <= before.directory.config().settle_after; on += 15s) {
        before.announce("the station's own secret", "A0000-00001");
        before.now += 15s;
    }
    before.announce("once", "A0000-00002");
    const auto wall = radio::WallClock::now();
    ASSERT_TRUE(radio::write_claims(path, before.directory.claims(before.now, wall)));
    const auto text = ks_core::file_io::read_regular_file(path, 1 << 20);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("own secret"), std::string::npos);  // a hash, not the secret
    EXPECT_NE(text->find(radio::secret_hash("the station's own secret")), std::string::npos);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The next run, a while later: the stranger who noted the code from the
    // list is refused, the station goes on; the code on the air for a moment
    // only is free after its short claim.
    const auto claims = radio::read_claims(path);
    ASSERT_TRUE(claims);
    ASSERT_EQ(claims->size(), 2u);
    Rig after;
    after.directory.restore(*claims, after.now, wall + 11min);
    EXPECT_EQ(after.directory.stations(), 1u);
    EXPECT_EQ(after.announce("stranger", "A0000-00001"), R"({"error":"taken"})");
    EXPECT_EQ(after.announce("the station's own secret", "A0000-00001"), R"({"ok":true})");
    EXPECT_EQ(after.announce("stranger", "A0000-00002"), R"({"ok":true})");
    // A claim past its day isn't put back.
    Rig much_later;
    much_later.directory.restore(*claims, much_later.now, wall + 25h);
    EXPECT_EQ(much_later.directory.stations(), 0u);

    // A file of an earlier run, which said "came_back" for a code kept a day.
    const auto earlier = folder.path / "earlier.json";
    ks_test::write_file(earlier, R"({"claims":[{"code":"A0000-00003","hash":")" +
                                     radio::secret_hash("x") + R"(","last":1,"came_back":true}]})");
    const auto read = radio::read_claims(earlier);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_TRUE(read->front().settled);

    // No file: no claims. A file that isn't one: an error, and left alone.
    EXPECT_TRUE(radio::read_claims(folder.path / "none.json")->empty());
    const auto odd = folder.path / "odd.json";
    ks_test::write_file(odd, "[1,2]");
    EXPECT_FALSE(radio::read_claims(odd));
}

}  // namespace
