// The chat panel in headless frames with synthetic input: the age form and
// the name step that follows it, the title bar (hide, people, tabs and
// their close buttons, the other chat's button), the More menu's slow-mode combo, the clear
// confirmation and the guest join box, the layout at 499 and 500 points,
// the composer kept from a listener while the chat is off, the Radio
// menu's and Radio button's counts of what arrived while the panel was
// hidden, and the panel's steps, its More menu and the Radio menu in every
// built-in language.

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/chat/chat_side.hpp"
#include "app/chat/history.hpp"
#include "app/ui/chat/chat_panel.hpp"
#include "app/ui/icon_button.hpp"
#include "app/ui/status_bar.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "core/text.hpp"
#include "drawn_glyphs.hpp"
#include "untranslated_check.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace chat = kestruneplayer::chat;
namespace view = kestruneplayer::ui::chat;
using kestruneplayer::App;
using ks_core::settings::ChatAge;
using ks_stream::chat::Person;

struct PanelRig {
    ks_test::TempDir dir;
    App app{ks_core::AppDirs(dir.path())};
    ks_test::UiFixture f{{1000.0f, 700.0f}};
    float width = 420.0f;
    view::PanelParts parts;
    // What the pieces were asked to do.
    std::vector<bool> roster_calls;  // side flag of each call
    int composer_frames = 0;

    explicit PanelRig(bool listener) {
        app.chat->shown.emplace(listener, "http://radio.example/radio/?c=A", listener ? 5 : 0,
                                std::vector<chat::ChatEntry>{});
        parts.roster = [this](App&, gui::Ui&, bool, bool side) { roster_calls.push_back(side); };
        parts.composer = [this](App&, gui::Ui&) { ++composer_frames; };
    }
    chat::Chat& c() { return *app.chat->shown; }
    void draw(gui::Ui& u) {
        ImGui::SetCursorScreenPos({0.0f, 0.0f});
        ImGui::BeginChild("panel", {width, 600.0f});
        gui::Ui p(u.ctx());
        view::chat_panel(app, p, parts);
        ImGui::EndChild();
    }
    auto drawer() {
        return [this](gui::Ui& u) { draw(u); };
    }
    void frame() { f.frame(drawer()); }
    std::optional<gui::WidgetInfo> widget(std::string_view label) {
        for (const auto& w : f.ctx().described())
            if (w.label == label) return w;
        return std::nullopt;
    }
    bool click(std::string_view label) {
        frame();
        const auto w = widget(label);
        if (!w) return false;
        f.click(w->rect.center(), drawer());
        return true;
    }
};

TEST(ChatPanelUi, TheAgeFormJudgesOnContinueAndTheNameStepFollows) {
    PanelRig rig(true);
    rig.frame();
    ASSERT_TRUE(rig.click("Continue"));
    auto& form = rig.app.chat->age_form;
    EXPECT_EQ(form.error, "Enter your full date of birth.");
    EXPECT_EQ(rig.app.settings.radio.chat_age, ChatAge::Unknown);
    // A choice picked from its drop-down clears the message without judging.
    ASSERT_TRUE(rig.click("Day: \u2014"));
    rig.frame();
    for (const char* day : {"1", "3", "31"}) {
        const auto entry = rig.widget(day);
        ASSERT_TRUE(entry) << "the open list offers day " << day;
        EXPECT_EQ(entry->selected, false) << "nothing is chosen yet";
    }
    EXPECT_FALSE(rig.widget("0"));
    EXPECT_FALSE(rig.widget("32"));
    ASSERT_TRUE(rig.click("3"));
    EXPECT_EQ(form.day, 3u);
    EXPECT_FALSE(form.error);
    // Opened again, the list shows the chosen day as chosen.
    ASSERT_TRUE(rig.click("Day: 3"));
    rig.frame();
    ASSERT_TRUE(rig.widget("3") && rig.widget("4"));
    EXPECT_EQ(rig.widget("3")->selected, true);
    EXPECT_EQ(rig.widget("4")->selected, false);
    ASSERT_TRUE(rig.click("3"));  // the same day again closes the list
    EXPECT_EQ(form.day, 3u);
    EXPECT_EQ(rig.app.settings.radio.chat_age, ChatAge::Unknown);
    form.month = 4;
    form.year = 1990;
    ASSERT_TRUE(rig.click("Continue"));
    EXPECT_EQ(rig.app.settings.radio.chat_age, ChatAge::Adult);
    EXPECT_TRUE(rig.app.settings_changed);
    EXPECT_FALSE(form.day || form.month || form.year || form.error) << "the date is forgotten";
    // A listener without a name is asked for one next.
    rig.frame();
    ASSERT_TRUE(rig.c().name_dialog);
    EXPECT_FALSE(rig.widget("Continue"));
}

