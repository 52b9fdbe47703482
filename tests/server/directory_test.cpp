// The radio server's directory, request by request on a clock of the
// test's own: a station announced, found, listed and closed; offers passed
// and answered; and every error code the clients know.

#include <gtest/gtest.h>

#include "core/json/parser.hpp"
#include "server/radio/directory.hpp"
#include "stream/base64.hpp"

namespace {

using namespace std::chrono_literals;
using ks_server::radio::Directory;
using ks_server::radio::DirectoryConfig;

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

}  // namespace
