// CPU time of one frame of the single-player view headless (ImGui's
// NewFrame, the view, Render into draw lists; no GPU) with a 6-minute
// analysed track playing at the default zoom of 12 s: the waveform strip
// with its beat grid and a running loop, the overview from its cache, the
// tempo and meter columns and the loop strip (goal under 1 ms); the record
// the window makes of such a frame to compare it with the one before, and
// of a large list that changes in part.
// And the whole window's frame around it as the program builds it: the
// player view, the playlist's tab bar, toolbar and table over a tab of that
// one track, the status bar, with the per-frame logic (the pump, the
// activity test) before it; one iteration is one frame; and what the window
// works out of that frame to draw only where it changed.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/playlist_ports.hpp"
#include "app/ports/frame.hpp"
#include "app/app/player_ports.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/frame/panels.hpp"
#include "app/ui/player/now_playing.hpp"
#include "app/ui/player/player_view.hpp"
#include "app/ui/player/transport.hpp"
#include "app/ui/player/view_layout.hpp"
#include "app/ui/player/view_state.hpp"
#include "app/ui/player/wave_strip.hpp"
#include "app/ui/playlist/panel.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/views.hpp"
#include "common/ui_fixture.hpp"
#include "library/db/db.hpp"
#include "platform/gui/batches.hpp"
#include "platform/gui/damage.hpp"

namespace fs = std::filesystem;

namespace {

namespace gui = ks_platform::gui;

struct World {
    fs::path root;
    std::unique_ptr<kestruneplayer::App> app;

