// The station's chat hub on a fake clock: admission on the listener's own
// statement, unique names, the rate limit and slow mode, pictures and their
// allowance, sealed private messages passed on unread, muting, voices, the
// host's and the bot's messages, and the settings made safe.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/base64.hpp"
#include "stream/host/chat_hub.hpp"

namespace {

using namespace ks_stream;
using namespace ks_stream::host;
using namespace std::chrono_literals;
namespace down = chat::down;

// The hub is handed the time with each text and reads no clock here, so a test passes time by
// adding to now and nothing waits.
const HubInstant T0 = HubInstant{} + 1000s;
// The time of day in milliseconds, which the hub stamps on messages as at. It stands still while
// now moves, so the limits that run out in these tests can't depend on it.
constexpr std::uint64_t WALL = 1'700'000'000'000;

// Base64 of the given number of bytes, all 7 but the first. The first can be chosen because the
// hub looks at it when it judges a key.
std::string b64(std::size_t bytes, std::uint8_t first = 1) {
    std::vector<std::uint8_t> v(bytes, 7);
    if (!v.empty()) v[0] = first;
    return base64_encode(v);
}
// 65 bytes beginning with 4 is the form of key the hub keeps. The rest is filler, so a test that
// finds this key kept shows a check of form, not of content.
const std::string KEY = b64(65, 4);
const std::string IV = b64(12);
const std::string SEALED = b64(40);

// A decoded outgoing item.
struct Sent {
    Target target;
    // Read together with the target: for One it is the receiver, for AllBut the listener left out.
    // For All the tests don't look at it.
    std::uint64_t id;
    chat::Down message;
};
std::vector<Sent> sent(const HubOutput& out) {
    std::vector<Sent> v;
    for (const auto& o : out.outgoing) {
        auto d = chat::decode_down(o.text);
        EXPECT_TRUE(d) << o.text;
        // A text that can't be decoded has failed the test above and is left out here, so the
        // result may be shorter than out.outgoing.
        if (d) v.push_back({o.target, o.id, std::move(*d)});
    }
    return v;
}
// The messages of one type in the order they go out, without their receivers. Tests that care who
// gets a message look at out.outgoing as well.
template <typename T>
std::vector<T> messages(const HubOutput& out) {
    std::vector<T> v;
    for (const Sent& s : sent(out))
        if (const T* m = std::get_if<T>(&s.message)) v.push_back(*m);
    return v;
}
// The same for the events, which the hub hands to its owner instead of sending them to listeners.
template <typename T>
std::vector<T> events(const HubOutput& out) {
    std::vector<T> v;
    for (const HubEvent& e : out.events)
        if (const T* m = std::get_if<T>(&e)) v.push_back(*m);
    return v;
}
// True when the hub's whole answer is one slow message to this listener and no event, which also
// proves that the refused thing reached nobody. The bounds for the wait are inclusive.
bool only_slow(const HubOutput& out, std::uint64_t to, std::uint32_t low, std::uint32_t high) {
    const auto s = sent(out);
    if (s.size() != 1 || !out.events.empty()) return false;
    const auto* slow = std::get_if<down::Slow>(&s[0].message);
    return slow && s[0].target == Target::One && s[0].id == to && slow->wait >= low &&
           slow->wait <= high;
}
bool silent(const HubOutput& out) {
    return out.outgoing.empty() && out.events.empty();
}

std::string up(const chat::Up& m) {
    return chat::encode_up(m);
}

// GoogleTest builds a new fixture for each test, so message ids start at 1, nobody is admitted and
// the clock stands at T0.
struct Hub : testing::Test {
    ChatHub hub;
    HubInstant now = T0;

    HubOutput send(std::uint64_t id, const chat::Up& m) {
        // Goes through the JSON text as a listener's message would, so the decoder and its limits
        // are part of what is tested.
        return hub.handle_up(id, up(m), now, WALL);
    }
    // The chat channel opens and the listener says its user is an adult.
    void admit(std::uint64_t id) {
        hub.greet(id);
        send(id, chat::up::Adult{});
    }
    std::string join(std::uint64_t id, const std::string& nick, bool mic = false,
                     std::uint8_t avatar = 0, const std::string& key = KEY) {
        // Gives back the name the hub settled on, which may differ from the one asked for. The
        // nick must leave something after cleaning: otherwise the hub stores no person, and the
        // last line here would dereference nothing. Tests of empty names therefore use admit and
        // send.
        admit(id);
        send(id, chat::up::Hello{nick, avatar, key, mic});
        return hub.entry(id)->person->nick;
    }
    HubOutput say(std::uint64_t id, const std::string& text) {
        return send(id, chat::up::Say{text});
    }
    HubOutput img(std::uint64_t id, std::uint32_t pic, std::uint16_t part, std::uint16_t parts,
                  std::size_t chars = 12000, std::optional<std::uint64_t> to = std::nullopt,
                  std::string iv = "") {
        // Base64 of the right length: 12,000 characters are 9,000 bytes.
        std::string data = base64_encode(std::vector<std::uint8_t>(chars / 4 * 3, 1));
        // Changes nothing when chars is a multiple of four. For 12,001 the bytes above give 12,000
        // characters and this adds one, which puts the part just over the limit.
        data.resize(chars, 'A');
        // A private picture needs a nonce and a public one must not have any, so it is filled in
        // only when there is a receiver.
        if (to && iv.empty()) iv = IV;
        return send(id, chat::up::Img{pic, part, parts, data, to, iv});
    }
};

TEST_F(Hub, AListenerThatHasNotStatedItsAgeIsAnsweredWithAgeOnly) {
    const auto welcome = sent(hub.greet(5));
    ASSERT_EQ(welcome.size(), 1u);
    const auto& w = std::get<down::Welcome>(welcome[0].message);
    EXPECT_EQ(w.you, 5u);
    EXPECT_TRUE(w.chat);
    EXPECT_EQ(w.host.nick, "Host");
    for (const chat::Up& m :
         {chat::Up{chat::up::Say{"hi"}}, chat::Up{chat::up::Hello{"Ann", 0, "", false}},
          chat::Up{chat::up::Shares{}}, chat::Up{chat::up::Get{1}}}) {
        const auto out = send(5, m);
        const auto s = sent(out);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].target, Target::One);
        EXPECT_EQ(s[0].id, 5u);
        EXPECT_TRUE(std::holds_alternative<down::Age>(s[0].message));
        EXPECT_TRUE(out.events.empty());
    }
    EXPECT_FALSE(hub.admitted(5));
    // The refused say took no message id, so the first one accepted later will still be number 1.
    EXPECT_EQ(hub.next_message_id(), 1u);
    // A listener the hub never saw is answered the same way.
    EXPECT_EQ(messages<down::Age>(send(9, chat::up::Say{"hi"})).size(), 1u);
}

