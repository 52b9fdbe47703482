// The export-with-music window: its size text and destination rule, the
// look-up of the user's music folder, the window's contents on headless
// frames (counts, choices, the numbering planning again, Export enabled only
// with something to copy and no export running), and the dialog host over a
// real application object: Cancel, Escape and a backdrop click close it, the
// folder dialog, starting the export (refused while one runs) and the
// notices of its outcome.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/playlist_files/export_with_music.hpp"
#include "app/ui/dialog_slot.hpp"
#include "app/ui/dialog_windows.hpp"
#include "app/ui/dialogs/export_dialog.hpp"
#include "app/file_dialogs/in_app_dialog.hpp"
#include "app/ui/files/in_app_dialog.hpp"
#include "app/ui/playlist/export_window.hpp"
#include "app/ui/theme/palette.hpp"
#include "app_fixture.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "hover_map.hpp"
#include "ui_draw_probe.hpp"
#include "platform/gui/key_events.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace pf = kestruneplayer::playlist_files;
namespace ui = kestruneplayer::ui;
namespace file_dialogs = kestruneplayer::file_dialogs;
using kestruneplayer::ui::playlist::ExportRequests;
using ks_library::PlaylistFileEntry;

// Sizes here are binary megabytes, the unit the window's text counts in: 1024 of them are shown as
// "1.0 GB".
constexpr std::uint64_t MB = 1024 * 1024;

// A file of `size` bytes (sparse: only its length is looked at).
fs::path sized_file(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the file exists with its byte
    // written before resize_file, which fails on a missing file, sets the length.
    std::ofstream(path).put('x');
    fs::resize_file(path, size);
    return path;
}

// Only the path and a title taken from the file's stem are filled in; the other fields keep their
// defaults.
PlaylistFileEntry entry(const fs::path& path) {
    PlaylistFileEntry e;
    e.path = path;
    e.title = path.stem().string();
    return e;
}

TEST(ExportWindow, SizeText) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // The unit is chosen before rounding. 6 * MB / 10 multiplies first (6 / 10 alone would be 0 in
    // integers), giving about 1023.6 MB: below 1024, so it stays in MB and then rounds up to "1024
    // MB". Half a megabyte rounds up to 1, one byte less rounds down to 0.
    for (const Case& c : {Case{0, "0 MB"}, Case{300 * MB, "300 MB"}, Case{1024 * MB, "1.0 GB"},
                          Case{1023 * MB + 6 * MB / 10, "1024 MB"},  // the switch looks at 1023.6
                          Case{1536 * MB, "1.5 GB"}, Case{MB / 2 - 1, "0 MB"},
                          Case{MB / 2, "1 MB"}})
        EXPECT_EQ(ui::playlist::export_size_text(c.bytes), c.text) << c.bytes;
}

// Each case takes away the place that answered in the one before, so the next in order has to
// answer.
TEST(ExportFolder, TheChosenFolderThenMusicThenHomeThenTheApplicationFolder) {
    ks_test::TempDir dir{"ks-export-folder"};
    const fs::path home = dir.path() / "home";
    const fs::path bare_home = dir.path() / "bare";
    // Only this home gets a Music folder. The bare one exists without it, which is what separates
    // the $HOME/Music case from the plain $HOME case.
    fs::create_directories(home / "Music");
    fs::create_directories(bare_home);
    const fs::path app = dir.path() / "app";
    struct Case {
        const char* what;
        pf::ExportPlaces places;
        fs::path want;
    };
    // The places are listed in order of preference: setting, music folder, home, application
    // folder. The first two come back although neither path is created here; only Music under the
    // home folder is tested for existence.
    const std::vector<Case> cases{
        {"the setting, untested", {"/nowhere/chosen", "/m/Music", home, app}, "/nowhere/chosen"},
        {"the music folder", {std::nullopt, "/m/Music", home, app}, "/m/Music"},
        {"$HOME/Music", {std::nullopt, std::nullopt, home, app}, home / "Music"},
        {"$HOME without a Music folder", {std::nullopt, std::nullopt, bare_home, app}, bare_home},
        {"the application folder", {std::nullopt, std::nullopt, std::nullopt, app}, app},
    };
    for (const Case& c : cases) EXPECT_EQ(pf::default_folder(c.places), c.want) << c.what;
}

