// CPU cost of building one UI frame headless (ImGui's NewFrame, our
// widgets, Render into draw lists; no GPU): 2,000 waveform columns in one
// of the five styles plus 64 knobs, and the pieces on their own.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/knob.hpp"
#include "app/ui/painters.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/wave_column.hpp"
#include "common/ui_fixture.hpp"
#include "platform/gui/painter.hpp"
#include "core/settings/records/ui_settings.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
namespace theme = kestruneplayer::ui::theme;
using Style = ks_core::settings::WaveStyle;

constexpr int COLUMNS = 2000;
constexpr int KNOBS = 64;

// Band levels of a waveform, made once.
struct Levels {
    std::vector<std::array<std::uint8_t, 3>> columns;
    Levels() : columns(COLUMNS) {
        for (int x = 0; x < COLUMNS; ++x) {
            const float f = static_cast<float>(x);
            auto level = [](float v) {
                return static_cast<std::uint8_t>(std::fmin(std::fmax(v, 0.0f), 255.0f));
            };
            columns[static_cast<std::size_t>(x)] = {level(150 + 100 * std::sin(f / 11.0f)),
                                                    level(110 + 80 * std::sin(f / 5.0f + 1)),
                                                    level(60 + 60 * std::sin(f / 2.3f))};
        }
    }
};

// Four waveform strips of 500 columns, as four decks would show them; the
// mesh is kept between frames as a waveform view keeps it.
void waveforms(gui::Ui& u, Style style, const Levels& levels, gui::Mesh& mesh) {
    const theme::Palette pal = theme::active_palette();
    const std::array<gui::Colour, 3> colours = {pal.wave_low, pal.wave_mid, pal.wave_high};
    mesh.clear();
    for (int x = 0; x < COLUMNS; ++x) {
        const int strip = x / 500;
        const float left = 20.0f + static_cast<float>(x % 500);
        ui::paint_wave_column(style, mesh, left, 1.0f, 100.0f + 90.0f * static_cast<float>(strip),
                              40.0f, levels.columns[static_cast<std::size_t>(x)], colours);
    }
    u.painter().mesh(mesh);
}

// 64 knobs in a grid; `style` < 0 mixes the three styles.
void knobs(gui::Ui& u, int style, std::array<float, KNOBS>& values) {
    const theme::Palette pal = theme::active_palette();
    for (int i = 0; i < KNOBS; ++i) {
        const int s = style < 0 ? i % 3 : style;
        const gui::Pos2 centre{560.0f + 44.0f * static_cast<float>(i % 16),
                               480.0f + 70.0f * static_cast<float>(i / 16)};
        if (s == 0) ImGui::SetCursorScreenPos({centre.x - 28.0f, centre.y - 18.0f});
        ui::knob(u, {.value_text = s == 0 ? "0.50" : "",
                     .value = values[static_cast<std::size_t>(i)],
                     .label = "Gain",
                     .caption = "LO",
                     .centre = centre,
                     .min = s == 2 ? -1.0f : 0.0f,
                     .max = 1.0f,
                     .colour = pal.accent,
                     .size = s == 1 ? 26.0f : 32.0f,
                     .bipolar = s == 1,
                     .style = static_cast<ui::KnobStyle>(s)});
    }
}

std::array<float, KNOBS> start_values() {
    std::array<float, KNOBS> v{};
    for (int i = 0; i < KNOBS; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i) / KNOBS;
    return v;
}

// Arg: the waveform style (0 bands, 1 rgb, 2 solid, 3 outline, 4 bars).
void BM_Frame(benchmark::State& state) {
    ks_test::UiFixture fixture({1920.0f, 1080.0f});
    const Levels levels;
    gui::Mesh mesh;
    auto values = start_values();
    const auto style = static_cast<Style>(state.range(0));
    for (auto _ : state) {
        fixture.frame([&](gui::Ui& u) {
            waveforms(u, style, levels, mesh);
            knobs(u, -1, values);
        });
    }
    state.counters["vertices"] = static_cast<double>(mesh.vertices.size());
}
BENCHMARK(BM_Frame)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The same frame with the pointer over a knob and the wheel turning it.
void BM_FrameWheel(benchmark::State& state) {
    ks_test::UiFixture fixture({1920.0f, 1080.0f});
    const Levels levels;
    gui::Mesh mesh;
    auto values = start_values();
    fixture.move_to({560.0f + 44.0f, 480.0f});
    for (auto _ : state) {
        fixture.wheel(1.0f);
        fixture.frame([&](gui::Ui& u) {
            waveforms(u, Style::Bands, levels, mesh);
            knobs(u, -1, values);
        });
        values[1] = 0.5f;
    }
}
BENCHMARK(BM_FrameWheel)->Unit(benchmark::kMicrosecond);