TEST_F(Hub, TheStatementAdmitsOnceWithTheRosterPicturesAndShares) {
    HubSettings s;
    s.avatars = {b64(30), b64(30)};
    s.shares = {{3, "mix.mp3", 100}};
    hub.apply_settings(s);
    hub.greet(5);
    const auto first = sent(send(5, chat::up::Adult{}));
    // One roster, the count of pictures, one message for each of the two pictures, and the shares.
    // The station's own pictures are numbered from 48, hence 48 and 49 below.
    ASSERT_EQ(first.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<down::Roster>(first[0].message));
    EXPECT_EQ(std::get<down::Avatars>(first[1].message).count, 2);
    EXPECT_EQ(std::get<down::Avatar>(first[2].message).n, 48);
    EXPECT_EQ(std::get<down::Avatar>(first[3].message).n, 49);
    EXPECT_EQ(std::get<down::Shares>(first[4].message).list.size(), 1u);
    for (const Sent& m : first) EXPECT_EQ(m.target, Target::One);
    EXPECT_TRUE(hub.admitted(5));
    // Saying it again must not send the whole set a second time.
    EXPECT_TRUE(silent(send(5, chat::up::Adult{})));

    // Without pictures or shares only the roster comes.
    ChatHub bare;
    bare.greet(1);
    const auto out = bare.handle_up(1, up(chat::up::Adult{}), now, WALL);
    ASSERT_EQ(out.outgoing.size(), 1u);
    EXPECT_TRUE(out.events.empty());
}

TEST_F(Hub, NamesAreMadeUniqueAsTheyRead) {
    EXPECT_EQ(join(1, "Echo"), "Echo");
    EXPECT_EQ(join(2, "Echo"), "Echo 2");
    EXPECT_EQ(join(3, "ECHO"), "ECHO 3");
    const std::string long_nick = "abcdefghijklmnopqrstuvwx";  // 24
    EXPECT_EQ(join(4, long_nick), long_nick);
    // The number has to fit into the 24 characters, so the name is cut to 21 letters before " 2"
    // is added, which makes 23.
    EXPECT_EQ(join(5, long_nick), "abcdefghijklmnopqrstu 2");
    EXPECT_EQ(join(6, std::string(30, 'z')), std::string(24, 'z'));
    // Nobody takes the host's name, with an "@" before it or in another form.
    EXPECT_EQ(join(7, "@Host"), "Host 2");
    // Names are compared by how they read but kept as written. The host's own name and "Host 2"
    // are taken, so this one gets 3; the full-width letter and the soft hyphen in the next two
    // don't hide the likeness either, and the count goes on to 4 and 5.
    EXPECT_EQ(join(8, "@@ host"), "host 3");
    EXPECT_EQ(join(9, "\xEF\xBC\xA0\xEF\xBC\xA8ost"), "\xEF\xBC\xA8ost 4");  // ＠Ｈost
    EXPECT_EQ(join(10, "Ho\xC2\xADst"), "Ho\xC2\xADst 5");                   // soft hyphen
    EXPECT_EQ(join(11, "e@cho"), "e@cho");
    // A name of nothing but spaces, control characters and "@" is no name.
    admit(12);
    EXPECT_TRUE(silent(send(12, chat::up::Hello{" \x01@ @\t", 0, "", false})));
    EXPECT_FALSE(hub.entry(12)->person);
}

TEST_F(Hub, TheBotsNameIsTakenWhileThereIsABot) {
    HubSettings s;
    s.bot = chat::Person{0, "Kestrune", 1, "", false, false};
    hub.apply_settings(s);
    EXPECT_EQ(join(1, "kestrune"), "kestrune 2");
    s.bot.reset();
    hub.apply_settings(s);
    // The first listener still holds "kestrune 2", so with the bot gone the plain name is free.
    EXPECT_EQ(join(2, "kestrune"), "kestrune");
}

