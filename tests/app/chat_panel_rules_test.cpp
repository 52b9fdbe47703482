// The chat panel's rules without a window: the age check's dates, the
// panel's step, the slow-mode labels, the conversation tabs made from the
// log, and what the shares, an erase and the host's clear send through fake
// senders; a refused guest join gives the typed text back.

#include "app/chat/panel_rules.hpp"

#include <gtest/gtest.h>

#include "active_language.hpp"

#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "chat_rig.hpp"
#include "stream/chat/messages.hpp"
#include "stream/e2e/keyring.hpp"

namespace {

namespace chat = kestruneplayer::chat;
using chat::BirthForm;
using chat::Chat;
using chat::ChatEntry;
using chat::LocalDate;
using chat::PanelStep;
using ks_core::settings::ChatAge;
using ks_stream::chat::Person;

// Folds both outcomes of judge_birth_date into one string, so that a table row can name either an
// age group or the exact error text. Whatever isn't Adult comes out as "minor".
std::string judged(std::optional<std::uint32_t> d, std::optional<std::uint32_t> m,
                   std::optional<std::uint32_t> y, LocalDate today) {
    auto r = chat::judge_birth_date(BirthForm{d, m, y, {}}, today);
    if (!r) return r.error();
    return *r == ChatAge::Adult ? "adult" : "minor";
}

// Today is an argument rather than a reading of the clock, so a row gives the same answer on
// whatever day the test runs.
TEST(ChatAgeCheck, DatesAreJudgedOnTheLocalDay) {
    struct Case {
        std::optional<std::uint32_t> d, m, y;
        LocalDate today;
        std::string expected;
    };
    // A row reads day, month, year, then today as year, month, day. For 29.2.2008 the eighteenth
    // birthday falls in 2026, which has no 29 February: on 28 February the person still counts as
    // seventeen, on 1 March as eighteen. 29.2.2004 on 28.2.2022 is the same case for another year.
    // A missing field has its own message, apart from a date that can't exist.
    const std::vector<Case> cases = {
        // 29 February in a year without one counts as 1 March.
        {29, 2, 2008, {2026, 2, 28}, "minor"},
        {29, 2, 2008, {2026, 3, 1}, "adult"},
        {29, 2, 2008, {2026, 2, 27}, "minor"},
        {29, 2, 2004, {2022, 2, 28}, "minor"},
        {29, 2, 2004, {2024, 2, 29}, "adult"},  // twenty in a leap year
        {29, 2, 2006, {2024, 2, 29}, "That date doesn't exist."},
        {29, 2, 2006, {2024, 3, 1}, "That date doesn't exist."},
        // The birthday itself counts; the day before doesn't.
        {19, 12, 2008, {2026, 12, 19}, "adult"},
        {20, 12, 2008, {2026, 12, 19}, "minor"},
        {19, 12, 2026, {2026, 12, 19}, "minor"},  // born today
        {20, 12, 2026, {2026, 12, 19}, "That date is in the future."},
        {1, 1, 2027, {2026, 12, 19}, "That date is in the future."},
        {19, 1, 2027, {2026, 12, 19}, "That date is in the future."},
        {31, 4, 1990, {2026, 12, 19}, "That date doesn't exist."},
        {31, 6, 1990, {2026, 12, 19}, "That date doesn't exist."},
        {30, 6, 1990, {2026, 12, 19}, "adult"},
        {29, 2, 1900, {2026, 12, 19}, "That date doesn't exist."},
        {29, 2, 2000, {2026, 12, 19}, "adult"},
        {1, 1, 1899, {2026, 12, 19}, "That date doesn't exist."},
        {0, 1, 1990, {2026, 12, 19}, "That date doesn't exist."},
        {1, 13, 1990, {2026, 12, 19}, "That date doesn't exist."},
        {1, 0, 1990, {2026, 12, 19}, "That date doesn't exist."},
        {32, 1, 1990, {2026, 12, 19}, "That date doesn't exist."},
        {1, 1, std::nullopt, {2026, 12, 19}, "Enter your full date of birth."},
        {std::nullopt, 1, 1990, {2026, 12, 19}, "Enter your full date of birth."},
        {1, std::nullopt, 1990, {2026, 12, 19}, "Enter your full date of birth."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judged(c.d, c.m, c.y, c.today), c.expected)
            << *c.d << "." << c.m.value_or(0) << "." << c.y.value_or(0) << " on " << c.today.year
            << "-" << c.today.month << "-" << c.today.day;
}

TEST(ChatAgeCheck, AJudgedDateIsForgottenAndAFailureKeepsTheForm) {
    ks_core::settings::RadioSettings settings;
    bool changed = false;
    // 1 February without a year: enough is missing that nothing can be judged.
    BirthForm form{1, 2, std::nullopt, {}};
    // A false return leaves the settings untouched and puts the reason in the form, with the day
    // still filled in, so the person only has to add what was missing.
    EXPECT_FALSE(chat::confirm_age(form, {2026, 12, 19}, settings, changed));
    EXPECT_EQ(form.error, "Enter your full date of birth.");
    EXPECT_EQ(form.day, 1u);
    EXPECT_EQ(settings.chat_age, ChatAge::Unknown);
    EXPECT_FALSE(changed);

    // Born on 1 February 2015, the person is eleven on 19 December 2026. The check still returns
    // true: that means the date could be judged, not that the person is an adult.
    form.year = 2015;
    EXPECT_TRUE(chat::confirm_age(form, {2026, 12, 19}, settings, changed));
    EXPECT_EQ(settings.chat_age, ChatAge::Minor);
    EXPECT_TRUE(changed);
    // Only the age group stays, in the settings. The form loses all three numbers and also the
    // error left by the first try.
    EXPECT_FALSE(form.day || form.month || form.year || form.error);
}

TEST(ChatAgeCheck, TheYearsRunFromThisYearDownTo1900) {
    const auto years = chat::birth_years(2026);
    // 2026 down to 1900 with both ends included: 2026 - 1900 + 1 = 127.
    ASSERT_EQ(years.size(), 127u);
    EXPECT_EQ(years.front(), 2026u);
    EXPECT_EQ(years.back(), 1900u);
    // A clock set before 1900 must give neither an empty list nor years below the end of the
    // range, so 1850 offers 1900 alone, just as 1900 itself does.
    EXPECT_EQ(chat::birth_years(1850), std::vector<std::uint32_t>{1900});
    EXPECT_EQ(chat::birth_years(1900), std::vector<std::uint32_t>{1900});
}

// One listener's chat and one host's chat, told apart by Chat's first argument. GoogleTest builds
// the fixture anew for each test, so what one test changes doesn't reach the next. The constructor
// sets Adult, which puts a test past the age check unless it lowers chat_age itself.
class ChatPanelRules : public ::testing::Test {
  protected:
    Chat listener{true, "http://radio.example/radio/?c=A", 5, {}};
    Chat host{false, "http://radio.example/radio/?c=B", 0, {}};
    ks_core::settings::RadioSettings settings;

    ChatPanelRules() { settings.chat_age = ChatAge::Adult; }
};

TEST_F(ChatPanelRules, TheStepIsAgeFirstThenName) {
    // Without a chat the answer is Nothing, although the settings already belong to an adult.
    EXPECT_EQ(chat::panel_step(nullptr, settings), PanelStep::Nothing);
    // A judged minor gets no further than someone who hasn't answered: both stay at AgeCheck.
    for (ChatAge age : {ChatAge::Unknown, ChatAge::Minor}) {
        settings.chat_age = age;
        EXPECT_EQ(chat::panel_step(&listener, settings), PanelStep::AgeCheck);
        // panel_step does more than answer, since it also fills name_dialog when it asks for a
        // name. That must not happen while the age step is still in the way.
        EXPECT_FALSE(listener.name_dialog) << "the name waits for the age";
    }
    settings.chat_age = ChatAge::Adult;
    // A listener without a usable name is asked for one, with the picture.
    settings.chat_nick = " \n\t ";
    // The name is whitespace only and counts as missing, so the dialog opens with an empty text
    // rather than with the blanks, while picture 12 is carried over.
    settings.chat_avatar = 12;
    EXPECT_EQ(chat::panel_step(&listener, settings), PanelStep::NameStep);
    ASSERT_TRUE(listener.name_dialog);
    EXPECT_EQ(*listener.name_dialog, std::make_pair(std::string(), std::uint8_t{12}));
    // The host may chat without a name.
    EXPECT_EQ(chat::panel_step(&host, settings), PanelStep::Chat);
    // An open dialog is reason enough for NameStep, even for the host, who needs no name.
    host.name_dialog.emplace("Me", 3);
    EXPECT_EQ(chat::panel_step(&host, settings), PanelStep::NameStep);
    settings.chat_nick = "Ann";
    // A usable name alone isn't tested here: the dialog opened earlier is closed first, because an
    // open one keeps the panel at NameStep, as the host's case has just shown.
    listener.name_dialog.reset();
    EXPECT_EQ(chat::panel_step(&listener, settings), PanelStep::Chat);
}

TEST(ChatPanelLook, SlowModeLabels) {
    EXPECT_EQ(chat::slow_label(0), "off");
    // 45 isn't among SLOW_CHOICES, yet it needs a label too. A full minute stays in seconds.
    EXPECT_EQ(chat::slow_label(45), "45 s");
    EXPECT_EQ(chat::slow_label(60), "60 s");
    std::vector<std::string> labels;
    // Collected in the order of SLOW_CHOICES, so a value added, dropped or moved shows up in the
    // comparison.
    for (std::uint32_t v : chat::SLOW_CHOICES) labels.push_back(chat::slow_label(v));
    EXPECT_EQ(labels, (std::vector<std::string>{"off", "5 s", "10 s", "30 s", "60 s"}));
}

// "Slow mode: off" agrees with the mode's word: feminine in Italian.
TEST(ChatPanelLook, SlowModeOffInTheLanguages) {
    const std::pair<const char*, const char*> cases[] = {
        {"it", "spenta"}, {"es", "desactivado"}, {"fr", "désactivé"}, {"pt-BR", "desligado"}, {"de", "aus"}};
    for (const auto& [code, off] : cases) {
        // Lives for one turn of the loop, so one language object is destroyed before the next is
        // made.
        ks_test::ActiveLanguage language(code);
        EXPECT_EQ(chat::slow_label(0), off) << code;
        // Only the word for zero changes with the language; the seconds read the same in all five.
        EXPECT_EQ(chat::slow_label(30), "30 s") << code;
    }
}

// Builds an entry of the private conversation with person `with`. The entry stores the nick beside
// the id, which is what lets a tab take its name from the log alone; a notice is a note about the
// conversation, not something said in it.
ChatEntry private_entry(std::uint64_t with, std::string nick, std::string text, bool notice = false) {
    ChatEntry e;
    e.with.emplace(with, std::move(nick));
    e.text = std::move(text);
    e.notice = notice;
    return e;
}

TEST_F(ChatPanelRules, TabsComeFromTheLogAndAClosedTabReturnsWithANewEntry) {
    using Tabs = std::vector<chat::PrivateTab>;
    // Person 9 is listed under a newer name than the one in her first entry, so the test can tell
    // a tab named from the log from one named from the people.
    host.people = {Person{4, "Dee", 0, {}, false, false}, Person{9, "Bea (new)", 0, {}, false, false}};
    host.push_entry(private_entry(9, "Bea", "hi"), true);
    host.push_entry(private_entry(3, "Cy", "", true), false);  // a note makes no tab
    host.push_entry(private_entry(4, "Dee", "yo"), true);
    host.push_entry(private_entry(9, "Bea (new)", "again"), true);
    // Four entries give two tabs. Person 9 comes first because of "hi" and stays "Bea" although a
    // later entry says "Bea (new)"; person 3 has nothing but a note.
    EXPECT_EQ(chat::private_tabs(host), (Tabs{{9, "Bea"}, {4, "Dee"}}))
        << "the first entry names the tab and decides its place";

    // The conversation goes on screen first, so that closing its tab has to change the view as
    // well as the tabs.
    host.switch_conversation(4);
    chat::close_tab(host, 4);
    EXPECT_FALSE(host.view) << "closing the tab on screen goes back to everyone";
    EXPECT_EQ(chat::private_tabs(host), (Tabs{{9, "Bea"}}));
    // The mark is set by hand to show that closing a tab also clears its unread state.
    host.unread.insert(chat::Conversation(9));
    chat::close_tab(host, 9);
    EXPECT_FALSE(host.unread.contains(chat::Conversation(9)));
    // No tab is left, but the log still holds the entries: closing hides a conversation and erases
    // nothing.
    EXPECT_EQ(chat::private_tabs(host), Tabs{});
    host.push_entry(private_entry(4, "Dee", "back"), true);
    EXPECT_EQ(chat::private_tabs(host), (Tabs{{4, "Dee"}}));
    // Opening a closed conversation shows its tab again.
    host.switch_conversation(9);
    // Person 9 returns in first place and as "Bea", since place and name still come from the
    // oldest entry and not from the moment of reopening.
    EXPECT_EQ(chat::private_tabs(host), (Tabs{{9, "Bea"}, {4, "Dee"}}));

    // A conversation on screen without entries: a tab while its person is here.
    Chat other{false, "k", 0, {}};
    other.people = host.people;
    other.switch_conversation(4);
    // With an empty log there is no stored nick, so the name comes from the people.
    EXPECT_EQ(chat::private_tabs(other), (Tabs{{4, "Dee"}}));
    // Nobody here has the id 77, so there is no name to show and no tab, even with that
    // conversation on screen.
    other.switch_conversation(77);
    EXPECT_EQ(chat::private_tabs(other), Tabs{});
}

// Senders that keep what they were given.
struct Sent {
    std::vector<std::string> host_said, listener, guest;
    std::vector<std::uint64_t> host_private;
    std::vector<ks_stream::host::HostCommand> commands;
    // A false flag leaves that group of functions empty, which is how a test plays being off the
    // air or not connected. The lambdas capture `this`, so the Sent must outlive the senders it
    // hands out.
    chat::ChatSenders senders(bool with_host, bool with_listener, bool with_guest) {
        chat::ChatSenders s;
        if (with_host) {
            s.host_say = [this](std::string t) { host_said.push_back(std::move(t)); };
            // Keeps only whom the message was for; both texts are dropped.
            s.host_private = [this](std::uint64_t to, std::string, std::string) { host_private.push_back(to); };
            s.host_command = [this](ks_stream::host::HostCommand c) { commands.push_back(std::move(c)); };
        }
        if (with_listener) s.listener = [this](std::string t) { listener.push_back(std::move(t)); };
        if (with_guest) s.guest = [this](std::string t) { guest.push_back(std::move(t)); };
        return s;
    }
};

TEST_F(ChatPanelRules, DownloadIsAskedOnceAndAnEraseReachesTheHost) {
    Sent sent;
    // One set of senders serves both chats, with the host's commands and the listener's messages
    // collected apart.
    const auto all = sent.senders(true, true, false);
    listener.shares = {ks_stream::chat::Share{77, "a.txt", 5}};
    chat::request_download(listener, all, 77);
    // The second request finds 77 in `asked` and sends nothing, so clicking twice costs one
    // message.
    chat::request_download(listener, all, 77);
    ASSERT_EQ(sent.listener.size(), 1u);
    // Read back with the program's own decoder, which shows that the text sent is a well-formed
    // request and not just some string.
    auto up = ks_stream::chat::decode_up(sent.listener[0]);
    ASSERT_TRUE(up);
    EXPECT_EQ(std::get<ks_stream::chat::up::Get>(*up).id, 77u);
    EXPECT_TRUE(listener.asked.contains(77));
    // Without a sender the request is still marked asked.
    listener.shares.push_back(ks_stream::chat::Share{78, "b.txt", 5});
    chat::request_download(listener, sent.senders(false, false, false), 78);
    EXPECT_TRUE(listener.asked.contains(78));

    ChatEntry m;
    m.id = 41;
    m.text = "bad";
    host.push_entry(m, true);
    // With a host sender the erase does two things: it takes the entry out of the local log and
    // sends one DeleteMessage with the same id, 41.
    chat::erase_message(host, all, 41);
    EXPECT_TRUE(host.log.empty());
    ASSERT_EQ(sent.commands.size(), 1u);
    EXPECT_EQ(std::get<ks_stream::host::command::DeleteMessage>(sent.commands[0]).id, 41u);
    host.push_entry(m, true);
    chat::erase_message(host, sent.senders(false, false, false), 41);
    EXPECT_TRUE(host.log.empty()) << "off the air the message still goes here";
}

TEST(ChatPanelActions, ClearForEveryoneKeepsThePrivateConversations) {
    ks_test::ChatProgram program;
    // The ports work on the program itself, so what an action changes through them is read back
    // from `program`.
    auto ports = program.ports();
    Sent sent;
    // Without a chat only the command goes.
    chat::clear_for_everyone(ports, sent.senders(true, false, false));
    EXPECT_EQ(sent.commands.size(), 1u);
    program.chats.shown.emplace(false, "k", 0, std::vector<ChatEntry>{});
    ChatEntry pub;
    pub.text = "public";
    program.chats.shown->push_entry(pub, true);
    program.chats.shown->push_entry(private_entry(4, "Dee", "private"), true);
    // No host sender this time, so the count of one below is still the command from the first
    // call.
    chat::clear_for_everyone(ports, sent.senders(false, false, false));
    EXPECT_EQ(sent.commands.size(), 1u) << "off the air nothing is sent";
    // The entry with a partner survives and the public one goes, although nobody was told.
    ASSERT_EQ(program.chats.shown->log.size(), 1u);
    EXPECT_EQ(program.chats.shown->log[0].text, "private");
}

TEST(ChatPanelActions, AFailedGuestJoinGivesTheTextBack) {
    ks_test::ChatProgram program;
    auto ports = program.ports();
    std::string code = "not a code";
    // A returned text means the join was refused. The code is compared after the call because the
    // person must find what they typed still there to correct it.
    auto refused = chat::submit_guest_code(ports, code);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "That isn't a station code: it looks like G3F8X-1IA8G.");
    EXPECT_EQ(code, "not a code");
    EXPECT_FALSE(program.chats.guest);
    // A station code without a radio server to find it on.
    code = "G3F8X-1IA8G";
    // The code has the right form now, so this refusal comes from a later step than the first one,
    // and the typed text has to survive that path too.
    refused = chat::submit_guest_code(ports, code);
    ASSERT_TRUE(refused);
    EXPECT_EQ(code, "G3F8X-1IA8G");
}

TEST(ChatPanelActions, TheShareDialogsLastPathIsSharedInTheConversationOnScreen) {
    ks_test::ChatProgram program;
    auto ports = program.ports();
    const std::vector<std::filesystem::path> none;
    // Has to come back without touching a chat, since `shown` is still empty here.
    chat::share_file_chosen(ports, none);  // no chat, nothing chosen
    program.chats.shown.emplace(false, "k", 0, std::vector<ChatEntry>{});
    // An empty choice starts no share, even with a chat open.
    chat::share_file_chosen(ports, none);
    EXPECT_TRUE(program.chats.shown->picture_shares.empty());
    program.chats.shown->people = {Person{4, "Dee", 0, {}, false, false}};
    program.chats.shown->switch_conversation(4);
    // Neither file is created: the test looks at the job as it is noted, not at a picture being
    // read.
    const std::vector<std::filesystem::path> two{program.dir / "a.png", program.dir / "b.png"};
    chat::share_file_chosen(ports, two);
    // Two paths are chosen and one job is made.
    ASSERT_EQ(program.chats.shown->picture_shares.size(), 1u);
    const auto& job = program.chats.shown->picture_shares[0];
    // The job records its own target, taken from the conversation on screen when the file was
    // chosen: private, to person 4.
    EXPECT_TRUE(job.is_private);
    EXPECT_EQ(job.to, 4u);
    EXPECT_EQ(job.conversation, chat::Conversation(4));
}

TEST(ChatPanelActions, StopSharingRemovesTheFirstPathWithTheId) {
    ks_test::ChatProgram program;
    auto ports = program.ports();
    const auto a = program.dir / "a.txt";
    const auto b = program.dir / "b.txt";
    // Real files with one byte each. The stream is a temporary, so a file is closed before the
    // next is opened.
    for (const auto& p : {a, b}) std::ofstream(p) << "x";
    program.settings.shared = {a.string(), b.string()};
    // The id is worked out from the path, so the caller needs no index into the list; removing b
    // leaves a in place.
    chat::stop_sharing(ports, chat::share_id(b));
    EXPECT_EQ(program.settings.shared, std::vector<std::string>{a.string()});
    EXPECT_TRUE(program.changed);
    // An id that belongs to none of the paths leaves the list as it is.
    chat::stop_sharing(ports, 12345);
    EXPECT_EQ(program.settings.shared.size(), 1u);
}

}  // namespace