// The name and picture dialog's answer, through the panel: a listener's
// name of spaces keeps the dialog open with nothing stored; a good one is
// stored cleaned with the picture and the hello goes again; the host may
// leave the name empty; Cancel stores nothing.
TEST(ChatPanelUi, TheNameDialogsAnswerIsStoredOrKeptOpen) {
    {
        PanelRig rig(true);
        rig.parts.name_dialog = view::panel_parts().name_dialog;
        rig.app.settings.radio.chat_age = ChatAge::Adult;
        rig.c().hello_sent = true;
        rig.c().name_dialog.emplace("   ", std::uint8_t{7});
        ASSERT_TRUE(rig.click("Enter the chat"));
        rig.frame();
        ASSERT_TRUE(rig.c().name_dialog) << "an empty name is refused";
        EXPECT_EQ(rig.app.settings.radio.chat_nick, "");
        EXPECT_TRUE(rig.c().hello_sent);
        rig.c().name_dialog.emplace(" Ann\t ", std::uint8_t{7});
        ASSERT_TRUE(rig.click("Enter the chat"));
        EXPECT_FALSE(rig.c().name_dialog);
        EXPECT_EQ(rig.app.settings.radio.chat_nick, "Ann");
        EXPECT_EQ(rig.app.settings.radio.chat_avatar, 7);
        EXPECT_TRUE(rig.app.settings_changed);
        EXPECT_FALSE(rig.c().hello_sent) << "the hello goes again with the new name";
    }
    {
        PanelRig rig(false);
        rig.parts.name_dialog = view::panel_parts().name_dialog;
        rig.app.settings.radio.chat_age = ChatAge::Adult;
        rig.app.settings.radio.chat_nick = "Host";
        rig.c().name_dialog.emplace("Other", std::uint8_t{2});
        ASSERT_TRUE(rig.click("Cancel"));
        EXPECT_FALSE(rig.c().name_dialog);
        EXPECT_EQ(rig.app.settings.radio.chat_nick, "Host");
        rig.c().name_dialog.emplace("", std::uint8_t{3});
        ASSERT_TRUE(rig.click("Save"));
        EXPECT_FALSE(rig.c().name_dialog);
        EXPECT_EQ(rig.app.settings.radio.chat_nick, "") << "the station's name stands in";
        EXPECT_EQ(rig.app.settings.radio.chat_avatar, 3);
    }
}

TEST(ChatPanelUi, AMinorSeesOnlyTheHeadingAndTheReason) {
    PanelRig rig(false);
    rig.app.settings.radio.chat_age = ChatAge::Minor;
    rig.frame();
    EXPECT_FALSE(rig.widget("Continue"));
    EXPECT_TRUE(rig.widget("Hide the chat (Chat in the status bar shows it again)"))
        << "the title bar shows, without a live layout";
    EXPECT_FALSE(rig.widget("More: your name and picture, the chat's switches, erasing"));
}