TEST(ExportFolder, TheMusicFolderAsTheDesktopNamesIt) {
    ks_test::TempDir dir{"ks-xdg-music"};
    const fs::path home = dir.path() / "home";
    const fs::path tunes = home / "Tunes";
    fs::create_directories(tunes);
    // Set before any script runs: the shell scripts expand $HOME themselves from the environment
    // they inherit.
    ks_test::EnvVar home_var("HOME", home.c_str());
    // A stand-in for xdg-user-dir that answers with its script's text.
    const auto program = [&](const std::string& name, const std::string& body) {
        const fs::path p = dir.path() / name;
        // The stream is a temporary, so the script is complete and closed before it is made
        // executable and run.
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    };
    struct Case {
        const char* what;
        std::string program;
        std::optional<fs::path> want;
    };
    // An answer counts only if it is an absolute path to an existing folder other than home, from
    // a program that succeeds. The failing script prints the same good folder as the first case,
    // so nothing but its exit status can be the reason it is refused.
    const std::vector<Case> cases{
        {"a folder", program("folder", "echo \"$HOME/Tunes\""), tunes},
        {"the home folder: none set up", program("home", "echo \"$HOME\""), std::nullopt},
        {"no such folder", program("gone", "echo \"$HOME/Gone\""), std::nullopt},
        {"a relative path", program("relative", "echo Tunes"), std::nullopt},
        {"a failure", program("fails", "echo \"$HOME/Tunes\"; exit 1"), std::nullopt},
        {"no such program", (dir.path() / "missing").string(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pf::xdg_music_folder(c.program), c.want) << c.what;

    // The desktop's own program reads the user's folder list.
    if (std::system("command -v xdg-user-dir >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdg-user-dir is not installed";
    // The cases above have been checked by now, so a machine without xdg-user-dir skips only this
    // last part.
    const fs::path config = dir.path() / "config";
    fs::create_directories(config);
    // $HOME goes into the file as written; the program expands it when it reads the list, with the
    // HOME set at the top of the test.
    std::ofstream(config / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
    // Points the program at the list just written instead of the one belonging to whoever runs the
    // tests.
    ks_test::EnvVar config_var("XDG_CONFIG_HOME", config.c_str());
    EXPECT_EQ(pf::xdg_music_folder(), tunes);
}

// A state over `files` of the given sizes (a size of 0: a missing file).
struct StateWorld {
    // Declared first, so the folder exists before the constructor fills it and is removed only
    // after the state is gone.
    ks_test::TempDir dir{"ks-export-window"};
    pf::ExportWithMusicState state;
    StateWorld(const std::string& name, const std::vector<std::uint64_t>& sizes, bool numbered) {
        state.name = name;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const fs::path p = dir.path() / ("track " + std::to_string(i + 1) + ".mp3");
            // A size of 0 creates nothing, but the entry below is still added, so the playlist
            // names a file that is not there.
            if (sizes[i] > 0) sized_file(p, sizes[i]);
            state.entries.push_back(entry(p));
        }
        // Done directly here, where the real window leaves it to a task. Every file must be on
        // disk by now, and the plan is made only after the look.
        state.files = ks_library::compile::look_at_files(state.entries);
        state.replan(numbered);
    }
};

// The window's contents in the test area, with what they asked for.
struct WindowFrames {
    // The draw function captures this object's address, so a WindowFrames must stay where it was
    // built and not be copied.
    ks_test::UiFixture f{{800.0f, 600.0f}};
    // Held by reference: the StateWorld must outlive this object, and a replan caused by a click
    // shows up in both.
    pf::ExportWithMusicState& state;
    ks_core::settings::ExportSettings settings;
    bool running = false;
    ExportRequests requests;
    bool cancelled = false;
    // Filled once by the constructor and used by every later click, so the tests rely on buttons
    // staying in place when a choice changes or an export runs.
    std::map<ImGuiID, gui::Pos2> where;
    // In a place as wide as the window's contents make the modal.
    std::function<void(gui::Ui&)> draw = [this](gui::Ui&) {
        // Emptied on every frame, so a test sees only what the latest frame asked for and not a
        // request left over from an earlier click.
        requests = {};
        ImGui::BeginChild("export", {AREA.x, AREA.y});
        cancelled = ui::playlist::show_export_with_music(state, settings, "/media/usb", running,
                                                         requests);
        ImGui::EndChild();
    };
    inline static const ImVec2 AREA{460.0f, 320.0f};
    // The first frame lays the window out before positions are gathered. Afterwards the pointer
    // leaves and one more frame is drawn, so the widgets a test reads come from a frame without
    // hovering.
    explicit WindowFrames(pf::ExportWithMusicState& s) : state(s) {
        f.frame(draw);
        where = ks_test::hover_map(f, draw, {{0, 0}, AREA}, {8.0f, 5.0f});
        f.leave();
        f.frame(draw);
    }
    // Keeps only plain labels, in the order they were described; buttons and choices such as "a
    // folder" therefore do not appear in the expected lists.
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& w : f.ctx().described())
            if (w.kind == gui::WidgetKind::Label) out.push_back(w.label);
        return out;
    }
    // Takes the first widget with this text. A missing widget gives nullopt, which equals neither
    // true nor false, so a check against either value fails.
    std::optional<bool> enabled(std::string_view label) {
        for (const auto& w : f.ctx().described())
            if (w.label == label) return w.enabled;
        return std::nullopt;
    }
    // The id comes from the last frame drawn and the position from the constructor's map. A failed
    // ASSERT_TRUE leaves only this function; the test itself goes on.
    void click(std::string_view label) {
        const auto id = ks_test::described_id(f.ctx(), label);
        ASSERT_TRUE(id && where.contains(*id)) << label;
        f.click(where.at(*id), draw);
    }
};

TEST(ExportWindow, CountsSizeAndMissingFiles) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> sizes;
        std::vector<std::string> lines;  // the labels down to the note
        bool can_export;
    };
    // The sizes add up over the files that exist: 12 × 25 MB is 300 MB, and 10 files of which 2
    // are missing leave 8 tracks and 8 MB. The line about missing files appears only if there are
    // some, with its own wording for one.
    const std::vector<Case> cases{
        {"12 tracks, 300 MB", std::vector<std::uint64_t>(12, 25 * MB),
         {"Export “Party” with its music", "12 tracks · 300 MB", "Export as", "Save in",
          "/media/usb"},
         true},
        {"2 of 10 missing", {MB, 0, MB, MB, 0, MB, MB, MB, MB, MB},
         {"Export “Party” with its music", "8 tracks · 8 MB", "2 files are missing and are left out",
          "Export as", "Save in", "/media/usb"},
         true},
        {"one track", {1536 * MB}, {"Export “Party” with its music", "1 track · 1.5 GB", "Export as",
                                    "Save in", "/media/usb"}, true},
        {"every file missing", {0}, {"Export “Party” with its music", "0 tracks · 0 MB",
                                     "1 file is missing and is left out", "Export as", "Save in",
                                     "/media/usb"}, false},
        {"an empty tab", {}, {"Export “Party” with its music", "0 tracks · 0 MB", "Export as",
                              "Save in", "/media/usb"}, false},
    };
    for (const Case& c : cases) {
        StateWorld s("Party", c.sizes, false);
        WindowFrames w(s.state);
        auto labels = w.labels();
        // The note comes last, and its wording is left unchecked.
        labels.pop_back();  // the note
        EXPECT_EQ(labels, c.lines) << c.what;
        EXPECT_EQ(w.enabled("Export"), c.can_export) << c.what;
        // The draw function passes this flag on, so it takes effect only with the next frame.
        // Export must be off even in the cases that could otherwise export.
        w.running = true;
        w.f.frame(w.draw);
        EXPECT_EQ(w.enabled("Export"), false) << c.what << ": never while an export runs";
    }
}

