// The Stems window drawn headless in the application and driven with a
// synthetic pointer: without the tools it says how to set them up and
// looks again; each job shows its state with its controls, Stop stops the
// running one, a done one plays its track's stems or shows its folder; its
// set-up lines do what they say in a shell; and it is whole in every
// built-in language.

#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app/stems_ports.hpp"
#include "app/desktop/links.hpp"
#include "app/stems/jobs.hpp"
#include "app/ui/stems_window/stems_window.hpp"
#include "app_fixture.hpp"
#include "common/dbus_session.hpp"
#include "common/fake_file_manager.hpp"
#include "common/shell.hpp"
#include "common/ui_fixture.hpp"
#include "core/text.hpp"
#include "untranslated_check.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace st = kestruneplayer::stems;
namespace sw = kestruneplayer::ui::stems_window;

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A stand-in for the private Python that answers the runner's check as the
// runner does: the check line, then "done".
void fake_python(const fs::path& tool) {
    const fs::path python = st::python_path(tool);
    write_text(python,
               "#!/bin/sh\n"
               "[ \"$2\" = --check ] || exit 2\n"
               "echo '{\"event\": \"check\", \"torch\": \"2.5.1\", \"cuda\": false, \"device\": \"CPU\", "
               "\"midi\": false, \"lyrics\": false}'\n"
               "echo '{\"event\": \"done\"}'\n");
    ::chmod(python.c_str(), 0755);
}

struct StemsWindowWorld : ks_test::app::AppWorld {
    ks_test::UiFixture ui{{1440.0f, 880.0f}};
    fs::path tool = st::tool_folder(dir.path());

    StemsWindowWorld() { side().window_open = true; }
    st::StemsSide& side() { return *app->stems; }
    void draw() { sw::show_stems_window(*app, ui.ctx()); }
    void frame() {
        ui.frame([&](gui::Ui&) { draw(); });
    }
    const gui::WidgetInfo* find(std::string_view label) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label) return &w;
        return nullptr;
    }
    int count(std::string_view label) {
        int n = 0;
        for (const auto& w : ui.ctx().described()) n += w.label == label ? 1 : 0;
        return n;
    }
    void click(std::string_view label) {
        frame();
        frame();
        const gui::WidgetInfo* w = find(label);
        ASSERT_TRUE(w) << label;
        ui.click(w->rect.center(), [&](gui::Ui&) { draw(); });
    }
    // The workers' answers taken by the tool pump, as its step does.
    void settle() {
        ASSERT_TRUE(side().threads.wait_within(std::chrono::seconds(60)));
        auto ports = kestruneplayer::app::stems_ports(*app);
        st::run_stem_tools(ports);
    }
    st::StemJob& job(st::StemJobState state, std::string title = "Lumen") {
        st::add_job(side(), std::move(title), dir / "Song.wav", dir / "Stems" / "Song", {}, st::StemJobKind::Separate);
        side().jobs.back().state = std::move(state);
        return side().jobs.back();
    }
};

TEST(StemsWindowTexts, ShellWordsAndElapsedTimes) {
    EXPECT_EQ(sw::shell_word("/app/demucs"), "'/app/demucs'");
    EXPECT_EQ(sw::shell_word("/it's a $(folder)"), "'/it'\\''s a $(folder)'");
    EXPECT_EQ(sw::shell_word(""), "''");
    EXPECT_EQ(sw::elapsed_text(0.0f), "0:00");
    EXPECT_EQ(sw::elapsed_text(65.4f), "1:05");
    EXPECT_EQ(sw::elapsed_text(3723.0f), "1:02:03");
    EXPECT_EQ(sw::elapsed_text(-3.0f), "0:00");
}

// The lines the window gives for a folder whose path a shell would take
// apart (a space, a quote, a dollar): the first goes there, the check's
// writes the install record from the private Python's check line, and the
// program then counts the tools as ready.
TEST(StemsWindowTexts, TheSetUpLinesDoWhatTheySayInAShell) {
    ks_test::TempDir dir{"ks-stems-set-up"};
    const fs::path tool = st::tool_folder(dir / "it's a $(folder)");
    fake_python(tool);
    const std::vector<sw::SetUpStep> steps = sw::set_up_steps(tool);
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[1].line, "python3 -m venv python") << "the private Python where the program looks for it";
    EXPECT_EQ(st::python_path(tool), tool / "python" / "bin" / "python3");
    const ks_test::CommandResult ran = ks_test::run_command(steps[0].line + " && " + steps[3].line);
    ASSERT_EQ(ran.status, 0) << ran.output;
    st::StemToolState state = st::ToolMissing{};
    st::refresh_installed(state, tool, false);
    ASSERT_TRUE(std::holds_alternative<st::ToolReady>(state)) << ks_test::read_file(tool / "installed.json");
    EXPECT_EQ(std::get<st::ToolReady>(state).installed, (ks_library::stems::Installed{"2.5.1", false, "CPU", false, false}));
}

