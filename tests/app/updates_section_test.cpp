// The settings' Updates section: its status line, buttons and notes for
// each status of the update worker, the follow-up of an edit (the source
// trimmed, new settings sent once per changed frame, nothing sent without a
// worker), headless frames of its groups clicked and typed into, and "Restart
// now" over an application object: the new version started by its absolute
// path with "--wait-for" and this process's id in its own folder, the window
// asked to close, or the error notice when it cannot start.

#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/ui/dialog_slot.hpp"
#include "app/ui/dialog_windows.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/dialogs/updates_section.hpp"
#include "app/update/restart.hpp"
#include "app_fixture.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace upd = kestruneplayer::update;
namespace dlg = kestruneplayer::ui::dialogs;
using dlg::StatusTone;

// A fixed time handed to the functions under test, so the ages in the texts come out the same on
// each run.
const upd::WallTime NOW = upd::WallTime{} + std::chrono::hours(500'000);

TEST(UpdatesSection, StatusLineForEachStatus) {
    // One status with the line and tone it must give; no status at all stands for an app without
    // an update worker.
    struct Case {
        std::optional<upd::UpdateStatus> status;
        std::string text;
        StatusTone tone;
    };
    // The Downloading rows give received, then total: 250 of 1000 is 25 %. A total of 0 must not
    // lead to a division and shows 0 %, and more than the total stays at 100 %. A failure shows
    // its age as well as its reason.
    const std::vector<Case> cases{
        {std::nullopt, "Updates are off in this build.", StatusTone::Dim},
        {upd::NotChecked{}, "Not looked for updates yet.", StatusTone::Dim},
        {upd::Checking{}, "Looking for updates…", StatusTone::Dim},
        {upd::UpToDate{NOW - std::chrono::seconds(30)}, "Up to date · checked just now",
         StatusTone::Ok},
        {upd::UpToDate{NOW - std::chrono::minutes(3)}, "Up to date · checked 3 minutes ago",
         StatusTone::Ok},
        {upd::Available{"1.16.0", "faster"}, "KestrunePlayer 1.16.0 is available.",
         StatusTone::Accent},
        {upd::Downloading{"1.16.0", 250, 1000}, "Downloading KestrunePlayer 1.16.0… 25 %",
         StatusTone::Text},
        {upd::Downloading{"1.16.0", 5000, 0}, "Downloading KestrunePlayer 1.16.0… 0 %",
         StatusTone::Text},
        {upd::Downloading{"1.16.0", 1200, 1000}, "Downloading KestrunePlayer 1.16.0… 100 %",
         StatusTone::Text},
        {upd::Installed{"1.16.0", std::nullopt},
         "KestrunePlayer 1.16.0 is installed: it starts the next time you open the app.",
         StatusTone::Ok},
        {upd::Failed{NOW - std::chrono::seconds(59), ks_core::text::Sentence::as_written("The download has 3 bytes, the update source says 4.")},
         "Couldn't update (checked just now): The download has 3 bytes, the update source says 4.",
         StatusTone::Danger},
        {upd::Failed{NOW - std::chrono::hours(2), ks_core::text::Sentence::as_written("no")}, "Couldn't update (checked 2 hours ago): no",
         StatusTone::Danger},
    };
    for (const Case& c : cases) {
        const dlg::UpdateStatusLine line = dlg::update_status_line(c.status, NOW);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.tone, c.tone) << c.text;
    }
}