TEST(ExportWindow, ChoicesRequestsAndTheNumberingPlannedAgain) {
    StateWorld s("Party", {MB, MB}, false);
    WindowFrames w(s.state);
    ASSERT_EQ(w.state.plan.files.size(), 2u);
    EXPECT_EQ(w.state.plan.files[0].name, "track 1.mp3");

    // The folder is picked first, so that the ZIP click after it is a real change whatever the
    // default is.
    w.click("a folder");
    EXPECT_FALSE(w.settings.zip);
    w.click("a ZIP file");
    EXPECT_TRUE(w.settings.zip);

    // The window calls for the new plan itself during the click's frames; nothing here replans.
    w.click("Number the files in playlist order");
    EXPECT_TRUE(w.settings.numbered);
    EXPECT_EQ(w.state.plan.files[0].name, "01 - track 1.mp3") << "planned again at once";
    w.click("Number the files in playlist order");
    EXPECT_EQ(w.state.plan.files[0].name, "track 1.mp3");

    // The window only reports the wish for another folder; opening the folder dialog is left to
    // its caller.
    w.click("Change…");
    EXPECT_TRUE(w.requests.change_folder);
    EXPECT_FALSE(w.requests.export_now);
    w.click("Cancel");
    EXPECT_TRUE(w.cancelled);
    EXPECT_FALSE(w.requests.export_now);
    w.click("Export");
    EXPECT_TRUE(w.requests.export_now);

    // A disabled Export asks for nothing.
    w.running = true;
    // The position was found while Export was still enabled, so the click does land on the button.
    // The true from the click before cannot linger, since each frame empties the requests.
    w.click("Export");
    EXPECT_FALSE(w.requests.export_now);
}