TEST_F(Hub, AHelloKeepsOnlyAUsableKeyAndAnAvatarTheStationHas) {
    HubSettings s;
    s.avatars = {b64(3), b64(3), b64(3)};
    hub.apply_settings(s);
    join(1, "A", false, 200, KEY);
    // Three pictures numbered from 48 end at 50, so an avatar of 200 is brought down to that.
    EXPECT_EQ(hub.entry(1)->person->avatar, 50);
    EXPECT_EQ(hub.entry(1)->person->key, KEY);
    for (const std::string& bad :
         {b64(64, 4), b64(65, 2), std::string("not base64!"), b64(66, 4)}) {
        // A bad key costs the listener its key, not the hello. The two seconds after each keep the
        // loop under five actions in five seconds, so the limit can't be what decides the result.
        send(1, chat::up::Hello{"A", 0, bad, false});
        now += 2s;
        EXPECT_EQ(hub.entry(1)->person->key, "") << bad;
    }
}

TEST_F(Hub, AnUnchangedHelloSpendsNothingAndAChangedOneIsCounted) {
    join(1, "Ann");
    join(2, "Bob");
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(silent(send(1, chat::up::Hello{"Ann", 0, KEY, false})));
    // The first counted change; the four below make five, so "Zed" is the sixth and is refused,
    // and the name stays "Ann3". The ten repeats above would have used up the limit if they
    // counted.
    const auto changed = send(1, chat::up::Hello{"Anna", 0, KEY, false});
    const auto rosters = messages<down::Roster>(changed);
    ASSERT_EQ(rosters.size(), 1u);
    EXPECT_EQ(changed.outgoing[0].target, Target::All);
    EXPECT_EQ(rosters[0].people[1].nick, "Anna");
    ASSERT_EQ(events<hub_event::Roster>(changed).size(), 1u);
    for (int i = 0; i < 4; ++i) send(1, chat::up::Hello{"Ann" + std::to_string(i), 0, KEY, false});
    EXPECT_TRUE(only_slow(send(1, chat::up::Hello{"Zed", 0, KEY, false}), 1, 1, 5));
    EXPECT_EQ(hub.entry(1)->person->nick, "Ann3");
}

TEST(ListenerNick, LeadingAtSignsAndTheSpaceBetweenThemGoInOnePass) {
    // "@", "＠", "﹫", white space and control characters between them.
    const std::pair<std::string, std::string> cases[] = {
        {"@ \xEF\xBC\xA0\t\xEF\xB9\xAB @Ann @x", "Ann @x"},
        {"\x01@@  Bob  ", "Bob"},
        {std::string(16000, '@'), ""},
        {std::string(16000, '@') + "Zed", "Zed"},
        {"@\xE2\x80\x83"
         "Cy",
         "Cy"},  // an em space
        {"Ann@", "Ann@"},
        {"@" + std::string(40, 'a'), std::string(24, 'a')},
        // Bidirectional controls go: "\u202ETSOH" would show as "HOST".
        {"\u202ETSOH", "TSOH"},
        {"\u2067@\u202BAnn\u202C\u2069", "Ann"},
    };
    // Stripping stops at the first character that is neither an at sign, white space nor a
    // control, so the "@x" after "Ann" stays. A bidirectional control ahead of the "@" doesn't
    // shield it. On failure the length is printed, since two of the names have 16,000 characters
    // or more.
    for (const auto& [nick, want] : cases) EXPECT_EQ(listener_nick(nick), want) << nick.size();
}

TEST_F(Hub, TheHostsTheBotsAndTheSharesNamesLoseTheirBidirectionalControls) {
    HubSettings s;
    s.host.nick = "Night\u202E Owl";
    s.bot = chat::Person{0, "\u2066Bot\u2069", 0, "", false, false};
    s.shares.push_back({2, "song\u202E3pm.exe", 5});
    hub.apply_settings(s);
    // Taking out the control leaves the single space of the name. Without the cleaning, the share
    // below would read as songexe.mp3.
    EXPECT_EQ(hub.settings().host.nick, "Night Owl");
    EXPECT_EQ(hub.settings().bot->nick, "Bot");
    ASSERT_EQ(hub.settings().shares.size(), 1u);
    EXPECT_EQ(hub.settings().shares[0].name, "song3pm.exe");
}

TEST_F(Hub, AHelloOfNothingButAtSignsIsCountedAndChangesNothing) {
    admit(1);
    const std::string ats(16000, '@');
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(silent(send(1, chat::up::Hello{ats, 0, KEY, false})));
    // The five silent hellos each took a place in the five-second limit, although they changed
    // nothing, so the sixth is told to wait.
    EXPECT_TRUE(only_slow(send(1, chat::up::Hello{ats, 0, KEY, false}), 1, 1, 5));
    EXPECT_FALSE(hub.entry(1)->person);
    // A first real hello is no change and is taken; a change now waits.
    EXPECT_EQ(messages<down::Roster>(send(1, chat::up::Hello{"Ann", 0, KEY, false})).size(), 1u);
    EXPECT_TRUE(only_slow(send(1, chat::up::Hello{"Anna", 0, KEY, false}), 1, 1, 5));
    EXPECT_EQ(hub.entry(1)->person->nick, "Ann");
}

