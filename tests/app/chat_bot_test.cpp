/*
 * Drives the chat bot with a clock, a track and an AI service that the tests play themselves, so
 * nothing waits and nothing goes over a network. Public messages that name the bot are queued in
 * the state; a later step starts a request for the first one, and a step after the answer has
 * arrived posts it or notes the failure, then starts the next. The fixture records what was
 * posted, noted and requested. The remaining tests check the pieces on their own: the text sent to
 * the service, the reading of its reply, the splitting of answers and the memory of people.
 */
#include "app/chatbot/bot.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/chat/chat.hpp"
#include "app/chatbot/request.hpp"

namespace {

namespace bot = kestruneplayer::chatbot;
namespace chat = kestruneplayer::chat;
using ks_core::settings::BotApi;
using ks_core::settings::BotSettings;
using ks_core::settings::RadioSettings;

// Times are in nanoseconds, so a number of seconds is multiplied by this.
constexpr std::int64_t S = 1'000'000'000;

// Holds what the bot works on and what it produced. The state outlives each set of ports, so a
// test can make new ports for every call and the queue, the cooldowns and the request under way
// carry over.
class Bot : public ::testing::Test {
  protected:
    // The chat starts with two people, the host under id 0 and the bot itself, so that tests can
    // tell whether the bot is left out of the people it reports.
    void SetUp() override {
        settings.on = true;
        settings.ai = true;
        settings.welcome_lines = "Hi {nick}, welcome to {station}!";
        settings.endpoint = "https://ai.example/v1/chat/completions";
        radio.name = "Xvfb FM";
        host_chat.people = {{0, "dj", 0, {}, false, false}, {ks_stream::chat::BOT_ID, "KestruneBot", 21, {}, false, false}};
    }
    // The two empty entries are the track lookup and the key's name; a test that needs them sets
    // them on the returned value. The callbacks capture the fixture, so the ports must not outlive
    // it.
    bot::BotPorts ports() {
        return bot::BotPorts{state,
                             settings,
                             radio,
                             &host_chat,
                             true,
                             [this](std::string t) { posted.push_back(std::move(t)); },
                             track,
                             {},
                             {},
                             [this] { return now; },
                             [] { return std::int64_t{0}; },
                             [this](std::string t) { notices.push_back(std::move(t)); },
                             [this](bot::AiRequest r) {
                                 // Plays the service: the request is recorded and the sending end
                                 // of its answer channel kept under the same index, so
                                 // `senders[i]` answers `requests[i]` whenever the test chooses.
                                 // The bot gets the receiving end.
                                 requests.push_back(std::move(r));
                                 auto [tx, rx] = ks_core::make_channel<bot::BotResult>();
                                 senders.push_back(std::move(tx));
                                 return std::move(rx);
                             }};
    }
    // This can queue a mention but starts no request; that takes a `step`.
    void said(const std::string& nick, const std::string& text) {
        auto p = ports();
        bot::note_public_message(p, nick, text);
    }
    bot::ChatBotState state;
    BotSettings settings;
    RadioSettings radio;
    chat::Chat host_chat{false, "k", 0, {}};
    std::optional<std::int64_t> track;
    // Moved forward by hand, so the windows of 8 s and 30 minutes are tested to the second.
    std::int64_t now = 1'800'000'000 * S;
    std::vector<std::string> posted, notices;
    std::vector<bot::AiRequest> requests;
    std::vector<ks_core::Sender<bot::BotResult>> senders;
};

TEST_F(Bot, AGreetingOnceIn30Minutes) {
    auto p = ports();
    bot::greet_newcomers(p, {"Ann"});
    // Letter case doesn't make another person: "ann" was greeted as "Ann" a moment ago.
    bot::greet_newcomers(p, {"ann"});
    ASSERT_EQ(posted, std::vector<std::string>{"Hi Ann, welcome to Xvfb FM!"});
    now += 1799 * S;
    bot::greet_newcomers(p, {"Ann"});
    EXPECT_EQ(posted.size(), 1u);
    // 1800 s after the greeting, the window is over. The refused attempt a second earlier didn't
    // start it anew, or this one would be refused as well.
    now += S;
    bot::greet_newcomers(p, {"Ann"});
    EXPECT_EQ(posted.size(), 2u);
    host_chat.open = false;  // the chat switched off: the bot is quiet
    now += 3600 * S;
    // Bob was not greeted before and an hour has passed, so the closed chat is the one reason left
    // for silence.
    bot::greet_newcomers(p, {"Bob"});
    EXPECT_EQ(posted.size(), 2u);
}

TEST_F(Bot, MentionsAreTakenByNameWithACooldownAndAQueueOfThree) {
    said("ann", "hey KestruneBots");       // not the name
    said("ann", "KestruneBot, play jazz");  // the name
    said("ann", "@kestrunebot!");           // within 8 s: held back
    EXPECT_EQ(state.waiting.size(), 1u);
    // Exactly 8 s is enough. The cooldown is kept for each person, so bob, who hasn't asked yet,
    // isn't held back by ann's.
    now += 8 * S;
    said("ann", "kestrunebot again");
    said("bob", "kestrunebot?");
    said("cy", "kestrunebot?");  // the fourth waiting is dropped
    // The three are ann's first, ann's second and bob's; cy's was the one too many.
    EXPECT_EQ(state.waiting.size(), 3u);
    auto p = ports();
    // One request is under way at a time: of the three waiting, ann's first leaves the queue and
    // two remain.
    bot::step(p);  // starts the first
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(state.waiting.size(), 2u);
    senders[0].send(bot::BotResult("KestruneBot: Sure thing!\n\nJazz  coming."));
    bot::step(p);
    // The bot's own name at the start is taken off, and line breaks and double spaces become
    // single spaces, which keeps the answer to one chat line.
    EXPECT_EQ(posted.back(), "Sure thing! Jazz coming.");
    EXPECT_EQ(requests.size(), 2u);  // the next one started
    senders[1].send(std::unexpected(std::string("down")));
    // Takes the failure and starts bob's request; without this step there would be no `senders[2]`
    // to fail next.
    bot::step(p);
    senders[2].send(std::unexpected(std::string("down")));
    bot::step(p);
    // Two failures in a row with the same reason give one notice, so a service that is down
    // doesn't fill the list.
    EXPECT_EQ(notices, std::vector<std::string>{"The chat bot couldn't answer: down"});  // once
}

TEST_F(Bot, TheNextTrackIsAnnouncedAndSwitchingOffLosesTheAnswerUnderWay) {
    // Stands in for the library: 9 is an unknown track, 1 is "First" and any other id "Second". No
    // key is set, so the announcement has none.
    const auto facts = [](std::int64_t id) -> std::optional<bot::TrackFacts> {
        if (id == 9) return std::nullopt;  // not in the library
        bot::TrackFacts f;
        f.title = id == 1 ? "First" : "Second";
        f.artist = "Band";
        f.bpm = 124.4;
        f.year = 1999;
        return f;
    };
    const auto step = [&] {
        auto p = ports();
        p.current_track = track;
        p.track = facts;
        bot::step(p);
    };
    track = 1;
    // The first step just takes note of the playing track; an announcement needs a change from a
    // track already noted.
    step();
    EXPECT_TRUE(posted.empty()) << "the track already playing is not announced";
    step();
    EXPECT_TRUE(posted.empty());
    track = 2;
    step();
    // The tempo is rounded to a whole number, 124.4 to 124.
    ASSERT_EQ(posted, std::vector<std::string>{"Now playing: Band \u2013 Second (124 BPM \u00B7 1999)"});
    track = 9;
    step();
    track.reset();
    step();
    EXPECT_EQ(posted.size(), 1u) << "a track not in the library, and a stop, are kept quiet";

    // An answer under way when the bot is switched off is lost.
    said("ann", "KestruneBot, hello");
    step();
    ASSERT_EQ(requests.size(), 1u);
    settings.on = false;
    // The step with the bot off is what drops the request under way and the queue; switching the
    // setting alone changes neither.
    step();
    EXPECT_FALSE(state.in_flight);
    EXPECT_TRUE(state.waiting.empty());
    senders[0].send(bot::BotResult("Hello ann!"));
    settings.on = true;
    // Switching on counts as a fresh start: track 1 differs from what played before, yet is taken
    // as already playing.
    track = 1;
    step();
    EXPECT_EQ(posted.size(), 1u) << "neither the lost answer nor the track playing when switched on";
    track = 2;
    step();
    EXPECT_EQ(posted.size(), 2u) << "the next change is announced";
}

// What the bot says of the playing track: the artist before the title
// only when there is one, and the tempo, key and year that are known, in
// that order.
TEST_F(Bot, TheTrackTextAndItsDetailsHoldWhatIsKnownOfIt) {
    struct Case {
        bot::TrackFacts facts;
        std::string track;
        std::string details;
    };
    const auto facts = [](std::string artist, std::optional<double> bpm, std::optional<std::uint8_t> key,
                          std::optional<std::int32_t> year) {
        bot::TrackFacts f;
        f.title = "Tune";
        f.artist = std::move(artist);
        f.bpm = bpm;
        f.key = key;
        f.year = year;
        return f;
    };
    // 127.5 is shown as 128. The details bring their own leading space and brackets, so with
    // nothing known they are empty and can follow the track's text directly.
    const std::vector<Case> cases{
        {facts("", std::nullopt, std::nullopt, std::nullopt), "Tune", ""},
        {facts("Band", std::nullopt, std::nullopt, std::nullopt), "Band \u2013 Tune", ""},
        {facts("", 127.5, std::nullopt, 2001), "Tune", " (128 BPM \u00B7 2001)"},
        {facts("", std::nullopt, 5, std::nullopt), "Tune", " (key 5)"},
        {facts("Band", 90.0, 5, 1999), "Band \u2013 Tune", " (90 BPM \u00B7 key 5 \u00B7 1999)"},
    };
    for (const Case& c : cases) {
        auto p = ports();
        p.current_track = 4;
        p.track = [&c](std::int64_t) -> std::optional<bot::TrackFacts> { return c.facts; };
        // The key's wording comes from the caller; the bot puts in whatever this returns for the
        // number.
        p.key_name = [](std::uint8_t key) { return "key " + std::to_string(key); };
        const auto said = bot::now_playing_details(p);
        ASSERT_TRUE(said) << c.track;
        EXPECT_EQ(said->first, c.track);
        // The pairs are the placeholders' names and values; as a map they can be looked up
        // whatever their order.
        std::map<std::string, std::string> pairs(said->second.begin(), said->second.end());
        EXPECT_EQ(pairs["track"], c.track);
        EXPECT_EQ(pairs["details"], c.details) << c.track;
    }
    // No track, or one the library doesn't hold: nothing.
    auto p = ports();
    EXPECT_FALSE(bot::now_playing_details(p));
    p.current_track = 4;
    p.track = [](std::int64_t) -> std::optional<bot::TrackFacts> { return std::nullopt; };
    EXPECT_FALSE(bot::now_playing_details(p));
}

TEST_F(Bot, ABlankSystemTextAsksAsTheClubHost) {
    settings.name = "KestruneBot";
    // Spaces and line breaks alone count as blank, and the built-in text is used instead.
    settings.system_prompt = " \n  ";
    auto request = bot::build_request(ports(), std::nullopt);
    ASSERT_TRUE(request);
    // The body is JSON, so the quotation marks around the station's name appear in it with a
    // backslash before them.
    EXPECT_NE(request->body.find("You are KestruneBot, the chat bot of the internet radio station \\\"Xvfb FM\\\""),
              std::string::npos)
        << request->body;
    settings.system_prompt = "Hello";
    request = bot::build_request(ports(), std::nullopt);
    ASSERT_TRUE(request);
    // Looked for with its quotation marks, so "Hello" has to be the whole text, with nothing of
    // the built-in one around it.
    EXPECT_NE(request->body.find("\"Hello\""), std::string::npos) << request->body;
}

// A busy chat never makes the bot's memory of greeted and asking people
// grow past 512: at the 512th the entries past their window go first, then
// the oldest, and a person remembered again takes the new time.
TEST(BotMemory, AtMost512PeopleTheStaleThenTheOldestForgotten) {
    bot::Recent m;
    const std::int64_t t0 = 1'800'000'000 * S;
    // One person a second for 600 s, all within the 1800 s window, so none is stale and age alone
    // decides: 600 − 512 = 88 go, n0 to n87.
    for (int i = 0; i < 600; ++i) bot::remember_recent(m, "n" + std::to_string(i), t0 + i * S, 1800);
    EXPECT_EQ(m.size(), bot::MAX_REMEMBERED);
    EXPECT_FALSE(m.contains("n0")) << "the oldest went first";
    EXPECT_FALSE(m.contains("n87"));
    EXPECT_TRUE(m.contains("n88"));
    EXPECT_TRUE(m.contains("n599"));
    // 10 s windows: everything older than 10 s goes at once.
    bot::remember_recent(m, "n300", t0 + 700 * S, 10);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.at("n300"), t0 + 700 * S);
    // A time from the future counts as age 0: kept.
    bot::Recent later;
    // All 512 times lie 1000 s or more after the `now` used below, as after a clock set back. None
    // counts as stale, so a single entry, the earliest, makes room.
    for (int i = 0; i < 512; ++i) later["f" + std::to_string(i)] = t0 + (1000 + i) * S;
    bot::remember_recent(later, "now", t0, 10);
    EXPECT_EQ(later.size(), bot::MAX_REMEMBERED);
    EXPECT_FALSE(later.contains("f0")) << "only the earliest made room";
    EXPECT_TRUE(later.contains("now"));
}

