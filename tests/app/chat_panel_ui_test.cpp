// The chat panel's pieces on headless frames driven with the pointer and
// the keyboard: the person menu (write to, mute, the voice items), the
// message menu and the message list's cached heights, the shares' buttons,
// the name step's tiles and buttons, the composer's Enter and Send, and the
// private conversation's key check.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/tasks.hpp"
#include "app/chat/chat.hpp"
#include "app/chat/chat_side.hpp"
#include "app/chat/compose.hpp"
#include "app/chat/roster_order.hpp"
#include "app/ui/chat/chat_panel.hpp"
#include "app/ui/chat/chat_panels.hpp"
#include "app/ui/chat/chat_widgets.hpp"
#include "app/ui/chat/composer.hpp"
#include "app/ui/chat/identity_dialog.hpp"
#include "app/ui/chat/message_list.hpp"
#include "app/ui/chat/people_list.hpp"
#include "app/ui/chat/picture_view.hpp"
#include "app/ui/chat/private_view.hpp"
#include "app/ui/chat/shares_list.hpp"
#include "app_fixture.hpp"
#include "drawn_glyphs.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "stream/host/host.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace kc = kestruneplayer::chat;
namespace uc = kestruneplayer::ui::chat;
using gui::Pos2;
using ks_stream::chat::Person;

// Looks for an exact label among the widgets the last frame described and skips those without
// width, which a pointer couldn't hit. With equal labels the first in the list is taken. The point
// is a copy, so it stays usable over later frames as long as the layout doesn't move.
std::optional<Pos2> centre_of(gui::Context& ctx, std::string_view label) {
    for (const auto& w : ctx.described())
        if (w.label == label && w.rect.width() > 0.0f) return w.rect.center();
    return std::nullopt;
}

// The same search without the demand for a width. The result points into the context's list, so
// read it before another frame is drawn, and look the widget up again afterwards.
const gui::WidgetInfo* widget(gui::Context& ctx, std::string_view label) {
    for (const auto& w : ctx.described())
        if (w.label == label) return &w;
    return nullptr;
}

// Press and release get a frame each, because a widget has to see the button down in one frame and
// up in a later one to count a click. The frame before the press lets it notice the pointer first.
// Since `draw` runs several times per click, whatever it records must not be overwritten by frames
// in which nothing happened. Button 0 is the left one, 1 the right.
template <typename F>
void click(ks_test::UiFixture& f, Pos2 p, F&& draw, int button = 0) {
    f.pause(draw);
    f.move_to(p);
    f.frame(draw);
    f.press(button);
    f.frame(draw);
    f.release(button);
    f.frame(draw);
}

// The state a people list is drawn from, together with what it last asked for. The sample holds
// the station's own entry with id 0, the bot, ana with a microphone and bo without one.
struct People {
    std::vector<Person> people{{0, "Station", 1, {}, false, false},
                               {kc::BOT_CHAT_ID, "KestruneBot", 21, {}, false, false},
                               {7, "ana", 3, {}, true, false},
                               {8, "bo", 4, {}, false, false}};
    std::set<std::uint64_t> muted;
    std::vector<uc::GuestSlotState> slots;
    bool free = true;
    bool listener = false;
    std::uint64_t my_id = 0;
    uc::RosterRequests got;

    // The function returned captures `this`: the object has to stay alive and in place, and a
    // field changed between two frames shows in the next one.
    std::function<void(gui::Ui&)> draw() {
        return [this](gui::Ui& u) {
            uc::RosterRequests r;
            uc::people_list(u, {people, my_id, listener, &muted, slots, free}, r);
            // A request lasts one frame while click goes on drawing, so an empty result must not
            // replace a real one. For the same reason the tests clear `got` by hand before the
            // next step.
            if (r.write_to || r.put_on_air || r.take_back || r.mute || r.remove) got = r;
        };
    }
};

TEST(ChatWidgetsUi, ToolButtonsTabsAndTheNumberPicker) {
    ks_test::UiFixture f{{400, 300}};
    namespace ui = kestruneplayer::ui;
    gui::Response counted;
    gui::Response plain;
    gui::Response tab;
    std::optional<std::uint32_t> picked = 10;
    int changes = 0;
    auto draw = [&](gui::Ui& u) {
        plain = ui::chat_tool_button(u, ui::ChatIcon::More, std::nullopt, false, "More");
        counted = ui::chat_tool_button(u, ui::ChatIcon::People, 12, true, "Hide who's here");
        tab = ui::chat_tab(u, true, true, true, "Night Owl", "Everyone listening to Night Owl");
        const std::uint32_t choices[] = {5, 10, 30};
        // Counts the frames in which the picker reports a change, which is a different thing from
        // the list being opened or a row being clicked.
        if (ui::number_picker("pick", "Seconds", picked, choices, 80.0f)) ++changes;
    };
    f.frame(draw);
    EXPECT_FLOAT_EQ(plain.rect.width(), 28.0f);
    EXPECT_FLOAT_EQ(plain.rect.height(), 26.0f);
    // The counter widens the button by a gap of 4 and the measured width of "12", on top of the 28
    // of a button without one.
    EXPECT_FLOAT_EQ(counted.rect.width(),
                    28.0f + 4.0f + gui::Painter::text_size({gui::MONOSPACE, 11.5f}, "12").x);
    EXPECT_GE(tab.rect.height(), 26.0f);
    const auto* described = widget(f.ctx(), "Hide who's here");
    ASSERT_TRUE(described);
    // The pressed state is part of the description too, not only of the drawing.
    EXPECT_EQ(described->selected, std::optional<bool>(true));
    // `tab` holds the response of the last frame drawn, and click ends with the frame of the
    // release, which is where `clicked` is true.
    click(f, tab.rect.center(), draw);
    EXPECT_TRUE(tab.clicked);

    // The picker changes only for another number.
    click(f, *centre_of(f.ctx(), "Seconds: 10"), draw);
    f.frame(draw);  // the list shows the frame after it opens
    click(f, *centre_of(f.ctx(), "30"), draw);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(picked, std::optional<std::uint32_t>(30));
    // Chooses 30 again while 30 is already set: the list opens and a row is clicked, but the count
    // stays at 1.
    click(f, *centre_of(f.ctx(), "Seconds: 30"), draw);
    f.frame(draw);
    click(f, *centre_of(f.ctx(), "30"), draw);
    EXPECT_EQ(changes, 1);
    // Having no number is a valid state; the label then shows a dash in its place.
    picked.reset();
    f.frame(draw);
    EXPECT_TRUE(widget(f.ctx(), "Seconds: —"));
}