TEST(ExportWindow, TheExportButtonsTextFollowsTheAccent) {
    namespace theme = kestruneplayer::ui::theme;
    using ks_platform::gui::Colour;
    StateWorld s("Party", {MB}, false);
    const Colour dark_ink = Colour::hex(0x111111);
    struct Case {
        Colour accent;
        bool dark_text;
    };
    for (const Case& c : {Case{Colour::rgb(255, 240, 160), true},   // pale yellow
                          Case{Colour::rgb(40, 60, 160), false}}) {  // deep blue
        // The palette is shared by the whole program, so it is changed before the window is built
        // and put back before the checks.
        theme::Palette pal = theme::midnight();
        pal.accent = c.accent;
        theme::ACTIVE_PALETTE.replace(pal);
        WindowFrames w(s.state);
        bool dark = false, white = false;
        w.f.frame([&](gui::Ui&) {
            // Made before the window draws and asked while the frame is still open, so it judges
            // what this call has drawn.
            const ks_test::DrawProbe probe;
            ExportRequests requests;
            ui::playlist::show_export_with_music(w.state, w.settings, "/media/usb", false, requests);
            dark = probe.uses(dark_ink);
            white = probe.uses(Colour::white());
        });
        theme::ACTIVE_PALETTE.replace(theme::midnight());
        // Checked both ways: with the deep blue accent nothing in the window may use the dark ink.
        // White is asked for only in that case and left open for the pale one.
        EXPECT_EQ(dark, c.dark_text);
        if (!c.dark_text) {
            EXPECT_TRUE(white);
        }
    }
}

// --- the dialog host over an application object ------------------------------

// A file dialog that answers at once with nothing; the test hands the
// pending dialog its answer itself.
class NoAnswer final : public file_dialogs::DialogBackend {
  public:
    std::optional<file_dialogs::DialogPaths> show(const file_dialogs::DialogRequest&,
                                               file_dialogs::DialogKind) const override {
        // An optional that holds an empty list, which is different from returning nullopt.
        return file_dialogs::DialogPaths{};
    }
};

struct HostWorld : ks_test::app::AppWorld {
    ks_test::UiFixture f{{1000.0f, 700.0f}};
    std::size_t tab = 0;
    fs::path out = dir.path() / "out";
    // Captures this object, so a HostWorld must not be copied or moved.
    std::function<void(gui::Ui&)> draw = [this](gui::Ui&) { ui::show_dialog(*app, f.ctx()); };