TEST(BotText, LongAnswersAreSplitInTwoPiecesAtMost) {
    // 500 characters still go out whole, while the pieces of a longer answer hold at most 499.
    const std::string exactly(500, 'a');
    EXPECT_EQ(bot::split_answer(exactly), std::vector<std::string>{exactly});
    std::string long_text;
    while (long_text.size() < 1200) long_text += "Words go on here. ";
    const auto pieces = bot::split_answer(long_text.substr(0, 1200));
    // Two pieces hold at most 998 of the 1200 characters; the rest is dropped rather than sent as
    // a third message.
    ASSERT_EQ(pieces.size(), 2u);
    for (const auto& p : pieces) EXPECT_LE(p.size(), 499u);
    // The cut is made at the end of a sentence. Each repeat is 18 characters, so the last full
    // stop that fits in 499 is the 27th, at 27 × 18 − 1 = 485.
    EXPECT_TRUE(pieces[0].ends_with("."));
    EXPECT_TRUE(bot::mentions_name("kestrunebot, hi", "kestrunebot"));
    EXPECT_FALSE(bot::mentions_name("kestrunebots hi", "kestrunebot"));
    EXPECT_FALSE(bot::mentions_name("xkestrunebot", "kestrunebot"));
    // A letter outside ASCII is a letter too: next to the name it makes another word, apart from
    // it it doesn't. A check of single bytes for a to z would take both for a mention.
    EXPECT_TRUE(bot::mentions_name("é kestrunebot", "kestrunebot"));
    EXPECT_FALSE(bot::mentions_name("ékestrunebot", "kestrunebot"));
}

