// The chat panel's rules without a window: name colours, picture fitting,
// the people's tags and order, time labels in quarter-hour time zones,
// share sizes, picture tiles and scales, the accent's text colour, whether
// one may write, and where a sent text goes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/chat.hpp"
#include "app/chat/roster_order.hpp"
#include "app/chat/compose.hpp"
#include "app/chatbot/bot.hpp"
#include "app/ui/chat/chat_rules.hpp"
#include "app/ui/chat/chat_widgets.hpp"
#include "stream/chat/messages.hpp"
#include "stream/e2e/keyring.hpp"

namespace {

namespace kc = kestruneplayer::chat;
namespace pictures = kestruneplayer::chat::pictures;
namespace ui = kestruneplayer::ui;
namespace uc = kestruneplayer::ui::chat;
using gui_colour = ks_platform::gui::Colour;
using ks_stream::chat::Person;

struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(100)};
    std::uint64_t wall = 1'800'000'000'000;
    std::shared_ptr<const kc::ChatClock> clock() {
        return std::make_shared<const kc::ChatClock>(kc::ChatClock{[this] { return now; }, [this] { return wall; }});
    }
};

TEST(ChatWidgets, NameColoursComeFromTheNamesHash) {
    EXPECT_EQ(ui::name_colour("a", true), gui_colour::hex(0x4FD1D9));  // (7 × 31 + 97) mod 10 = 4
    EXPECT_EQ(ui::name_colour("", true), gui_colour::hex(0xE57BFF));   // 7
    EXPECT_EQ(ui::name_colour("g", true), gui_colour::hex(0xFF7A59));  // 320 mod 10 = 0
    EXPECT_EQ(ui::name_colour("g", false), gui_colour::rgb(140, 67, 48));  // × 0.55, cut
    EXPECT_EQ(ui::name_colour("Zoë", true), ui::name_colour("Zoë", true));
    EXPECT_EQ(ui::name_colour("Zoë", true).a, 255);
}

TEST(ChatWidgets, TheAccentsTextIsDarkOnALightAccent) {
    EXPECT_EQ(ui::chat_text_colour(gui_colour::hex(0xC8C8C8)), gui_colour::rgb(0x11, 0x11, 0x11));  // 200,000
    EXPECT_EQ(ui::chat_text_colour(gui_colour::hex(0x0064C8)), gui_colour::rgb(255, 255, 255));     // 81,500
    EXPECT_EQ(ui::chat_text_colour(gui_colour::hex(0xF5A524)), gui_colour::rgb(0x11, 0x11, 0x11));  // 174,214
    // 140,999 is still dark enough for white.
    EXPECT_EQ(ui::chat_text_colour(gui_colour::rgb(0, 240, 0)), gui_colour::rgb(255, 255, 255));
}