// A check that failed while one language was shown says why, once shown,
// in the language shown then: the whole line, the reason's own parts and
// the reasons made of others too; what no text of the program made (a
// library's own message) stays as it came.
TEST(UpdatesSection, TheReasonOfAFailureFollowsTheLanguageShown) {
    namespace i18n = kestruneplayer::i18n;
    using ks_core::text::tr;
    // From here on tr and translate go through the app's translations; without it they would have
    // no German text to give.
    ks_core::text::set_translator(&i18n::translate);
    // The active language is shared by the whole process, so it is remembered here and put back at
    // the end for the tests that follow.
    const i18n::Language* kept = &i18n::active_language();
    // The reasons are made while German is shown and read while Japanese is. A reason kept as
    // finished text would come out in German and fail the comparison.
    i18n::set_active_language(i18n::resolve_setting("de"));
    const i18n::Language& ja = *i18n::resolve_setting("ja");
    // Builds the expected text from the pattern's Japanese translation and fills in the values
    // afterwards, without changing the active language.
    const auto in_ja = [&](std::string_view english, std::initializer_list<ks_core::text::FillArg> args) {
        return ks_core::text::fill(i18n::translate_in(ja, english), args);
    };
    struct Case {
        // A function and not a finished string, because the text has to be made while the capture
        // below exists and while German is active.
        std::function<std::string()> make;  // as the worker says it
        std::string english;
        std::string japanese;
    };
    const Case cases[] = {
        {[] { return tr("The download has {got} bytes, the update source says {size}.", {{"got", 3}, {"size", 4}}); },
         "The download has 3 bytes, the update source says 4.",
         in_ja("The download has {got} bytes, the update source says {size}.", {{"got", "3"}, {"size", "4"}})},
        {[] {
             return tr("Couldn't reach the update source ({step}: {error})",
                       {{"step", "connect"}, {"error", "Connection refused"}});
         },
         "Couldn't reach the update source (connect: Connection refused)",
         in_ja("Couldn't reach the update source ({step}: {error})",
               {{"step", "connect"}, {"error", "Connection refused"}})},
        {[] { return std::string(ks_core::text::translate("there's no update source: type one under Update source.")); },
         "there's no update source: type one under Update source.",
         std::string(i18n::translate_in(ja, "there's no update source: type one under Update source."))},
        {[] {
             // A reason used as a value inside another one. Both the outer pattern and the inner
             // sentence have to change language, while the plain value "get" stays as it is.
             const std::string inner = tr("The download has {got} bytes, the update source says {size}.",
                                          {{"got", 3}, {"size", 4}});
             return tr("Couldn't reach the update source ({step}: {error})", {{"step", "get"}, {"error", inner}});
         },
         "Couldn't reach the update source (get: The download has 3 bytes, the update source says 4.)",
         in_ja("Couldn't reach the update source ({step}: {error})",
               {{"step", "get"},
                {"error", in_ja("The download has {got} bytes, the update source says {size}.",
                                {{"got", "3"}, {"size", "4"}})}})},
    };
    for (const Case& c : cases) {
        // Declared outside the block, so the sentence outlives the capture, which ends before the
        // language is changed.
        ks_core::text::Sentence why;
        {
            const ks_core::text::SentenceCapture capture;
            // The text is made while the capture is alive. The Sentence that comes back can be
            // given in English or in the language shown later, which the finished string alone
            // could not.
            why = capture.sentence(c.make());
        }
        // Checked while German is still active: english() doesn't depend on the language shown.
        EXPECT_EQ(why.english(), c.english);
        i18n::set_active_language(&ja);
        // Guards the next comparison: if the Japanese text were the same as the English one, a
        // match would prove nothing about translation.
        EXPECT_NE(c.japanese, c.english);
        // The age text is made here too, after the switch, so each part of the expected line is in
        // Japanese.
        EXPECT_EQ(dlg::update_status_line(upd::Failed{NOW, why}, NOW).text,
                  in_ja("Couldn't update ({when}): {error}",
                        {{"when", upd::checked_ago_text(NOW, NOW)}, {"error", c.japanese}}));
        // The next case's reason must again be made in German.
        i18n::set_active_language(i18n::resolve_setting("de"));
    }
    i18n::set_active_language(kept);
}