TEST(BotText, TheLocalClockIsRoundedToQuarterHours) {
    EXPECT_EQ(bot::quarter_hour_offset(19800), 19800);  // +5:30
    // A quarter is 900 s: 19799 / 900 is 21.999, rounded to 22 quarters, 19800 s. An offset worked
    // out a second short thus still gives the right zone.
    EXPECT_EQ(bot::quarter_hour_offset(19799), 19800);
    EXPECT_EQ(bot::quarter_hour_offset(-450), -900);    // halves away from zero
    const auto [date, time] = bot::local_date_time(1'797'379'200 * S, 19800);  // 2026-12-16 00:00 UTC
    EXPECT_EQ(date, "2026-12-16");
    EXPECT_EQ(time, "05:30");
}

TEST_F(Bot, TheContextIsTheLastPublicMessagesWithinOneToFifty) {
    for (int i = 0; i < 60; ++i) {
        chat::ChatEntry e;
        e.nick = "n";
        e.text = "m" + std::to_string(i);
        host_chat.push_entry(e, false);
    }
    chat::ChatEntry pm;
    pm.nick = "p";
    pm.text = "private";
    // Having someone in `with` is what makes the entry private. It is the newest one, so it would
    // be the first taken if it counted.
    pm.with.emplace(3, "p");
    host_chat.push_entry(pm, false);
    // 0 is raised to 1. The private message doesn't use up that one place: m59, the last public
    // message, is still sent.
    settings.context = 0;
    auto one = bot::build_request(ports(), std::nullopt);
    ASSERT_TRUE(one);
    EXPECT_NE(one->body.find("n: m59"), std::string::npos);
    EXPECT_EQ(one->body.find("n: m58"), std::string::npos);
    EXPECT_EQ(one->body.find("private"), std::string::npos);
    // 80 is lowered to 50, which leaves m10 to m59 of the 60.
    settings.context = 80;
    auto fifty = bot::build_request(ports(), std::nullopt);
    EXPECT_NE(fifty->body.find("n: m10"), std::string::npos);
    // m9 could stand in the body before an escaped line break or before the closing quotation
    // mark; the two checks cover one form each.
    EXPECT_EQ(fifty->body.find("n: m9\\n"), std::string::npos);
    EXPECT_EQ(fifty->body.find("\"n: m9\""), std::string::npos);
    // A key that is stored but can't be decrypted stops the request with a reason, rather than
    // sending it without the key.
    settings.key.unopened = true;
    EXPECT_EQ(bot::build_request(ports(), std::nullopt).error(),
              "The API key can't be opened on this user account: write it again.");
}

TEST_F(Bot, TheSystemTextIsFilledFromTheStationTheChatAndThePlayer) {
    settings.name = "KestruneBot";
    settings.system_prompt = "{bot}|{station}|{show}|{host}|{now_playing}|{people_count}|{people}";
    auto request = bot::build_request(ports(), std::nullopt);
    ASSERT_TRUE(request);
    // The people are counted without the bot: two are in the chat, one is reported. A missing show
    // and a missing track have wordings of their own.
    EXPECT_NE(request->body.find("KestruneBot|Xvfb FM|none in particular|dj|nothing right now|1|dj"),
              std::string::npos)
        << request->body;

    // A blank station name and no host's name: "the station" for both; a
    // track playing and a show.
    radio.name = "   ";
    radio.show_name = " Late Set ";
    host_chat.people[0].nick = "";
    // The host's name is held in two places, so both are emptied to reach the fallback.
    host_chat.host_person.nick = "";
    host_chat.people.push_back({5, "ann", 3, {}, false, false});
    auto p = ports();
    p.current_track = 4;
    p.track = [](std::int64_t) -> std::optional<bot::TrackFacts> {
        bot::TrackFacts f;
        f.title = "Tune";
        return f;
    };
    request = bot::build_request(p, std::nullopt);
    ASSERT_TRUE(request);
    // The spaces around the show's name are trimmed, a track without an artist is its title alone,
    // and ann makes two people.
    EXPECT_NE(request->body.find("KestruneBot|the station|Late Set|the station|Tune|2|"),
              std::string::npos)
        << request->body;

    // Notices and pictures never go to the service.
    chat::ChatEntry said;
    said.nick = "ann";
    said.text = "what's on?";
    host_chat.push_entry(said, false);
    // An entry without a person is a notice, not something somebody said.
    host_chat.add_message(std::nullopt, "bob joined");
    chat::ChatEntry picture;
    picture.nick = "ann";
    picture.text = "look";
    picture.picture = chat::pictures::ChatPicture::with_pixels({1, 1, {0, 0, 0, 255}});
    host_chat.push_entry(picture, false);
    // Five places are more than the three entries need, so what is left out below is left out for
    // its kind, not for lack of room. `p` refers to the chat itself and sees the entries added
    // since it was made.
    settings.context = 5;
    request = bot::build_request(p, std::nullopt);
    ASSERT_TRUE(request);
    EXPECT_NE(request->body.find("ann: what's on?"), std::string::npos);
    EXPECT_EQ(request->body.find("bob joined"), std::string::npos);
    EXPECT_EQ(request->body.find("look"), std::string::npos);
}

TEST(BotRequest, GoldenBodies) {
    BotSettings s;
    s.endpoint = " https://ai.example/v1 ";
    s.model = "m";
    s.temperature = 1.5f;
    // Below the least allowed: the body asks for 16.
    s.max_tokens = 5;
    // Messages of other people in a row become one user message, a line each with the nick in
    // front. The bot's own turn becomes the assistant's, without a name.
    const std::vector<bot::Turn> turns = {{"ann", "hi", false}, {"bob", "yo", false}, {"", "hello!", true}};
    s.api = BotApi::OpenAi;
    // The line break inside the key is removed, so that the key can't add a header of its own.
    auto open_ai = bot::prepare_request(s, "k\r\nX-Evil: 1", "sys", turns);
    ASSERT_TRUE(open_ai);
    EXPECT_EQ(open_ai->address, "https://ai.example/v1");
    EXPECT_EQ(open_ai->body,
              R"({"max_tokens":16,"messages":[{"content":"sys","role":"system"},{"content":"ann: hi\nbob: yo","role":"user"},{"content":"hello!","role":"assistant"}],"model":"m","temperature":1.5})");
    EXPECT_EQ(open_ai->headers, "Authorization: Bearer kX-Evil: 1");  // one line
    EXPECT_EQ(open_ai->answer_path, "choices.0.message.content");
    s.api = BotApi::Anthropic;
    // The temperature is sent with two decimals at most, 0.12 here, and the 10000 tokens are
    // lowered to 4096. This service takes the system text as a field of its own instead of a
    // message.
    s.temperature = 0.123f;
    s.max_tokens = 10000;
    auto anthropic = bot::prepare_request(s, "", "sys", {});
    EXPECT_EQ(anthropic->body, R"({"max_tokens":4096,"messages":[],"model":"m","system":"sys","temperature":0.12})");
    EXPECT_EQ(anthropic->headers, "x-api-key: \nanthropic-version: 2023-06-01");
    s.api = BotApi::Custom;
    // The placeholders stand without quotation marks: a text is filled in as a complete JSON
    // string, a number as it is.
    s.body = R"({"q": {prompt}, "t": {temperature}})";
    s.headers = "Auth: {key}\nstray";
    // Placeholders inside a chat message stay as written: what has been filled in isn't searched
    // again, so people in the chat can't pull other values into the request.
    auto custom = bot::prepare_request(s, "K", "sys", {{"ann", "say {prompt} and {model}", false}});
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->body, R"({"q": "ann: say {prompt} and {model}", "t": 0.12})");
    EXPECT_EQ(custom->headers, "Auth: K\nstray");
    // The model is filled in with its own quotation marks, so those of the template double them,
    // and the result is refused before anything is sent.
    s.body = R"({"model": "{model}"})";
    EXPECT_EQ(bot::prepare_request(s, "", "sys", {}).error().rfind("The request's body isn't JSON once filled in: ", 0), 0u);
    s.endpoint = "  ";
    EXPECT_EQ(bot::prepare_request(s, "", "sys", {}).error(), "Write the AI service's address first.");
}