TEST(ChatPeopleMenu, AClickWritesToAPersonAndTheMenuMutesAndPutsOnTheAir) {
    ks_test::UiFixture f{{400, 400}};
    People list;
    auto draw = list.draw();
    f.frame(draw);
    const auto ana = centre_of(f.ctx(), "ana");
    ASSERT_TRUE(ana);
    click(f, *ana, draw);
    ASSERT_TRUE(list.got.write_to);
    EXPECT_EQ(*list.got.write_to, 7u);

    list.got = {};
    // The right button opens the menu; the left one, just before, went straight to writing.
    click(f, *ana, draw, 1);
    ASSERT_TRUE(centre_of(f.ctx(), "Mute (their messages reach nobody)"));
    const auto* air = widget(f.ctx(), "Put on the air (give a voice)…");
    ASSERT_TRUE(air);
    EXPECT_TRUE(air->enabled);
    click(f, *centre_of(f.ctx(), "Mute (their messages reach nobody)"), draw);
    ASSERT_TRUE(list.got.mute);
    // The request carries the state wanted and not a toggle: true asks for a mute, and the unmute
    // further down arrives as false for the same person.
    EXPECT_EQ(*list.got.mute, std::make_pair(std::uint64_t{7}, true));
    f.frame(draw);
    EXPECT_FALSE(centre_of(f.ctx(), "Remove from the station"));  // the menu closed

    // Muted: the menu unmutes; with every strip taken the voice item is off.
    list.muted = {7};
    // ana has a microphone, so the lack of a free strip is what turns her voice item off here.
    list.free = false;
    list.got = {};
    click(f, *ana, draw, 1);
    ASSERT_TRUE(centre_of(f.ctx(), "Unmute"));
    EXPECT_FALSE(widget(f.ctx(), "Put on the air (give a voice)…")->enabled);
    // Clicking a disabled item must ask for nothing, so the check looks at the request as well as
    // at the grey item.
    click(f, *centre_of(f.ctx(), "Put on the air (give a voice)…"), draw);
    EXPECT_FALSE(list.got.put_on_air);
    // Opens the menu afresh instead of counting on it having stayed open after the click on the
    // disabled item.
    click(f, *ana, draw, 1);
    click(f, *centre_of(f.ctx(), "Unmute"), draw);
    ASSERT_TRUE(list.got.mute);
    EXPECT_FALSE(list.got.mute->second);

    // A person without a microphone is never asked.
    list.got = {};
    click(f, *centre_of(f.ctx(), "bo"), draw, 1);
    EXPECT_FALSE(widget(f.ctx(), "Put on the air (give a voice)…")->enabled);
    click(f, *centre_of(f.ctx(), "Remove from the station"), draw);
    ASSERT_TRUE(list.got.remove);
    // The id comes from the row that was clicked: 8 is bo, although the earlier menus were ana's.
    EXPECT_EQ(*list.got.remove, 8u);

    // In a guest slot: the voice is taken back.
    list.slots = {{7, false}};
    list.got = {};
    click(f, *ana, draw, 1);
    ASSERT_TRUE(centre_of(f.ctx(), "Take the voice back (off the air)"));
    // `free` is still false at this point: taking a voice back doesn't depend on a free strip.
    click(f, *centre_of(f.ctx(), "Take the voice back (off the air)"), draw);
    EXPECT_EQ(list.got.take_back, std::optional<std::uint64_t>(7));
}

TEST(ChatPeopleMenu, TheHostsOwnRowTheBotAndAListenersListOpenNothing) {
    ks_test::UiFixture f{{400, 400}};
    People list;
    auto draw = list.draw();
    f.frame(draw);
    EXPECT_TRUE(widget(f.ctx(), "Right-click someone to put them on the air, mute or remove them, or a message to "
                                "erase it for everyone."));
    // my_id is 0 like the station's id, which makes this row the host's own.
    click(f, *centre_of(f.ctx(), "Station"), draw);  // the host's own row
    click(f, *centre_of(f.ctx(), "KestruneBot"), draw);
    EXPECT_FALSE(list.got.write_to);

    list.listener = true;
    // With id 8 the own row is now bo's, and the station becomes somebody else who can be written
    // to.
    list.my_id = 8;
    f.frame(draw);
    EXPECT_FALSE(widget(f.ctx(), "Right-click someone to put them on the air, mute or remove them, or a "
                                 "message to erase it for everyone."));
    click(f, *centre_of(f.ctx(), "Station"), draw);  // a listener writes to the host
    // Id 0 is a real target, so the request has to be tested as an optional: as a bare number it
    // would look like no request.
    EXPECT_EQ(list.got.write_to, std::optional<std::uint64_t>(0));
    click(f, *centre_of(f.ctx(), "ana"), draw, 1);
    // The menu with mute and remove belongs to the host, so a listener's right click brings up
    // none of it.
    EXPECT_FALSE(centre_of(f.ctx(), "Remove from the station"));

    // An empty list: no rows and not the first hint; the host keeps its hint.
    list.people.clear();
    list.listener = false;
    f.frame(draw);
    // This hint needs somebody to click on and goes with the last row, while the host's hint
    // stays.
    EXPECT_FALSE(widget(f.ctx(), "Click someone's name to write to them privately."));
    EXPECT_TRUE(widget(f.ctx(), "Right-click someone to put them on the air, mute or remove them, or a message "
                                "to erase it for everyone."));
}

// Carries out by hand-made requests what the list would ask for, with fake ports that note what
// reaches the host, the guest slots and the toasts.
TEST(ChatPeopleMenu, RequestsReachTheHostAndTheGuestSlots) {
    kc::Chat chat(false, "k", 0, {});
    std::vector<ks_stream::host::HostCommand> sent;
    std::vector<std::uint64_t> dropped;
    std::vector<std::string> toasts;
    std::optional<std::size_t> slot = 2;
    uc::RosterPorts ports;
    ports.host = [&](ks_stream::host::HostCommand c) { sent.push_back(std::move(c)); };
    ports.drop_guest = [&](std::uint64_t id) { dropped.push_back(id); };
    // Answers with the slot the guest was given, or with nothing when all are taken; the test
    // switches between the two through `slot`.
    ports.put_on_air = [&](const Person&) { return slot; };
    ports.toast = [&](std::string t) { toasts.push_back(std::move(t)); };

    uc::RosterRequests r;
    r.mute.emplace(7, true);
    r.remove = 8;
    // Mute and removal come in one call, so the test also sees that one request doesn't swallow
    // the other.
    uc::apply_roster_requests(chat, r, ports, false);
    // A mute is noted in the chat as well as sent, so the list can show it.
    EXPECT_TRUE(chat.muted.contains(7));
    // Both commands go out, the mute before the removal. std::get throws if a variant holds
    // another command, so a swapped order fails the test.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<ks_stream::host::command::SetMuted>(sent[0]).id, 7u);
    EXPECT_EQ(std::get<ks_stream::host::command::RemovePerson>(sent[1]).id, 8u);
    EXPECT_EQ(dropped, std::vector<std::uint64_t>{8});  // the voice ends before the removal

    // Without this reset the mute and the removal would still be in the request and be carried out
    // again.
    r = {};
    r.put_on_air = Person{7, "ana", 0, {}, true, false};
    uc::apply_roster_requests(chat, r, ports, false);
    // Success leaves a note in the conversation; a refusal, further down, gives a toast instead.
    ASSERT_FALSE(chat.log.empty());
    EXPECT_EQ(chat.log.back().text, "ana is asked to go on the air.");
    slot.reset();
    uc::apply_roster_requests(chat, r, ports, false);
    // Exactly one toast: the call that found a slot gave none.
    EXPECT_EQ(toasts, std::vector<std::string>{"4 guests are on the air already: take a voice back first."});

    chat.people_shown = true;
    r = {};
    r.write_to = 7;
    // The last argument is true only here, for a list shown in the centre, where it stands in the
    // place of the messages.
    uc::apply_roster_requests(chat, r, ports, true);
    EXPECT_EQ(chat.view, std::optional<std::uint64_t>(7));
    EXPECT_FALSE(chat.people_shown);  // the centre's list gives way to the conversation
}