// The age form tells the host that its listeners are asked too; a
// listener's form has no such paragraph.
TEST(ChatPanelUi, OnlyTheHostsAgeFormSpeaksOfListeners) {
    for (const bool listener : {false, true}) {
        PanelRig rig(listener);
        const ks_test::ProgramFonts fonts(rig.f);
        ASSERT_TRUE(ks_test::frames_with_added_glyphs(rig.f, rig.drawer()));
        std::u32string all;
        for (const auto& line : ks_test::runs_drawn({{0.0f, 0.0f}, {rig.width, 600.0f}})) all += line + U"|";
        const auto has = [&](std::u32string_view part) { return all.find(part) != std::u32string::npos; };
        EXPECT_TRUE(has(U"Enteryourdateofbirth")) << ks_test::utf8(all);
        EXPECT_EQ(has(U"Yourlistenersconfirm"), !listener) << (listener ? "listener" : "host");
    }
}

// The message list follows its end while it is scrolled there: a new
// entry keeps the newest in view; scrolled up, a new entry leaves the view
// where it is, until the user scrolls back down to the end.
TEST(ChatPanelUi, TheMessageListFollowsItsEndOnlyWhileScrolledThere) {
    PanelRig rig(false);
    rig.app.settings.radio.chat_age = ChatAge::Adult;
    int rows = 30;
    float scroll = -1.0f;
    float most = -1.0f;
    rig.parts.conversation = [&](App&, gui::Ui&) {
        for (int i = 0; i < rows; ++i) ImGui::Dummy({100.0f, 40.0f});
        scroll = ImGui::GetScrollY();
        most = ImGui::GetScrollMaxY();
    };
    const auto settle = [&] {
        for (int i = 0; i < 4; ++i) rig.frame();
    };
    settle();
    ASSERT_GT(most, 0.0f) << "the rows overflow the list";
    EXPECT_FLOAT_EQ(scroll, most);
    const float before = most;
    rows = 31;
    settle();
    EXPECT_GT(most, before);
    EXPECT_FLOAT_EQ(scroll, most) << "a new entry keeps the end in view";

    // Scrolled up by the wheel: new entries no longer move the view.
    rig.f.move_to({rig.width / 2.0f, 300.0f});
    rig.f.wheel(5.0f);
    rig.frame();
    settle();
    ASSERT_LT(scroll, most - 10.0f);
    const float kept = scroll;
    rows = 34;
    settle();
    EXPECT_FLOAT_EQ(scroll, kept);
    EXPECT_LT(scroll, most);

    // Back down at the end: following resumes.
    rig.f.wheel(-200.0f);
    rig.frame();
    settle();
    ASSERT_FLOAT_EQ(scroll, most);
    rows = 36;
    settle();
    EXPECT_FLOAT_EQ(scroll, most);
}

TEST(ChatPanelUi, TheSlowModeComboSetsTheValueOnceAndThePickedOneChangesNothing) {
    PanelRig rig(false);
    rig.app.settings.radio.chat_age = ChatAge::Adult;
    rig.app.settings.radio.chat_slow = 5;
    ASSERT_TRUE(rig.click("More: your name and picture, the chat's switches, erasing"));
    ASSERT_TRUE(rig.widget("Chat on")) << "the host's switches show in the host's chat";
    ASSERT_TRUE(rig.click("chat-slow"));
    ASSERT_TRUE(rig.widget("10 s"));
    ASSERT_TRUE(rig.click("10 s"));
    EXPECT_EQ(rig.app.settings.radio.chat_slow, 10u);
    EXPECT_TRUE(rig.app.settings_changed);

}

TEST(ChatPanelUi, PickingTheSlowModeAlreadyChosenChangesNothing) {
    PanelRig rig(false);
    rig.app.settings.radio.chat_age = ChatAge::Adult;
    rig.app.settings.radio.chat_slow = 10;
    ASSERT_TRUE(rig.click("More: your name and picture, the chat's switches, erasing"));
    ASSERT_TRUE(rig.click("chat-slow"));
    ASSERT_TRUE(rig.click("10 s"));
    EXPECT_EQ(rig.app.settings.radio.chat_slow, 10u);
    EXPECT_FALSE(rig.app.settings_changed);
}

