// The lyrics of the playing track in the application: the pump's step that
// follows the track (answers of an old track never arrive), the panel in
// headless frames (its header, the lines with the sung one, editing and
// removing a line, which keeps the document in the track's stems folder),
// and the requests carried out after drawing.

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/app/logic_ports.hpp"
#include "app/app/stems_ports.hpp"
#include "app/stems/jobs.hpp"
#include "app/lyrics/lyrics_app.hpp"
#include "app/ui/lyrics/lyrics_panel.hpp"
#include "app/ui/lyrics/lyrics_view.hpp"
#include "app/pump/pump.hpp"
#include "app_fixture.hpp"
#include "common/ui_fixture.hpp"
#include "library/lyrics/lyrics.hpp"
#include "platform/gui/key_events.hpp"
#include "player_rig.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace kl = kestruneplayer::lyrics;
namespace view = kestruneplayer::ui::lyrics;
using ks_library::lyrics::Line;
using ks_library::lyrics::Lyrics;

struct LyricsWorld : ::testing::Test, ks_test::app::AppWorld {
    fs::path song;
    // Loader bodies held back until the test runs them.
    std::vector<std::function<void()>> held;

    LyricsWorld() {
        song = files("music", {"Song.mp3", "Other.mp3"})[0];
        add_track(1, song, "Song", "Band");
        add_track(2, dir.path() / "music" / "Other.mp3", "Other", "");
    }
    void add_track(std::int64_t id, const fs::path& path, const std::string& title,
                   const std::string& artist) {
        ks_library::Track t;
        t.id = id;
        t.path = path;
        t.meta.title = title;
        if (!artist.empty()) t.meta.artist = artist;
        app->track_map.insert(std::move(t));
    }
    void play(std::optional<std::int64_t> id, double position = 0.0) {
        app->player.current_track = id;
        app->player.engine_track = id;
        app->player.position = position;
    }
    ks_library::lyrics::SpawnLoader holder() {
        return [this](std::function<void()> body) {
            held.push_back(std::move(body));
            return true;
        };
    }
    static ks_library::lyrics::SpawnLoader inline_spawn() {
        return [](std::function<void()> body) {
            body();
            return true;
        };
    }
    fs::path stems_json() const { return dir.path() / "Stems" / "Song" / "Song (Lyrics).json"; }
};

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST_F(LyricsWorld, ThePlayingTracksLyricsLoadAndAnOldTracksAnswerNeverArrives) {
    write(dir.path() / "music" / "Song.lrc", "[00:01.00]one\n[00:03.00]two\n");
    play(1);
    kl::follow_playing_track(*app, holder());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(app->lyrics.track, 1);
    // The track changes before the loader answers: its answer goes nowhere.
    play(2);
    kl::follow_playing_track(*app, holder());
    ASSERT_EQ(held.size(), 2u);
    held[0]();
    kl::follow_playing_track(*app, holder());
    EXPECT_EQ(app->lyrics.track, 2);
    EXPECT_FALSE(app->lyrics.lyrics);
    EXPECT_FALSE(app->lyrics.file);
    held[1]();  // Other has no lyrics: nothing changes
    kl::follow_playing_track(*app, holder());
    EXPECT_FALSE(app->lyrics.loader);
    EXPECT_FALSE(app->lyrics.lyrics);

    // Back to the first track: loaded, and the same track again is no change.
    play(1);
    kl::follow_playing_track(*app, inline_spawn());
    kl::follow_playing_track(*app, holder());
    ASSERT_TRUE(app->lyrics.lyrics);
    EXPECT_EQ(app->lyrics.lyrics->lines.size(), 2u);
    EXPECT_EQ(app->lyrics.file, dir.path() / "music" / "Song.lrc");
    EXPECT_EQ(held.size(), 2u) << "no new load for the same track";

    // Nothing plays: everything is forgotten.
    play(std::nullopt);
    kl::follow_playing_track(*app, holder());
    EXPECT_FALSE(app->lyrics.track);
    EXPECT_FALSE(app->lyrics.lyrics);
}

