// CPU time of one frame of the playlist table headless (ImGui's NewFrame,
// the table, Render into draw lists; no GPU) over a tab of 100,000 tracks
// sorted by artist and filtered by a search, scrolled to the middle: the
// frame as it repeats (goal under 2 ms), and the frame after one track's
// tags changed, which builds the tab's display order again (goal under
// 20 ms).
// BM_ToolbarFrame/<code>: one frame of the toolbar strip below the table
// (its summary, switches and buttons with their tooltips) in the program's
// languages, English and German: the texts stay the same from frame to
// frame.
// BM_PanelFrame/<case>: one frame of the whole playlist panel (the tab row
// with its search field, the toolbar bar, the table) as the program draws
// it below the player view: over a tab of one track, selected and playing,
// and over the tab of 100,000 tracks above, in the program's fonts.
// BM_StatusBarFrame/<case>: one frame of the status bar along the window's
// bottom (the view, radio, settings and about buttons, the output's item) in
// English, as the program draws it while a track plays: with an empty
// library and with the 100,000 tracks above (whose tags still to read it
// counts).

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/playlist_ports.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/playlist/panel.hpp"
#include "app/ui/playlist/toolbar.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/playlist/table.hpp"
#include "app/ui/views.hpp"
#include "common/ui_fixture.hpp"
#include "library/db/db.hpp"

namespace fs = std::filesystem;

namespace {

namespace gui = ks_platform::gui;
using kestruneplayer::tabs::SortDirection;
using kestruneplayer::tabs::SortKey;
using ks_core::settings::PlaylistColumn;

constexpr int N = 100'000;

const char* const GENRES[] = {"Deep House", "Techno", "Drum and Bass", "Ambient", "Disco",
                              "Hip Hop",    "Jazz",   "Soul",          "Trance",  "Breaks"};
const char* const WORDS[] = {"night", "river",  "blue", "light", "summer", "dance", "heart",
                             "city",  "dream",  "fire", "rain",  "gold",   "wave",  "star",
                             "moon",  "shadow", "echo", "road",  "sky",    "storm"};

// An application over a new library of its own in `root`, its tabs loaded.
std::unique_ptr<kestruneplayer::App> app_over_library(const fs::path& root) {
    fs::create_directories(root / "data");
    auto app = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(root));
    auto opened = ks_library::db::Library::open(root / "data" / "library.db");
    if (!opened) std::abort();
    app->library_db.emplace(std::move(opened->library));
    kestruneplayer::app::make_playlists(*app);
    if (app->playlists->load_tabs()) std::abort();
    return app;
}

// An application object over a library in a temporary folder, its one tab
// holding 100,000 loaded tracks, sorted by artist and searched for "night".
struct World {
    fs::path root;
    std::unique_ptr<kestruneplayer::App> app;