TEST(ChatPanelUi, AListenersMenuHasNoHostSwitches) {
    PanelRig rig(true);
    rig.app.settings.radio.chat_age = ChatAge::Adult;
    rig.app.settings.radio.chat_nick = "Ann";
    ASSERT_TRUE(rig.click("More: your name and picture, the chat's switches, erasing"));
    EXPECT_TRUE(rig.widget("Change your name or picture"));
    EXPECT_TRUE(rig.widget("Join another station's chat\u2026"));
    EXPECT_TRUE(rig.widget("Erase this chat"));
    EXPECT_FALSE(rig.widget("Chat on"));
    EXPECT_FALSE(rig.widget("Clear bans"));
    ASSERT_TRUE(rig.click("Change your name or picture"));
    ASSERT_TRUE(rig.c().name_dialog);
    EXPECT_EQ(rig.c().name_dialog->first, "Ann");
}

// The host's More menu: "Chat on" switches the chat and marks the
// settings; "Clear bans" off the air sends nothing and says nothing; "Erase
// this chat" empties the chat shown and deletes its history file only;
// "Erase every chat on this computer" deletes every history file.
TEST(ChatPanelUi, ChatOnClearBansAndTheTwoErasures) {
    PanelRig rig(false);
    rig.app.settings.radio.chat_age = ChatAge::Adult;
    const char* more = "More: your name and picture, the chat's switches, erasing";
    const bool on = rig.app.settings.radio.chat_on;
    ASSERT_TRUE(rig.click(more));
    ASSERT_TRUE(rig.click("Chat on"));
    EXPECT_EQ(rig.app.settings.radio.chat_on, !on);
    EXPECT_TRUE(rig.app.settings_changed);
    ASSERT_TRUE(rig.click("Chat on"));
    EXPECT_EQ(rig.app.settings.radio.chat_on, on);

    ASSERT_TRUE(rig.click("Clear bans"));
    EXPECT_TRUE(rig.app.toast_list.empty()) << "not on the air: nobody to let back";

    const auto folder = chat::chat_folder(rig.app.dirs.data_dir());
    std::filesystem::create_directories(folder);
    const auto mine = chat::history_file(folder, rig.c().history_key);
    const auto other = chat::history_file(folder, "http://radio.example/radio/?c=B");
    ASSERT_NE(mine, other);
    std::ofstream(mine) << "{}\n";
    std::ofstream(other) << "{}\n";
    chat::ChatEntry said;
    said.text = "hello";
    rig.c().push_entry(said, true);
    ASSERT_TRUE(rig.click(more));
    ASSERT_TRUE(rig.click("Erase this chat"));
    EXPECT_TRUE(rig.c().log.empty());
    EXPECT_FALSE(std::filesystem::exists(mine));
    EXPECT_TRUE(std::filesystem::exists(other)) << "another station's chat is kept";

    rig.c().push_entry(said, true);
    ASSERT_TRUE(rig.click(more));
    ASSERT_TRUE(rig.click("Erase every chat on this computer"));
    EXPECT_TRUE(rig.c().log.empty());
    EXPECT_FALSE(std::filesystem::exists(other));
}

TEST(ChatPanelUi, ClearForEveryoneAsksThenKeepsThePrivateConversations) {
    PanelRig rig(false);
    rig.app.settings.radio.chat_age = ChatAge::Adult;
    chat::ChatEntry pub;
    pub.text = "public";
    rig.c().push_entry(pub, true);
    chat::ChatEntry priv;
    priv.text = "private";
    priv.with.emplace(4, "Dee");
    rig.c().push_entry(priv, true);
    ASSERT_TRUE(rig.click("More: your name and picture, the chat's switches, erasing"));
    // The submenu opens on hover.
    const auto clear = rig.widget("Clear for everyone\u2026");
    ASSERT_TRUE(clear);
    rig.f.move_to(clear->rect.center());
    for (int i = 0; i < 3; ++i) rig.frame();
    ASSERT_TRUE(rig.widget("Clear the chat for everyone"));
    EXPECT_EQ(rig.c().log.size(), 2u) << "nothing is erased before the button";
    ASSERT_TRUE(rig.click("Clear the chat for everyone"));
    ASSERT_EQ(rig.c().log.size(), 1u);
    EXPECT_EQ(rig.c().log[0].text, "private");
}