// A frame with nothing in it: the fixture's and ImGui's own cost.
void BM_EmptyFrame(benchmark::State& state) {
    ks_test::UiFixture fixture({1920.0f, 1080.0f});
    for (auto _ : state) fixture.frame([](gui::Ui&) {});
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

// 2,000 columns appended to a kept mesh, without a frame. Arg: style.
void BM_WaveColumns(benchmark::State& state) {
    ks_test::UiFixture fixture;  // the atlas's white texture coordinate
    const Levels levels;
    gui::Mesh mesh;
    const auto style = static_cast<Style>(state.range(0));
    const std::array<gui::Colour, 3> colours = {gui::Colour::hex(0xE84E3A),
                                                gui::Colour::hex(0x4CC76A),
                                                gui::Colour::hex(0x55A4FF)};
    for (auto _ : state) {
        mesh.clear();
        for (int x = 0; x < COLUMNS; ++x)
            ui::paint_wave_column(style, mesh, static_cast<float>(x), 1.0f, 100.0f, 40.0f,
                                  levels.columns[static_cast<std::size_t>(x)], colours);
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
}
BENCHMARK(BM_WaveColumns)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// 64 knobs of one style in a frame. Arg: 0 standard, 1 compact, 2 free.
void BM_Knobs(benchmark::State& state) {
    ks_test::UiFixture fixture({1920.0f, 1080.0f});
    auto values = start_values();
    const int style = static_cast<int>(state.range(0));
    for (auto _ : state) fixture.frame([&](gui::Ui& u) { knobs(u, style, values); });
}
BENCHMARK(BM_Knobs)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// 400 painter calls a frame as the UI makes them (labels, rounded chips
// with outlines, square cells, short polylines), each the same as the
// frame before drew it. Arg 1: a label first in the list changes its length
// every frame, so the kept triangles after it go to other vertex indices.
void BM_PainterCalls(benchmark::State& state) {
    ks_test::UiFixture fixture({1920.0f, 1080.0f});
    const bool shifted = state.range(0) != 0;
    const gui::Colour ink = gui::Colour::hex(0xE0E0E0);
    const gui::Colour chip = gui::Colour::hex(0x303848);
    const gui::Colour cell = gui::Colour::hex(0x4CC76A);
    const char* const labels[] = {"Gain", "Tempo", "Loop 4", "Filter", "0:31.0", "Key"};
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        fixture.frame([&](gui::Ui& u) {
            const gui::Painter p = u.painter();
            p.text({10.0f, 4.0f}, {0.0f, 0.0f}, shifted && frame % 2 == 1 ? "10:31.0" : "0:31.0",
                   gui::FontId{}, ink);
            for (int i = 0; i < 100; ++i) {
                const float x = 20.0f + static_cast<float>(i % 20) * 90.0f;
                const float y = 40.0f + static_cast<float>(i / 20) * 40.0f;
                const gui::Rect r{{x, y}, {x + 80.0f, y + 24.0f}};
                p.rect_filled(r, 6.0f, chip);
                p.rect_stroke(r, 6.0f, {1.0f, ink});
                p.text({x + 40.0f, y + 12.0f}, {0.5f, 0.5f}, labels[i % 6], gui::FontId{}, ink);
                const gui::Pos2 line[] = {{x, y + 30.0f}, {x + 40.0f, y + 34.0f}, {x + 80.0f, y + 30.0f}};
                p.polyline(line, {1.5f, cell});
            }
            for (int i = 0; i < 100; ++i) {
                const float x = 20.0f + static_cast<float>(i) * 18.0f;
                p.rect_filled({{x, 300.0f}, {x + 16.0f, 308.0f}}, 0.0f, cell);
            }
        });
    }
    state.counters["reused"] = static_cast<double>(gui::reused_calls());
}
BENCHMARK(BM_PainterCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 1,000 reads of single colours of the palette in force, as widgets read
// it many times a frame.
void BM_ActivePaletteReads(benchmark::State& state) {
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (int i = 0; i < 1000; ++i) sum += theme::active_palette().accent.r;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ActivePaletteReads)->Unit(benchmark::kMicrosecond);

// The three families installed at three sizes each, as the program installs
// them, over ImGui's one default font.
void install_families(ks_test::UiFixture& fixture) {
    ImFont* f = ImGui::GetIO().Fonts->Fonts[0];
    for (std::string_view family : {gui::PROPORTIONAL, gui::MONOSPACE, gui::SEMIBOLD})
        fixture.ctx().set_font_family(family, {{11.0f, f}, {13.0f, f}, {16.0f, f}});
}

// 1,000 look-ups of a family's baked font, the three families in turn.
void BM_FontLookups(benchmark::State& state) {
    ks_test::UiFixture fixture;
    install_families(fixture);
    const gui::FontId ids[] = {{gui::PROPORTIONAL, 13.0f}, {gui::SEMIBOLD, 11.5f}, {gui::MONOSPACE, 12.0f}};
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(fixture.ctx().font(ids[i % 3]).font);
    }
}
BENCHMARK(BM_FontLookups)->Unit(benchmark::kMicrosecond);

// 400 short labels drawn in the installed families.
void BM_LabelTexts(benchmark::State& state) {
    ks_test::UiFixture fixture({1920.0f, 1080.0f});
    install_families(fixture);
    const gui::Colour ink = gui::Colour::hex(0xE0E0E0);
    const char* const labels[] = {"Gain", "Tempo", "Loop 4", "Filter", "0:31.0", "Key"};
    const gui::FontId fonts[] = {{gui::PROPORTIONAL, 13.0f}, {gui::SEMIBOLD, 11.5f}};
    for (auto _ : state) {
        fixture.frame([&](gui::Ui& u) {
            const gui::Painter p = u.painter();
            for (int i = 0; i < 400; ++i)
                p.text({20.0f + static_cast<float>(i % 20) * 90.0f, 20.0f + static_cast<float>(i / 20) * 40.0f},
                       {0.0f, 0.0f}, labels[i % 6], fonts[i % 2], ink);
        });
    }
}
BENCHMARK(BM_LabelTexts)->Unit(benchmark::kMicrosecond);

// 400 areas with hover texts longer than a short string holds, the pointer
// over none of them.
void BM_HoverTexts(benchmark::State& state) {
    ks_test::UiFixture fixture({1920.0f, 1080.0f});
    const std::string_view tip = "Play / pause the track that is loaded (Space)";
    for (auto _ : state) {
        fixture.frame([&](gui::Ui& u) {
            for (int i = 0; i < 400; ++i) {
                const gui::Rect r = gui::Rect::from_min_size(
                    {20.0f + static_cast<float>(i % 20) * 90.0f, 20.0f + static_cast<float>(i / 20) * 40.0f},
                    {80.0f, 24.0f});
                gui::Response resp = u.interact(r, gui::id_with(u.id(), std::int64_t{i}), gui::Sense::click_only());
                resp.on_hover_text(tip);
                benchmark::DoNotOptimize(resp.hovered);
            }
        });
    }
}
BENCHMARK(BM_HoverTexts)->Unit(benchmark::kMicrosecond);

// 40 toggle chips with tooltips in a row, the pointer over none of them.
// Arg 1: the labels' widths measured once, as a toolbar keeps them.
void BM_ToggleChips(benchmark::State& state) {
    ks_test::UiFixture fixture({1920.0f, 1080.0f});
    install_families(fixture);
    const char* const labels[] = {"RANDOM", "REPEAT", "AUTO DJ", "STOP AFTER", "EXPORT", "ADD"};
    std::array<float, 6> widths{};
    for (std::size_t i = 0; i < widths.size(); ++i)
        widths[i] = gui::Painter::text_size({gui::SEMIBOLD, 11.5f}, labels[i]).x;
    const bool kept = state.range(0) != 0;
    for (auto _ : state) {
        fixture.frame([&](gui::Ui& u) {
            for (int i = 0; i < 40; ++i) {
                if (i % 10 != 0) ImGui::SameLine();
                const auto k = static_cast<std::size_t>(i % 6);
                const std::string_view tip = "Play the tab's tracks in random order";
                if (kept)
                    ui::toggle_chip(u, labels[k], i % 3 == 0, true, i % 4 == 0, tip, widths[k]);
                else
                    ui::toggle_chip(u, labels[k], i % 3 == 0, true, i % 4 == 0, tip);
            }
        });
    }
}
BENCHMARK(BM_ToggleChips)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