    World() {
        root = fs::temp_directory_path() / ("ks-bench-player-frame-" + std::to_string(::getpid()));
        fs::create_directories(root / "data");
        app = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(root));
        ks_library::Track t;
        t.id = 1;
        t.path = "/music/track.flac";
        t.meta.title = "Track";
        t.meta.duration_secs = 360.0;
        t.analysis.emplace();
        t.analysis->bpm = 124.0;
        t.analysis->grid = std::pair{0.12, 60.0 / 124.0};
        app->track_map.insert(t);
        auto& s = app->player;
        s.current_track = 1;
        s.engine_track = 1;
        s.duration = 360.0;
        s.position = 150.0;
        s.playing = true;
        s.running_loop = kestruneplayer::LoopSpan{149.0, 149.0 + 4 * 60.0 / 124.0};
        s.loop_kind = kestruneplayer::LoopKind::Beats;
        s.loop_size = 4.0;
        auto wave = std::make_shared<ks_library::Waveform>();
        wave->resolution = 150.0;
        for (int i = 0; i < 360 * 150; ++i)
            wave->columns.push_back({static_cast<std::uint8_t>((i * 7) % 256),
                                     static_cast<std::uint8_t>((i * 13) % 256),
                                     static_cast<std::uint8_t>((i * 29) % 256)});
        app->analysis.waves.player_waveform = kestruneplayer::analysis::PlayerWaveform{1, wave};
        app->meters.left_rms = -14.0f;
        app->meters.right_rms = -15.0f;
        app->meters.left = -6.0f;
        app->meters.right = -7.0f;
        // A library with one tab holding the track, as the program has it.
        auto opened = ks_library::db::Library::open(root / "data" / "library.db");
        if (!opened) std::abort();
        app->library_db.emplace(std::move(opened->library));
        kestruneplayer::app::make_playlists(*app);
        if (app->playlists->load_tabs()) std::abort();
        auto& tab = app->playlists->tabs[app->playlists->active_tab];
        tab.playlist.insert_entries(0, {ks_library::EntryData::track(1)});
    }
    ~World() {
        app.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

World& world() {
    static World w;
    return w;
}

void draw(gui::Ui& u) { kestruneplayer::ui::show_player_view(*world().app, u); }

void BM_PlayerViewFrame(benchmark::State& state) {
    auto& w = world();
    ks_test::UiFixture ui({1440.0f, 420.0f});
    ui.move_to({700.0f, 380.0f});
    ui.frames(3, draw);
    for (auto _ : state) {
        // The track moves on a little every frame, as it plays.
        w.app->player.position = 149.0 + std::fmod(w.app->player.position - 149.0 + 0.016, 1.9);
        ui.frame(draw);
    }
}
BENCHMARK(BM_PlayerViewFrame)->Unit(benchmark::kMicrosecond);

// The transport row alone (transport block, loop strip, filter, effects,
// master knob) along the view's bottom edge, 1440 points wide. Arg: 0 the
// pointer away from the window, 1 the pointer resting over a loop button
// (its hover text shown).
void BM_TransportRow(benchmark::State& state) {
    auto& w = world();
    ks_test::UiFixture ui({1440.0f, 420.0f});
    if (state.range(0) != 0) ui.move_to({700.0f, 380.0f});
    const auto row = [&](gui::Ui& u) {
        kestruneplayer::ui::show_transport(*w.app, u, gui::Rect{{0.0f, 356.0f}, {1440.0f, 420.0f}});
    };
    ui.frames(3, row);
    for (auto _ : state) ui.frame(row);
}
BENCHMARK(BM_TransportRow)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A frame with nothing in it, to take from the one above.
void BM_EmptyViewFrame(benchmark::State& state) {
    ks_test::UiFixture ui({1440.0f, 420.0f});
    for (auto _ : state) ui.frame([](gui::Ui&) {});
}
BENCHMARK(BM_EmptyViewFrame)->Unit(benchmark::kMicrosecond);

// The same frame as the window builds it: the strip and the overview shown
// from their pictures (textures that are only numbers here), the strip's
// stretch painted again only when the track leaves it.
void BM_PlayerViewFrameWithPictures(benchmark::State& state) {
    auto& w = world();
    namespace ui = kestruneplayer::ui;
    ks_test::UiFixture context({1440.0f, 420.0f});
    std::uintptr_t next_id = 100;
    const auto make = [&](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
        return reinterpret_cast<gui::TextureId>(next_id++);
    };
    ui::views(*w.app).player_view.pictures.textures = {make, [](gui::TextureId) {}, make};
    context.move_to({700.0f, 380.0f});
    context.frames(3, draw);
    for (auto _ : state) {
        w.app->player.position = 149.0 + std::fmod(w.app->player.position - 149.0 + 0.033, 1.9);
        context.frame(draw);
    }
    ui::views(*w.app).player_view.pictures.textures = {};
}
BENCHMARK(BM_PlayerViewFrameWithPictures)->Unit(benchmark::kMicrosecond);

// The player view's pictures as the window takes them, as textures that are
// only numbers; the opaque ones (the strip's and the overview's) noted with
// their sizes, as the window notes them for its record.
struct NumberedPictures {
    explicit NumberedPictures(kestruneplayer::App& app) : app_(app) {
        const auto make = [this](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
            return reinterpret_cast<gui::TextureId>(next_id++);
        };
        kestruneplayer::ui::views(app).player_view.pictures.textures = {
            make, [](gui::TextureId) {},
            [this, make](std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
                const gui::TextureId id = make(width, height, rgba);
                opaque.push_back(reinterpret_cast<ImTextureID>(id));
                sizes.push_back({reinterpret_cast<ImTextureID>(id), static_cast<int>(width),
                                 static_cast<int>(height)});
                return id;
            }};
    }
    NumberedPictures(const NumberedPictures&) = delete;
    NumberedPictures& operator=(const NumberedPictures&) = delete;
    ~NumberedPictures() { kestruneplayer::ui::views(app_).player_view.pictures.textures = {}; }

    std::vector<ImTextureID> opaque;
    std::vector<gui::PictureSize> sizes;
    std::uintptr_t next_id = 100;

  private:
    kestruneplayer::App& app_;
};

// Parts of the playing view one by one, in the places the view gives them
// in a panel of 1,420 × 400 points, the pointer over none of them: the
// now-playing area (title, stars, details, readouts, the track's tools),
// the tempo column and the meter column; each iteration one frame of the
// part alone.
enum class ViewPart { NowPlaying, TempoColumn, MeterColumn };

void BM_PlayerViewPart(benchmark::State& state) {
    auto& w = world();
    namespace ui = kestruneplayer::ui;
    const auto part = static_cast<ViewPart>(state.range(0));
    ks_test::UiFixture context({1440.0f, 420.0f});
    const gui::Rect region{{10.0f, 10.0f}, {1430.0f, 410.0f}};
    const auto l = ui::player_layout::view_layout(region, w.app->settings.ui.blocks, 0.0f);
    bool rack_running = false;
    auto player = kestruneplayer::app::player_context(*w.app, rack_running);
    const auto paint = [&](gui::Ui& u) {
        switch (part) {
            case ViewPart::NowPlaying:
                ui::show_now_playing(*w.app, u, l.now_playing, std::nullopt);
                break;
            case ViewPart::TempoColumn:
                ui::show_tempo_column(*w.app, player, u, *l.tempo_column);
                break;
            case ViewPart::MeterColumn:
                ui::show_meter_column(*w.app, u, *l.meter_column);
                break;
        }
    };
    context.move_to({5.0f, 415.0f});
    context.frames(3, paint);
    for (auto _ : state) {
        w.app->player.position = 149.0 + std::fmod(w.app->player.position - 149.0 + 0.033, 1.9);
        context.frame(paint);
    }
}
BENCHMARK(BM_PlayerViewPart)
    ->Arg(static_cast<int>(ViewPart::NowPlaying))
    ->Arg(static_cast<int>(ViewPart::TempoColumn))
    ->Arg(static_cast<int>(ViewPart::MeterColumn))
    ->Unit(benchmark::kMicrosecond);

// The main bar along the window's bottom edge in its panel, as the frame
// draws it: the buttons on the right, the status items on the left; the
// pointer elsewhere.
void BM_StatusBarFrame(benchmark::State& state) {
    auto& w = world();
    namespace ui = kestruneplayer::ui;
    ks_test::UiFixture context({1440.0f, 900.0f});
    const ui::theme::Palette pal = ui::theme::active_palette();
    const gui::Rect bar{{0.0f, 900.0f - ui::MAIN_BAR_HEIGHT}, {1440.0f, 900.0f}};
    const auto frame = [&](gui::Context&) {
        ui::frame::panel("status", bar, {pal.bg, {8.0f, 4.0f, 2.0f, 2.0f}, {}}, [&](gui::Ui& u) {
            benchmark::DoNotOptimize(ui::show_status_bar(*w.app, u));
        });
    };
    context.move_to({700.0f, 380.0f});
    for (int i = 0; i < 3; ++i) context.own_windows_frame(frame);
    for (auto _ : state) context.own_windows_frame(frame);
}
BENCHMARK(BM_StatusBarFrame)->Unit(benchmark::kMicrosecond);

// The window's record of a playing frame, compared with the frame before:
// each frame the track moves on by a frame's time (33 ms), the strip and the
// overview shown from their pictures (textures that are only numbers here),
// as in the window.
void BM_RecordPlayingFrame(benchmark::State& state) {
    auto& w = world();
    namespace ui = kestruneplayer::ui;
    ks_test::UiFixture context({1440.0f, 420.0f});
    NumberedPictures pictures(*w.app);
    auto& opaque = pictures.opaque;
    auto& sizes = pictures.sizes;
    context.move_to({700.0f, 380.0f});
    context.frames(3, draw);
    gui::OpaqueLook look;
    look.white_texture = ImGui::GetIO().Fonts->TexID;
    look.white_uv = ImGui::GetIO().Fonts->TexUvWhitePixel;
    std::array<gui::DrawnFrame, 2> records;
    gui::record_frame(*ImGui::GetDrawData(), 1440, 420, 0, records[0], look, nullptr);
    std::size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.app->player.position = 149.0 + std::fmod(w.app->player.position - 149.0 + 0.033, 1.9);
        context.frame(draw);
        look.opaque_textures = opaque;
        look.picture_sizes = sizes;
        state.ResumeTiming();
        gui::DrawnFrame& before = records[n % 2];
        gui::DrawnFrame& after = records[(n + 1) % 2];
        gui::record_frame(*ImGui::GetDrawData(), 1440, 420, 0, after, look, &before);
        benchmark::DoNotOptimize(gui::changed_areas(before, after));
        ++n;
    }
}
BENCHMARK(BM_RecordPlayingFrame)->Unit(benchmark::kMicrosecond);

// The record of one list of some 6,500 triangles of which a few hundred
// change each frame: rows of solid cells, a column of meters whose lengths
// move, two readouts whose digits change and a picture scrolled; with
// argument 1 a label in the middle also grows and shrinks by a letter every
// other frame, moving the triangles after it.
void BM_RecordPartlyChangedList(benchmark::State& state) {
    const bool growing = state.range(0) != 0;
    ks_test::UiFixture context({1440.0f, 420.0f});
    const auto picture = reinterpret_cast<ImTextureID>(std::intptr_t{100});
    const std::vector<ImTextureID> opaque{picture};
    const std::vector<gui::PictureSize> sizes{{picture, 2048, 200}};
    int frame = 0;
    const auto paint = [&](gui::Ui&) {
        ImDrawList& d = *ImGui::GetWindowDrawList();
        char text[32];
        std::snprintf(text, sizeof text, "%d:%02d.%d", frame / 600, frame / 10 % 60, frame % 10);
        d.AddText({20, 4}, IM_COL32_WHITE, text);
        for (int row = 0; row < 40; ++row) {
            for (int cell = 0; cell < 70; ++cell)
                d.AddRectFilled({40.0f + cell * 19.0f, 24.0f + row * 9.0f},
                                {56.0f + cell * 19.0f, 31.0f + row * 9.0f},
                                IM_COL32(40 + row, 60 + cell, 90, 255));
            if (row == 20)
                d.AddText({10, 200}, IM_COL32_WHITE,
                          growing && frame % 2 == 1 ? "Loop 16" : "Loop 8");
        }
        d.AddImage(picture, {40, 390}, {1400, 410}, {frame * 0.0005f, 0.0f},
                   {frame * 0.0005f + 1360.0f / 2048.0f, 0.1f});
        for (int meter = 0; meter < 120; ++meter)
            d.AddRectFilled({1380.0f, 24.0f + meter * 3.0f},
                            {1382.0f + static_cast<float>((frame * 7 + meter * 13) % 50),
                             26.0f + meter * 3.0f},
                            IM_COL32(0, 200, 80, 255));
        std::snprintf(text, sizeof text, "-%d:%02d", 5 - frame / 600 % 5, 59 - frame / 10 % 60);
        d.AddText({1300, 4}, IM_COL32_WHITE, text);
    };
    context.frames(2, paint);
    gui::OpaqueLook look;
    look.white_texture = ImGui::GetIO().Fonts->TexID;
    look.white_uv = ImGui::GetIO().Fonts->TexUvWhitePixel;
    look.opaque_textures = opaque;
    look.picture_sizes = sizes;
    std::array<gui::DrawnFrame, 2> records;
    gui::record_frame(*ImGui::GetDrawData(), 1440, 420, 0, records[0], look, nullptr);
    std::size_t n = 0;
    std::size_t triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++frame;
        context.frame(paint);
        state.ResumeTiming();
        gui::DrawnFrame& before = records[n % 2];
        gui::DrawnFrame& after = records[(n + 1) % 2];
        gui::record_frame(*ImGui::GetDrawData(), 1440, 420, 0, after, look, &before);
        benchmark::DoNotOptimize(gui::changed_areas(before, after));
        triangles = 0;
        for (const auto& list : after.lists) triangles += list.triangles.size();
        ++n;
    }
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_RecordPartlyChangedList)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The look and the beat marks of a stretch of the fixture's track as the
// player paints it: a strip 1,073 pixels wide, 246 high, 10 s on screen.
struct StretchSetup {
    kestruneplayer::ui::WaveStretchLook look;
    std::vector<kestruneplayer::ui::StripMark> marks;
};
StretchSetup stretch_setup(const kestruneplayer::ui::theme::Palette& pal) {
    namespace ui = kestruneplayer::ui;
    const auto& wave = *world().app->analysis.waves.player_waveform->waveform;
    StretchSetup s;
    ui::WaveStretchLook& look = s.look;
    look.waveform = wave.columns.data();
    look.columns = wave.columns.size();
    look.resolution = wave.resolution;
    look.pps = 1073.0 / 10.0;
    look.length = 360.0;
    look.height = 246;
    look.centre_y = 123.0f;
    look.scale = 120.0f;
    look.style = pal.wave_style;
    look.colours = {pal.wave_low, pal.wave_mid, pal.wave_high};
    look.background = pal.bg;
    look.centre_line = pal.line;
    for (int beat = 0; beat < 40; ++beat)
        s.marks.push_back({140.0 + beat * 60.0 / 124.0, 0.0f, 246.0f, pal.line, {}});
    return s;
}