TEST(ChatPanelUi, ARefusedGuestJoinShowsItsNoticeAndKeepsTheText) {
    PanelRig rig(false);
    rig.app.settings.radio.chat_age = ChatAge::Adult;
    rig.app.chat->guest_code = "nonsense";
    ASSERT_TRUE(rig.click("More: your name and picture, the chat's switches, erasing"));
    const auto join = rig.widget("Join another station's chat\u2026");
    ASSERT_TRUE(join);
    rig.f.move_to(join->rect.center());
    for (int i = 0; i < 3; ++i) rig.frame();
    ASSERT_TRUE(rig.click("Join as a guest"));
    ASSERT_FALSE(rig.app.toast_list.empty());
    EXPECT_EQ(rig.app.toast_list.back().text, "That isn't a station code: it looks like G3F8X-1IA8G.");
    EXPECT_TRUE(rig.app.toast_list.back().error);
    EXPECT_EQ(rig.app.chat->guest_code, "nonsense");
    rig.frame();
    EXPECT_FALSE(rig.widget("Join as a guest")) << "the box closed";
}

TEST(ChatPanelUi, LeavingAGuestChatNamedByItsPeerDrawsTheNameAsText) {
    PanelRig rig(false);
    rig.app.settings.radio.chat_age = ChatAge::Adult;
    // What a peer chose as its name is never read as markup or a format.
    rig.app.chat->guest.emplace(chat::GuestLink{"A##B%s", "http://127.0.0.1:1", std::nullopt});
    ASSERT_TRUE(rig.click("More: your name and picture, the chat's switches, erasing"));
    EXPECT_FALSE(rig.widget("Join another station's chat\u2026")) << "leaving stands in its place";
    ASSERT_TRUE(rig.click("Leave A##B%s's chat"));
    EXPECT_FALSE(rig.app.chat->guest);
}

TEST(ChatPanelUi, TabsSwitchAndCloseAndTheHideButtonHidesThePanel) {
    PanelRig rig(false);
    rig.app.settings.radio.chat_age = ChatAge::Adult;
    rig.c().people = {Person{4, "Dee", 0, {}, false, false}};
    chat::ChatEntry priv;
    priv.text = "hi";
    priv.with.emplace(4, "Dee");
    rig.c().push_entry(priv, true);
    ASSERT_TRUE(rig.c().unread.contains(chat::Conversation(4)));
    ASSERT_TRUE(rig.click("Dee"));
    EXPECT_EQ(rig.c().view, chat::Conversation(4));
    EXPECT_FALSE(rig.c().unread.contains(chat::Conversation(4)));
    ASSERT_TRUE(rig.click("\u00d7 Dee"));
    EXPECT_FALSE(rig.c().view);
    EXPECT_TRUE(rig.c().closed.contains(4));
    rig.frame();
    EXPECT_FALSE(rig.widget("Dee")) << "the closed tab is gone";
    ASSERT_TRUE(rig.click("Station")) << "the everyone tab";

    ASSERT_TRUE(rig.click("Hide the chat (Chat in the status bar shows it again)"));
    EXPECT_FALSE(rig.app.settings.ui.chat_panel);
    EXPECT_TRUE(rig.app.settings_changed);
}