TEST(UpdatesSection, PercentIsRoundedDownAndHeldTo100) {
    struct Case {
        std::uint64_t received, total;
        unsigned percent;
    };
    // 2 of 3 is 66.6 % and shows 66; 999 of 1000 shows 99, so 100 isn't shown before the last byte
    // has come. The last case has values whose product with 100 doesn't fit in 64 bits: plain
    // multiplication would wrap and not give 99.
    for (const Case& c : {Case{0, 0, 0}, Case{7, 0, 0}, Case{999, 1000, 99}, Case{1000, 1000, 100},
                          Case{1, 3, 33}, Case{2, 3, 66}, Case{5000, 10, 100},
                          Case{UINT64_MAX - 1, UINT64_MAX, 99}})
        EXPECT_EQ(dlg::download_percent(c.received, c.total), c.percent)
            << c.received << "/" << c.total;
}

TEST(UpdatesSection, ButtonsAndNotesForEachStatus) {
    using B = dlg::UpdateButtons;
    struct Case {
        std::optional<upd::UpdateStatus> status;
        B buttons;
        std::optional<std::string> notes;
    };
    // The three flags stand for check, install and restart, in that order. Checking is off without
    // a worker and while a check or download runs, and is possible again after a failure. Notes
    // lose the white space around them, and notes made of nothing else count as none.
    const std::vector<Case> cases{
        {std::nullopt, B{false, false, false}, std::nullopt},
        {upd::NotChecked{}, B{true, false, false}, std::nullopt},
        {upd::Checking{}, B{false, false, false}, std::nullopt},
        {upd::Downloading{"2.0", 1, 2}, B{false, false, false}, std::nullopt},
        {upd::UpToDate{NOW}, B{true, false, false}, std::nullopt},
        {upd::Available{"2.0", "  faster start\n"}, B{true, true, false}, "faster start"},
        {upd::Available{"2.0", " \t\n"}, B{true, true, false}, std::nullopt},
        {upd::Installed{"2.0", "notes"}, B{true, false, true}, "notes"},
        {upd::Installed{"2.0", std::nullopt}, B{true, false, true}, std::nullopt},
        {upd::Failed{NOW, ks_core::text::Sentence::as_written("x")}, B{true, false, false}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The status line serves as the name of the case in a failure message.
        const std::string what = dlg::update_status_line(c.status, NOW).text;
        EXPECT_EQ(dlg::update_buttons(c.status), c.buttons) << what;
        EXPECT_EQ(dlg::update_notes(c.status), c.notes) << what;
    }
}

// Turns a command into text, so that lists of commands can be compared and printed. The last line
// takes what is left to be NewSettings; std::get would throw for another kind.
std::string command_name(const upd::UpdateCommand& c) {
    if (std::holds_alternative<upd::CheckNow>(c)) return "check";
    if (std::holds_alternative<upd::Install>(c)) return "install";
    return "settings:" + std::get<upd::NewSettings>(c).settings.source;
}

// update_section_follow_up changes the settings in place and returns what is to be sent, so both
// the stored source and the result are checked.
TEST(UpdatesSection, FollowUpTrimsTheSourceAndSendsInOrder) {
    struct Case {
        const char* what;
        std::string source;
        dlg::UpdateSectionFlags flags;
        bool worker;
        std::string stored;
        std::vector<std::string> commands;
        bool mark;
    };
    // The first flag marks an edit. Without it nothing is trimmed: " a " keeps its spaces. The
    // settings go before the check, so that the check already uses the new source. Without a
    // worker the list of commands is empty, but the change is still marked so that it gets saved.
    const std::vector<Case> cases{
        {"nothing asked", " a ", {}, true, " a ", {}, false},
        {"an edit trims and sends the settings", "  https://kp.example/ \t", {true}, true,
         "https://kp.example/", {"settings:https://kp.example/"}, true},
        {"spaces only are stored empty", "   ", {true}, true, "", {"settings:"}, true},
        {"check now, then install, after the settings", "s", {true, true, true}, true, "s",
         {"settings:s", "check", "install"}, true},
        {"without a worker the edit is saved, nothing sent", " s ", {true, true, true}, false, "s",
         {}, true},
    };
    for (const Case& c : cases) {
        ks_core::settings::UpdateSettings settings;
        settings.source = c.source;
        const dlg::UpdateFollowUp out = dlg::update_section_follow_up(settings, c.flags, c.worker);
        EXPECT_EQ(settings.source, c.stored) << c.what;
        std::vector<std::string> sent;
        for (const auto& command : out.commands) sent.push_back(command_name(command));
        EXPECT_EQ(sent, c.commands) << c.what;
        EXPECT_EQ(out.mark_changed, c.mark) << c.what;
    }
}

TEST(UpdatesSection, TheSwitchKnobContrastsWithTheAccent) {
    // The same weighted sum as in the examples below gives 299·48 + 587·96 + 114·192 = 92592 here,
    // which is dark, so the knob is white. The limit lies between 140806 and 141980, the sums of
    // the two cases that follow.
    EXPECT_EQ(dlg::toggle_knob_colour(gui::Colour::rgb(0x30, 0x60, 0xc0)),
              gui::Colour::rgb(255, 255, 255));
    // 299·200 + 587·140 + 114·0 = 141980: light.
    EXPECT_EQ(dlg::toggle_knob_colour(gui::Colour::rgb(200, 140, 0)),
              gui::Colour::rgb(0x11, 0x11, 0x11));
    // 299·200 + 587·138 = 140806: dark.
    EXPECT_EQ(dlg::toggle_knob_colour(gui::Colour::rgb(200, 138, 0)),
              gui::Colour::rgb(255, 255, 255));
}

// The three groups in their cards on headless frames, clicked where they
// lie as a person would.
struct SectionFrames {
    ks_test::UiFixture f{{900.0f, 700.0f}};
    std::optional<upd::UpdateStatus> status;
    ks_core::settings::UpdateSettings settings;
    dlg::UpdateSectionFlags flags;
    // Captures `this`, so a SectionFrames has to stay where it was built; a copy would draw with
    // the members of the first one.
    std::function<void(gui::Ui&)> draw = [this](gui::Ui&) {
        // Cleared on each frame, as the flags say what happened in this frame. After several
        // frames a test sees those of the last one.
        flags = {};
        ImGui::SetCursorPos({20.0f, 20.0f});
        ImGui::BeginGroup();
        // An empty item 624 wide and without height holds the group at that width whatever the
        // cards contain.
        ImGui::Dummy({624.0f, 0.0f});
        dlg::group_card("KestrunePlayer 1.15.2",
                        [&] { dlg::updates_status_group(status, NOW, flags); });
        dlg::group_card("Automatic updates",
                        [&] { dlg::automatic_updates_group(settings, flags.changed); });
        dlg::group_card("Update source",
                        [&] { dlg::update_source_group(settings, flags.changed); });
        ImGui::EndGroup();
    };
    // Drawn before the test starts, so that there are widgets to look up. The status is still
    // empty then; click draws again after a test has set one.
    SectionFrames() { f.frames(2, draw); }

    // The last widget of that label (a field comes after its group's heading).
    const gui::WidgetInfo* find(std::string_view label) {
        // Null when no widget has the label. Otherwise the pointer leads into the list of the last
        // frame, so it should be looked up again after drawing a new one.
        const gui::WidgetInfo* found = nullptr;
        for (const auto& w : f.ctx().described())
            if (w.label == label) found = &w;
        return found;
    }
    // Texts of one kind in the order in which the frame described them; the tests compare whole
    // lists, so an extra button is noticed as well.
    std::vector<std::string> labels(gui::WidgetKind kind) {
        std::vector<std::string> out;
        for (const auto& w : f.ctx().described())
            if (w.kind == kind) out.push_back(w.label);
        return out;
    }
    // Clicks the middle of the widget; the flags are those of the release
    // frame.
    void click(std::string_view label) {
        // A frame first, because the test may just have changed the status and the widget may have
        // appeared or moved since.
        f.frame(draw);
        const gui::WidgetInfo* w = find(label);
        // A failed ASSERT leaves just this helper, not the test that called it: the click is left
        // out and the test's next checks run on.
        ASSERT_TRUE(w) << label;
        const gui::Pos2 at{(w->rect.min.x + w->rect.max.x) / 2, (w->rect.min.y + w->rect.max.y) / 2};
        f.click(at, draw);
    }
};

TEST(UpdatesSectionFrames, ButtonsFollowTheStatusAndSetTheirFlag) {
    SectionFrames s;
    s.status = upd::Available{"1.16.0", "  faster start  "};
    s.f.frame(s.draw);
    // The whole list is compared, so this also says that "Restart now" isn't there while the
    // version is merely available.
    EXPECT_EQ(s.labels(gui::WidgetKind::Button), (std::vector<std::string>{"Check now", "Install"}));
    const auto labels = s.labels(gui::WidgetKind::Label);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "KestrunePlayer 1.16.0 is available."),
              labels.end());
    // The notes are shown without the spaces they came with.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "faster start"), labels.end());
    s.click("Install");
    EXPECT_TRUE(s.flags.install);
    // The flag of one button must not bring the other's along.
    EXPECT_FALSE(s.flags.check_now);
    s.click("Check now");
    EXPECT_TRUE(s.flags.check_now);

    s.status = upd::Installed{"1.16.0", std::nullopt};
    s.click("Restart now");
    EXPECT_TRUE(s.flags.restart);
    EXPECT_EQ(s.labels(gui::WidgetKind::Button),
              (std::vector<std::string>{"Check now", "Restart now"}));

    // While a download runs "Check now" cannot be clicked and nothing else
    // shows.
    s.status = upd::Downloading{"1.16.0", 10, 100};
    // The button is still drawn and has a place, so the click really lands on it; what is tested
    // is that it has no effect.
    s.click("Check now");
    EXPECT_FALSE(s.flags.check_now);
    ASSERT_TRUE(s.find("Check now"));
    EXPECT_FALSE(s.find("Check now")->enabled);
    EXPECT_EQ(s.labels(gui::WidgetKind::Button), (std::vector<std::string>{"Check now"}));
    // Without a worker it is off too.
    s.status.reset();
    s.click("Check now");
    EXPECT_FALSE(s.flags.check_now);
}