    HostWorld() {
        // Set before any test clicks "Change…", so no real desktop dialog opens during a run.
        app->dialog_backend = std::make_shared<NoAnswer>();
        fs::create_directories(out);
        // As the setting comes first in the destination rule, exports land in the temporary folder
        // unless a test resets it.
        app->settings.export_.folder = out.string();
        auto& p = *app->playlists;
        const auto t = p.new_tab("Road trip");
        tab = *t;
        std::vector<ks_library::EntryData> rows;
        for (std::int64_t id = 1; id <= 3; ++id) {
            ks_library::Track track;
            track.id = id;
            // Three files of 1000 bytes each give the 3000 bytes the tests expect in the plan.
            track.path = sized_file(dir.path() / "music" / ("song " + std::to_string(id) + ".mp3"), 1000);
            track.meta_state = 1;
            // A row holds nothing but the track's id, so the track itself must be in the map for
            // its path to be found.
            app->track_map.insert(track);
            rows.push_back(ks_library::EntryData::track(id));
        }
        p.tabs[tab].playlist.insert_entries(0, rows);
    }
    // Opens the window and lets its looks at the files and the music folder
    // answer, as the pump's step takes them.
    void open(std::size_t which) {
        pf::open_export_with_music(*app, which);
        finish_tasks();
    }
    // Null when the slot is empty or holds another dialog. The pointer leads into the slot, so the
    // tests ask again after each step instead of keeping it past a change of dialog.
    const pf::ExportWithMusicState* state() const {
        const auto* open = std::get_if<ui::Dialog::Export>(&app->dialog.value);
        return open ? &open->state : nullptr;
    }
    // Positions are gathered anew for each click, because here the window is a modal placed by the
    // host. EXPECT_NE does not stop the function, hence the separate return when the window has
    // never been drawn.
    std::map<ImGuiID, gui::Pos2> window_widgets() {
        const ImGuiWindow* w = ImGui::FindWindowByName("export");
        EXPECT_NE(w, nullptr);
        if (!w) return {};
        return ks_test::hover_map(f, draw, ks_test::window_rect(w), {6.0f, 4.0f});
    }
    void click(std::string_view label) {
        const auto where = window_widgets();
        const auto id = ks_test::described_id(f.ctx(), label);
        ASSERT_TRUE(id && where.contains(*id)) << label;
        f.click(where.at(*id), draw);
    }
};

TEST(ExportDialogHost, OpeningPlansTheTabAndAnIndexPastTheLastTabDoesNothing) {
    HostWorld w;
    w.open(99);
    EXPECT_FALSE(w.app->dialog.open());
    // The slot holds one dialog at a time; filling it first shows that opening the export window
    // replaces what was there.
    w.app->dialog = ui::Dialog::About{};
    w.open(w.tab);
    ASSERT_NE(w.state(), nullptr) << "in place of the About window";
    EXPECT_EQ(w.state()->name, "Road trip");
    EXPECT_EQ(w.state()->entries.size(), 3u);
    EXPECT_EQ(w.state()->plan.total_bytes, 3000u);
    EXPECT_EQ(pf::default_folder(*w.app, *w.state()), w.out);
}

// The files are looked at on a task: the window opens at once, without the
// counts and with Export disabled until the answer comes, and an answer made
// for another opening of the window is not taken.
TEST(ExportDialogHost, TheFilesAreLookedAtOnATaskAndTheAnswerFillsItsOwnWindowOnly) {
    HostWorld w;
    // Called directly instead of through open(), which would also take the tasks' answers and
    // leave no waiting state to look at.
    pf::open_export_with_music(*w.app, w.tab);
    ASSERT_NE(w.state(), nullptr);
    EXPECT_FALSE(w.state()->files) << "nothing looked at on the UI thread";
    EXPECT_EQ(w.state()->files_to_copy(), 0u);
    w.f.frames(2, w.draw);
    // Stays empty if no Export button is drawn, so the comparison with false below also proves
    // that the button is there.
    std::optional<bool> export_enabled;
    bool counted = false;
    for (const auto& d : w.f.ctx().described()) {
        if (d.label == "Export") export_enabled = d.enabled;
        if (d.label.find("tracks ·") != std::string::npos) counted = true;
    }
    EXPECT_EQ(export_enabled, false);
    EXPECT_FALSE(counted) << "no counts before the files have been looked at";

    // Another opening holds the window when the answers come: not taken.
    ASSERT_TRUE(w.app->tasks.threads.wait_within(std::chrono::seconds(60)));
    // The tasks have finished but their answers are not yet taken. Changing the opening number now
    // makes the window look like a later one, so the answers no longer match it.
    std::get<ui::Dialog::Export>(w.app->dialog.value).state.opening += 1000;
    kestruneplayer::app::run_finished_tasks(*w.app);
    EXPECT_FALSE(w.state()->files);
    EXPECT_FALSE(w.state()->music_folder);

    // Its own answer fills it, planned with the numbering setting.
    w.app->settings.export_.numbered = true;
    w.open(w.tab);
    ASSERT_TRUE(w.state()->files);
    EXPECT_EQ(w.state()->files_to_copy(), 3u);
    EXPECT_EQ(w.state()->plan.total_bytes, 3000u);
    ASSERT_EQ(w.state()->plan.files.size(), 3u);
    EXPECT_EQ(w.state()->plan.files[0].name, "01 - song 1.mp3");
    EXPECT_TRUE(w.state()->music_folder);
    w.f.frames(2, w.draw);
    // 3000 bytes are far below half a megabyte and round to "0 MB".
    EXPECT_TRUE(ks_test::described_id(w.f.ctx(), "3 tracks · 0 MB"));
}