TEST_F(Hub, EveryTextSpendsOfTheListenersAllowanceAndBeyondItIsDroppedUnread) {
    // 200 texts at once, whatever they are, then fifty a second.
    join(1, "Ann");
    join(2, "Bob");
    // Joining has already spent some texts; ten seconds at fifty a second bring the allowance back
    // to its full 200.
    now += 10s;
    int answered = 0;
    // Junk spends as much as a real request. Of the first 200 texts, the even ones ask for the
    // shares and are answered; the last 100 aren't read at all.
    for (int i = 0; i < 300; ++i)
        if (!silent(hub.handle_up(1, i % 2 ? "junk" : up(chat::up::Shares{}), now, WALL)))
            ++answered;
    // Of the 200 read, the 100 "shares" were answered.
    EXPECT_EQ(answered, 100);
    EXPECT_TRUE(silent(say(1, "dropped")));
    // Another listener is not held up by it.
    EXPECT_EQ(messages<down::Msg>(say(2, "hi")).size(), 1u);
    now += 1s;
    EXPECT_EQ(messages<down::Msg>(say(1, "back")).size(), 1u);
    // A listener that never said its age spends too: "age" answers stop.
    int ages = 0;
    // Listener 3 was never greeted, yet the hub keeps an allowance for it too.
    for (int i = 0; i < 300; ++i)
        if (!silent(send(3, chat::up::Say{"x"}))) ++ages;
    EXPECT_EQ(ages, 200);
}

TEST_F(Hub, TheSixthActionInFiveSecondsIsSlowedAndShownToNobody) {
    join(1, "Ann");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(messages<down::Msg>(say(1, "m" + std::to_string(i))).size(), 1u);
        now += 900ms;
    }
    // The five accepted lines lie at 0, 0.9, 1.8, 2.7 and 3.6 seconds and it is now 4.5, so all of
    // them still count. The refused line gets no message id: the next is 6.
    EXPECT_TRUE(only_slow(say(1, "sixth"), 1, 1, 5));
    EXPECT_EQ(hub.next_message_id(), 6u);
    // An action exactly five seconds old still counts; just after, it doesn't.
    now = T0 + 5s;
    EXPECT_TRUE(only_slow(say(1, "again"), 1, 1, 1));
    // The line at 0 seconds has just dropped out, leaving four, so this one fits as the fifth. Had
    // the refused tries at 4.5 and 5 seconds been counted, it would be refused as well.
    now = T0 + 5s + 1ns;
    EXPECT_EQ(messages<down::Msg>(say(1, "now")).size(), 1u);
}

TEST_F(Hub, SlowModeCountsFromTheLastAcceptedPublicMessage) {
    HubSettings s;
    s.slow = 10;
    hub.apply_settings(s);
    join(1, "Ann");
    EXPECT_EQ(messages<down::Msg>(say(1, "first")).size(), 1u);
    now = T0 + 3500ms;
    // The wait is rounded up to whole seconds: 6.5 of the 10 are left, which gives 7, and at 4.2
    // seconds the 5.8 left give 6.
    EXPECT_TRUE(only_slow(say(1, "early"), 1, 7, 7));
    now = T0 + 4200ms;
    EXPECT_TRUE(only_slow(say(1, "early"), 1, 6, 6));
    // A refused message is remembered by neither limit: private ones still go.
    EXPECT_TRUE(send(1, chat::up::Unpm{0}).events.size() == 1);
    // A public picture waits too.
    EXPECT_TRUE(only_slow(img(1, 1, 0, 1), 1, 6, 6));
    // Exactly ten seconds after the first message is late enough, and the refused ones in between
    // haven't started the wait again.
    now = T0 + 10s;
    EXPECT_EQ(messages<down::Msg>(say(1, "later")).size(), 1u);
}

TEST_F(Hub, ASayIsOneLineForEveryoneAndNothingOfBlanks) {
    join(1, "Ann");
    const auto out = say(1, "  hello\nthere\x01  ");
    const auto m = messages<down::Msg>(out);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(out.outgoing[0].target, Target::All);
    EXPECT_EQ(m[0].message, (chat::Message{1, 1, "Ann", 0, false, "hello there", WALL, false}));
    ASSERT_EQ(events<hub_event::Message>(out).size(), 1u);
    EXPECT_TRUE(silent(say(1, " \t\x02\x7f ")));
    // The blank line was dropped before it got an id, so only the first say has used one.
    EXPECT_EQ(hub.next_message_id(), 2u);
    EXPECT_EQ(messages<down::Msg>(say(1, std::string(600, 'x')))[0].message.text.size(), 500u);
}

TEST_F(Hub, AMutedListenerSeesItsOwnSayAloneAndItsPrivateThingsVanish) {
    join(1, "Ann");
    join(2, "Bob");
    hub.set_muted(1, true);
    // The listener gets its own line back as if it had been sent, so it can't tell from the answer
    // that it is muted, and no event goes to the host.
    const auto s = say(1, "hi");
    ASSERT_EQ(s.outgoing.size(), 1u);
    EXPECT_EQ(s.outgoing[0].target, Target::One);
    EXPECT_EQ(s.outgoing[0].id, 1u);
    EXPECT_TRUE(s.events.empty());
    EXPECT_TRUE(silent(send(1, chat::up::Pm{2, IV, SEALED})));
    EXPECT_TRUE(silent(send(1, chat::up::Pm{0, IV, SEALED})));
    EXPECT_TRUE(silent(img(1, 1, 0, 1)));
    // Taking back private messages still works while muted; it brings no new content to the
    // reader.
    const auto u = send(1, chat::up::Unpm{2});
    ASSERT_EQ(messages<down::Unpm>(u).size(), 1u);
    EXPECT_EQ(u.outgoing[0].id, 2u);
    hub.set_muted(1, false);
    // Long enough for the five-second window to empty, so the things sent while muted can't slow
    // this line.
    now += 6s;
    EXPECT_EQ(say(1, "back").outgoing[0].target, Target::All);
}