TEST(UpdatesSectionFrames, SwitchesFlipOnTheirSwitchAndTheSourceIsTyped) {
    SectionFrames s;
    s.settings.check = true;
    s.settings.install = true;
    s.click("Look for updates (at start, then every 6 hours)");
    EXPECT_FALSE(s.settings.check);
    EXPECT_TRUE(s.flags.changed);
    // Both switches write to the same settings, so the one that wasn't clicked is checked too.
    EXPECT_TRUE(s.settings.install);
    // The label beside the switch does not flip it.
    const gui::WidgetInfo* sw =
        s.find("Install them by themselves: they start the next time you open the app");
    ASSERT_TRUE(sw);
    // A point 60 to the right of the switch's edge at half its height, which is on the label. The
    // arguments are worked out before new frames are drawn, while the pointer is still good.
    s.f.click({sw->rect.max.x + 60.0f, (sw->rect.min.y + sw->rect.max.y) / 2}, s.draw);
    EXPECT_TRUE(s.settings.install);
    // The click draws frames of its own, which clear the flag set by the switch before.
    EXPECT_FALSE(s.flags.changed);
    s.click("Install them by themselves: they start the next time you open the app");
    EXPECT_FALSE(s.settings.install);

    // The paragraph about a missing source shows while it is empty.
    const std::string missing =
        "No update source yet: KestrunePlayer doesn't look for updates until you name one. The "
        "site you downloaded it from tells you its address.";
    s.f.frame(s.draw);
    EXPECT_TRUE(s.find(missing));
    // The heading and the field have the same label; find takes the last one, the field, and the
    // click puts the cursor into it for the typing that follows.
    s.click("Update source");
    s.f.type(" https://kp.example ");
    // Typed text reaches the field when the next frame is drawn, so the flag and the source are
    // read after it.
    s.f.frame(s.draw);
    EXPECT_TRUE(s.flags.changed);
    // The spaces typed around the address aren't stored.
    EXPECT_EQ(s.settings.source, "https://kp.example");
    s.f.frame(s.draw);
    EXPECT_FALSE(s.flags.changed) << "a frame without an edit changes nothing";
    EXPECT_FALSE(s.find(missing));
    // Typing goes on after the stored text. Had the space typed before stayed in the field, it
    // would now stand between "example" and "/kp". The tab doesn't reach the source either.
    s.f.type("/kp\t");
    s.f.frame(s.draw);
    EXPECT_TRUE(s.flags.changed);
    EXPECT_EQ(s.settings.source, "https://kp.example/kp");
}