TEST(ChatWidgets, PicturesAreFittedIntoTheirSquare) {
    struct Case {
        std::uint32_t w, h, side, want_w, want_h;
    };
    for (const Case c : {Case{3200, 1600, 1600, 1600, 800}, Case{1000, 20, 16, 16, 1}, Case{100, 100, 1600, 100, 100},
                         Case{1, 10000, 1280, 1, 1280}}) {
        pictures::Rgba picture{c.w, c.h, std::vector<std::uint8_t>(std::size_t{c.w} * c.h * 4, 200)};
        const pictures::Rgba fitted = pictures::fit_within(std::move(picture), c.side);
        EXPECT_EQ(fitted.width, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(fitted.height, c.want_h) << c.w << "x" << c.h;
        EXPECT_EQ(fitted.pixels.size(), std::size_t{c.want_w} * c.want_h * 4);
    }
}

TEST(ChatPeople, RoleTagsFollowTheirOrderOfRules) {
    const std::vector<uc::GuestSlotState> slots{{5, false}, {6, true}};
    struct Case {
        Person person;
        std::uint64_t my_id;
        bool listener;
        std::optional<std::string_view> tag;
    };
    const std::vector<Case> cases{
        {{0, "host", 0, {}, false, true}, 0, false, "host"},  // the host, even on the air
        {{6, "on", 0, {}, true, true}, 0, false, "on air"},   // on the air beats its slot
        {{5, "asked", 0, {}, true, false}, 0, false, "invited"},
        {{kc::BOT_CHAT_ID, "bot", 0, {}, false, false}, 0, false, "bot"},
        {{9, "me", 0, {}, false, false}, 9, true, "you"},
        {{9, "them", 0, {}, false, false}, 0, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uc::role_tag(c.person, c.my_id, c.listener, slots), c.tag) << c.person.nick;
    EXPECT_TRUE(uc::own_row(0, 5, false));   // the host's own row on the host's side
    EXPECT_FALSE(uc::own_row(0, 5, true));   // a listener can write to the host
    EXPECT_TRUE(uc::in_guest_slot(6, slots));
    EXPECT_FALSE(uc::invited(6, slots));
}

TEST(ChatPeople, TheRosterPutsTheHostTheBotAndTheOwnRowFirst) {
    const std::vector<Person> people{{12, "zed", 0, {}, false, false},
                                     {kc::BOT_CHAT_ID, "KestruneBot", 0, {}, false, false},
                                     {9, "me", 0, {}, false, false},
                                     {11, "Ana", 0, {}, false, false},
                                     {13, "ana", 0, {}, false, false}};
    const Person host{0, "Station", 3, {}, false, false};
    const auto ordered = uc::roster_order(people, 9, host);
    std::vector<std::uint64_t> ids;
    for (const Person& p : ordered) ids.push_back(p.id);
    // "Ana" and "ana" tie once lower-cased: they keep the roster's order.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, kc::BOT_CHAT_ID, 9, 11, 13, 12}));
    // A listener's roster has the host in it: no second entry.
    auto with_host = people;
    with_host.push_back({0, "Station", 3, {}, false, false});
    EXPECT_EQ(uc::roster_order(with_host, 9, host).size(), with_host.size());
}

TEST(ChatTimes, LabelsCountWholeQuarterHoursOfTheLocalOffset) {
    // 2025-03-07 08:35:00 UTC.
    constexpr std::uint64_t at = 1741336500000;
    const uc::LocalClock india{kestruneplayer::chatbot::quarter_hour_offset(19799), at + 3'600'000};
    EXPECT_EQ(india.offset_s, 19800);  // the two clocks' 19,799 s count as 5:30
    EXPECT_EQ(uc::short_time(at, india), "14:05");
    EXPECT_EQ(uc::full_time(at, india), "2025-03-07 14:05");
    const uc::LocalClock nepal{kestruneplayer::chatbot::quarter_hour_offset(5 * 3600 + 45 * 60), at};
    EXPECT_EQ(uc::short_time(at, nepal), "14:20");
    // A later day gains the month and day; the full form stays.
    const uc::LocalClock next_day{19800, at + 86'400'000};
    EXPECT_EQ(uc::short_time(at, next_day), "03-07 14:05");
    EXPECT_EQ(uc::full_time(at, next_day), "2025-03-07 14:05");
    // West of Greenwich the local day starts later.
    const uc::LocalClock west{-5 * 3600, at};
    EXPECT_EQ(uc::full_time(at, west), "2025-03-07 03:35");
    EXPECT_EQ(uc::full_time(0, west), "1969-12-31 19:00");
    EXPECT_EQ(uc::full_time(951782400000, {0, 0}), "2000-02-29 00:00");
}

TEST(ChatShares, SizesAndProgress) {
    EXPECT_EQ(uc::size_text(512), "512 B");
    EXPECT_EQ(uc::size_text(1023), "1023 B");
    EXPECT_EQ(uc::size_text(1024), "1 KB");
    EXPECT_EQ(uc::size_text(3500), "3 KB");
    EXPECT_EQ(uc::size_text(1048575), "1023 KB");
    EXPECT_EQ(uc::size_text(1048576), "1.0 MB");
    EXPECT_EQ(uc::size_text(4718592), "4.5 MB");
    EXPECT_FLOAT_EQ(uc::download_fraction(3, 0), 1.0f);  // parts not known yet: over 1
    EXPECT_FLOAT_EQ(uc::download_fraction(1, 4), 0.25f);
    EXPECT_FLOAT_EQ(uc::download_fraction(9, 4), 1.0f);
}

TEST(ChatPictures, TilesRowsAndScales) {
    EXPECT_FLOAT_EQ(uc::tile_size(400.0f), 40.0f);   // 44.75
    EXPECT_FLOAT_EQ(uc::tile_size(200.0f), 22.0f);   // 19.75
    EXPECT_FLOAT_EQ(uc::tile_size(300.0f), 32.25f);
    const auto three = uc::picture_rows(3);
    ASSERT_EQ(three.size(), 7u);
    EXPECT_EQ(three[0], (std::vector<std::uint8_t>{48, 49, 50}));
    EXPECT_EQ(three[1].front(), 0);  // the built-in pictures start their own row
    EXPECT_EQ(three[6].back(), 47);
    const auto seventy = uc::picture_rows(70);
    ASSERT_EQ(seventy.size(), 14u);  // 64 in 8 rows, then 48 in 6
    EXPECT_EQ(seventy[7].back(), 111);
    EXPECT_EQ(uc::picture_label_number(0), 1u);
    EXPECT_EQ(uc::picture_label_number(47), 48u);
    EXPECT_EQ(uc::picture_label_number(48), 1u);
    EXPECT_EQ(uc::picture_label_number(111), 64u);

    EXPECT_FLOAT_EQ(uc::viewer_scale(1000, 800, 1600, 1200), 0.5375f);
    EXPECT_NEAR(uc::viewer_scale(1920, 1080, 4000, 3000), 0.3096f, 1e-6);
    EXPECT_FLOAT_EQ(uc::viewer_scale(2000, 2000, 300, 200), 1.0f);
    EXPECT_FLOAT_EQ(uc::conversation_picture_scale(200, 1000, 500) * 1000, 200.0f);
    EXPECT_FLOAT_EQ(uc::conversation_picture_scale(200, 1000, 500) * 500, 100.0f);
    EXPECT_FLOAT_EQ(uc::conversation_picture_scale(400, 100, 80), 1.0f);
    EXPECT_FLOAT_EQ(uc::conversation_picture_scale(400, 520, 100), 0.5f);  // 260 wide at most
}

TEST(ChatComposer, HintsAndWhoCanWrite) {
    EXPECT_EQ(uc::composer_hint(true, true, true, true), "Write to {nick} privately…");
    EXPECT_EQ(uc::composer_hint(false, true, true, false), "They aren't in the chat now");
    EXPECT_EQ(uc::composer_hint(false, false, false, false), "Write to everyone…");
    EXPECT_EQ(uc::composer_hint(false, false, false, true), "Joining…");
    // The host's field waits too while a private partner is gone.
    EXPECT_FALSE(uc::composer_enabled(true, false, true, false));
    EXPECT_TRUE(uc::composer_enabled(true, false, true, true));
    EXPECT_TRUE(uc::composer_enabled(false, false, false, false));
    EXPECT_FALSE(uc::composer_enabled(false, true, false, false));

    FakeClock fake;
    struct Case {
        bool listener, open, hello;
        std::optional<std::uint64_t> view;
        bool want;
    };
    const std::vector<Case> cases{
        {false, false, false, std::nullopt, false},  // the chat is off
        {false, true, false, std::nullopt, true},    // the host always
        {false, true, false, 77, true},              // even to someone gone
        {true, true, false, std::nullopt, false},    // no hello yet
        {true, true, true, std::nullopt, true},
        {true, true, true, 5, true},                 // the person is here
        {true, true, true, 77, false},               // gone
        {true, true, true, 0, true},                 // the host
    };
    for (const Case& c : cases) {
        kc::Chat chat(c.listener, "k", c.listener ? 9 : 0, {}, fake.clock());
        chat.open = c.open;
        chat.hello_sent = c.hello;
        chat.view = c.view;
        chat.people = {{5, "ana", 0, {}, false, false}};
        EXPECT_EQ(uc::writing_possible(chat), c.want)
            << c.listener << c.open << c.hello << (c.view ? static_cast<long>(*c.view) : -1);
    }
}

TEST(ChatMessages, TheAuthorIsTheFirstOtherPersonOfThatName) {
    const std::vector<std::pair<std::uint64_t, std::string>> people{{9, "ana"}, {4, "ana"}, {5, "bo"}};
    kc::ChatEntry e;
    e.nick = "ana";
    EXPECT_EQ(uc::message_author(e, std::nullopt, people, 9), 4u);  // not this user
    EXPECT_EQ(uc::message_author(e, std::nullopt, people, 1), 9u);
    EXPECT_FALSE(uc::message_author(e, 5, people, 1));  // never in a private conversation
    e.mine = true;
    EXPECT_FALSE(uc::message_author(e, std::nullopt, people, 1));
    e.mine = false;
    e.nick = "gone";
    EXPECT_FALSE(uc::message_author(e, std::nullopt, people, 1));
}

// --- where a sent text goes ----------------------------------------------------

struct PieceSent {
    std::vector<std::string> said;
    std::vector<std::pair<std::uint64_t, std::string>> privates;
    std::vector<std::string> ups;
    kc::ChatSenders host() {
        kc::ChatSenders s;
        s.host_say = [this](std::string t) { said.push_back(std::move(t)); };
        s.host_private = [this](std::uint64_t to, std::string iv, std::string) { privates.emplace_back(to, iv); };
        return s;
    }
    kc::ChatSenders link(bool guest = false) {
        kc::ChatSenders s;
        (guest ? s.guest : s.listener) = [this](std::string j) { ups.push_back(std::move(j)); };
        return s;
    }
};

TEST(ChatSend, TextsGoWhereTheirConversationIs) {
    FakeClock fake;
    const kc::Sender me{"me", 4, fake.wall};
    kc::Chat host(false, "k", 0, {}, fake.clock());
    kc::Chat listener(true, "k", 9, {}, fake.clock());
    host.host_person = {0, "Station", 2, host.keyring.public_key_text(), false, false};
    const Person them{9, "ana", 1, listener.keyring.public_key_text(), false, false};
    host.people = {them};
    listener.people = {them};
    listener.host_person = host.host_person;

    PieceSent sent;
    // The host in public: its own message, nothing filed here.
    host.draft = "  hello\nall  ";
    EXPECT_EQ(kc::send_composed(host, sent.host(), me), kc::SendOutcome::Sent);
    EXPECT_EQ(sent.said, std::vector<std::string>{"hello all"});
    EXPECT_TRUE(host.draft.empty());
    EXPECT_TRUE(host.log.empty());

    // A listener before its hello: the text is taken out and goes nowhere.
    listener.draft = "early";
    EXPECT_EQ(kc::send_composed(listener, sent.link(), me), kc::SendOutcome::Nothing);
    EXPECT_TRUE(sent.ups.empty());
    EXPECT_TRUE(listener.draft.empty());
    listener.hello_sent = true;
    listener.draft = "hi";
    kc::send_composed(listener, sent.link(), me);
    ASSERT_EQ(sent.ups.size(), 1u);
    EXPECT_EQ(sent.ups[0], ks_stream::chat::encode_up(ks_stream::chat::up::Say{"hi"}));

    // Spaces only: nothing.
    listener.draft = "   ";
    EXPECT_EQ(kc::send_composed(listener, sent.link(), me), kc::SendOutcome::Nothing);
    EXPECT_EQ(sent.ups.size(), 1u);

    // Privately to the host: sealed, sent as "pm" and filed as this user's.
    listener.view = 0;
    listener.draft = "just you";
    EXPECT_EQ(kc::send_composed(listener, sent.link(), me), kc::SendOutcome::Sent);
    ASSERT_EQ(sent.ups.size(), 2u);
    const auto pm = ks_stream::chat::decode_up(sent.ups[1]);
    ASSERT_TRUE(pm);
    ASSERT_TRUE(std::holds_alternative<ks_stream::chat::up::Pm>(*pm));
    EXPECT_EQ(std::get<ks_stream::chat::up::Pm>(*pm).to, 0u);
    ASSERT_EQ(listener.log.size(), 1u);
    EXPECT_TRUE(listener.log[0].mine);
    EXPECT_EQ(listener.log[0].nick, "me");
    EXPECT_EQ(listener.log[0].with->first, 0u);
    EXPECT_EQ(listener.log[0].text, "just you");
    // The host opens it.
    host.receive_private(9, std::get<ks_stream::chat::up::Pm>(*pm).iv, std::get<ks_stream::chat::up::Pm>(*pm).data);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].text, "just you");

    // The host writes back through its stream host.
    host.view = 9;
    host.draft = "back";
    kc::send_composed(host, sent.host(), me);
    ASSERT_EQ(sent.privates.size(), 1u);
    EXPECT_EQ(sent.privates[0].first, 9u);
    EXPECT_EQ(host.log.back().nick, "Station");
    EXPECT_TRUE(host.log.back().host);

    // The partner gone: the text stays in the field, nothing leaves.
    host.people.clear();
    host.draft = "are you there";
    EXPECT_EQ(kc::send_composed(host, sent.host(), me), kc::SendOutcome::Kept);
    EXPECT_EQ(host.draft, "are you there");
    EXPECT_EQ(sent.privates.size(), 1u);

    // A person without a usable key gets the note instead.
    host.people = {{9, "ana", 1, "not base64!", false, false}};
    host.draft = "secret";
    EXPECT_EQ(kc::send_composed(host, sent.host(), me), kc::SendOutcome::CannotSeal);
    EXPECT_EQ(host.log.back().text, "This person can't get private messages.");
    EXPECT_TRUE(host.log.back().notice);

    // A guest's link is the listener's sender: the same "say".
    kc::Chat guest(true, "g", 3, {}, fake.clock());
    guest.guest = true;
    guest.hello_sent = true;
    guest.draft = "from a guest";
    PieceSent other;
    kc::send_composed(guest, other.link(), me);  // the listener's way isn't the guest's
    EXPECT_TRUE(other.ups.empty());
    guest.draft = "from a guest";
    kc::send_composed(guest, other.link(true), me);
    EXPECT_EQ(other.ups, std::vector<std::string>{ks_stream::chat::encode_up(ks_stream::chat::up::Say{"from a guest"})});
    // No sender at all: dropped quietly.
    guest.draft = "lost";
    EXPECT_EQ(kc::send_composed(guest, {}, me), kc::SendOutcome::Nothing);
}

}  // namespace