// The list pip installs from is not one the program writes into the folder:
// its step names the file, as the person's own list, and how a hash for it
// is had, so that the lines can be followed to the end.
TEST(StemsWindowTexts, TheListTheInstallLineReadsIsNamedInItsStep) {
    ks_test::TempDir dir{"ks-stems-set-up"};
    const fs::path tool = st::tool_folder(dir.path());
    const std::vector<sw::SetUpStep> steps = sw::set_up_steps(tool);
    ASSERT_EQ(steps.size(), 5u);
    const std::string& line = steps[2].line;
    const std::size_t at = line.find(" -r ");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string list = line.substr(at + 4);
    EXPECT_NE(steps[2].text.find(list), std::string::npos) << steps[2].text;
    EXPECT_NE(steps[2].text.find("pip hash"), std::string::npos) << steps[2].text;
}

TEST(StemsWindow, WithoutTheToolsItSaysHowToSetThemUpAndLooksAgain) {
    StemsWindowWorld w;
    w.frame();
    w.frame();
    EXPECT_TRUE(w.find("Not installed"));
    for (const sw::SetUpStep& step : sw::set_up_steps(w.tool)) {
        EXPECT_TRUE(w.find(step.text)) << step.text;
        EXPECT_TRUE(w.find(step.line)) << step.line;
    }
    EXPECT_TRUE(w.find("Nothing to separate yet"));
    EXPECT_TRUE(w.find("Select tracks in the playlist first, or right-click a track → Separate stems."));

    // Check again: nothing there yet, but the runner is, for the check.
    w.click("Check again");
    EXPECT_TRUE(w.side().refreshing);
    w.settle();
    EXPECT_TRUE(std::holds_alternative<st::ToolMissing>(w.side().tool));
    EXPECT_TRUE(fs::exists(w.tool / "runner.py"));

    // Set up as the lines say (the Python a stand-in), then Check again.
    fake_python(w.tool);
    const auto steps = sw::set_up_steps(w.tool);
    ASSERT_EQ(ks_test::run_command(steps[0].line + " && " + steps[3].line).status, 0);
    w.click("Check again");
    w.settle();
    w.frame();
    w.frame();
    EXPECT_TRUE(w.find("Ready · on the processor (slow) · PyTorch 2.5.1"));
    EXPECT_TRUE(w.find("How to set them up"));
    EXPECT_FALSE(w.find(steps[3].line)) << "the set-up folds away once the tools are there";
    w.click("How to set them up");
    w.frame();
    EXPECT_TRUE(w.find(steps[3].line));
}

// Beside the jobs, the switch that makes the separations to come convert
// their stems to MIDI too: it shows the stems setting and changes it.
TEST(StemsWindow, TheMidiSwitchSetsTheSeparationsToConvertTheirStems) {
    StemsWindowWorld w;
    w.frame();
    w.frame();
    const gui::WidgetInfo* sw = w.find("Also convert the stems to MIDI");
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->selected, std::optional<bool>(false));
    w.click("Also convert the stems to MIDI");
    EXPECT_TRUE(w.app->settings.stems.midi);
    EXPECT_TRUE(w.app->settings_changed);
    w.frame();
    EXPECT_EQ(w.find("Also convert the stems to MIDI")->selected, std::optional<bool>(true));
    w.click("Also convert the stems to MIDI");
    EXPECT_FALSE(w.app->settings.stems.midi);
}