// An application object with an update worker that only records what it
// is sent, and a status the test sets.
struct UpdatesHost {
    ks_test::app::AppWorld world;
    ks_test::UiFixture f{{1100.0f, 800.0f}};
    // Shared with the worker's thread, which appends to it without a lock. The test must not read
    // it while that thread runs; sent ends the thread first.
    std::shared_ptr<std::vector<std::string>> received = std::make_shared<std::vector<std::string>>();
    struct Started {
        std::vector<std::string> argv;
        fs::path folder;
    };
    std::vector<Started> started;
    // Empty means that a start succeeds; a test sets it to have each start refused with that
    // error.
    std::optional<std::error_code> start_error;
    // Takes the place of the real starter, so that "Restart now" starts no program during the
    // tests.
    upd::ProgramStarter starter = [this](std::span<const std::string> argv, const fs::path& folder)
        -> std::expected<void, std::error_code> {
        // The strings are copied, since the span belongs to the caller. The attempt is recorded
        // before the error is returned, so a refused start can be counted as well.
        started.push_back({{argv.begin(), argv.end()}, folder});
        if (start_error) return std::unexpected(*start_error);
        return {};
    };
    std::function<void(gui::Ui&)> draw = [this](gui::Ui&) {
        ImGui::SetCursorPos({20.0f, 20.0f});
        ImGui::BeginGroup();
        ImGui::Dummy({624.0f, 0.0f});
        // Unlike SectionFrames, this goes through the whole section, with the application's
        // settings, its worker and the starter above.
        dlg::show_updates_section(*world.app, starter);
        ImGui::EndGroup();
    };