TEST_F(LyricsWorld, AChangeAfterAQuietStretchStartsALoadAtOnce) {
    play(1);
    kl::follow_playing_track(*app, inline_spawn());
    kl::follow_playing_track(*app, holder());
    for (int f = 0; f < 100; ++f) kl::follow_playing_track(*app, holder());
    EXPECT_TRUE(held.empty()) << "nothing new to load while the same track plays";
    // A reload asked for, then another track, each seen on the next frame.
    app->lyrics.reload = true;
    kl::follow_playing_track(*app, holder());
    EXPECT_EQ(held.size(), 1u);
    EXPECT_FALSE(app->lyrics.reload);
    play(2);
    kl::follow_playing_track(*app, holder());
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(app->lyrics.track, 2);
    // The awaited answer is taken even while the track stays.
    write(dir.path() / "music" / "Other.lrc", "[00:01.00]other\n");
    held[1]();
    kl::follow_playing_track(*app, holder());
    ASSERT_TRUE(app->lyrics.lyrics);
    EXPECT_EQ(app->lyrics.lyrics->lines.at(0).text, "other");
}

TEST_F(LyricsWorld, ThePumpLoadsTheLyricsOnItsOwnThread) {
    write(dir.path() / "music" / "Song.lrc", "[00:01.00]one\n");
    play(1);
    EXPECT_TRUE(ks_test::wait_until([&] {
        auto f = frame();
        kestruneplayer::app::pump_worker_results(*app, f);
        return app->lyrics.lyrics.has_value();
    }));
    EXPECT_EQ(app->lyrics.lyrics->lines.at(0).text, "one");
}

TEST_F(LyricsWorld, RequestsSeekWithTheOffsetAndKeepEditsInTheStemsFolder) {
    play(1);
    app->lyrics.track = 1;
    app->lyrics.lyrics =
        Lyrics{"", "lrc", {Line{9.0, 10.0, "one", {}}, Line{11.0, 12.0, "two", {}}}};
    app->settings.ui.lyrics_look.offset_ms = 500;
    std::vector<ks_test::Sent> sent;
    const auto sink = [&](ks_engine::engine::EngineCommand c) {
        sent.push_back(ks_test::describe(c));
    };

    kestruneplayer::ui::lyrics::LineRequests seek;
    seek.seek = 9.0;
    view::apply_view_requests(*app, seek, sink);
    ks_test::expect_sent(sent, {{"Seek", {9.5}}});
    EXPECT_FALSE(fs::exists(stems_json()));

    kestruneplayer::ui::lyrics::LineRequests edit;
    edit.commit = std::pair{std::optional<std::size_t>{1}, std::string(" deux ")};
    edit.remove = 0;
    view::apply_view_requests(*app, edit, sink);
    ASSERT_EQ(app->lyrics.lyrics->lines.size(), 1u);
    EXPECT_EQ(app->lyrics.lyrics->lines[0].text, "deux");
    const auto kept = ks_library::lyrics::read_lyrics_file(stems_json());
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->source, "edited");
    ASSERT_EQ(kept->lines.size(), 1u);
    EXPECT_EQ(kept->lines[0].text, "deux");
    EXPECT_TRUE(fs::exists(stems_json().parent_path() / "Song (Lyrics).lrc"));
    EXPECT_EQ(sent.size(), 1u) << "no seek asked";
}

// --- the panel in headless frames ----------------------------------------------

struct PanelRig : LyricsWorld {
    ks_test::UiFixture ui{{420.0f, 700.0f}};

    PanelRig() {
        play(1, 3.5);
        app->lyrics.track = 1;
        app->lyrics.lyrics = Lyrics{
            "",
            "lrc",
            {Line{1.0, 3.0, "one", {}}, Line{3.0, 5.0, "two", {}}, Line{6.0, 8.0, "three", {}}}};
    }
    void draw() {
        ui.frame([&](gui::Ui& u) { view::show_panel(*app, u); });
    }
    const gui::WidgetInfo* find(const std::string& label) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label) return &w;
        return nullptr;
    }
    // A whole click on the widget of that label (found in the last frame).
    void click(const std::string& label, int button = 0) {
        draw();
        const gui::WidgetInfo* w = find(label);
        ASSERT_TRUE(w) << label;
        const gui::Pos2 at = w->rect.center();
        ui.pause([&](gui::Ui& u) { view::show_panel(*app, u); });
        ui.move_to(at);
        draw();
        ui.press(button);
        draw();
        ui.release(button);
        draw();
    }
    void double_click(const std::string& label) {
        draw();
        const gui::WidgetInfo* w = find(label);
        ASSERT_TRUE(w) << label;
        const gui::Pos2 at = w->rect.center();
        ui.pause([&](gui::Ui& u) { view::show_panel(*app, u); });
        ui.move_to(at);
        draw();
        for (int i = 0; i < 2; ++i) {
            ui.press();
            draw();
            ui.release();
            draw();
        }
    }
    void key(int k) {
        gui::push_key_event(ui.ctx(), {.key = k, .physical = k});
        draw();
    }
};