TEST(ExportDialogHost, CancelEscapeAndABackdropClickCloseItAndEachFrameMarksTheSettings) {
    for (const char* how : {"Cancel", "Escape", "backdrop"}) {
        HostWorld w;
        w.open(w.tab);
        w.f.frames(3, w.draw);
        ASSERT_NE(w.state(), nullptr) << how;
        // Cleared after the opening frames, so a single further frame has to set it again.
        w.app->settings_changed = false;
        w.f.frame(w.draw);
        EXPECT_TRUE(w.app->settings_changed) << how << ": every frame it shows";
        if (std::string_view(how) == "Cancel") {
            w.click("Cancel");
        } else if (std::string_view(how) == "Escape") {
            gui::push_key_event(w.f.ctx(), {.key = GLFW_KEY_ESCAPE, .physical = GLFW_KEY_ESCAPE});
            w.f.frames(2, w.draw);
        } else {
            // A point near the corner of the 1000 × 700 area lies outside the modal, on the
            // backdrop.
            w.f.click({5.0f, 5.0f}, w.draw);
        }
        EXPECT_FALSE(w.app->dialog.open()) << how;
        EXPECT_FALSE(w.app->export_job) << how << ": nothing exported";
    }
}

TEST(ExportDialogHost, TheFolderDialogStartsInTheDestinationAndItsChoiceIsKept) {
    HostWorld w;
    // Without the setting the destination comes from the places after it, and a later choice can
    // be told from the fixture's own folder.
    w.app->settings.export_.folder.reset();
    w.open(w.tab);
    w.f.frames(2, w.draw);
    const fs::path destination = pf::default_folder(*w.app, *w.state());
    w.click("Change…");
    ASSERT_TRUE(w.app->pending_dialog);
    EXPECT_EQ(w.app->pending_dialog->request.title, "Where to save exports");
    EXPECT_EQ(w.app->pending_dialog->kind, file_dialogs::DialogKind::PickFolder);
    EXPECT_EQ(w.app->pending_dialog->request.directory, destination);
    EXPECT_NE(w.state(), nullptr) << "the window stays";

    // A cancelled dialog changes nothing; a chosen folder becomes the setting.
    file_dialogs::finish_dialog(*w.app, {});
    // The empty answer leaves the setting unset; it does not store an empty path.
    EXPECT_FALSE(w.app->settings.export_.folder);
    w.app->settings_changed = false;
    // Of the two paths handed over, the last one becomes the setting.
    ui::dialogs::set_export_folder(*w.app, {"/a", w.out});
    EXPECT_EQ(w.app->settings.export_.folder, w.out.string());
    EXPECT_TRUE(w.app->settings_changed);
    w.f.frame(w.draw);
    EXPECT_TRUE(ks_test::described_id(w.f.ctx(), w.out.string())) << "Save in shows it";
}

TEST(ExportDialogHost, BehindTheProgramsOwnFolderDialogTheWindowWaits) {
    HostWorld w;
    w.open(w.tab);
    w.f.frames(2, w.draw);
    w.click("Change…");
    ASSERT_TRUE(w.app->pending_dialog);
    // No desktop dialog could show it: the program's own takes its place.
    w.app->pending_dialog->in_app = std::make_shared<file_dialogs::InAppDialog>(
        w.app->pending_dialog->request, file_dialogs::DialogKind::PickFolder);
    // Both hosts draw in each frame, so it is up to them which of the two windows appears.
    const auto both = [&](gui::Ui&) {
        ui::show_dialog(*w.app, w.f.ctx());
        ui::files::show_in_app_dialog(*w.app, w.f.ctx());
    };
    const auto shown = [](const char* name) {
        // ImGui still finds a window that was drawn earlier and is now hidden, so Active is needed
        // to tell whether the latest frame drew it.
        const ImGuiWindow* win = ImGui::FindWindowByName(name);
        return win && win->Active;
    };
    w.f.frames(3, both);
    EXPECT_TRUE(shown("file-dialog"));
    EXPECT_FALSE(shown("export"));
    ASSERT_NE(w.state(), nullptr) << "the window's state waits in the slot";
    // Answering the pending dialog ends the wait: the export window returns by itself with its
    // state, and the chosen folder is stored.
    file_dialogs::finish_dialog(*w.app, {w.out});
    w.f.frames(3, both);
    EXPECT_TRUE(shown("export"));
    EXPECT_EQ(w.app->settings.export_.folder, w.out.string());
}