    // Without this call the application has no worker. It has to come before the test puts a
    // status, as the slot is made here.
    void start_worker(const fs::path& program) {
        auto slot = std::make_shared<upd::StatusSlot>();
        // The lambda has its own copy of the shared pointer, so the list lives as long as the
        // thread does. It publishes nothing, so the status stays what the test put into the slot.
        auto worker = ks_core::Worker<upd::UpdateCommand>::spawn(
            "ks-update", "kestruneplayer::update",
            [received = received](ks_core::Receiver<upd::UpdateCommand>& commands,
                                  ks_core::StopToken) {
                std::optional<upd::UpdateCommand> c;
                // recv waits for the next command and gives something other than Message once the
                // channel is closed. The loop then ends, and the thread with it.
                while (commands.recv(c) == ks_core::RecvStatus::Message)
                    received->push_back(command_name(*c));
            });
        ASSERT_TRUE(worker);
        world.app->update.emplace(upd::UpdateHandle{std::move(*worker), slot, program});
    }
    // Ends the worker, so that what it received can be read.
    std::vector<std::string> sent() {
        // Closing waits up to 60 s for the thread to end. Commands sent before are still taken
        // out, and afterwards the list can be read without a lock. The worker is gone then, so a
        // test calls this last.
        EXPECT_TRUE(world.app->update->worker.close_within(std::chrono::seconds(60)));
        return *received;
    }
    void click(std::string_view label) {
        // Drawn first, so the places are those of the current status. As in SectionFrames, the
        // last widget with the label is taken: for "Update source" that is the field and not the
        // heading.
        f.frame(draw);
        const gui::WidgetInfo* found = nullptr;
        for (const auto& w : f.ctx().described())
            if (w.label == label) found = &w;
        ASSERT_TRUE(found) << label;
        f.click({(found->rect.min.x + found->rect.max.x) / 2,
                 (found->rect.min.y + found->rect.max.y) / 2},
                draw);
    }
};