// Uninstall… asks first; Cancel keeps the tools, Remove takes the tool
// folder away (on a task) and the window says they are not installed.
TEST(StemsWindow, UninstallAsksThenRemovesTheToolFolder) {
    StemsWindowWorld w;
    fake_python(w.tool);
    const auto steps = sw::set_up_steps(w.tool);
    ASSERT_EQ(ks_test::run_command(steps[0].line + " && " + steps[3].line).status, 0);
    w.click("Check again");
    w.settle();
    ASSERT_TRUE(std::holds_alternative<st::ToolReady>(w.side().tool));
    w.frame();
    EXPECT_FALSE(w.find("Remove Demucs and its models?"));
    w.click("Uninstall\u2026");
    w.frame();
    EXPECT_TRUE(w.find("Remove Demucs and its models?"));
    w.click("Cancel");
    w.frame();
    EXPECT_FALSE(w.find("Remove Demucs and its models?"));
    EXPECT_TRUE(fs::exists(st::python_path(w.tool)));

    w.click("Uninstall\u2026");
    w.click("Remove");
    w.finish_tasks();
    EXPECT_FALSE(fs::exists(w.tool));
    w.settle();
    w.frame();
    w.frame();
    EXPECT_TRUE(std::holds_alternative<st::ToolMissing>(w.side().tool));
    EXPECT_TRUE(w.find("Not installed"));
    EXPECT_FALSE(w.find("Uninstall\u2026"));
}

TEST(StemsWindow, EachJobShowsItsStateAndItsControls) {
    StemsWindowWorld w;
    w.side().tool = st::ToolReady{{"2.5", true, "RTX 4070", false, false}};
    w.job(st::job_state::Queued{}, "Waiting one");
    st::StemJob& running = w.job(st::job_state::Running{"Separating", "cuda", true, 0.37f}, "Running one");
    w.side().running_id = running.id;
    w.side().running_cancel = std::make_shared<std::atomic<bool>>(false);
    st::StemJob& done = w.job(st::job_state::Done{{{"a (Vocals).wav", "a (Drums).wav", "a (Bass).wav", "a (Other).wav"}, {}, {}}},
                              "Done one");
    done.seconds = 65.0f;
    done.track_id = 3;
    w.job(st::job_state::Failed{"The graphics card ran out of memory."}, "Failed one");
    w.job(st::job_state::Cancelled{}, "Stopped one");
    w.frame();
    w.frame();
    EXPECT_TRUE(w.find("Ready · RTX 4070 (CUDA) · PyTorch 2.5"));
    for (const char* text : {"Waiting one", "Waiting…", "Running one", "Separating · cuda", "37%", "Done one",
                             "4 stems in 1:05", "Failed one", "The graphics card ran out of memory.", "Stopped one",
                             "Cancelled"})
        EXPECT_TRUE(w.find(text)) << text;
    // The waiting job can be stopped as the running one can, and removed.
    EXPECT_EQ(w.count("Stop"), 2);
    EXPECT_EQ(w.count("Remove"), 1);
    EXPECT_EQ(w.count("Play stems"), 1);
    EXPECT_EQ(w.count("Show in the file manager"), 1);
    EXPECT_TRUE(w.find("Play stems")->enabled);

    // The first Stop is the waiting job's, above the running one.
    w.click("Stop");
    EXPECT_TRUE(std::holds_alternative<st::job_state::Cancelled>(w.side().jobs[0].state));
    EXPECT_FALSE(w.side().running_cancel->load());
    w.click("Stop");
    EXPECT_TRUE(w.side().running_cancel->load()) << "the running job is asked to stop";

    // With the DJ mixer on, the stems have no player to play on.
    w.app->settings.dj.on = true;
    w.frame();
    w.frame();
    EXPECT_FALSE(w.find("Play stems")->enabled);
}

// A job waiting for tools still missing can be stopped or taken out of the
// list; one stopped never starts once the tools are found, and one left
// waiting starts then, as any waiting job does.
TEST(StemsWindow, AJobWaitingForTheToolsIsStoppedOrRemovedFromItsRow) {
    StemsWindowWorld w;
    w.side().tool = st::ToolMissing{};
    const std::uint64_t kept = w.job(st::job_state::Queued{}, "Kept").id;
    const std::uint64_t stopped = w.job(st::job_state::Queued{}, "Stopped").id;
    w.job(st::job_state::Queued{}, "Removed");
    w.frame();
    w.frame();
    EXPECT_EQ(w.count("Stop"), 3);
    EXPECT_EQ(w.count("Remove"), 3);

    // The rows' buttons, from the bottom row up: Remove of the third, Stop of the second.
    const auto nth = [&](std::string_view label, int n) {
        std::vector<const gui::WidgetInfo*> found;
        for (const auto& wi : w.ui.ctx().described())
            if (wi.label == label) found.push_back(&wi);
        return found.at(static_cast<std::size_t>(n));
    };
    w.ui.click(nth("Remove", 2)->rect.center(), [&](gui::Ui&) { w.draw(); });
    w.frame();
    w.frame();
    ASSERT_EQ(w.side().jobs.size(), 2u);
    EXPECT_FALSE(w.find("Removed"));
    w.ui.click(nth("Stop", 1)->rect.center(), [&](gui::Ui&) { w.draw(); });
    w.frame();
    w.frame();
    EXPECT_TRUE(std::holds_alternative<st::job_state::Cancelled>(w.side().jobs[1].state));
    EXPECT_TRUE(w.find("Cancelled"));
    EXPECT_EQ(w.count("Stop"), 1) << "a cancelled job has no Stop";
    EXPECT_EQ(w.count("Remove"), 1);

    // Neither removes a running job.
    EXPECT_FALSE(st::remove_job(w.side(), 999));
    w.side().running_id = kept;
    EXPECT_FALSE(st::remove_job(w.side(), kept));
    w.side().running_id.reset();
    EXPECT_TRUE(st::remove_job(w.side(), stopped)) << "an ended job can be taken out";
    ASSERT_EQ(w.side().jobs.size(), 1u);
    EXPECT_EQ(w.side().jobs[0].id, kept);
}