TEST_F(Hub, WithTheChatOffOnlyWritingIsDropped) {
    join(1, "Ann", true);
    join(2, "Bob");
    HubSettings s;
    s.chat_on = false;
    s.shares = {{4, "a.wav", 10}};
    hub.apply_settings(s);
    hub.set_voice(1, true);
    // The three kinds of writing get no answer at all, not even a slow message. The requests after
    // them take the usual path although the chat is off.
    EXPECT_TRUE(silent(say(1, "hi")));
    EXPECT_TRUE(silent(send(1, chat::up::Pm{2, IV, SEALED})));
    EXPECT_TRUE(silent(img(1, 1, 0, 1)));
    EXPECT_EQ(events<hub_event::Roster>(send(1, chat::up::Hello{"Anna", 0, KEY, false})).size(),
              1u);
    EXPECT_EQ(events<hub_event::Voice>(send(1, chat::up::Voice{true})).size(), 1u);
    EXPECT_EQ(messages<down::Unpm>(send(1, chat::up::Unpm{2})).size(), 1u);
    EXPECT_EQ(messages<down::Shares>(send(1, chat::up::Shares{})).size(), 1u);
    EXPECT_EQ(events<hub_event::FileRequest>(send(1, chat::up::Get{4})).size(), 1u);
}

TEST_F(Hub, PrivateMessagesAreCheckedForTheirFormAndPassedOnUnread) {
    join(1, "Ann");
    join(2, "Bob");
    const auto to_bob = send(1, chat::up::Pm{2, IV, SEALED});
    ASSERT_EQ(to_bob.outgoing.size(), 1u);
    EXPECT_EQ(to_bob.outgoing[0].target, Target::One);
    EXPECT_EQ(to_bob.outgoing[0].id, 2u);
    EXPECT_EQ(messages<down::Pm>(to_bob)[0], (down::Pm{1, IV, SEALED}));
    const auto to_host = send(1, chat::up::Pm{0, IV, SEALED});
    // What is meant for the host leaves the hub as an event and not as a text to any listener; the
    // event carries the sender's id and the payload still sealed.
    EXPECT_TRUE(to_host.outgoing.empty());
    EXPECT_EQ(events<hub_event::PrivateToHost>(to_host)[0],
              (hub_event::PrivateToHost{IV, SEALED, 1}));
    // Wrong forms are dropped without a word and cost nothing.
    for (const auto& [iv, data] : std::vector<std::pair<std::string, std::string>>{
             {b64(16), SEALED}, {IV, b64(16)}, {IV, std::string(4100, 'A')}, {"", SEALED}})
        EXPECT_TRUE(silent(send(1, chat::up::Pm{2, iv, data})));
    // To itself, the bot or nobody: nothing, but counted.
    EXPECT_TRUE(silent(send(1, chat::up::Pm{1, IV, SEALED})));
    EXPECT_TRUE(silent(send(1, chat::up::Pm{chat::BOT_ID, IV, SEALED})));
    EXPECT_TRUE(silent(send(1, chat::up::Pm{77, IV, SEALED})));
    // Two delivered and three to readers that don't count make five, so this is the sixth. Had the
    // four malformed ones been charged, the slow answer would have come earlier.
    EXPECT_TRUE(only_slow(send(1, chat::up::Pm{2, IV, SEALED}), 1, 1, 5));
}

TEST_F(Hub, PictureParts) {
    join(1, "Ann");
    join(2, "Bob");
    // A whole public picture goes to everyone but its sender, part by part.
    for (std::uint16_t p = 0; p < 3; ++p) {
        // Parts are passed on as they arrive; the hub doesn't wait for the whole picture. After
        // the last part the transfer is cleared.
        const auto out = img(1, 1, p, 3);
        ASSERT_EQ(out.outgoing.size(), 1u) << p;
        EXPECT_EQ(out.outgoing[0].target, Target::AllBut);
        EXPECT_EQ(out.outgoing[0].id, 1u);
        EXPECT_EQ(events<hub_event::PicturePart>(out).size(), 1u);
    }
    EXPECT_EQ(hub.entry(1)->transfer.kind, TransferKind::None);
    // Parts 0, 1, 1: the repeat cancels, and part 2 is dropped too.
    now += 1s;
    EXPECT_EQ(img(1, 2, 0, 3).outgoing.size(), 1u);
    EXPECT_EQ(img(1, 2, 1, 3).outgoing.size(), 1u);
    EXPECT_TRUE(silent(img(1, 2, 1, 3)));
    EXPECT_TRUE(silent(img(1, 2, 2, 3)));
    // Invalid parts cancel the one on its way.
    now += 1s;
    // Starts a picture, sends the faulty part and then the part that would have been next, which
    // must be refused because the transfer is gone. The faulty part comes as a function so that it
    // is sent after part 0; a plain argument would be sent before.
    const auto bad = [&](auto&& part) {
        EXPECT_EQ(img(1, 3, 0, 4).outgoing.size(), 1u);
        EXPECT_TRUE(silent(part()));
        EXPECT_TRUE(silent(img(1, 3, 1, 4)));
        // Room between the rounds, so that the limits don't refuse the next part 0.
        now += 2s;
    };
    bad([&] { return send(1, chat::up::Img{3, 1, 4, b64(9), std::nullopt, IV}); });  // iv on public
    bad([&] { return img(1, 3, 1, 65); });
    bad([&] { return img(1, 3, 4, 4); });
    bad([&] { return img(1, 3, 1, 4, 12001); });
    bad([&] { return send(1, chat::up::Img{3, 1, 4, "***", std::nullopt, ""}); });
    bad([&] { return img(1, 3, 2, 4); });  // a part skipped
    // 64 parts with part 63 are fine.
    for (std::uint16_t p = 0; p < 64; ++p) ASSERT_EQ(img(1, 9, p, 64, 4).outgoing.size(), 1u);
}