// Builds a public entry, as `with` stays empty. `at` is a time in milliseconds: the two messages
// of the first test, 60'000 apart, lie one minute from each other.
kc::ChatEntry message(std::string nick, std::string text, std::optional<std::uint64_t> id, std::uint64_t at) {
    kc::ChatEntry e;
    e.id = id;
    e.nick = std::move(nick);
    e.text = std::move(text);
    e.at = at;
    return e;
}

TEST(ChatMessageList, TheMenuErasesForEveryoneAndWritesToTheAuthor) {
    ks_test::UiFixture f{{500, 400}};
    std::vector<kc::ChatEntry> log{message("ana", "hello there", 41, 1'700'000'000'000),
                                   message("me", "mine", std::nullopt, 1'700'000'060'000)};
    log[1].mine = true;
    // A note takes a row and a height like a message, though nobody wrote it.
    kc::ChatEntry note;
    note.notice = true;
    note.kind = kc::NoteKind::Joined;
    note.text = "bo joined";
    log.push_back(note);
    const std::vector<std::pair<std::uint64_t, std::string>> people{{7, "ana"}};
    uc::MessageListState state;
    uc::MessageRequests got;
    bool host = true;
    auto draw = [&](gui::Ui& u) {
        // Built anew in each frame because its elements point to the log's entries, and the test
        // changes the log between frames.
        const auto entries = uc::conversation_entries(log, std::nullopt);
        uc::MessageRequests r;
        uc::message_list(u, {entries, std::nullopt, people, 0, host, nullptr, {}, {0, 1'700'000'100'000}}, r, state);
        // Keeps the last real request, since the frames after the click bring empty ones.
        if (r.erase || r.write_to) got = r;
    };
    f.frame(draw);
    // Two messages and one note make three. Their heights stay in `state`, which has to outlive
    // the frames: the second frame then finds all three and wraps none.
    EXPECT_EQ(state.wrapped_last_frame, 3u);  // the first frame wraps them all
    f.frame(draw);
    EXPECT_EQ(state.wrapped_last_frame, 0u);
    EXPECT_EQ(state.heights.size(), 3u);

    // A point near the top of the list, so it lies on the first row, ana's message with the id 41.
    click(f, {200, 10}, draw, 1);
    ASSERT_TRUE(centre_of(f.ctx(), "Write to ana privately"));
    ASSERT_TRUE(centre_of(f.ctx(), "Copy the text"));
    click(f, *centre_of(f.ctx(), "Erase for everyone"), draw);
    EXPECT_EQ(got.erase, std::optional<std::uint64_t>(41));

    got = {};
    click(f, {200, 10}, draw, 1);
    click(f, *centre_of(f.ctx(), "Write to ana privately"), draw);
    // The message was made with a nick only; the 7 is found through the pair in `people`.
    EXPECT_EQ(got.write_to, std::optional<std::uint64_t>(7));

    // A name that looks like an ImGui label or a format stays as it is.
    log[0].nick = "a##b %s%n";
    // Goes to the front of the log, so that the message with the odd name is the one under the
    // pointer at the height of 10.
    log.insert(log.begin(), message("a##b %s%n", "x", 42, 1'699'999'000'000));
    const std::vector<std::pair<std::uint64_t, std::string>> odd{{9, "a##b %s%n"}};
    got = {};
    auto odd_draw = [&](gui::Ui& u) {
        const auto entries = uc::conversation_entries(log, std::nullopt);
        uc::MessageRequests r;
        uc::message_list(u, {entries, std::nullopt, odd, 0, true, nullptr, {}, {0, 1'700'000'100'000}}, r, state);
        if (r.write_to) got = r;
    };
    click(f, {200, 10}, odd_draw, 1);
    // ImGui hides what follows "##" in a label, and a format function would try to fill in "%s".
    // The full name in the menu shows that neither took place.
    ASSERT_TRUE(centre_of(f.ctx(), "Write to a##b %s%n privately"));
    click(f, *centre_of(f.ctx(), "Write to a##b %s%n privately"), odd_draw);
    EXPECT_EQ(got.write_to, std::optional<std::uint64_t>(9));

    // A listener never erases; one's own message has nobody to write to.
    host = false;
    click(f, {200, 10}, draw, 1);
    EXPECT_FALSE(centre_of(f.ctx(), "Erase for everyone"));
    f.press();
    f.frame(draw);
    f.release();
    f.frame(draw);
}

// Covers when a cached height may be used again: not after a change of width, and not after a
// change in the times drawn beside the texts.
TEST(ChatMessageList, HeightsAreWrappedOnceAndAgainOnlyForANewWidth) {
    ks_test::UiFixture f{{300, 200}};
    std::vector<kc::ChatEntry> log;
    for (int i = 0; i < 200; ++i)
        log.push_back(message("n" + std::to_string(i % 7), std::string(40 + i % 90, 'w') + " end", i, 1000u + i));
    uc::MessageListState state;
    // Width and time are captured by reference, so the test can change them between two frames and
    // draw with the same function.
    float width = 300;
    std::uint64_t now = 5000;
    auto draw = [&](gui::Ui&) {
        // A child window of its own gives the list a chosen width, from which a scroll bar can
        // take its share.
        ImGui::BeginChild("list", {width, 200});
        gui::Ui inner;
        const auto entries = uc::conversation_entries(log, std::nullopt);
        uc::MessageRequests r;
        uc::message_list(inner, {entries, std::nullopt, {}, 0, false, nullptr, {}, {0, now}}, r, state);
        ImGui::EndChild();
    };
    f.frame(draw);
    // All 200 rows have a height after one frame, including those far below the 200 points that
    // can be seen.
    EXPECT_EQ(state.heights.size(), 200u);
    f.frame(draw);  // the scroll bar shows up: a new width
    f.frame(draw);
    EXPECT_EQ(state.wrapped_last_frame, 0u);
    // A narrower list: long texts take more lines.
    const float before = state.heights.begin()->second;
    width = 150;
    f.frame(draw);
    // A height holds for one width only, so the change from 300 to 150 makes the whole cache stale
    // and all 200 rows are wrapped again, once.
    EXPECT_EQ(state.wrapped_last_frame, 200u);
    float most = 0;
    for (const auto& [key, h] : state.heights) most = std::max(most, h);
    EXPECT_GT(most, before);
    f.frame(draw);
    EXPECT_EQ(state.wrapped_last_frame, 0u);
    // The next day the times gain their date, which moves the texts.
    now += 86'400'000;
    // A full day in milliseconds moves `now` from 5000 to 86'405'000, while the messages keep
    // their times of 1000 to 1199. Their texts and the list's width are the same as before, so
    // only the longer time label can be the cause.
    f.frame(draw);
    EXPECT_EQ(state.wrapped_last_frame, 200u);
    // An empty conversation says so.
    log.clear();
    // The second field names the conversation: 5 is a private one, and nothing means everyone. An
    // empty list has its own sentence for each.
    f.frame([&](gui::Ui& u) {
        uc::MessageRequests r;
        uc::message_list(u, {{}, 5, {}, 0, false, nullptr, {}, {}}, r, state);
    });
    EXPECT_TRUE(widget(f.ctx(), "Only the two of you can read what's written here."));
    f.frame([&](gui::Ui& u) {
        uc::MessageRequests r;
        uc::message_list(u, {{}, std::nullopt, {}, 0, false, nullptr, {}, {}}, r, state);
    });
    EXPECT_TRUE(widget(f.ctx(), "Nothing said yet: say hello. Messages travel straight between you and the "
                                "station: no server keeps them."));
    // The promise about two readers must not stay on screen in the conversation that everyone
    // reads.
    EXPECT_FALSE(widget(f.ctx(), "Only the two of you can read what's written here."));
}