// With a second chat kept aside, the title bar's button brings it forward
// whole: its log, its unsent text and its unread marks travel with it, and
// the same button takes the first one back.
TEST(ChatPanelUi, TheOtherChatsButtonSwapsTheTwoChatsWhole) {
    PanelRig rig(true);
    rig.app.settings.radio.chat_age = ChatAge::Adult;
    rig.c().draft = "half a line";
    chat::ChatEntry whisper;
    whisper.text = "psst";
    whisper.with.emplace(4, "Dee");
    rig.c().push_entry(whisper, true);
    auto& side = *rig.app.chat;
    side.parked.emplace(false, "own", 0, std::vector<chat::ChatEntry>{});
    side.parked->draft = "for my listeners";
    chat::ChatEntry said;
    said.text = "hello";
    side.parked->push_entry(said, true);

    rig.frame();
    EXPECT_FALSE(rig.widget("half a line")) << "only the shown chat's composer text is its own";
    ASSERT_TRUE(rig.click("Show Station's chat"));
    ASSERT_TRUE(side.shown && side.parked);
    EXPECT_FALSE(side.shown->listener) << "the station's own chat is in front";
    EXPECT_EQ(side.shown->draft, "for my listeners");
    EXPECT_EQ(side.shown->log.size(), 1u);
    EXPECT_EQ(side.parked->draft, "half a line");
    EXPECT_TRUE(side.parked->listener);
    EXPECT_TRUE(side.parked->unread.contains(chat::Conversation(4))) << "its unread private conversation stays unread";

    ASSERT_TRUE(rig.click("Show Station's chat"));
    EXPECT_TRUE(side.shown->listener) << "and back";
    EXPECT_EQ(side.shown->draft, "half a line");
    EXPECT_EQ(side.parked->draft, "for my listeners");
    EXPECT_TRUE(side.shown->unread.contains(chat::Conversation(4)));
}

TEST(ChatPanelUi, ThePeopleGoToTheSideFrom500Points) {
    PanelRig rig(false);
    rig.app.settings.radio.chat_age = ChatAge::Adult;
    rig.app.settings.ui.chat_people = true;
    rig.width = 499.0f;
    rig.frame();
    EXPECT_TRUE(rig.roster_calls.empty()) << "narrow: the chat's own flag is off";
    // The people button flips the chat's own flag when narrow.
    ASSERT_TRUE(rig.click("Show who's here"));
    EXPECT_TRUE(rig.c().people_shown);
    rig.roster_calls.clear();
    rig.frame();
    EXPECT_EQ(rig.roster_calls, std::vector<bool>{false}) << "in the centre";
    rig.width = 500.0f;
    rig.roster_calls.clear();
    rig.frame();
    EXPECT_EQ(rig.roster_calls, std::vector<bool>{true}) << "at the side";
    ASSERT_TRUE(rig.click("Hide who's here"));
    EXPECT_FALSE(rig.app.settings.ui.chat_people);
    EXPECT_TRUE(rig.app.settings_changed);
}

TEST(ChatPanelUi, WithTheChatOffAListenerGetsNoComposerAndTheHostKeepsIt) {
    for (const bool listener : {false, true}) {
        PanelRig rig(listener);
        rig.app.settings.radio.chat_age = ChatAge::Adult;
        rig.app.settings.radio.chat_nick = "Ann";
        rig.frame();
        EXPECT_EQ(rig.composer_frames, 1);
        rig.c().open = false;
        rig.frame();
        EXPECT_EQ(rig.composer_frames, listener ? 1 : 2) << "listener " << listener;
    }
}

TEST(ChatPanelUi, TheRadioButtonAndMenuCountWhatArrivedWhileTheChatWasHidden) {
    PanelRig rig(false);
    rig.app.settings.radio.chat_age = ChatAge::Adult;
    rig.c().unread_count = 3;
    const auto bar = [&](gui::Ui& u) {
        ImGui::SetCursorScreenPos({0.0f, 674.0f});
        ImGui::BeginChild("bar", {1000.0f, 26.0f});
        gui::Ui b(u.ctx());
        (void)kestruneplayer::ui::show_status_bar(rig.app, b);
        ImGui::EndChild();
    };
    rig.f.frame(bar);
    EXPECT_TRUE(rig.widget("Radio")) << "the panel is shown: no count";
    rig.app.settings.ui.chat_panel = false;
    rig.f.frame(bar);
    ASSERT_TRUE(rig.widget("Radio (3)"));
    const float settings_w = kestruneplayer::ui::icon_button_width("Settings");
    const float radio_w = kestruneplayer::ui::icon_button_width("Radio (3)");
    rig.f.click({1000 - 26 - 4 - settings_w - 4 - radio_w / 2, 687}, bar);
    rig.f.frame(bar);
    const auto item = rig.widget("Chat (3)");
    ASSERT_TRUE(item);
    rig.f.click(item->rect.center(), bar);
    EXPECT_TRUE(rig.app.settings.ui.chat_panel);
    EXPECT_TRUE(rig.app.settings_changed);
}