TEST_F(Hub, PrivatePicturesGoToTheirOneReader) {
    join(1, "Ann");
    join(2, "Bob");
    const auto out = img(1, 1, 0, 2, 100, 2);
    ASSERT_EQ(out.outgoing.size(), 1u);
    EXPECT_EQ(out.outgoing[0].target, Target::One);
    EXPECT_EQ(out.outgoing[0].id, 2u);
    const auto m = messages<down::Img>(out)[0];
    EXPECT_TRUE(m.is_private);
    EXPECT_EQ(m.iv, IV);
    // The host gets no event for a private picture between two listeners.
    EXPECT_TRUE(out.events.empty());
    // To the host: an event only.
    const auto host = img(1, 2, 0, 1, 100, 0);
    EXPECT_TRUE(host.outgoing.empty());
    ASSERT_EQ(events<hub_event::PicturePart>(host).size(), 1u);
    EXPECT_TRUE(events<hub_event::PicturePart>(host)[0].is_private);
    // To itself, to nobody, or with a nonce of another length: dropped.
    EXPECT_TRUE(silent(img(1, 3, 0, 1, 100, 1)));
    EXPECT_TRUE(silent(img(1, 3, 0, 1, 100, 99)));
    EXPECT_TRUE(silent(img(1, 3, 0, 1, 100, 2, b64(16))));
    // A private part can't continue a public picture.
    now += 5s;
    EXPECT_EQ(img(1, 4, 0, 2).outgoing.size(), 1u);
    // The id and the part number fit the picture on its way, but the receiver doesn't, so Bob gets
    // nothing of it.
    EXPECT_TRUE(silent(img(1, 4, 1, 2, 100, 2)));
}

TEST_F(Hub, TheHundredAndTwentyNinthFullPartIsSlowedAndItsPictureDropped) {
    join(1, "Ann");
    for (std::uint32_t pic = 1; pic <= 2; ++pic)
        for (std::uint16_t p = 0; p < 64; ++p) {
            // Two pictures of 64 parts use up the allowance of 128 full parts in about 50 ms, too
            // short a time for it to regain one more. That 128 parts pass so quickly also shows
            // that the limit of five actions doesn't count parts.
            now += 390us;  // three pictures within a tenth of a second
            ASSERT_EQ(img(1, pic, p, 64).outgoing.size(), 1u) << pic << " " << p;
        }
    now += 390us;
    EXPECT_TRUE(only_slow(img(1, 3, 0, 64), 1, 1, 1));
    EXPECT_EQ(hub.entry(1)->transfer.kind, TransferKind::None);
    // Its next part is refused as well and relayed to nobody.
    EXPECT_TRUE(only_slow(img(1, 3, 1, 64), 1, 1, 1));
    // The allowance fills again with time.
    now += 200ms;
    EXPECT_EQ(img(1, 4, 0, 1).outgoing.size(), 1u);
}

TEST_F(Hub, SharesAndFiles) {
    HubSettings s;
    s.shares = {{4, "a.wav", 10}};
    hub.apply_settings(s);
    join(1, "Ann");
    EXPECT_EQ(messages<down::Shares>(send(1, chat::up::Shares{}))[0].list, s.shares);
    EXPECT_EQ(events<hub_event::FileRequest>(send(1, chat::up::Get{4}))[0],
              (hub_event::FileRequest{1, 4}));
    // An id nobody shares does nothing and costs nothing.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(silent(send(1, chat::up::Get{5})));
    for (int i = 0; i < 4; ++i) send(1, chat::up::Get{4});
    // One request above and four in the loop make five; the ten for an unknown id aren't among
    // them.
    EXPECT_TRUE(only_slow(send(1, chat::up::Get{4}), 1, 1, 5));
}