TEST(UpdatesSectionHost, EditsAreSavedAndSentOnceAndTheButtonsReachTheWorker) {
    UpdatesHost h;
    h.start_worker("/opt/kestruneplayer/kestruneplayer");
    h.world.app->update->slot->put(upd::Available{"1.16.0", std::nullopt});
    h.world.app->settings.updates.source = "";
    h.f.frames(2, h.draw);
    // Showing the section without an edit must not mark the settings for saving.
    EXPECT_FALSE(h.world.app->settings_changed);
    h.click("Update source");
    h.f.type(" https://kp.example/ ");
    h.f.frame(h.draw);
    EXPECT_EQ(h.world.app->settings.updates.source, "https://kp.example/");
    EXPECT_TRUE(h.world.app->settings_changed);
    h.click("Install");
    h.click("Check now");
    // The settings are there once, although more frames were drawn after the edit, and the two
    // buttons follow in the order in which they were clicked, not in a fixed one.
    EXPECT_EQ(h.sent(), (std::vector<std::string>{"settings:https://kp.example/", "install", "check"}));
}

TEST(UpdatesSectionHost, WithoutAWorkerTheSettingsStillSave) {
    UpdatesHost h;
    h.world.app->settings.updates.check = true;
    // start_worker wasn't called, so the section is drawn for an application without a worker.
    h.f.frames(2, h.draw);
    h.click("Look for updates (at start, then every 6 hours)");
    EXPECT_FALSE(h.world.app->settings.updates.check);
    EXPECT_TRUE(h.world.app->settings_changed);
    bool found = false;
    for (const auto& w : h.f.ctx().described())
        if (w.label == "Updates are off in this build.") found = true;
    // The status line tells the user why the buttons do nothing.
    EXPECT_TRUE(found);
}

TEST(UpdatesSectionHost, RestartNowStartsTheNewVersionAndClosesTheWindow) {
    UpdatesHost h;
    h.start_worker("/opt/kestrune player/kestruneplayer");
    h.world.app->update->slot->put(upd::Installed{"1.16.0", std::nullopt});
    h.f.frames(2, h.draw);
    h.click("Restart now");
    ASSERT_EQ(h.started.size(), 1u);
    // The space in the path doesn't split it: the program stays one argument. The id is that of
    // the running process, whose end the new one is to wait for.
    EXPECT_EQ(h.started[0].argv,
              (std::vector<std::string>{"/opt/kestrune player/kestruneplayer", "--wait-for",
                                        std::to_string(::getpid())}));
    EXPECT_EQ(h.started[0].folder, fs::path("/opt/kestrune player"));
    // The window is asked to close because the start succeeded; the next test shows that a failed
    // start leaves it open.
    EXPECT_TRUE(h.world.app->close_requested);
    EXPECT_TRUE(h.world.toasts().empty());
}

TEST(UpdatesSectionHost, ANewVersionThatCannotStartIsAnErrorNoticeAndTheAppRuns) {
    UpdatesHost h;
    h.start_worker("/opt/kestruneplayer/kestruneplayer");
    h.world.app->update->slot->put(upd::Installed{"1.16.0", std::nullopt});
    // The starter will refuse with this error, whose system text ends the notice below.
    h.start_error = std::make_error_code(std::errc::permission_denied);
    h.f.frames(2, h.draw);
    h.click("Restart now");
    // Closing anyway would leave the user with neither version running.
    EXPECT_FALSE(h.world.app->close_requested);
    EXPECT_EQ(h.world.toasts(), (std::vector<std::string>{
                                    "error: Couldn't start the new version: Permission denied"}));
}