// A Hebrew name and Arabic messages read in their own order, glyph for glyph
// as fribidi lays them out, a message long enough to wrap line by line
// (its first words on the first line), beside a Latin message drawn as
// stored.
TEST(ChatMessageList, HebrewAndArabicNamesAndMessagesAreDrawnInReadingOrder) {
    ks_test::UiFixture f{{420, 300}};
    const ks_test::ProgramFonts fonts(f);
    const std::string name = "נועה";
    const std::string hello = "مرحبا بكم";
    const std::string arabic_long = "سلام عليكم سلام عليكم سلام عليكم سلام عليكم سلام عليكم سلام عليكم";
    std::vector<kc::ChatEntry> log{message(name, hello, 1, 1'700'000'000'000),
                                   message("ana", "plain words", 2, 1'700'000'000'000),
                                   message(name, arabic_long, 3, 1'700'000'000'000)};
    uc::MessageListState state;
    auto draw = [&](gui::Ui& u) {
        const auto entries = uc::conversation_entries(log, std::nullopt);
        uc::MessageRequests r;
        uc::message_list(u, {entries, std::nullopt, {}, 0, false, nullptr, {}, {0, 1'700'000'100'000}}, r, state);
    };
    // An ASSERT, because without the needed glyphs the checks on what was drawn would mean
    // nothing.
    ASSERT_TRUE(ks_test::frames_with_added_glyphs(f, draw));
    // What each text drew, line by line.
    const std::vector<std::u32string> lines = ks_test::runs_drawn({{0.0f, 0.0f}, {420.0f, 300.0f}});
    // The lines are joined with a bar between them, so that a search can't match text running from
    // the end of one line into the next.
    std::u32string all;
    for (const auto& line : lines) all += line + U"|";
    const auto has = [&](const std::u32string& part) { return all.find(part) != std::u32string::npos; };
    EXPECT_TRUE(has(ks_test::fribidi_order(name))) << ks_test::utf8(all);
    EXPECT_TRUE(has(ks_test::fribidi_order(hello))) << ks_test::utf8(all);
    // Hebrew letters don't change shape when they meet, so a name drawn in stored order would
    // appear as exactly these letters in this sequence. Finding them would mean that the text
    // wasn't turned round.
    EXPECT_FALSE(has(ks_test::without_spaces(U"\u05E0\u05D5\u05E2\u05D4"))) << "the name as stored";
    // A space draws no glyph, so the two words come out as one run.
    EXPECT_TRUE(has(U"plainwords")) << ks_test::utf8(all);
    // The long message on several lines, each in reading order: the first
    // one, after the time and the name, ends on the right with the first
    // word.
    const std::u32string first = ks_test::fribidi_order("سلام");
    // This word stands six times in the long message and not at all in the short greeting, so it
    // marks the lines that belong to the long one.
    const std::u32string second = ks_test::fribidi_order("عليكم");
    std::size_t lines_with_words = 0, seconds = 0;
    for (const auto& line : lines) {
        if (line.find(second) == std::u32string::npos) continue;
        ++lines_with_words;
        // Walks through all the places in a line, since one line can hold the word more than once.
        for (std::size_t at = line.find(second); at != std::u32string::npos; at = line.find(second, at + 1)) ++seconds;
    }
    EXPECT_GE(lines_with_words, 2u) << ks_test::utf8(all);
    // At least two lines show that the message was wrapped; six words over all the lines show that
    // none was lost or drawn twice on the way.
    EXPECT_EQ(seconds, 6u) << ks_test::utf8(all);
    // The runs are read from left to right, while Arabic starts at the right, so the first word of
    // the message has to end the string of the first line. Had the text been turned round as a
    // whole before it was wrapped, the first line would hold the message's last words instead.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::u32string& line) {
        return line.contains(ks_test::fribidi_order(name)) && line.ends_with(first) && line.contains(second);
    })) << ks_test::utf8(all);
    // U+0633 is the letter as it is stored. Shaped text uses the letter's joined forms, which have
    // code points of their own, so the plain one must not be found in what was drawn.
    EXPECT_EQ(all.find(U'\u0633'), std::u32string::npos) << "no Arabic letter left unjoined";
}

TEST(ChatShares, DownloadAskedAndStop) {
    ks_test::UiFixture f{{500, 300}};
    const std::vector<ks_stream::chat::Share> shares{{1, "mix.flac", 3500}, {2, "notes.txt", 1048576},
                                                     {3, "a very long name of a file that does not fit at all.wav", 10}};
    // Share 2 counts as already asked for, while 1 and 3 are still open.
    std::set<std::uint32_t> asked{2};
    std::map<std::uint32_t, kc::Download> downloads;
    bool listener = true;
    uc::ShareRequests got;
    auto draw = [&](gui::Ui& u) {
        uc::ShareRequests r;
        // The transfers are handed over as pointers, so both containers have to live as long as
        // the frames that use them.
        uc::shares_list(u, shares, listener, uc::ShareTransfers{&downloads, &asked}, r);
        if (r.download || r.stop_sharing) got = r;
    };
    f.frame(draw);
    EXPECT_TRUE(widget(f.ctx(), "Download"));
    click(f, *centre_of(f.ctx(), "Download"), draw);
    // More than one share can offer the button; the first one found belongs to share 1.
    EXPECT_EQ(got.download, std::optional<std::uint32_t>(1));
    // The same shares seen from the host's side, where the button ends the sharing instead of
    // asking for the file.
    listener = false;
    got = {};
    f.frame(draw);
    click(f, *centre_of(f.ctx(), "Stop sharing"), draw);
    EXPECT_EQ(got.stop_sharing, std::optional<std::uint32_t>(1));
}