TEST_F(Hub, VoicesGoOnAndOffTheAir) {
    join(1, "Ann", true);
    join(2, "Bob", false);
    EXPECT_TRUE(silent(hub.set_voice(2, true)));  // no microphone
    // This is a question to the listener. It isn't on the air, and no roster shows it so, until it
    // answers with a yes of its own.
    const auto ask = hub.set_voice(1, true);
    EXPECT_EQ(messages<down::Voice>(ask), (std::vector<down::Voice>{{true}}));
    EXPECT_EQ(ask.outgoing[0].id, 1u);
    EXPECT_TRUE(silent(hub.set_voice(1, true)));  // asked already
    // The listener says yes: on the air, in everyone's roster.
    const auto yes = send(1, chat::up::Voice{true});
    EXPECT_EQ(events<hub_event::Voice>(yes), (std::vector<hub_event::Voice>{{1, true}}));
    ASSERT_EQ(events<hub_event::Roster>(yes).size(), 1u);
    EXPECT_TRUE(events<hub_event::Roster>(yes)[0].people[1].voice);
    EXPECT_TRUE(silent(send(1, chat::up::Voice{true})));
    // The host takes it back: the listener is told, everyone sees it, no event.
    const auto back = hub.set_voice(1, false);
    EXPECT_EQ(messages<down::Voice>(back), (std::vector<down::Voice>{{false}}));
    EXPECT_EQ(messages<down::Roster>(back).size(), 1u);
    EXPECT_TRUE(events<hub_event::Voice>(back).empty());
    // Asked, then declined: the event, no roster.
    hub.set_voice(1, true);
    const auto no = send(1, chat::up::Voice{false});
    EXPECT_EQ(events<hub_event::Voice>(no), (std::vector<hub_event::Voice>{{1, false}}));
    EXPECT_TRUE(messages<down::Roster>(no).empty());
    // Bob was never asked, so his yes has nothing to answer: a listener can't put itself on the
    // air.
    EXPECT_TRUE(silent(send(2, chat::up::Voice{true})));
    // Leaving while asked.
    hub.set_voice(1, true);
    const auto gone = hub.leave(1);
    EXPECT_EQ(messages<down::Roster>(gone).size(), 1u);
    // The listener never answered, yet the host gets a voice event with false, so no question
    // stays open for someone who has left. The roster event comes first.
    ASSERT_EQ(gone.events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<hub_event::Roster>(gone.events[0]));
    EXPECT_EQ(std::get<hub_event::Voice>(gone.events[1]), (hub_event::Voice{1, false}));
    EXPECT_EQ(hub.entry(1), nullptr);
}

TEST_F(Hub, RemovingTellsTheListenerWhyAndLeavingForgetsIt) {
    join(1, "Ann");
    hub.set_muted(1, true);
    EXPECT_EQ(messages<down::Bye>(hub.remove(1)), (std::vector<down::Bye>{{"removed"}}));
    EXPECT_TRUE(silent(hub.remove(42)));
    hub.leave(1);
    // The mute goes with the listener and doesn't wait for a later one with the same id.
    EXPECT_FALSE(hub.muted(1));
    // Without a person a leave tells nobody.
    admit(3);
    // Admitted but without a hello, it was never in the roster, so there is no change to announce.
    EXPECT_TRUE(silent(hub.leave(3)));
}

TEST_F(Hub, TheHostAndTheBotWriteWithoutLimits) {
    join(1, "Ann");
    // Id 0 is the host, and muting it must have no effect. The eight lines below come without any
    // time passing, more than a listener could send; host_say isn't even given the time the limits
    // run by.
    hub.set_muted(0, true);
    for (int i = 0; i < 8; ++i) {
        const auto out = hub.host_say("news " + std::to_string(i), WALL);
        ASSERT_EQ(out.outgoing.size(), 1u);
        const auto m = messages<down::Msg>(out)[0].message;
        EXPECT_TRUE(m.host);
        EXPECT_EQ(m.from, 0u);
        EXPECT_EQ(m.nick, "Host");
    }
    EXPECT_TRUE(silent(hub.bot_say("no bot yet", WALL)));
    HubSettings s;
    s.bot = chat::Person{5, "Robo", 2, KEY, true, true};
    hub.apply_settings(s);
    const auto m = messages<down::Msg>(hub.bot_say("beep", WALL))[0].message;
    // The id, key, mic and voice set for the bot don't come through: it writes as BOT_ID. The
    // message is number 9 because the host's lines took 1 to 8 and the line without a bot took
    // none.
    EXPECT_EQ(m, (chat::Message{9, chat::BOT_ID, "Robo", 2, false, "beep", WALL, true}));
    EXPECT_TRUE(silent(hub.host_say("  ", WALL)));

    EXPECT_TRUE(silent(hub.host_pm(0, IV, SEALED)));
    EXPECT_TRUE(silent(hub.host_pm(1, b64(16), SEALED)));
    EXPECT_TRUE(silent(hub.host_pm(8, IV, SEALED)));
    EXPECT_EQ(messages<down::Pm>(hub.host_pm(1, IV, SEALED)),
              (std::vector<down::Pm>{{0, IV, SEALED}}));
    EXPECT_EQ(messages<down::Unpm>(hub.host_unpm(1)), (std::vector<down::Unpm>{{0}}));
    EXPECT_TRUE(silent(hub.host_unpm(0)));
    // The id isn't checked against those given out: 12345 was never reached, and the deletion
    // still goes to everyone.
    EXPECT_EQ(hub.delete_message(12345).outgoing[0].target, Target::All);
    EXPECT_EQ(messages<down::Delete>(hub.delete_message(12345))[0].id, 12345u);

    EXPECT_EQ(hub.host_picture(1, 0, 2, "QUJD", "", false, 0).outgoing[0].target, Target::All);
    EXPECT_EQ(hub.host_picture(1, 0, 2, "QUJD", IV, true, 1).outgoing[0].id, 1u);
    // The last argument names the reader and matters for a private picture only, where 0, the host
    // itself, is refused. The three below break the part number, the number of parts and the size.
    EXPECT_TRUE(silent(hub.host_picture(1, 0, 2, "QUJD", IV, true, 0)));
    EXPECT_TRUE(silent(hub.host_picture(1, 2, 2, "QUJD", "", false, 0)));
    EXPECT_TRUE(silent(hub.host_picture(1, 0, 65, "QUJD", "", false, 0)));
    EXPECT_TRUE(silent(hub.host_picture(1, 0, 1, std::string(12001, 'A'), "", false, 0)));
}