// Play stems: the job's track plays from its row, as its stems; a track no
// tab holds any more gets a notice instead.
TEST(StemsWindow, PlayStemsPlaysTheTracksStemsFromItsRow) {
    StemsWindowWorld w;
    const std::int64_t id = w.add_track(w.dir / "Song.wav", "Song");
    const std::int64_t gone = w.add_track(w.dir / "Gone.wav", "Gone");
    w.app->playlists->insert_tracks(0, 0, {id});
    const auto stems = w.files("Stems/Song", {"Song (Vocals).wav", "Song (Drums).wav"});
    st::StemSet set{w.dir / "Song.wav", {{"Vocals", stems[0]}, {"Drums", stems[1]}}};
    w.side().index[st::index_key(w.dir / "Song.wav")] = set;
    st::StemJob& done = w.job(st::job_state::Done{{stems, {}, {}}});
    done.track_id = id;
    w.click("Play stems");
    EXPECT_EQ(w.app->player.current_track, id);
    EXPECT_TRUE(w.side().player.plays(id));

    w.side().jobs.clear();
    st::StemJob& other = w.job(st::job_state::Done{{stems, {}, {}}}, "Gone");
    other.track_id = gone;
    w.click("Play stems");
    EXPECT_EQ(w.app->player.current_track, id);
    EXPECT_EQ(w.toasts().back(), "error: “Gone” is in no playlist: add it to one to play its stems");
}

TEST(StemsWindow, ShowInTheFileManagerShowsTheJobsFirstStem) {
    ks_test::DbusSession bus;
    ASSERT_TRUE(bus.running());
    ks_test::FakeFileManager manager;
    StemsWindowWorld w;
    const fs::path first = w.dir / "Stems" / "Song" / "Song (Vocals).wav";
    w.job(st::job_state::Done{{{first, w.dir / "Stems" / "Song" / "Song (Drums).wav"}, {}, {}}});
    w.click("Show in the file manager");
    EXPECT_EQ(manager.calls(1), (std::vector<std::vector<std::string>>{{kestruneplayer::file_uri(first)}}));
    EXPECT_TRUE(kestruneplayer::close_reveals(std::chrono::seconds(10)));
}

// The window with the set-up shown, then with a job in each state, and the
// hover texts of its controls: nothing left in English in any language.
TEST(StemsWindow, IsInEveryLanguage) {
    StemsWindowWorld w;
    const std::string left = ks_test::app::untranslated_in_every_language("stems", [&] {
        w.side().tool = st::ToolMissing{};
        w.side().jobs.clear();
        w.frame();
        w.frame();
        w.side().tool = st::ToolReady{{"2.5", false, "CPU", false, false}};
        w.job(st::job_state::Queued{});
        // The runner's stage as the job's thread gives it: translated.
        w.job(st::job_state::Running{std::string(ks_core::text::translate("Separating")), "cpu", true, 0.5f});
        w.job(st::job_state::Done{{{"a (Vocals).wav"}, {}, {}}}).track_id = 1;
        w.job(st::job_state::Cancelled{});
        w.frame();
        w.frame();
        ks_test::app::hover_every_control(w.ui, [&] { w.frame(); });
    });
    EXPECT_TRUE(left.empty()) << "left in English (language, text, where drawn):\n" << left;
}

}  // namespace