    World() {
        root =
            fs::temp_directory_path() / ("ks-bench-playlist-frame-" + std::to_string(::getpid()));
        app = app_over_library(root);

        std::mt19937 rng(1234);
        auto word = [&] { return std::string(WORDS[rng() % std::size(WORDS)]); };
        auto cap = [](std::string s) {
            s[0] = static_cast<char>(s[0] - 'a' + 'A');
            return s;
        };
        app->track_map.reserve(N);
        std::vector<ks_library::EntryData> rows;
        rows.reserve(N);
        for (int i = 0; i < N; ++i) {
            ks_library::Track t;
            t.id = i + 1;
            const std::string artist =
                cap(word()) + " " + cap(word()) + " " + std::to_string(rng() % 100);
            t.meta.artist = artist;
            t.meta.album = cap(word()) + " " + cap(word());
            t.meta.title = cap(word()) + " " + word() + " " + word();
            t.meta.genre = GENRES[rng() % std::size(GENRES)];
            t.meta.year = static_cast<std::uint16_t>(1970 + rng() % 50);
            t.meta.duration_secs = 120.0 + static_cast<double>(rng() % 400);
            t.meta.rating = static_cast<std::uint8_t>(rng() % 6);
            t.meta.intensity = static_cast<std::int8_t>(rng() % 13);
            t.path = "/music/" + artist + "/" + *t.meta.title + ".mp3";
            t.meta_state = 1;
            ks_library::TrackAnalysis a;
            a.bpm = 90.0 + static_cast<double>(rng() % 80);
            a.key = static_cast<std::uint8_t>(rng() % 24);
            if (i % 2 == 0) a.grid = std::pair{0.1, 60.0 / *a.bpm};
            t.analysis = a;
            app->track_map.insert(std::move(t));
            rows.push_back(ks_library::EntryData::track(i + 1));
        }
        auto& tab = app->playlists->tabs[app->playlists->active_tab];
        tab.playlist.insert_entries(0, std::move(rows));
        tab.search = "night";
        tab.sort_key = SortKey::Artist;
        tab.sort_direction = SortDirection::Ascending;
        tab.view.reset();
        kestruneplayer::tabs::view_order(tab, app->track_map);
        const auto& shown = tab.view->positions;
        tab.scroll_to = tab.playlist.entries[shown[shown.size() / 2]].row_id;
    }
    ~World() {
        app.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    kestruneplayer::tabs::PlaylistTab& tab() {
        return app->playlists->tabs[app->playlists->active_tab];
    }
};

World& world() {
    static World w;
    return w;
}

void draw(gui::Ui& u) {
    kestruneplayer::ui::playlist::show_table(*world().app, u);
}

void BM_TableFrame(benchmark::State& state) {
    auto& w = world();
    ks_test::UiFixture ui({1440.0f, 700.0f});
    ui.move_to({400.0f, 300.0f});
    ui.frames(3, draw);  // the scroll to the middle settles
    for (auto _ : state) ui.frame(draw);
    state.counters["rows_shown"] = static_cast<double>(w.tab().view->positions.size());
    state.counters["rows_drawn"] = static_cast<double>(kestruneplayer::ui::views(*w.app).frame_state.drop_rows.size());
}
BENCHMARK(BM_TableFrame)->Unit(benchmark::kMillisecond);

// One track's tags change as the metadata loader reports them: the pump
// applies the record and drops the tabs' views; the next frame builds the
// display order again.
void BM_TableFrameAfterOneTrackChanged(benchmark::State& state) {
    auto& w = world();
    ks_test::UiFixture ui({1440.0f, 700.0f});
    ui.frames(3, draw);
    std::int64_t id = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const ks_library::Track* t = w.app->track_map.get(id);
        ks_library::meta::TrackMeta meta = t->meta;
        meta.artist = "Night Changed " + std::to_string(id);
        w.app->track_map.apply_meta(id, std::move(meta));
        w.app->playlists->drop_all_views();
        id = id % N + 1;
        state.ResumeTiming();
        ui.frame(draw);
    }
}
BENCHMARK(BM_TableFrameAfterOneTrackChanged)->Unit(benchmark::kMillisecond);

void BM_ToolbarFrame(benchmark::State& state, const char* code) {
    namespace pl = kestruneplayer::ui::playlist;
    namespace i18n = kestruneplayer::i18n;
    i18n::init(std::nullopt, code);
    ks_core::text::set_translator(&i18n::translate);
    ks_test::UiFixture ui({1440.0f, 700.0f});
    pl::ToolbarInputs in;
    in.counts = {12, 2823, 0, 0};
    in.playing = true;
    const gui::Rect strip{{10.0f, 650.0f}, {1430.0f, 682.0f}};
    const auto draw = [&](gui::Ui& u) { benchmark::DoNotOptimize(pl::toolbar_row(u, strip, in)); };
    ui.frames(3, draw);
    for (auto _ : state) ui.frame(draw);
    state.SetLabel(i18n::active_language().code);
}
BENCHMARK_CAPTURE(BM_ToolbarFrame, en, "en")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ToolbarFrame, de, "de")->Unit(benchmark::kMicrosecond);