// The chat panel with the program's own pieces, through its steps (the age
// check with each of its errors, for a listener and for the host, a minor's
// refusal, the name step, the live chat and its More menu) and the Radio
// menu, hold no text left in English in any built-in language.
TEST(ChatPanelUi, TheStepsTheMoreMenuAndTheRadioMenuAreInEveryLanguage) {
    using ks_core::text::translate;
    const auto label = [](std::string_view english) { return std::string(translate(english)); };
    const std::string left = ks_test::app::untranslated_in_every_language("chat", [&] {
        for (const bool listener : {true, false}) {
            PanelRig rig(listener);
            rig.parts = view::panel_parts();
            rig.frame();
            for (const char* error :
                 {"Enter your full date of birth.", "That date doesn't exist.", "That date is in the future."}) {
                rig.app.chat->age_form.error = error;
                rig.frame();
            }
            EXPECT_TRUE(rig.widget(label("Continue")));
            rig.app.settings.radio.chat_age = ChatAge::Minor;
            rig.frame();
            rig.app.settings.radio.chat_age = ChatAge::Adult;
            rig.c().name_dialog.emplace("", std::uint8_t{0});
            rig.frame();
            rig.c().name_dialog.reset();
            rig.app.settings.radio.chat_nick = "Ann";
            rig.c().people = {Person{4, "Dee", 0, {}, false, false}};
            chat::ChatEntry pub;
            pub.text = "hello";
            rig.c().push_entry(pub, true);
            rig.frame();
            rig.frame();
            ks_test::app::open_every_popup([&] { rig.frame(); });
            ks_test::app::hover_every_control(rig.f, [&] { rig.frame(); });
            EXPECT_TRUE(rig.click(label("More: your name and picture, the chat's switches, erasing")));
            rig.frame();
            EXPECT_TRUE(rig.widget(label("Change your name or picture")));
            for (const char* sub : {"Clear for everyone\u2026", "Join another station's chat\u2026"}) {
                if (const auto item = rig.widget(label(sub))) {
                    rig.f.move_to(item->rect.center());
                    for (int i = 0; i < 3; ++i) rig.frame();
                }
            }
            rig.f.click({990.0f, 690.0f}, rig.drawer());  // away: the menu closes
        }
        // The Radio menu from the status bar, off the air, then with a
        // station listed and a failed look for stations.
        PanelRig rig(false);
        rig.app.settings.radio.chat_age = ChatAge::Adult;
        const auto bar = [&](gui::Ui& u) {
            ImGui::SetCursorScreenPos({0.0f, 674.0f});
            ImGui::BeginChild("bar", {1000.0f, 26.0f});
            gui::Ui b(u.ctx());
            (void)kestruneplayer::ui::show_status_bar(rig.app, b);
            ImGui::EndChild();
        };
        rig.f.frame(bar);
        EXPECT_GT(ks_test::app::open_every_popup([&] { rig.f.frame(bar); }), 0u);
        ks_test::app::hover_every_control(rig.f, [&] { rig.f.frame(bar); });
        // The button sits left of Settings at the bar's right end.
        const float settings_w = kestruneplayer::ui::icon_button_width(label("Settings"));
        const float radio_w = kestruneplayer::ui::icon_button_width(label("Radio"));
        rig.f.click({1000 - 26 - 4 - settings_w - 4 - radio_w / 2, 687}, bar);
        rig.f.frame(bar);
        EXPECT_TRUE(rig.widget(label("Look for stations")));
        ks_test::app::hover_every_control(rig.f, [&] { rig.f.frame(bar); });
        rig.app.radio->stations_error = "x";
        rig.f.frame(bar);
        rig.f.frame(bar);
    });
    EXPECT_TRUE(left.empty()) << "left in English (language, text, where drawn):\n" << left;
}

}  // namespace