TEST(ChatIdentity, TheJoiningFormHasNoCancelAndATileIsChosen) {
    ks_test::UiFixture f{{500, 700}};
    uc::IdentityEdit edit{"", 5, true, true, uc::IdentityOutcome::Open};
    auto draw = [&](gui::Ui& u) {
        // Starts a frame as Open, so an outcome seen after it was set by that very frame.
        edit.outcome = uc::IdentityOutcome::Open;
        uc::identity_dialog(u, edit, 3);
    };
    f.frame(draw);
    EXPECT_FALSE(widget(f.ctx(), "Cancel"));
    ASSERT_TRUE(widget(f.ctx(), "Enter the chat"));
    const auto tile = centre_of(f.ctx(), "Picture 12");  // built-in picture 11
    ASSERT_TRUE(tile);
    click(f, *tile, draw);
    // The labels count from 1 and the stored picture from 0, so "Picture 12" gives 11.
    EXPECT_EQ(edit.picture, 11);
    // The 3 passed to identity_dialog is the number of pictures the station adds, with labels of
    // their own.
    EXPECT_TRUE(widget(f.ctx(), "Picture 3"));  // the station's third
    // Escape does nothing here; the button confirms.
    f.key(ImGuiKey_Escape, true);
    f.frame(draw);
    f.key(ImGuiKey_Escape, false);
    EXPECT_EQ(edit.outcome, uc::IdentityOutcome::Open);
    // Drawn without the reset to Open, so the outcome stays whichever of the click's frames sets
    // it.
    click(f, *centre_of(f.ctx(), "Enter the chat"), [&](gui::Ui& u) { uc::identity_dialog(u, edit, 3); });
    EXPECT_EQ(edit.outcome, uc::IdentityOutcome::Confirmed);
    // An empty listener name keeps the dialog open.
    std::string cleaned;
    edit.name = "   ";
    // Three blanks clean to an empty name. Where a name is required that keeps the dialog open;
    // where it isn't, the same text is stored as no name at all.
    EXPECT_EQ(uc::identity_step(edit, cleaned), uc::IdentityStep::KeepOpen);
    edit.name_required = false;
    EXPECT_EQ(uc::identity_step(edit, cleaned), uc::IdentityStep::Store);
    EXPECT_EQ(cleaned, "");
    edit.name = "a\tb  ";
    EXPECT_EQ(uc::identity_step(edit, cleaned), uc::IdentityStep::Store);
    // The tab inside the name becomes a space, and the blanks at its end are dropped.
    EXPECT_EQ(cleaned, "a b");
}

TEST(ChatIdentity, TheEditingFormCancelsOnEscapeAndEnterInTheNameConfirms) {
    ks_test::UiFixture f{{500, 900}};
    uc::IdentityEdit edit{"Ana", 5, false, false, uc::IdentityOutcome::Open};
    auto draw = [&](gui::Ui& u) {
        // Stops drawing the dialog once it has an outcome, as closing it would, so later frames
        // can't change the result.
        if (edit.outcome == uc::IdentityOutcome::Open) uc::identity_dialog(u, edit, 0);
    };
    f.frame(draw);
    ASSERT_TRUE(widget(f.ctx(), "Save"));
    ASSERT_TRUE(widget(f.ctx(), "Cancel"));
    f.key(ImGuiKey_Escape, true);
    f.frame(draw);
    f.key(ImGuiKey_Escape, false);
    EXPECT_EQ(edit.outcome, uc::IdentityOutcome::Cancelled);

    // Enter in the name field confirms like the button.
    edit.outcome = uc::IdentityOutcome::Open;
    f.frame(draw);
    const auto field = centre_of(f.ctx(), "Your name (the station's, if empty)");
    ASSERT_TRUE(field);
    // The click puts the cursor in the field; without it the typed character and Enter would have
    // nowhere to go.
    click(f, *field, draw);
    f.type("!");
    f.frame(draw);
    f.key(ImGuiKey_Enter, true);
    f.frame(draw);
    f.key(ImGuiKey_Enter, false);
    f.frame(draw);
    EXPECT_EQ(edit.outcome, uc::IdentityOutcome::Confirmed);
    // The character typed just before Enter is part of the result, and it went behind the name
    // that was already there.
    EXPECT_EQ(edit.name, "Ana!");
}

TEST(ChatComposer, EnterAndSendTogetherSendOnce) {
    ks_test::UiFixture f{{700, 200}};
    kc::Chat chat(true, "k", 9, {});
    // Set by hand, as no greeting is exchanged in this test and `ups` should hold messages only.
    chat.hello_sent = true;
    std::vector<std::string> ups;
    kc::ChatSenders senders;
    senders.listener = [&](std::string json) { ups.push_back(std::move(json)); };
    int sends = 0;
    std::vector<kc::pictures::PendingPicture> pictures;
    bool nothing = false;
    std::optional<std::vector<std::uint8_t>> clip;
    auto draw = [&](gui::Ui& u) {
        uc::ComposerInput in;
        // The composer edits the chat's own draft through this pointer, so send_composed finds the
        // typed text there and can empty it.
        in.unsent = &chat.draft;
        in.can_write = true;
        in.listener = true;
        in.clipboard = [&] { return clip; };
        uc::ComposerRequests r;
        uc::composer(u, in, r);
        if (r.send) {
            // Counts how often the composer asks to send, while `ups` counts what really leaves;
            // the two may differ.
            ++sends;
            kc::send_composed(chat, senders, {"me", 1, 1000});
        }
        // The panel reads the clipboard off the frame; here at once.
        if (r.paste) {
            auto out = uc::paste_outcome(*r.paste, in.clipboard());
            if (out.picture) pictures.push_back(*out.picture);
            // Kept once it is true, because the frames that follow have no paste to report.
            nothing = nothing || out.nothing_copied;
        }
    };
    f.frame(draw);
    const auto field = centre_of(f.ctx(), "Write to everyone…");
    const auto send = centre_of(f.ctx(), "Send");
    ASSERT_TRUE(field && send);
    click(f, *field, draw);
    f.type("hello");
    f.frame(draw);
    EXPECT_EQ(chat.draft, "hello");
    // Enter goes down as the pointer presses "Send", and the click ends on it.
    f.move_to(*send);
    f.frame(draw);
    f.press();
    // Enter and the pointer go down before the same frame, but a button answers on release, a
    // frame later. That gives two separate reasons to send the one text.
    f.key(ImGuiKey_Enter, true);
    f.frame(draw);
    f.release();
    f.frame(draw);
    f.key(ImGuiKey_Enter, false);
    f.frame(draw);
    // One or two requests are both fine. What matters is the single message: the first send
    // empties the draft, so a second finds nothing to send.
    EXPECT_GE(sends, 1);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0], ks_stream::chat::encode_up(ks_stream::chat::up::Say{"hello"}));
    EXPECT_TRUE(chat.draft.empty());

    // The picture menu: nothing on the clipboard gives the notice.
    click(f, *centre_of(f.ctx(), "Share a picture: choose one, or paste the one copied (Ctrl+V)"), draw);
    f.frame(draw);  // the menu is measured unseen, then placed
    click(f, *centre_of(f.ctx(), "Paste the copied picture"), draw);
    // The clipboard returns nothing, and a paste chosen from the menu says so instead of passing
    // in silence.
    EXPECT_TRUE(nothing);
    EXPECT_TRUE(pictures.empty());
    // Ctrl+V in the field takes the copied picture.
    clip = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
    // The field needs the focus back after the menu, as the shortcut is meant for the field.
    click(f, *field, draw);
    f.ctrl(true);
    f.key(ImGuiKey_V, true);
    f.frame(draw);
    f.key(ImGuiKey_V, false);
    f.ctrl(false);
    f.frame(draw);
    ASSERT_EQ(pictures.size(), 1u);
    // The four bytes arrive as they were copied. They are far too few for a whole picture, which
    // shows that pasting doesn't decode them yet.
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(pictures[0]).size(), 4u);
}