TEST_F(Hub, SettingsAreMadeSafeAndAnnouncedToWhomTheyConcern) {
    // Admitted out of order, so that the welcomes further down show they go by id.
    admit(3);
    admit(1);
    HubSettings s;
    s.host.nick = " \x01 ";
    s.host.avatar = 255;
    // The host's nick cleans to nothing and becomes "Host", and the bot's differs from that only
    // in case, so the bot falls back to its default name.
    s.bot = chat::Person{0, "hOsT", 0, KEY, false, false};
    s.avatars.push_back(std::string(12001, 'A'));
    s.avatars.push_back("not*base64");
    for (int i = 0; i < 65; ++i) s.avatars.push_back(b64(10, static_cast<std::uint8_t>(i)));
    s.shares.push_back({1, "huge", MAX_SHARE_BYTES + 1});
    s.shares.push_back({2, "a\nb" + std::string(200, 'x'), 5});
    const auto out = hub.apply_settings(s);
    const HubSettings& safe = hub.settings();
    EXPECT_EQ(safe.host.nick, "Host");
    EXPECT_EQ(safe.host.avatar, 47 + 64);
    EXPECT_EQ(safe.bot->nick, "KestruneBot");
    EXPECT_EQ(safe.bot->id, chat::BOT_ID);
    EXPECT_EQ(safe.bot->key, "");
    ASSERT_EQ(safe.avatars.size(), 64u);
    // The two unusable pictures are dropped before the limit of 64 is applied, so they take no
    // place: the first one kept is the one made with 0, and of the 65 good ones the last is cut
    // off.
    EXPECT_EQ(safe.avatars[0], b64(10, 0));
    ASSERT_EQ(safe.shares.size(), 1u);
    EXPECT_EQ(safe.shares[0].name.size(), 160u);
    EXPECT_EQ(safe.shares[0].name.substr(0, 3), "a b");

    const auto s2 = sent(out);
    // A welcome for each entry by id, then the pictures, the shares and the roster.
    ASSERT_EQ(s2.size(), 2u + 65u + 1u + 1u);
    EXPECT_EQ(std::get<down::Welcome>(s2[0].message).you, 1u);
    EXPECT_EQ(s2[0].id, 1u);
    EXPECT_EQ(std::get<down::Welcome>(s2[1].message).you, 3u);
    EXPECT_EQ(std::get<down::Avatars>(s2[2].message).count, 64);
    EXPECT_EQ(s2[2].target, Target::All);
    EXPECT_TRUE(std::holds_alternative<down::Shares>(s2[67].message));
    EXPECT_TRUE(std::holds_alternative<down::Roster>(s2[68].message));
    EXPECT_EQ(events<hub_event::Roster>(out).size(), 1u);
    // The same settings again: only the welcomes.
    EXPECT_EQ(hub.apply_settings(s).outgoing.size(), 2u);
    // Pictures taken away: an empty set replaces them.
    s.avatars.clear();
    // Listeners already hold the old pictures, so the empty set is announced with a count of 0. A
    // listener admitted while there are none gets no such message.
    const auto none = hub.apply_settings(s);
    EXPECT_EQ(messages<down::Avatars>(none), (std::vector<down::Avatars>{{0}}));
}

TEST_F(Hub, TheRosterListsTheHostTheBotAndThoseWhoIntroducedThemselves) {
    HubSettings s;
    s.bot = chat::Person{0, "Robo", 0, "", false, false};
    hub.apply_settings(s);
    join(7, "Gil");
    admit(3);  // no hello: not listed
    join(5, "Eve");
    const auto people = hub.people();
    ASSERT_EQ(people.size(), 4u);
    EXPECT_EQ(people[0].id, 0u);
    EXPECT_EQ(people[1].id, chat::BOT_ID);
    // The bot stands second whatever listeners there are, and these follow by id, not by when they
    // joined: 5 comes before 7 although 7 was first.
    EXPECT_EQ(people[2].id, 5u);
    EXPECT_EQ(people[3].id, 7u);
}

TEST_F(Hub, TextsThatAreNotMessagesAreIgnored) {
    join(1, "Ann");
    for (const std::string& t :
         {std::string("{\"t\":\"say\"}"), std::string("{\"t\":\"say\",\"text\":\"a\"} x"),
          std::string("junk"), std::string("{\"t\":\"Say\",\"text\":\"a\"}"),
          "{\"t\":\"say\",\"text\":\"" + std::string(16400, 'a') + "\"}"})
        EXPECT_TRUE(silent(hub.handle_up(1, t, now, WALL)));
    // Five ignored texts came before this one at the same instant. If they counted as actions it
    // would be the sixth and slowed; they spend only the allowance of texts. White space after the
    // message is no fault.
    EXPECT_EQ(messages<down::Msg>(hub.handle_up(1, "{\"t\":\"say\",\"text\":\"ok\"} \n", now, WALL))
                  .size(),
              1u);
}

}  // namespace