TEST(UpdateRestart, TheCommandAndItsRefusals) {
    // The folder is the program's parent, and the id becomes text as an argument of its own.
    const upd::RestartCommand command = upd::restart_command("/usr/lib/kp/kestruneplayer", 4242);
    EXPECT_EQ(command.argv,
              (std::vector<std::string>{"/usr/lib/kp/kestruneplayer", "--wait-for", "4242"}));
    EXPECT_EQ(command.folder, fs::path("/usr/lib/kp"));

    int starts = 0;
    // Counts its calls and reports success, so a refusal below can't come from the starter.
    const upd::ProgramStarter counting = [&](std::span<const std::string>, const fs::path&)
        -> std::expected<void, std::error_code> {
        ++starts;
        return {};
    };
    // The path unknown: the error's own words.
    const auto unknown = upd::restart_new_version(
        std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)), 1, counting);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "No such file or directory");
    // A relative path or a bare name is never started.
    for (const char* path : {"kestruneplayer", "bin/kestruneplayer", "/"}) {
        const auto refused = upd::restart_new_version(fs::path(path), 1, counting);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error(), "Couldn't start the new version: No such file or directory");
    }
    // The refusals came before the starter was called at all.
    EXPECT_EQ(starts, 0);
    // The counterpart to the refusals: an absolute path does reach the starter, once. Without it,
    // a count of 0 could also mean that the starter isn't used.
    EXPECT_TRUE(upd::restart_new_version(fs::path("/usr/lib/kp/kestruneplayer"), 1, counting));
    EXPECT_EQ(starts, 1);
}

// The real start: a program (a script standing in for the new build) gets
// exactly the two arguments and runs in its folder, never through a shell
// that would read its path.
TEST(UpdateRestart, TheNewProgramRunsWithItsArgumentsInItsFolder) {
    ks_test::TempDir dir{"ks-restart"};
    // A shell reading this path unquoted would split it at the spaces, end a command at the
    // semicolon and run the touch. The file "injected" would then show that a shell had been used.
    const fs::path folder = dir.path() / "a folder; $(touch injected)";
    fs::create_directories(folder);
    const fs::path program = folder / "kestruneplayer";
    const fs::path out = dir.path() / "ran";
    // The script writes its working folder and each argument in brackets, so that a split or
    // additional argument would show. It writes to a ".tmp" file and renames it when done: once
    // `out` exists, its text is complete.
    std::ofstream(program) << "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do echo \"[$a]\"; done; } > '"
                           << out.string() << ".tmp' && mv '" << out.string() << ".tmp' '"
                           << out.string() << "'\n";
    fs::permissions(program, fs::perms(0755));
    // The starter doesn't wait for the program to end, so success here says no more than that it
    // was started.
    ASSERT_TRUE(upd::restart_new_version(program, 4242, upd::detached_starter()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looks every 10 ms for up to 60 s. If the file doesn't come, the text read below is empty and
    // the comparison fails.
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // pwd -P gives the path with links resolved, so the expected folder is made canonical too; the
    // temporary folder may itself lie behind a link.
    EXPECT_EQ(text, fs::canonical(folder).string() + "\n[--wait-for]\n[4242]\n");
    // Looked for in both places where a touch could have left it: the program's folder and the one
    // above.
    EXPECT_FALSE(fs::exists(folder / "injected"));
    EXPECT_FALSE(fs::exists(dir.path() / "injected"));

    // Although the program runs detached, a start that fails is still reported to the caller, with
    // the system's reason.
    const auto missing = upd::restart_new_version(folder / "gone", 4242, upd::detached_starter());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Couldn't start the new version: No such file or directory");
}

}  // namespace