// The copied picture is read on a background task: an owner that takes its
// time holds no frame, one paste runs at a time, and the notice that
// nothing is copied comes once the read has ended.
TEST(ChatPaste, TheClipboardIsReadOffTheFrameAndItsAnswerComesAfter) {
    ks_test::app::AppWorld world;
    kestruneplayer::App& app = *world.app;
    // Guards `answered` and `reads`, which the test and the background task both use.
    std::mutex lock;
    std::condition_variable wake;
    bool answered = false;
    int reads = 0;
    // Stands in for a program that owns the clipboard and is slow to answer: it counts the read,
    // then holds the task until the test lets go.
    uc::chat_view_state(app).clipboard = [&]() -> std::optional<std::vector<std::uint8_t>> {
        std::unique_lock guard(lock);
        ++reads;
        // Waiting with a condition copes with a wake-up that has no cause, and with an answer
        // given before the wait began.
        wake.wait(guard, [&] { return answered; });
        return std::nullopt;
    };
    // This call returns although the reader is stuck. If the clipboard were read inside it, the
    // test would stop here for good, since `answered` is still false.
    uc::paste_picture(app, uc::PasteFrom::Menu, false, 0);
    EXPECT_TRUE(uc::chat_view_state(app).pasting);
    // The first paste is still running, so this one must start no second read; the count is
    // checked once the task has ended.
    uc::paste_picture(app, uc::PasteFrom::Menu, false, 0);
    // Picks up the results of tasks that are done. The read isn't, so there is nothing to report
    // yet.
    kestruneplayer::app::run_finished_tasks(app);
    EXPECT_TRUE(app.toast_list.empty()) << "nothing until the owner answers";
    {
        // The flag changes under the lock, so the waiting thread can't miss it between checking
        // the condition and falling asleep.
        std::lock_guard guard(lock);
        answered = true;
    }
    wake.notify_all();
    world.finish_tasks();
    // No lock is needed any more: the task has ended and nobody else writes the count.
    EXPECT_EQ(reads, 1) << "one paste at a time";
    EXPECT_FALSE(uc::chat_view_state(app).pasting);
    ASSERT_EQ(app.toast_list.size(), 1u);
    EXPECT_TRUE(app.toast_list.back().text.starts_with("No picture is copied"))
        << app.toast_list.back().text;
    EXPECT_TRUE(app.toast_list.back().error);
    // Ctrl+V with nothing copied says nothing.
    uc::paste_picture(app, uc::PasteFrom::Keys, false, 0);
    // `answered` stays true, so this read returns at once, with nothing again. The list still
    // holds the one toast from the menu's paste.
    world.finish_tasks();
    EXPECT_EQ(app.toast_list.size(), 1u);
}

TEST(ChatComposer, ATextTooLongStopsAtFiveHundredCharacters) {
    ks_test::UiFixture f{{700, 200}};
    std::string unsent;
    auto draw = [&](gui::Ui& u) {
        uc::ComposerInput in;
        in.unsent = &unsent;
        in.can_write = true;
        uc::ComposerRequests r;
        uc::composer(u, in, r);
    };
    f.frame(draw);
    click(f, *centre_of(f.ctx(), "Write to everyone…"), draw);
    // The text is longer than the field takes; its first part is kept rather than the whole being
    // refused. One byte per character lets size() count the characters.
    f.type(std::string(600, 'x').c_str());
    f.frame(draw);
    EXPECT_EQ(unsent.size(), 500u);
}

TEST(ChatComposer, ThePartnerGoneDisablesTheHostsFieldTooAndKeepsTheText) {
    ks_test::UiFixture f{{700, 200}};
    std::string unsent = "for later";
    auto draw = [&](gui::Ui& u) {
        uc::ComposerInput in;
        in.unsent = &unsent;
        // A private conversation is open, but the input is given no partner, which is how the
        // composer learns that they are gone.
        in.private_open = true;
        // Writing as such is allowed, so it has to be the missing partner that disables the field
        // and the button.
        in.can_write = true;  // the host
        uc::ComposerRequests r;
        uc::composer(u, in, r);
    };
    f.frame(draw);
    const auto* field = widget(f.ctx(), "They aren't in the chat now");
    ASSERT_TRUE(field);
    EXPECT_FALSE(field->enabled);
    EXPECT_FALSE(widget(f.ctx(), "Send")->enabled);
    EXPECT_EQ(unsent, "for later");
}

TEST(ChatPrivateRows, TheKeyCheckShowsWithAllThreeFingerprintsAndAChangedKeyWarns) {
    ks_test::UiFixture f{{600, 300}};
    // The three codes in order are the one both sides share, the own one and the partner's. The
    // last field, the code first seen, is empty: there is nothing to compare with, so no warning.
    uc::PrivateRowsInput in{true, "ana", "aaaa bbbb cccc dddd", "1111 2222 3333 4444", "5555 6666 7777 8888", {}};
    bool erase = false;
    auto draw = [&](gui::Ui& u) { uc::private_rows(u, in, erase); };
    f.frame(draw);
    EXPECT_TRUE(widget(f.ctx(), "Private, end-to-end encrypted"));
    EXPECT_TRUE(widget(f.ctx(), "Your key: 1111 2222 3333 4444"));
    EXPECT_TRUE(widget(f.ctx(), "ana's key: 5555 6666 7777 8888"));
    EXPECT_FALSE(widget(f.ctx(), "ana's key has changed since you first talked (then 9999 0000 9999 0000): compare "
                                 "the keys again before you write anything private."));
    // Differs from the partner's present code, 5555 6666 7777 8888, which is what brings up the
    // warning. The text quotes the older one.
    in.first_fingerprint = "9999 0000 9999 0000";
    f.frame(draw);
    EXPECT_TRUE(widget(f.ctx(), "ana's key has changed since you first talked (then 9999 0000 9999 0000): compare "
                                "the keys again before you write anything private."));

    // "Erase for both…" opens the confirmation, whose button asks for the erase.
    click(f, *centre_of(f.ctx(), "Erase for both…"), draw);
    f.frame(draw);
    // Two labels that differ by the ellipsis alone: the one with it opens the question, the one
    // without it erases. The search compares whole labels, so it can tell them apart.
    ASSERT_TRUE(centre_of(f.ctx(), "Erase for both"));
    click(f, *centre_of(f.ctx(), "Erase for both"), draw);
    EXPECT_TRUE(erase);

    // The partner gone: no key check, the erase still offered.
    in.partner_present = false;
    // With the partner gone there is no pair of keys left to compare, so the shared code is
    // emptied as well.
    in.shared_fingerprint.clear();
    f.frame(draw);
    EXPECT_TRUE(widget(f.ctx(), "ana isn't in the chat now."));
    EXPECT_FALSE(widget(f.ctx(), "Your key: 1111 2222 3333 4444"));
    EXPECT_TRUE(widget(f.ctx(), "Erase for both…"));
}