// One of the strip's two pictures painted anew, as it is each time the
// playing track leaves the stretch painted before (every 10 s or so at the
// default zoom): 2,162 columns of a strip 1,073 pixels wide, 246 high.
void BM_PaintWaveStretch(benchmark::State& state) {
    auto& w = world();
    namespace ui = kestruneplayer::ui;
    ks_test::UiFixture context({1440.0f, 420.0f});
    const auto& wave = *w.app->analysis.waves.player_waveform->waveform;
    const ui::theme::Palette pal = ui::theme::active_palette();
    const auto [look, marks] = stretch_setup(pal);
    for (auto _ : state) {
        ui::RgbaImage image = ui::paint_wave_stretch(wave.columns, look, marks, 140.0, 2162);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_PaintWaveStretch)->Unit(benchmark::kMillisecond);

// Both of the strip's pictures painted anew as the player paints them when
// the track leaves the stretch: at once, into the memory of the pictures
// painted before.
void BM_PaintWaveStretches(benchmark::State& state) {
    auto& w = world();
    namespace ui = kestruneplayer::ui;
    ks_test::UiFixture context({1440.0f, 420.0f});
    const auto& wave = *w.app->analysis.waves.player_waveform->waveform;
    const ui::theme::Palette pal = ui::theme::active_palette();
    const auto [look, marks] = stretch_setup(pal);
    const std::array<ks_platform::gui::Colour, 3> played = ui::theme::played_wave_colours(pal);
    ui::RgbaImage ahead;
    ui::RgbaImage past;
    double origin = 140.0;
    for (auto _ : state) {
        ui::paint_wave_stretches(wave.columns, look, played, marks, origin, 2162, ahead, past);
        benchmark::DoNotOptimize(ahead.pixels.data());
        benchmark::DoNotOptimize(past.pixels.data());
        origin = origin < 300.0 ? origin + 10.0 : 140.0;
    }
}
BENCHMARK(BM_PaintWaveStretches)->Unit(benchmark::kMillisecond);

class BenchToolkit final : public kestruneplayer::app::Toolkit {
  public:
    double input_time() const override { return time; }
    float predicted_frame_time() const override { return 1.0f / 30.0f; }
    bool any_pointer_button_down() const override { return false; }
    kestruneplayer::app::MonoTime now() const override { return std::chrono::steady_clock::now(); }
    void request_repaint_after(std::chrono::nanoseconds) override {}
    double time = 0.0;
};

// The whole window over the player view as the program builds it, 30
// frames a second, the application's logic run before each.
struct WholeWindow {
    explicit WholeWindow(kestruneplayer::App& app) : app(app) {
        namespace ui = kestruneplayer::ui;
        contents.player = [](kestruneplayer::App& a, gui::Ui& area) { ui::show_player_view(a, area); };
        contents.dock.playlist = ui::playlist::show_tab_bar;
    }
    void frame(gui::Context& ctx) {
        toolkit.time += 1.0 / 30.0;
        app.logic(toolkit);
        (void)kestruneplayer::ui::frame::draw_frame(app, ctx, {.viewport = {.inner = {1440.0f, 900.0f}}},
                                                    contents);
    }
    kestruneplayer::App& app;
    kestruneplayer::ui::frame::FrameContents contents;
    BenchToolkit toolkit;
};

// Playing frames of the whole window, the track 33 ms further on each.
void window_frames(benchmark::State& state, World& w, ks_test::UiFixture& context) {
    WholeWindow window(*w.app);
    const auto frame = [&](gui::Context& ctx) { window.frame(ctx); };
    context.move_to({700.0f, 380.0f});
    for (int i = 0; i < 3; ++i) context.own_windows_frame(frame);
    for (auto _ : state) {
        w.app->player.position = 149.0 + std::fmod(w.app->player.position - 149.0 + 0.033, 1.9);
        context.own_windows_frame(frame);
    }
}

void BM_WindowFrame(benchmark::State& state) {
    auto& w = world();
    ks_test::UiFixture context({1440.0f, 900.0f});
    window_frames(state, w, context);
}
BENCHMARK(BM_WindowFrame)->Unit(benchmark::kMicrosecond);

// The same whole window with the player view's pictures made as the window
// makes them (textures that are only numbers here), as the program draws a
// playing frame.
void BM_WindowFrameWithPictures(benchmark::State& state) {
    auto& w = world();
    ks_test::UiFixture context({1440.0f, 900.0f});
    NumberedPictures pictures(*w.app);
    window_frames(state, w, context);
}
BENCHMARK(BM_WindowFrameWithPictures)->Unit(benchmark::kMicrosecond);

// The window's record work on one drawn frame, each stage's time added to
// `stage` (record, changed areas, split, merge, in µs): the changed areas.
// With `given`, the lists' buffers are given to the record, which takes them
// after the merge (as the window does; that counted with the record).
std::vector<gui::PixelRect> record_stages(ImDrawData& data, const gui::OpaqueLook& look,
                                          gui::DrawnFrame& before, gui::DrawnFrame& after,
                                          gui::MergedPieces& merged, std::array<double, 4>& stage,
                                          bool given = false) {
    const auto t0 = std::chrono::steady_clock::now();
    gui::record_frame(data, 1440, 900, 0, after, look, &before, {}, given);
    const auto t1 = std::chrono::steady_clock::now();
    const std::vector<gui::PixelRect> areas = gui::changed_areas(before, after);
    const auto t2 = std::chrono::steady_clock::now();
    const std::vector<gui::DrawArea> pieces = gui::split_at_covers(after, areas);
    const auto t3 = std::chrono::steady_clock::now();
    gui::merge_pieces(data, after, pieces, merged);
    const auto t4 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(merged.used.data());
    if (given) gui::take_sources(data, after);
    const auto t5 = std::chrono::steady_clock::now();
    stage[0] += std::chrono::duration<double, std::micro>(t1 - t0 + (t5 - t4)).count();
    stage[1] += std::chrono::duration<double, std::micro>(t2 - t1).count();
    stage[2] += std::chrono::duration<double, std::micro>(t3 - t2).count();
    stage[3] += std::chrono::duration<double, std::micro>(t4 - t3).count();
    return areas;
}

void stage_counters(benchmark::State& state, const std::array<double, 4>& stage, std::size_t n) {
    const char* names[] = {"record_us", "areas_us", "split_us", "merge_us"};
    for (std::size_t i = 0; i < stage.size(); ++i)
        state.counters[names[i]] = stage[i] / static_cast<double>(std::max<std::size_t>(n, 1));
}

// What the window works out of each such frame while the track plays: the
// frame's record compared with the one before, the changed areas cut at
// their covers and merged into few draws. Most of the frame's lists hold
// what they held (the bars, the tab bar, the table); the player view's
// changes in part (the strip's pictures, the readouts, the meters).
// `triangles` and `commands`: what the merged draws hold a frame, on the
// average. Argument 1: the lists' buffers given to the record, as the
// window gives them, instead of copied (0).
void BM_RecordWindowFrame(benchmark::State& state) {
    auto& w = world();
    namespace ui = kestruneplayer::ui;
    ks_test::UiFixture context({1440.0f, 900.0f});
    NumberedPictures pictures(*w.app);
    auto& opaque = pictures.opaque;
    auto& sizes = pictures.sizes;
    WholeWindow window(*w.app);
    const auto frame = [&](gui::Context& ctx) { window.frame(ctx); };
    context.move_to({700.0f, 380.0f});
    for (int i = 0; i < 3; ++i) context.own_windows_frame(frame);
    gui::OpaqueLook look;
    look.white_texture = ImGui::GetIO().Fonts->TexID;
    look.white_uv = ImGui::GetIO().Fonts->TexUvWhitePixel;
    look.opaque_textures = opaque;
    look.picture_sizes = sizes;
    std::array<gui::DrawnFrame, 2> records;
    gui::record_frame(*ImGui::GetDrawData(), 1440, 900, 0, records[0], look, nullptr);
    gui::MergedPieces merged;
    // Each stage's time, summed over the frames.
    std::array<double, 4> stage{};
    std::size_t n = 0;
    std::size_t areas_drawn = 0;
    long long pixels = 0;
    long long triangles = 0;  // what the merged draws send, all frames together
    long long commands = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.app->player.position = 149.0 + std::fmod(w.app->player.position - 149.0 + 0.033, 1.9);
        context.own_windows_frame(frame);
        look.opaque_textures = opaque;
        look.picture_sizes = sizes;
        state.ResumeTiming();
        gui::DrawnFrame& before = records[n % 2];
        gui::DrawnFrame& after = records[(n + 1) % 2];
        ImDrawData& data = *ImGui::GetDrawData();
        const std::vector<gui::PixelRect> areas =
            record_stages(data, look, before, after, merged, stage, state.range(0) != 0);
        areas_drawn = areas.size();
        for (const ImDrawList* list : merged.used) {
            triangles += list->IdxBuffer.Size / 3;
            commands += list->CmdBuffer.Size;
        }
        pixels = 0;
        for (const gui::PixelRect& r : areas) pixels += r.area();
        ++n;
    }
    state.counters["lists"] = static_cast<double>(ImGui::GetDrawData()->CmdListsCount);
    state.counters["areas"] = static_cast<double>(areas_drawn);
    state.counters["pixels"] = static_cast<double>(pixels);
    state.counters["triangles"] =
        static_cast<double>(triangles) / static_cast<double>(std::max<std::size_t>(n, 1));
    state.counters["commands"] =
        static_cast<double>(commands) / static_cast<double>(std::max<std::size_t>(n, 1));
    stage_counters(state, stage, n);
}
BENCHMARK(BM_RecordWindowFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 60 frames of the whole window while the track plays, built beforehand and
// kept as their lists held them, put back into the window's lists in turn
// (their buffers swapped in, not copied).
struct KeptWindowFrames {
    static constexpr int FRAMES = 60;

    explicit KeptWindowFrames(World& w) : pictures(*w.app), window(*w.app) {
        const auto frame = [&](gui::Context& ctx) { window.frame(ctx); };
        context.move_to({700.0f, 380.0f});
        for (int i = 0; i < 3; ++i) context.own_windows_frame(frame);
        for (int f = 0; f < FRAMES; ++f) {
            w.app->player.position =
                149.0 + std::fmod(w.app->player.position - 149.0 + 0.033, 1.9);
            context.own_windows_frame(frame);
            const ImDrawData& drawn = *ImGui::GetDrawData();
            const std::vector<ImDrawList*> now(drawn.CmdLists, drawn.CmdLists + drawn.CmdListsCount);
            if (f == 0) lists = now;
            if (now != lists) {
                error = "the window's lists changed from frame to frame";
                return;
            }
            for (const ImDrawList* list : now)
                frames[static_cast<std::size_t>(f)].push_back(
                    {list->CmdBuffer, list->IdxBuffer, list->VtxBuffer});
        }
        data = *ImGui::GetDrawData();
        data.CmdLists = lists.data();
        look.white_texture = ImGui::GetIO().Fonts->TexID;
        look.white_uv = ImGui::GetIO().Fonts->TexUvWhitePixel;
        look.opaque_textures = pictures.opaque;
        look.picture_sizes = pictures.sizes;
        swap_in(FRAMES - 1);
        gui::record_frame(data, 1440, 900, 0, records[0], look, nullptr);
        swap_in(FRAMES - 1);
    }

    // Frame `f`'s buffers into the window's lists (and back out).
    void swap_in(std::size_t f) {
        auto& kept = frames[f % FRAMES];
        for (std::size_t l = 0; l < lists.size(); ++l) {
            lists[l]->CmdBuffer.swap(kept[l].commands);
            lists[l]->IdxBuffer.swap(kept[l].indices);
            lists[l]->VtxBuffer.swap(kept[l].vertices);
        }
    }

    struct KeptList {
        ImVector<ImDrawCmd> commands;
        ImVector<ImDrawIdx> indices;
        ImVector<ImDrawVert> vertices;
    };
    ks_test::UiFixture context{{1440.0f, 900.0f}};
    NumberedPictures pictures;
    WholeWindow window;
    std::array<std::vector<KeptList>, FRAMES> frames;
    std::vector<ImDrawList*> lists;
    ImDrawData data;
    gui::OpaqueLook look;
    std::array<gui::DrawnFrame, 2> records;
    const char* error = nullptr;
};

// The same work on frames built beforehand (KeptWindowFrames): each recorded,
// compared with the one before, cut and merged as the window does. Only that
// work runs here, so a profile of it shows nothing else.
void BM_RecordKeptWindowFrames(benchmark::State& state) {
    KeptWindowFrames kept(world());
    if (kept.error != nullptr) {
        state.SkipWithError(kept.error);
        return;
    }
    gui::MergedPieces merged;
    std::array<double, 4> stage{};
    std::size_t n = 0;
    for (auto _ : state) {
        kept.swap_in(n);
        gui::DrawnFrame& before = kept.records[n % 2];
        gui::DrawnFrame& after = kept.records[(n + 1) % 2];
        record_stages(kept.data, kept.look, before, after, merged, stage);
        kept.swap_in(n);
        ++n;
    }
    stage_counters(state, stage, n);
}
BENCHMARK(BM_RecordKeptWindowFrames)->Unit(benchmark::kMicrosecond);

// What the window's batching makes of each such frame's merged pieces: the
// commands put in the order of fewest draws and their vertices written out
// (batch_us, the time of that alone), and the draws it takes (draws, on the
// average; the software renderer copies its shading state at each).
void BM_BatchKeptWindowFrames(benchmark::State& state) {
    KeptWindowFrames kept(world());
    if (kept.error != nullptr) {
        state.SkipWithError(kept.error);
        return;
    }
    gui::MergedPieces merged;
    merged.solid = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(0x5011d));
    gui::Batches batches;
    std::array<double, 4> stage{};
    double batching = 0.0;
    long long draws = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        kept.swap_in(n);
        gui::DrawnFrame& before = kept.records[n % 2];
        gui::DrawnFrame& after = kept.records[(n + 1) % 2];
        record_stages(kept.data, kept.look, before, after, merged, stage);
        ImDrawData pieces = kept.data;
        pieces.CmdLists = merged.used.data();
        pieces.CmdListsCount = static_cast<int>(merged.used.size());
        const auto t0 = std::chrono::steady_clock::now();
        const bool batched = gui::batch_commands(pieces, 900, batches);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(batches.vertices.data());
        batching += std::chrono::duration<double, std::micro>(t1 - t0).count();
        draws += batched ? static_cast<long long>(batches.draws.size()) : 0;
        kept.swap_in(n);
        ++n;
    }
    const double frames = static_cast<double>(std::max<std::size_t>(n, 1));
    state.counters["batch_us"] = batching / frames;
    state.counters["draws"] = static_cast<double>(draws) / frames;
}
BENCHMARK(BM_BatchKeptWindowFrames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