// An application over a library of its own whose one tab holds one loaded
// four-minute track, selected and playing, as the program has it while
// the track plays.
struct OneTrackWorld {
    fs::path root;
    std::unique_ptr<kestruneplayer::App> app;

    OneTrackWorld() {
        root = fs::temp_directory_path() / ("ks-bench-playlist-one-" + std::to_string(::getpid()));
        app = app_over_library(root);
        ks_library::Track t;
        t.id = 1;
        t.path = "/music/Song.mp3";
        t.meta.title = "Song";
        t.meta.duration_secs = 240.0;
        t.meta_state = 1;
        ks_library::TrackAnalysis a;
        a.key = 6;
        t.analysis = a;
        app->track_map.insert(std::move(t));
        auto& p = *app->playlists;
        auto& tab = p.tabs[p.active_tab];
        tab.playlist.insert_entries(0, {ks_library::EntryData::track(1)});
        const std::uint64_t row = tab.playlist.entries[0].row_id;
        tab.selected.insert(row);
        p.current = kestruneplayer::playback::RowRef{tab.playlist.id, row, 1};
    }
    ~OneTrackWorld() {
        app.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// The panel in the lower part of a 1440 × 900 window, as the dock gives it.
void draw_panel(kestruneplayer::App& app, gui::Ui& u) {
    ImGui::SetCursorScreenPos({10.0f, 370.0f});
    ImGui::BeginChild("dock", {1420.0f, 480.0f});
    gui::Ui area(u.ctx());
    kestruneplayer::ui::playlist::show_tab_bar(app, area);
    ImGui::EndChild();
}

void BM_PanelFrame(benchmark::State& state, bool many) {
    namespace i18n = kestruneplayer::i18n;
    i18n::init(std::nullopt, "en");
    ks_core::text::set_translator(&i18n::translate);
    std::unique_ptr<OneTrackWorld> one;
    kestruneplayer::App* app = nullptr;
    if (many) {
        app = world().app.get();
    } else {
        one = std::make_unique<OneTrackWorld>();
        app = one->app.get();
    }
    ks_test::UiFixture ui({1440.0f, 900.0f});
    // The program's palette and fonts, whose texts measure as on screen.
    kestruneplayer::ui::theme::install_palette(ui.ctx(), kestruneplayer::ui::theme::midnight());
    kestruneplayer::ui::theme::install_fonts(ui.ctx(), std::nullopt, false);
    ui.build_fonts();
    // The pointer rests over the player view, above the panel.
    ui.move_to({700.0f, 200.0f});
    const auto draw = [&](gui::Ui& u) { draw_panel(*app, u); };
    ui.frames(3, draw);
    for (auto _ : state) ui.frame(draw);
}
BENCHMARK_CAPTURE(BM_PanelFrame, one_track, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PanelFrame, many_tracks, true)->Unit(benchmark::kMicrosecond);

void BM_StatusBarFrame(benchmark::State& state, bool many) {
    namespace i18n = kestruneplayer::i18n;
    i18n::init(std::nullopt, "en");
    ks_core::text::set_translator(&i18n::translate);
    const fs::path root =
        fs::temp_directory_path() / ("ks-bench-status-bar-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    {
        std::unique_ptr<kestruneplayer::App> own;
        if (!many) own = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(root));
        kestruneplayer::App& app = many ? *world().app : *own;
        app.output_name = "Null output";
        ks_test::UiFixture ui({1440.0f, 700.0f});
        const auto draw = [&](gui::Ui& u) {
            ImGui::SetCursorScreenPos({0.0f, 674.0f});
            ImGui::BeginChild("bar", {1440.0f, 26.0f});
            gui::Ui bar(u.ctx());
            benchmark::DoNotOptimize(kestruneplayer::ui::show_status_bar(app, bar));
            ImGui::EndChild();
        };
        ui.frames(3, draw);
        for (auto _ : state) ui.frame(draw);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK_CAPTURE(BM_StatusBarFrame, empty_library, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StatusBarFrame, many_tracks, true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