TEST_F(PanelRig, TheHeaderZoomsAndHidesAndANarrowPanelKeepsOnlyItsButtons) {
    draw();
    for (const char* label : {"\u00d7", "\u2630", "Aa", "A+", "100 %", "A\u2212"})
        EXPECT_TRUE(find(label)) << label;
    const gui::WidgetInfo* two = find("two");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->selected, true) << "the sung line";
    EXPECT_EQ(find("one")->selected, false);

    click("100 %");
    EXPECT_FALSE(app->settings_changed) << "100 % already";
    click("A+");
    EXPECT_FLOAT_EQ(app->settings.ui.lyrics_look.zoom, 1.1f);
    EXPECT_TRUE(app->settings_changed);
    EXPECT_TRUE(find("110 %"));
    click("110 %");
    EXPECT_FLOAT_EQ(app->settings.ui.lyrics_look.zoom, 1.0f);

    click("Aa");
    EXPECT_TRUE(app->settings.ui.lyrics_look_open);
    EXPECT_TRUE(find("Back to how it was")) << "the look page shows";
    click("\u00d7");
    EXPECT_TRUE(app->settings.ui.lyrics_panel) << "flipped from off";

    ks_test::UiFixture narrow{{200.0f, 500.0f}};
    narrow.frame([&](gui::Ui& u) { view::show_panel(*app, u); });
    bool zoom_shown = false, hide_shown = false;
    for (const auto& w : narrow.ctx().described()) {
        zoom_shown = zoom_shown || w.label == "A+";
        hide_shown = hide_shown || w.label == "\u00d7";
    }
    EXPECT_FALSE(zoom_shown);
    EXPECT_TRUE(hide_shown);
}

TEST_F(PanelRig, ADoubleClickEditsALineAndEnterKeepsTheChange) {
    draw();
    double_click("one");
    ASSERT_TRUE(app->lyrics.editing);
    EXPECT_EQ(app->lyrics.editing->first, 0u);
    EXPECT_TRUE(find("lyrics-edit"));
    // Enter with the text unchanged ends the edit and saves nothing.
    key(gui::KEY_ENTER);
    EXPECT_FALSE(app->lyrics.editing);
    EXPECT_FALSE(fs::exists(stems_json()));

    double_click("one");
    ASSERT_TRUE(app->lyrics.editing);
    app->lyrics.editing->second = "uno";  // what the user typed
    key(gui::KEY_ESCAPE);
    EXPECT_FALSE(app->lyrics.editing);
    EXPECT_EQ(app->lyrics.lyrics->lines[0].text, "one") << "Escape changes nothing";

    double_click("one");
    app->lyrics.editing->second = "uno";
    key(gui::KEY_ENTER);
    EXPECT_EQ(app->lyrics.lyrics->lines[0].text, "uno");
    EXPECT_TRUE(fs::exists(stems_json()));
    EXPECT_EQ(app->lyrics.file, stems_json());
}

TEST_F(PanelRig, TheLinesMenuRemovesALine) {
    draw();
    click("three", 1);
    ASSERT_TRUE(find("Remove this line")) << "the menu is open";
    click("Remove this line");
    ASSERT_EQ(app->lyrics.lyrics->lines.size(), 2u);
    EXPECT_EQ(app->lyrics.lyrics->lines[1].text, "two");
    EXPECT_TRUE(fs::exists(stems_json()));
}

TEST_F(PanelRig, WithoutLyricsThePanelSaysWhyAndOffersAFile) {
    app->lyrics.lyrics.reset();
    app->lyrics.error = "expected value at line 1 column 1";
    draw();
    EXPECT_TRUE(find("Load an LRC file\u2026"));
    EXPECT_FALSE(find("one"));
    app->lyrics = {};
    draw();
    EXPECT_FALSE(find("Load an LRC file\u2026")) << "nothing playing";
}