TEST(BotRequest, RepliesGiveTheAnswerOrWhy) {
    const std::string path = "choices.0.message.content";
    // The path is followed step by step, a number being a place in a list, and the text found is
    // trimmed.
    EXPECT_EQ(*bot::read_reply(200, R"({"choices":[{"message":{"content":"  hi  "}}]})", path), "hi");
    EXPECT_EQ(bot::read_reply(200, R"({"choices":[]})", path).error(),
              "No answer at choices.0.message.content in what the AI service sent.");
    EXPECT_EQ(bot::read_reply(200, "<html>", path).error(), "The AI service's answer isn't JSON.");
    // For a status that isn't a success, the reason is looked for in order: the error's message,
    // the error itself when it is text, then what was sent.
    EXPECT_EQ(bot::read_reply(429, R"({"error":{"message":"slow down"}})", path).error(),
              "The AI service answered 429: slow down");
    EXPECT_EQ(bot::read_reply(401, R"({"error":"bad key"})", path).error(), "The AI service answered 401: bad key");
    const std::string html = "<html>" + std::string(300, 'x');
    // The page is 6 + 300 characters long, and 200 of them are quoted.
    EXPECT_EQ(bot::read_reply(500, html, path).error(), "The AI service answered 500: " + html.substr(0, 200));
    // An error object without a message is quoted as JSON, without the object around it.
    EXPECT_EQ(bot::read_reply(400, R"({"error":{"code":3}})", path).error(),
              R"(The AI service answered 400: {"code":3})");
}

}  // namespace
