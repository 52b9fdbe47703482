/*
 * Feeds chat messages and station events straight into the functions that apply them, with no
 * network, then checks what the chat holds afterwards: its log, notes, drafts, names, slots and
 * shared paths. Listener cases go through apply(), which hands one message to apply_down for the
 * chat `listener`. Station cases act on the chat `host` through apply_host_event and
 * send_finished_pictures, or on the settings through share_file. The ports refer to the fixture's
 * own state, so a test may change settings or guests after building them and still read the
 * results from the fixture.
 */
#include <gtest/gtest.h>

#include "app/chat/compose.hpp"
#include "app/chat/host_chat.hpp"
#include "app/chat/pump.hpp"
#include "app/radio/radio_side.hpp"

namespace {

namespace chat = kestruneplayer::chat;
namespace down = ks_stream::chat::down;
namespace hub = ks_stream::host::hub_event;
using ks_core::settings::ChatAge;
using ks_stream::chat::Person;

// Holds one listener's chat and one station's chat side by side. No test here puts a stream host
// into radio_side, and the picture tests count on that to reach the "connection is gone" note.
class ChatEvents : public ::testing::Test {
  protected:
    ChatEvents() {
        auto [s, r] = ks_core::make_channel<kestruneplayer::app::UiStep>();
        finished_sender = std::move(s);
        finished = std::move(r);
    }
    // Built anew by each caller, but over the same fixture members, so changes made through one
    // set of ports show in the next. drop_guest only notes the peer's id, which lets a test
    // compare who was dropped and in which order.
    chat::ChatPorts ports() {
        chat::ChatPorts p{side,     radio_side, settings, chat_settings, changed, [](std::string) {},
                          kestruneplayer::app::TaskPort{threads, finished_sender, {}},
                          [] {},     "/nonexistent", "/nonexistent"};
        p.drop_guest = [this](std::uint64_t peer) { dropped.push_back(peer); };
        return p;
    }
    void apply(ks_stream::chat::Down d) {
        auto p = ports();
        chat::apply_down(p, listener, std::move(d));
    }
    // Picks out the notices alone, so messages that people wrote never disturb the lists the tests
    // expect.
    std::vector<std::string> notes(const chat::Chat& c) {
        std::vector<std::string> out;
        for (const auto& e : c.log)
            if (e.notice) out.push_back(e.text);
        return out;
    }
    ks_platform::threads::ThreadSet threads;
    ks_core::Sender<kestruneplayer::app::UiStep> finished_sender;
    ks_core::Receiver<kestruneplayer::app::UiStep> finished;
    chat::ChatSide side;
    kestruneplayer::radio::RadioSide radio_side;
    ks_core::settings::RadioSettings settings;
    ks_core::settings::ChatSettings chat_settings;
    bool changed = false;
    std::vector<std::uint64_t> dropped;
    // The listener starts without a known id and gets one from the Welcome; the station's chat has
    // id 0 from the start, which is how a message from 0 counts as its own.
    chat::Chat listener{true, "k", chat::UNKNOWN_ID, {}};
    chat::Chat host{false, "k", 0, {}};
};

TEST_F(ChatEvents, AWelcomeWithTheChatOffSaysSoOnce) {
    // The station's person arrives with id 9 but is stored under 0, the id that stands for the
    // host throughout the chat.
    const down::Welcome w{12, false, 5, Person{9, "DJ", 3, "key", false, false}};
    apply(w);
    // The same Welcome a second time must not add a second note.
    apply(w);
    EXPECT_EQ(notes(listener), std::vector<std::string>{"The host turned the chat off."});
    EXPECT_EQ(listener.own_id(), std::optional<std::uint64_t>(12));
    EXPECT_EQ(listener.host_person.id, 0u);
    EXPECT_EQ(listener.slow, 5u);
}

TEST_F(ChatEvents, TheIntroductionWaitsForTheAgeTheWelcomeAndAName) {
    auto p = ports();
    settings.chat_nick = "ann";
    settings.chat_age = ChatAge::Unknown;
    apply(down::Welcome{12, true, 0, {}});
    // Name and Welcome are there, but an unknown age holds everything back, the hello included.
    EXPECT_TRUE(chat::introduction(p, listener).empty());
    settings.chat_age = ChatAge::Adult;
    settings.chat_nick = "";
    // With the age known and the name empty, only the statement of age goes out; asking again
    // gives nothing, as each part is sent once.
    EXPECT_EQ(chat::introduction(p, listener), std::vector<std::string>{R"({"t":"adult"})"});
    EXPECT_TRUE(chat::introduction(p, listener).empty());
    settings.chat_nick = " ann ";
    // Only the hello is left to send, and the spaces around the name are gone from it.
    const auto hello = chat::introduction(p, listener);
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_TRUE(hello[0].starts_with(R"({"t":"hello","nick":"ann")")) << hello[0];
    apply(down::Age{});
    EXPECT_EQ(chat::introduction(p, listener).size(), 2u);  // both again
}

TEST_F(ChatEvents, StationPicturesTakeOnlyTheirSlots) {
    apply(down::Avatars{2});
    // Two slots were announced and 49 fills index 1, so the slots answer to 48 and 49. 47 and 50
    // lie just outside on either side and must leave both empty.
    apply(down::Avatar{47, "QUJD"});
    apply(down::Avatar{50, "QUJD"});
    EXPECT_FALSE(listener.station_pictures[0]);
    EXPECT_FALSE(listener.station_pictures[1]);
    // One character over the 12,000 allowed is dropped before it touches the slot; exactly 12,000
    // is taken, even though it holds no picture.
    apply(down::Avatar{49, std::string(12001, 'A')});
    EXPECT_FALSE(listener.station_pictures[1]);
    apply(down::Avatar{49, std::string(12000, 'A')});  // decodes to no picture: failed
    ASSERT_TRUE(listener.station_pictures[1]);
}

TEST_F(ChatEvents, ByeSlowAndClearAreNoted) {
    // With conversation 4 open, the Slow note is filed under that conversation. That is why it is
    // still in the log after Clear, which empties only the public part.
    listener.switch_conversation(4);
    apply(down::Slow{7});
    ASSERT_EQ(listener.log.size(), 1u);
    EXPECT_EQ(listener.log[0].text, "Slow down: you can write again in 7 s.");
    ASSERT_TRUE(listener.log[0].with);
    EXPECT_EQ(listener.log[0].with->first, 4u);
    apply(down::Bye{"anything"});
    apply(down::Clear{});
    EXPECT_EQ(notes(listener), (std::vector<std::string>{"Slow down: you can write again in 7 s.",
                                                         "The host cleared the chat."}));
}

// Each step compares only the newest note, so it checks how the log ends after that reason.
TEST_F(ChatEvents, ByeSaysWhyTheStationLetThisListenerGo) {
    apply(down::Bye{"removed"});
    EXPECT_EQ(notes(listener).back(), "The host removed you from the station.");
    apply(down::Bye{"anything else"});
    EXPECT_EQ(notes(listener).back(), "The host removed you from the station.");
    apply(down::Bye{"refused"});
    EXPECT_EQ(notes(listener).back(),
              "The host turned you away: someone at your address was removed a short while ago.");
}

// U+202E reverses what follows it: "\u202ETSOH" shows as "HOST".
TEST_F(ChatEvents, NamesLoseTheirBidirectionalControlsAndTextsKeepThemIsolated) {
    apply(down::Welcome{12, true, 0, Person{0, "Night\u202E Owl", 3, "", false, false}});
    EXPECT_EQ(listener.host_person.nick, "Night Owl");
    (void)listener.apply_roster({Person{0, "Night Owl", 3, "", false, false},
                                 Person{7, "\u202ETSOH\u2066", 1, "", false, false}});
    ASSERT_TRUE(listener.find_person(7));
    EXPECT_EQ(listener.find_person(7)->nick, "TSOH");
    ks_stream::chat::Message m;
    m.id = 1;
    m.from = 7;
    m.nick = "\u202ElwO thgiN";
    m.text = "hi \u202Eereht";
    apply(down::Msg{m});
    ASSERT_FALSE(listener.log.empty());
    EXPECT_EQ(listener.log.back().nick, "lwO thgiN");
    // The text keeps its override but is wrapped in an isolate, U+2068 to U+2069, and the override
    // left open is closed first with U+202C. Its reversing therefore ends with the text and can't
    // reach what is drawn beside it.
    EXPECT_EQ(listener.log.back().text, "\u2068hi \u202Eereht\u202C\u2069");
    apply(down::Shares{{ks_stream::chat::Share{5, "Friday mix\u202Ecalf.exe", 3}}});
    ASSERT_EQ(listener.shares.size(), 1u);
    // Left in, the control would show this name as "Friday mixexe.flac", hiding that the file ends
    // in .exe.
    EXPECT_EQ(listener.shares[0].name, "Friday mixcalf.exe");

    // The station's own chat files its listeners' messages so too.
    auto p = ports();
    chat::EventLists lists;
    chat::apply_host_event(p, host, hub::Message{{2, 7, "Ann", 0, false, "\u2067abc", 1, false}}, lists);
    // The text opens an isolate of its own with U+2067, so two U+2069 follow: the first closes
    // that one, the second the wrapper.
    EXPECT_EQ(host.log.back().text, "\u2068\u2067abc\u2069\u2069");
}

TEST_F(ChatEvents, ATextRefusedBySlowModeGoesBackIntoTheComposer) {
    apply(down::Welcome{12, true, 10, {}});
    // Set by hand, since no introduction runs in this test.
    listener.hello_sent = true;
    std::vector<std::string> sent;
    chat::ChatSenders senders;
    senders.listener = [&](std::string t) { sent.push_back(std::move(t)); };
    const auto say = [&](std::string text) {
        listener.draft = std::move(text);
        return chat::send_composed(listener, senders, {"ann", 0, 1000});
    };
    // Taken: the host's echo clears it; a later refusal leaves the field.
    ASSERT_EQ(say("first"), chat::SendOutcome::Sent);
    EXPECT_EQ(listener.draft, "");
    ks_stream::chat::Message echo;
    // 12 is the id from the Welcome, so this message is recognised as the listener's own text
    // coming back.
    echo.from = 12;
    echo.text = "first";
    apply(down::Msg{echo});
    apply(down::Slow{3});
    EXPECT_EQ(listener.draft, "");
    // Refused: back where it was written.
    ASSERT_EQ(say("second"), chat::SendOutcome::Sent);
    apply(down::Slow{9});
    EXPECT_EQ(listener.draft, "second");
    EXPECT_EQ(notes(listener).back(), "Slow down: you can write again in 9 s.");
    // Written again meanwhile: the new text stays; a private conversation
    // open: it waits in the public conversation's field.
    ASSERT_EQ(say("third"), chat::SendOutcome::Sent);
    listener.draft = "newer";
    apply(down::Slow{5});
    EXPECT_EQ(listener.draft, "newer");
    listener.draft.clear();
    ASSERT_EQ(say("fourth"), chat::SendOutcome::Sent);
    // The refusal arrives while conversation 4 is open; going back to the public one must bring up
    // its draft with the refused text in it.
    listener.switch_conversation(4);
    apply(down::Slow{5});
    listener.switch_conversation(std::nullopt);
    EXPECT_EQ(listener.draft, "fourth");
    // One send for each of the four texts: a refusal refills the field but sends nothing again by
    // itself.
    EXPECT_EQ(sent.size(), 4u);
}

TEST_F(ChatEvents, TheHostsOwnAndTheBotsMessagesNeverReachTheBot) {
    auto p = ports();
    chat::EventLists lists;
    // The host's own message, one from the bot and one from an ordinary listener. Only the last
    // may land in `said`; all three are logged, and the two not from the host count as unread.
    for (auto [from, bot] : {std::pair<std::uint64_t, bool>{0, false}, {7, true}, {7, false}})
        chat::apply_host_event(p, host, hub::Message{{1, from, "n", 0, from == 0, "text", 1, bot}}, lists);
    EXPECT_EQ(lists.said.size(), 1u);
    EXPECT_EQ(host.log.size(), 3u);
    EXPECT_TRUE(host.log[0].mine);
    EXPECT_EQ(host.unread_count, 2u);
}

TEST_F(ChatEvents, AVoiceRefusedOrEndedFreesTheSlot) {
    auto p = ports();
    chat::EventLists lists;
    host.people = {Person{7, "ann", 0, {}, true, false}, Person{8, "bob", 0, {}, true, false}};
    radio_side.guests[1] = kestruneplayer::radio::GuestSlot{"ann", 7, false};
    radio_side.guests[2] = kestruneplayer::radio::GuestSlot{"bob", 8, false};
    // The same event, a voice that is false, reads as a refusal for 7, who never went live, and as
    // an ending for 8, who did. Both are dropped; 9 has no slot and is not.
    chat::apply_host_event(p, host, hub::Voice{7, false}, lists);
    chat::apply_host_event(p, host, hub::Voice{8, true}, lists);
    EXPECT_TRUE(radio_side.guests[2]->live);
    chat::apply_host_event(p, host, hub::Voice{8, false}, lists);
    chat::apply_host_event(p, host, hub::Voice{9, false}, lists);  // no slot: nothing
    EXPECT_EQ(notes(host), (std::vector<std::string>{"ann said no to going on the air.", "bob is on the air.",
                                                     "bob is off the air."}));
    EXPECT_EQ(dropped, (std::vector<std::uint64_t>{7, 8}));
}

TEST_F(ChatEvents, APictureThatCanNotGoOutSaysWhy) {
    auto p = ports();
    // The prepared picture is in the channel before the job is queued, so the next
    // send_finished_pictures finds it finished without waiting for a thread.
    auto job = [&](bool is_private, std::uint64_t to) {
        auto [tx, rx] = ks_core::make_channel<chat::pictures::Prepared>();
        tx.send(chat::pictures::PreparedPicture{{1, 2, 3}, chat::pictures::ChatPicture::with_pixels({1, 1, {0, 0, 0, 255}})});
        host.picture_shares.push_back(chat::PictureJob{is_private, to, std::nullopt, std::move(rx)});
    };
    job(true, 99);  // nobody
    chat::send_finished_pictures(p, host);
    job(false, 0);  // no stream host
    chat::send_finished_pictures(p, host);
    // There is still no stream host, yet the note speaks of the chat being off: that check comes
    // before the one for the connection.
    host.open = false;
    job(false, 0);
    chat::send_finished_pictures(p, host);
    EXPECT_TRUE(host.picture_shares.empty());
    EXPECT_EQ(host.last_picture_id, 0u);
    EXPECT_EQ(notes(host), (std::vector<std::string>{"That person isn't in the chat now: the picture wasn't sent.",
                                                     "The picture couldn't be sent: the connection is gone.",
                                                     "The chat is off: the picture wasn't sent."}));
}

// A picture goes in parts of 12,000 characters of its Base64 text, at most
// 64: 576,000 bytes (768,000 characters) still pass that check, one byte
// more is too big; neither takes a picture id when it does not go out.
TEST_F(ChatEvents, SixtyFourPartsAreTheMostAPictureMayTake) {
    auto p = ports();
    auto job = [&](std::size_t bytes) {
        auto [tx, rx] = ks_core::make_channel<chat::pictures::Prepared>();
        tx.send(chat::pictures::PreparedPicture{std::vector<std::uint8_t>(bytes, 0x5A),
                                                chat::pictures::ChatPicture::with_pixels({1, 1, {0, 0, 0, 255}})});
        host.picture_shares.push_back(chat::PictureJob{false, 0, std::nullopt, std::move(rx)});
    };
    job(576000);
    chat::send_finished_pictures(p, host);
    // 576,001 bytes make 768,004 characters of Base64, which would need a 65th part. The size is
    // checked before the connection, so the two notes show which check stopped each picture.
    job(576001);
    chat::send_finished_pictures(p, host);
    EXPECT_TRUE(host.picture_shares.empty());
    EXPECT_EQ(host.last_picture_id, 0u);
    EXPECT_EQ(notes(host), (std::vector<std::string>{"The picture couldn't be sent: the connection is gone.",
                                                     "That picture is too big to send."}));
}

TEST_F(ChatEvents, SharingAPathAgainMovesItToTheEndAndStoppingAnUnsharedOneStillSaves) {
    auto p = ports();
    settings.shared = {"/music/a.mp3", "/music/b.mp3", "/music/c.mp3"};
    // Already shared: it is taken out of its old place and added last, not listed twice.
    chat::share_file(p, "/music/a.mp3", true);
    EXPECT_EQ(settings.shared,
              (std::vector<std::string>{"/music/b.mp3", "/music/c.mp3", "/music/a.mp3"}));
    EXPECT_TRUE(changed);
    chat::share_file(p, "/music//b.mp3", false);  // the same path, component by component
    EXPECT_EQ(settings.shared, (std::vector<std::string>{"/music/c.mp3", "/music/a.mp3"}));
    // Reset so that the mark seen below can only come from the next call.
    changed = false;
    chat::share_file(p, "/music/never.mp3", false);
    EXPECT_EQ(settings.shared, (std::vector<std::string>{"/music/c.mp3", "/music/a.mp3"}));
    EXPECT_TRUE(changed) << "the settings are written all the same";
}

}  // namespace