TEST(ExportDialogHost, ExportStartsTheJobClosesTheWindowAndIsRefusedWhileOneRuns) {
    HostWorld w;
    // A plain folder lets the test look for a copied file by name at the end.
    w.app->settings.export_.zip = false;
    w.open(w.tab);
    w.f.frames(2, w.draw);
    w.click("Export");
    EXPECT_FALSE(w.app->dialog.open());
    // Such small files may be copied already, but the job stays in its slot until its outcome is
    // taken, so the checks up to the wait below do not depend on the copy's speed.
    ASSERT_TRUE(w.app->export_job);
    EXPECT_EQ(w.app->export_job->name, "Road trip");
    EXPECT_EQ(w.app->export_job->files, 3u);
    EXPECT_EQ(w.app->export_job->total_bytes, 3000u);

    // While it runs the window shows, Export stays disabled, and a start
    // asked for anyway is refused: the running job stays the one kept.
    w.open(w.tab);
    w.f.frames(2, w.draw);
    // Starts as true, so the check fails if the button is not found at all.
    bool export_enabled = true;
    for (const auto& d : w.f.ctx().described())
        if (d.label == "Export") export_enabled = d.enabled;
    EXPECT_FALSE(export_enabled);
    const auto* running = &w.app->export_job->worker;
    // Called past the disabled button, to show that the start itself refuses a second job.
    EXPECT_FALSE(ui::dialogs::start_export(*w.app, *w.state()));
    EXPECT_EQ(&w.app->export_job->worker, running);

    // The outcome is reported once, and the slot empties.
    ASSERT_TRUE(ks_test::wait_until([&] {
        // Polled until the worker is done. Although it is called again and again, one toast comes
        // out, as the next check shows.
        pf::take_export_outcome(w.app->export_job, w.app->playlist_ports.notices);
        return !w.app->export_job;
    }));
    ASSERT_EQ(w.app->toast_list.size(), 1u);
    EXPECT_EQ(w.app->toast_list[0].text, "Exported 3 tracks to Road trip");
    EXPECT_EQ(w.app->toast_list[0].path, w.out / "Road trip");
    EXPECT_TRUE(fs::exists(w.out / "Road trip" / "song 2.mp3"));
    // The window opened during the export is still up and needs a new frame to notice the empty
    // slot. The flag was false until now, so true can only come from this frame.
    w.f.frame(w.draw);
    for (const auto& d : w.f.ctx().described())
        if (d.label == "Export") export_enabled = d.enabled;
    EXPECT_TRUE(export_enabled) << "enabled again once it ended";
}

TEST(ExportNotices, TheOutcomeOfAnExport) {
    using ks_library::compile::ExportError;
    struct Case {
        pf::ExportOutcome outcome;
        kestruneplayer::playback::Notice notice;
    };
    // The text names only the last part of the path while the notice keeps the whole of it. One
    // track has its own wording, and a cancelled export gives neither a path nor its count of 4.
    const std::vector<Case> cases{
        {{fs::path("/out/Mix.zip"), 1}, {"Exported 1 track to Mix.zip", "/out/Mix.zip", false}},
        {{fs::path("/out/Mix"), 12}, {"Exported 12 tracks to Mix", "/out/Mix", false}},
        {{std::unexpected(ExportError{ExportError::Kind::Cancelled, {}}), 4},
         {"Export cancelled", std::nullopt, false}},
    };
    for (const Case& c : cases) {
        // A new list for each case, so the comparison also proves that exactly one notice was
        // added.
        kestruneplayer::playback::NoticeList notices;
        pf::report_music_export(notices, c.outcome);
        EXPECT_EQ(notices.notices, (std::vector<kestruneplayer::playback::Notice>{c.notice}))
            << c.notice.text;
    }
}

}  // namespace