// The panel's menu: "Save as an LRC file…" only with a document, asking
// for "<title>.lrc" and writing the lines there as LRC; "Show in the file
// manager" only while the lyrics came from a file; nothing else but
// "Nothing playing" without a track.
TEST_F(PanelRig, TheMenuSavesAnLrcFileAndOffersTheFileOnlyWhenThereIsOne) {
    namespace files = kestruneplayer::file_dialogs;
    const auto open_menu = [&] {
        click("\u2630");
        ASSERT_TRUE(find("Load an LRC file\u2026")) << "the menu is open";
    };
    open_menu();
    const gui::WidgetInfo* save = find("Save as an LRC file\u2026");
    ASSERT_TRUE(save);
    EXPECT_TRUE(save->enabled);
    EXPECT_FALSE(find("Show in the file manager")) << "the lyrics came from no file";

    click("Save as an LRC file\u2026");
    ASSERT_TRUE(app->pending_dialog);
    const files::DialogRequest& r = app->pending_dialog->request;
    EXPECT_EQ(r.title, "Save the lyrics as");
    EXPECT_EQ(r.file_name, std::optional<std::string>("Song.lrc"));
    EXPECT_EQ(r.filters, (std::vector<files::DialogFilter>{{"LRC", {"lrc"}}}));
    EXPECT_EQ(app->pending_dialog->kind, files::DialogKind::SaveFile);
    const fs::path out = dir.path() / "saved.lrc";
    files::finish_dialog(*app, {out});
    std::ifstream in(out);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, "[00:01.00]one\n[00:03.00]two\n[00:06.00]three\n");
    EXPECT_TRUE(app->toast_list.empty());

    // Lyrics read from a file offer it; without a document nothing is saved.
    app->lyrics.file = dir.path() / "music" / "Song.lrc";
    app->lyrics.lyrics.reset();
    ui.pause([&](gui::Ui& u) { view::show_panel(*app, u); });
    open_menu();
    EXPECT_TRUE(find("Show in the file manager"));
    ASSERT_TRUE(find("Save as an LRC file\u2026"));
    EXPECT_FALSE(find("Save as an LRC file\u2026")->enabled);

    app->lyrics = {};
    ks_test::UiFixture menu;
    menu.frame([&](gui::Ui& u) { view::show_menu(*app, u); });
    for (const auto& w : menu.ctx().described()) ADD_FAILURE() << "an entry without a track: " << w.label;
}

// "Write down the lyrics", from the body and from the menu: without
// Whisper the Stems window opens and nothing is queued; with it, a track
// with a whole stem set gets a lyrics job on its vocals, one without stems
// a separation that also writes the lyrics down.
TEST_F(PanelRig, WriteDownTheLyricsQueuesTheRightJobOrShowsTheTools) {
    namespace st = kestruneplayer::stems;
    const auto lyrics = app->lyrics.lyrics;
    app->lyrics.lyrics.reset();
    draw();
    ASSERT_TRUE(find("Write down the lyrics"));
    auto& side = *app->stems;

    // No Whisper among the tools.
    side.tool = st::ToolReady{{"2.5", false, "CPU", true, false}};
    click("Write down the lyrics");
    EXPECT_TRUE(side.window_open);
    EXPECT_TRUE(side.jobs.empty());
    EXPECT_TRUE(side.queue_requests.empty());
    ASSERT_TRUE(side.threads.wait_within(std::chrono::seconds(60)));

    // Whisper there, and the track's stems.
    side.window_open = false;
    side.tool = st::ToolReady{{"2.5", false, "CPU", true, true}};
    const fs::path folder = dir.path() / "Stems" / "Song";
    fs::create_directories(folder);
    st::StemSet set{song, {}};
    for (const char* name : {"vocals", "drums"}) {
        set.stems.push_back({name, folder / (std::string("Song (") + name + ").wav")});
        std::ofstream(set.stems.back().path) << "x";
    }
    side.index[st::index_key(song)] = set;
    click("Write down the lyrics");
    ASSERT_EQ(side.jobs.size(), 1u);
    EXPECT_EQ(side.jobs[0].kind, st::StemJobKind::ToLyrics);
    EXPECT_EQ(side.jobs[0].track, folder / "Song (vocals).wav");
    EXPECT_EQ(side.jobs[0].folder, folder);
    EXPECT_EQ(side.jobs[0].track_id, std::optional<std::int64_t>(1));
    EXPECT_EQ(st::out_name(side.jobs[0].track, side.jobs[0].kind), "Song");
    EXPECT_TRUE(side.window_open);
    ASSERT_TRUE(side.threads.wait_within(std::chrono::seconds(60)));

    // No stems: separated first, from the panel's menu (the lyrics shown,
    // so that the menu's entry is the only one).
    app->lyrics.lyrics = lyrics;
    side.jobs.clear();
    side.index.clear();
    side.tool = st::ToolReady{{"2.5", false, "CPU", true, true}};
    const auto menu = [&](gui::Ui& u) { view::show_menu(*app, u); };
    ui.frame(menu);
    ui.frame(menu);
    const gui::WidgetInfo* entry = find("Write down the lyrics");
    ASSERT_TRUE(entry) << "the menu's first entry";
    EXPECT_EQ(ui.ctx().described().front().label, "Write down the lyrics");
    ui.click(entry->rect.center(), menu);
    // Its folder is found on a worker first; the tool pump then takes the job.
    EXPECT_TRUE(side.jobs.empty());
    EXPECT_TRUE(side.claiming);
    ASSERT_TRUE(side.threads.wait_within(std::chrono::seconds(60)));
    auto ports = kestruneplayer::app::stems_ports(*app);
    st::run_stem_tools(ports);
    ASSERT_EQ(side.jobs.size(), 1u);
    EXPECT_EQ(side.jobs[0].kind, st::StemJobKind::Separate);
    EXPECT_TRUE(side.jobs[0].settings.lyrics);
    EXPECT_EQ(side.jobs[0].track, song);
    EXPECT_EQ(side.jobs[0].folder.parent_path(), dir.path() / "Stems");
    ASSERT_TRUE(side.threads.wait_within(std::chrono::seconds(60)));
}