TEST(ChatPictureView, APictureOpensLargerAndClosesByItsButtonItselfOrEscape) {
    ks_test::UiFixture f{{1000, 800}};
    int made = 0;
    // The maker counts its calls and hands out a fixed handle, so the test needs no graphics
    // device.
    uc::PictureTextures textures{[&](std::uint32_t, std::uint32_t, const std::uint8_t*) {
                                     ++made;
                                     return reinterpret_cast<gui::TextureId>(std::intptr_t{3});
                                 },
                                 [](gui::TextureId) {}};
    // Four bytes for a pixel: 1600 × 1200 × 4 = 7'680'000 bytes.
    auto picture = kc::pictures::ChatPicture::with_pixels({1600, 1200, std::vector<std::uint8_t>(1600 * 1200 * 4)});
    auto failed = std::make_shared<kc::pictures::ChatPicture>();
    // Filling it with nothing marks the picture as one that has arrived but couldn't be read, as
    // opposed to one still awaited.
    failed->fill(std::nullopt);
    kc::pictures::PictureHandle viewer;
    auto draw = [&](gui::Ui& u) {
        uc::picture_in_conversation(u, picture, viewer, textures);
        uc::picture_in_conversation(u, failed, viewer, textures);
    };
    f.frame(draw);
    EXPECT_TRUE(widget(f.ctx(), "A picture that can't be shown (not a picture, or too big)."));
    const std::string hover = "Shown while you're both here: nobody keeps it. Click to see it larger.";
    const auto* small = widget(f.ctx(), hover);
    ASSERT_TRUE(small);
    EXPECT_FLOAT_EQ(small->rect.width(), 260.0f);  // min(260 / 1600, 200 / 1200)
    // 260 / 1600 = 0.1625 is smaller than 200 / 1200 = 0.1667, so the width decides, and the
    // height follows as 1200 × 0.1625 = 195.
    EXPECT_FLOAT_EQ(small->rect.height(), 195.0f);
    click(f, small->rect.center(), draw);
    // The handle is how the two views are linked: the small picture puts itself there, and the
    // enlarged one is shown for as long as it is set.
    ASSERT_EQ(viewer, picture);
    EXPECT_EQ(made, 1);  // one texture, made on first use

    // Enlarged: 0.5375 of its size in a 1000 × 800 window.
    auto modal = [&](gui::Ui&) { uc::enlarged_picture(viewer, textures); };
    f.frame(modal);
    f.frame(modal);
    const gui::WidgetInfo* large = nullptr;
    // Told by its size: the picture is a button too, and the only one wider than 800.
    for (const auto& w : f.ctx().described())
        if (w.kind == gui::WidgetKind::Button && w.rect.width() > 800.0f) large = &w;
    ASSERT_TRUE(large);
    EXPECT_FLOAT_EQ(large->rect.width(), 860.0f);
    // 1600 × 0.5375 = 860 and 1200 × 0.5375 = 645, so the proportions are kept.
    EXPECT_FLOAT_EQ(large->rect.height(), 645.0f);
    ASSERT_TRUE(centre_of(f.ctx(), "Close"));
    click(f, *centre_of(f.ctx(), "Close"), modal);
    EXPECT_FALSE(viewer);
    // So does a click on the picture itself.
    viewer = picture;
    f.frame(modal);
    f.frame(modal);
    // The middle of the 1000 × 800 window, which the enlarged picture covers.
    click(f, {500, 400}, modal);
    EXPECT_FALSE(viewer);
    // And Escape.
    viewer = picture;
    f.frame(modal);
    f.frame(modal);
    f.key(ImGuiKey_Escape, true);
    f.frame(modal);
    f.key(ImGuiKey_Escape, false);
    f.frame(modal);
    EXPECT_FALSE(viewer);
    // A picture without a texture never opens.
    viewer = failed;
    f.frame(modal);
    // The handle is emptied within a single frame, so no empty window stays in front of the chat.
    EXPECT_FALSE(viewer);
}

TEST(ChatPrivatePanel, TheKeyCheckShowsBeforeAnyMessageAndTheEraseStaysHereWhenThePartnerIsGone) {
    // Declared before the app, so it is destroyed after it, and the folder outlasts the program
    // that works in it.
    ks_test::TempDir dir;
    kestruneplayer::App app{ks_core::AppDirs(dir.path())};
    app.chat->shown.emplace(false, "k", 0, std::vector<kc::ChatEntry>{});
    // Refers to the chat inside the optional, so it holds only as long as `shown` isn't filled
    // anew.
    kc::Chat& chat = *app.chat->shown;
    // Plays ana's side with a keyring of its own, so the keys compared are real ones from two
    // chats.
    kc::Chat other(true, "k", 7, {});
    chat.people = {{7, "ana", 3, other.keyring.public_key_text(), false, false}};
    chat.switch_conversation(7);
    ks_test::UiFixture f{{700, 300}};
    auto draw = [&](gui::Ui& u) { uc::private_panel(app, u); };
    f.frame(draw);
    // No message yet: both keys to compare, the same on both sides.
    const std::string own = chat.keyring.own_fingerprint();
    const std::string theirs = other.keyring.own_fingerprint();
    // An empty code would leave the label checks below looking for nothing but the words in front
    // of it.
    ASSERT_FALSE(own.empty());
    EXPECT_TRUE(widget(f.ctx(), "Your key: " + own));
    EXPECT_TRUE(widget(f.ctx(), "ana's key: " + theirs));
    // Each side works the code out from its own keyring and the other's public key. The results
    // must be equal, or two people comparing them would take a good key for a wrong one.
    EXPECT_EQ(chat.keyring.pair_fingerprint(chat.people[0]),
              other.keyring.pair_fingerprint({0, "host", 0, chat.keyring.public_key_text(), false, false}));

    // A new key under the same person warns.
    kc::Chat stranger(true, "k", 7, {});
    // The id and the name stay, only the key is replaced: the case in which somebody else takes a
    // person's place.
    chat.people[0].key = stranger.keyring.public_key_text();
    f.frame(draw);
    bool warned = false;
    for (const auto& w : f.ctx().described())
        warned = warned || w.label.find("ana's key has changed since you first talked (then " + theirs) == 0;
    EXPECT_TRUE(warned);

    // The partner gone: erased here only, with the note, back to everyone.
    kc::ChatEntry e;
    e.text = "hi";
    // Makes it an entry of the conversation with ana, so there is something to erase.
    e.with.emplace(7, "ana");
    chat.push_entry(e, false);
    chat.people.clear();
    f.frame(draw);
    click(f, *centre_of(f.ctx(), "Erase for both…"), draw);
    f.frame(draw);
    click(f, *centre_of(f.ctx(), "Erase for both"), draw);
    EXPECT_FALSE(chat.view);
    // "hi" is gone, and the one entry left is the note that explains it.
    ASSERT_EQ(chat.log.size(), 1u);
    EXPECT_EQ(chat.log[0].text, "ana isn't in the chat now: the conversation is erased here only.");
}

TEST(ChatRosterPanel, TheHostsOwnEntryLeadsTheListAndTheCountIncludesIt) {
    ks_test::TempDir dir;
    kestruneplayer::App app{ks_core::AppDirs(dir.path())};
    app.chat->shown.emplace(false, "k", 0, std::vector<kc::ChatEntry>{});
    kc::Chat& chat = *app.chat->shown;
    // The host's own entry is kept apart from `people`, so both the list and the count have to add
    // it.
    chat.host_person = {0, "Night Owl", 2, {}, false, false};
    chat.people = {{7, "ana", 3, {}, false, false}, {8, "bo", 4, {}, false, false}};
    ks_test::UiFixture f{{300, 400}};
    auto draw = [&](gui::Ui& u) { uc::roster_panel(app, u, false, true); };
    f.frame(draw);
    f.frame(draw);
    // Two people and the host.
    EXPECT_TRUE(widget(f.ctx(), "3"));
    const auto host = centre_of(f.ctx(), "Night Owl");
    const auto ana = centre_of(f.ctx(), "ana");
    ASSERT_TRUE(host && ana);
    // The y axis points down. By name "Night Owl" would come after "ana" and "bo", so the first
    // place isn't owed to the alphabet.
    EXPECT_LT(host->y, ana->y);
    click(f, *ana, draw);
    EXPECT_EQ(chat.view, std::optional<std::uint64_t>(7));
    // Off the air: a mute asks nobody and marks nobody.
    click(f, *centre_of(f.ctx(), "bo"), draw, 1);
    click(f, *centre_of(f.ctx(), "Mute (their messages reach nobody)"), draw);
    EXPECT_TRUE(chat.muted.empty());
}

}  // namespace

namespace {

// Whether a child window whose name holds `part` was drawn in the last frame.
bool region_drawn(std::string_view part) {
    // ImGui keeps windows it no longer draws in this list, so Active has to be asked as well. A
    // child window's name also holds its parent's, which is why a part of the name is looked for.
    for (const ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string_view(w->Name).find(part) != std::string_view::npos) return true;
    return false;
}

// The same search for callers that need the window's scroll values; null when no such window was
// drawn.
const ImGuiWindow* region_window(std::string_view part) {
    for (const ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
    return nullptr;
}

// A host's program with a chat open and two people in it, ready for drawing the whole panel.
struct HostChat {
    ks_test::TempDir dir;
    kestruneplayer::App app{ks_core::AppDirs(dir.path())};
    // Points into `app`, so the object has to stay where it was built: a copy would still point at
    // the first one's chat.
    kc::Chat* chat = nullptr;
    std::uint64_t at = 1'750'000'000'000;
    HostChat() {
        // Without this the panel would stop at the age check and draw no conversation.
        app.settings.radio.chat_age = ks_core::settings::ChatAge::Adult;
        app.chat->shown.emplace(false, "http://radio.example/radio/?c=B", 0, std::vector<kc::ChatEntry>{});
        chat = &*app.chat->shown;
        chat->host_person = Person{0, "Night Owl FM", 12, chat->keyring.public_key_text(), false, false};
        chat->people = {Person{4, "ana", 3, {}, false, false}, Person{9, "bo", 30, {}, true, false}};
    }
    void say(std::string text) {
        // The clock moves on by one second per message, so the times rise in the order of the log.
        kc::ChatEntry e = message("ana", std::move(text), std::nullopt, at += 1000);
        e.from = 4;
        chat->push_entry(std::move(e), true);
    }
    std::function<void(gui::Ui&)> draw() {
        return [this](gui::Ui& u) { uc::chat_panel(app, u); };
    }
};

}  // namespace

// Narrow with the people shown, the centre holds only the people list; the
// same chat 500 points wide with the people flag puts them at the side and
// the messages come back; the shares view shows even with the people set.
TEST(ChatCentreView, ThePeopleTakeTheCentreOnlyWhenNarrowAndTheSharesAlwaysShow) {
    HostChat h;
    h.say("Hello everyone!");
    // One flag belongs to the chat and asks for the people in the centre, the other is the setting
    // for the side. With both set, the width alone decides which of them takes effect.
    h.chat->people_shown = true;
    h.app.settings.ui.chat_people = true;
    {
        ks_test::UiFixture f{{420, 600}};
        // Several frames give the layout time to settle before it is looked at.
        f.frames(3, h.draw());
        EXPECT_TRUE(widget(f.ctx(), "ana")) << "the people list";
        EXPECT_FALSE(region_drawn("chat-people")) << "no side panel when narrow";
        EXPECT_FALSE(region_drawn("chat-log")) << "the messages give way to the people";
    }
    {
        ks_test::UiFixture f{{500, 600}};
        f.frames(3, h.draw());
        EXPECT_TRUE(region_drawn("chat-people")) << "the people at the side";
        EXPECT_TRUE(widget(f.ctx(), "ana"));
        EXPECT_TRUE(region_drawn("chat-log")) << "the messages are back";
    }
    {
        ks_test::UiFixture f{{420, 600}};
        // people_shown is still true here, so the shares have to win over it.
        h.chat->shares_shown = true;
        f.frames(3, h.draw());
        EXPECT_FALSE(widget(f.ctx(), "ana")) << "the shares, not the people";
        EXPECT_FALSE(region_drawn("chat-log"));
        h.chat->shares_shown = false;
    }
    // A private conversation holds only what is private with that person.
    kc::ChatEntry priv = message("bo", "psst", std::nullopt, h.at += 1000);
    priv.with.emplace(9, "bo");
    h.chat->push_entry(priv, true);
    const auto with_bo = uc::conversation_entries(h.chat->log, kc::Conversation(9));
    // Each conversation holds one entry: "psst" isn't among the public ones, and the public
    // greeting isn't among those with bo.
    ASSERT_EQ(with_bo.size(), 1u);
    EXPECT_EQ(with_bo[0]->text, "psst");
    EXPECT_EQ(uc::conversation_entries(h.chat->log, std::nullopt).size(), 1u);
}

// Scrolled to the end, a new message keeps the newest in view; scrolled up,
// a new message leaves the view where it is.
TEST(ChatCentreView, TheListFollowsNewMessagesOnlyFromItsEnd) {
    HostChat h;
    // Forty rows are more than a window 400 points high can show, so there is something to scroll.
    for (int i = 0; i < 40; ++i) h.say("message " + std::to_string(i));
    ks_test::UiFixture f{{620, 400}};
    const auto draw = h.draw();
    f.frames(4, draw);
    const ImGuiWindow* log = region_window("chat-log");
    ASSERT_NE(log, nullptr);
    ASSERT_GT(log->ScrollMax.y, 0.0f) << "more messages than room";
    // A list drawn for the first time starts at its newest message.
    EXPECT_FLOAT_EQ(log->Scroll.y, log->ScrollMax.y);

    h.say("the newest");
    f.frames(3, draw);
    log = region_window("chat-log");
    ASSERT_NE(log, nullptr);
    EXPECT_FLOAT_EQ(log->Scroll.y, log->ScrollMax.y) << "still at the end";

    // region_window hands out a const window, hence the cast. Setting the position directly stands
    // for a person scrolling to the top.
    ImGui::SetScrollY(const_cast<ImGuiWindow*>(log), 0.0f);
    f.frames(2, draw);
    log = region_window("chat-log");
    ASSERT_NE(log, nullptr);
    // Makes sure the list really stayed at the top for two frames with no new message; otherwise
    // the last check would prove little.
    ASSERT_FLOAT_EQ(log->Scroll.y, 0.0f);
    const float max_before = log->ScrollMax.y;
    h.say("one more");
    f.frames(3, draw);
    log = region_window("chat-log");
    ASSERT_NE(log, nullptr);
    // The content has grown, so the new message is in the list, and the unmoved view isn't due to
    // its absence.
    EXPECT_GT(log->ScrollMax.y, max_before);
    EXPECT_FLOAT_EQ(log->Scroll.y, 0.0f) << "scrolled up, the view stays";
}