// --- the lines alone, with the requests they make ----------------------------

struct LinesRig : ::testing::Test {
    ks_test::UiFixture ui{{420.0f, 700.0f}};
    ks_core::settings::LyricsLook look;
    std::vector<Line> lines{Line{1.0, 3.0, "one", {}}, Line{3.0, 5.0, "two", {}}, Line{6.0, 8.0, "three", {}}};
    view::Editing editing;
    std::size_t end = 3;
    std::vector<double> seeks;
    std::vector<std::size_t> removes;
    int commits = 0;

    std::function<void(gui::Ui&)> paint = [this](gui::Ui& u) {
        view::LinesInput in;
        in.lines = lines;
        in.end = end;
        in.look = &look;
        view::LineRequests r;
        view::show_lines(u, in, editing, r);
        if (r.seek) seeks.push_back(*r.seek);
        if (r.remove) removes.push_back(*r.remove);
        commits += r.commit.has_value();
    };
    void draw() { ui.frame(paint); }
    const gui::WidgetInfo* find(const std::string& label) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label) return &w;
        return nullptr;
    }
    void press_on(const std::string& label, int button, int times) {
        draw();
        const gui::WidgetInfo* w = find(label);
        ASSERT_TRUE(w) << label;
        ui.pause(paint);
        ui.move_to(w->rect.center());
        draw();
        for (int i = 0; i < times; ++i) {
            ui.press(button);
            draw();
            ui.release(button);
            draw();
            // The window draws on after input, so an open edit field takes
            // its focus back between the clicks.
            draw();
        }
    }
};

// A click plays from the line's start; the line's menu plays from there or
// opens the line for editing and closes; a double click on another line
// moves the edit there and drops what was typed; a line left out of the
// range keeps its edit open without drawing the field.
TEST_F(LinesRig, ClicksAndTheLinesMenuAskForASeekOrMoveTheEdit) {
    press_on("two", 0, 1);
    EXPECT_EQ(seeks, std::vector<double>{3.0});
    EXPECT_FALSE(editing);

    press_on("three", 1, 1);
    ASSERT_TRUE(find("Play from here")) << "the menu is open";
    press_on("Play from here", 0, 1);
    EXPECT_EQ(seeks, (std::vector<double>{3.0, 6.0}));
    EXPECT_FALSE(find("Play from here")) << "the menu closed";

    press_on("one", 1, 1);
    press_on("Edit this line", 0, 1);
    ASSERT_TRUE(editing);
    EXPECT_EQ(*editing, (std::pair<std::size_t, std::string>{0, "one"}));
    EXPECT_TRUE(find("lyrics-edit"));
    EXPECT_FALSE(find("one")) << "the edited line has no label";

    editing->second = "uno";  // typed, not committed
    press_on("three", 0, 2);
    ASSERT_TRUE(editing);
    EXPECT_EQ(*editing, (std::pair<std::size_t, std::string>{2, "three"}));
    EXPECT_TRUE(find("one")) << "the first line is a label again";
    EXPECT_EQ(commits, 0) << "moving the edit commits nothing";
    EXPECT_TRUE(removes.empty());

    end = 2;
    draw();
    EXPECT_FALSE(find("lyrics-edit"));
    ASSERT_TRUE(editing);
    EXPECT_EQ(editing->first, 2u);
}

}  // namespace
