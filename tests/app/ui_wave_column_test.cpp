// Waveform columns per style: how many quads each style appends, where, in
// which colours, the gap of the bars style and what is too small to draw;
// written straight into a draw list they are what their mesh draws.

#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <vector>

#include "app/ui/theme/palette.hpp"
#include "app/ui/wave_column.hpp"
#include "common/ui_fixture.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/quad_writer.hpp"

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
using gui::Colour;
using Style = ks_core::settings::WaveStyle;

namespace {

const std::array<Colour, 3> BANDS = {Colour::hex(0xE84E3A), Colour::hex(0x4CC76A),
                                     Colour::hex(0x55A4FF)};

struct Quad {
    float y0, y1;
    Colour colour;
};

// The quads of a mesh, checking that each is laid out as the column's
// quads are: four corners across [x0, x1] and the indices i, i+1, i+2,
// i+2, i+1, i+3.
std::vector<Quad> quads_of(const gui::Mesh& m, float x0, float x1) {
    std::vector<Quad> out;
    EXPECT_EQ(m.vertices.size() % 4, 0u);
    EXPECT_EQ(m.indices.size(), m.vertices.size() / 4 * 6);
    for (std::size_t q = 0; q * 4 < m.vertices.size(); ++q) {
        const auto i = static_cast<std::uint32_t>(q * 4);
        const std::vector<std::uint32_t> want = {i, i + 1, i + 2, i + 2, i + 1, i + 3};
        EXPECT_EQ(std::vector<std::uint32_t>(m.indices.begin() + q * 6, m.indices.begin() + q * 6 + 6),
                  want);
        const gui::Vertex* v = &m.vertices[q * 4];
        EXPECT_EQ(v[0].pos, (gui::Pos2{x0, v[0].pos.y}));
        EXPECT_EQ(v[1].pos, (gui::Pos2{x1, v[0].pos.y}));
        EXPECT_EQ(v[2].pos, (gui::Pos2{x0, v[2].pos.y}));
        EXPECT_EQ(v[3].pos, (gui::Pos2{x1, v[2].pos.y}));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(v[k].colour, v[0].colour);
            EXPECT_EQ(v[k].uv, gui::white_uv());
        }
        out.push_back({v[0].pos.y, v[2].pos.y, v[0].colour});
    }
    return out;
}

std::vector<Quad> column(Style style, float x0, std::array<std::uint8_t, 3> levels, float scale = 51.0f) {
    gui::Mesh m;
    ui::paint_wave_column(style, m, x0, 1.0f, 100.0f, scale, levels, BANDS);
    return quads_of(m, x0, x0 + 1.0f);
}

}  // namespace

TEST(WaveColumn, QuadsPerStyle) {
    ks_test::UiFixture fixture;  // the white texture coordinate needs a font atlas
    struct Case {
        Style style;
        std::array<std::uint8_t, 3> levels;
        std::size_t quads;
    };
    const Case cases[] = {
        {Style::Bands, {200, 100, 50}, 3},
        {Style::Bands, {2, 100, 0}, 1},  // 2/255 × 51 = 0.4: under half a point
        {Style::Bars, {200, 100, 50}, 3},
        {Style::Rgb, {200, 100, 50}, 1},
        {Style::Solid, {200, 100, 50}, 1},
        {Style::Outline, {200, 100, 50}, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(column(c.style, 0.0f, c.levels).size(), c.quads) << static_cast<int>(c.style);
        // Nothing for silence, nor for a scale under half a point per band.
        EXPECT_TRUE(column(c.style, 0.0f, {0, 0, 0}).empty());
        EXPECT_TRUE(column(c.style, 0.0f, {255, 255, 255}, 0.49f).empty());
    }
}

TEST(WaveColumn, BandsLieInOrderWithTheHighBandOnTop) {
    ks_test::UiFixture fixture;
    // Levels 255, 125, 25 over a scale of 51: half-heights 51, 25, 5.
    const auto q = column(Style::Bands, 0.0f, {255, 125, 25});
    ASSERT_EQ(q.size(), 3u);
    EXPECT_FLOAT_EQ(q[0].y0, 49.0f);
    EXPECT_FLOAT_EQ(q[0].y1, 151.0f);
    EXPECT_EQ(q[0].colour, BANDS[0]);
    EXPECT_FLOAT_EQ(q[1].y0, 75.0f);
    EXPECT_EQ(q[1].colour, BANDS[1]);
    EXPECT_FLOAT_EQ(q[2].y0, 95.0f);
    EXPECT_FLOAT_EQ(q[2].y1, 105.0f);
    EXPECT_EQ(q[2].colour, BANDS[2]);
    // Solid draws the tallest band in the high colour.
    const auto s = column(Style::Solid, 0.0f, {25, 255, 125});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_FLOAT_EQ(s[0].y0, 49.0f);
    EXPECT_EQ(s[0].colour, BANDS[2]);
}

TEST(WaveColumn, BarsLeaveEveryThirdPixelColumnEmpty) {
    ks_test::UiFixture fixture;
    const std::array<std::uint8_t, 3> levels = {200, 100, 50};
    for (float x0 : {2.0f, 5.0f, -1.0f, 2.7f, -0.5f, 8.0f})
        EXPECT_TRUE(column(Style::Bars, x0, levels).empty()) << x0;
    for (float x0 : {0.0f, 1.0f, 3.0f, -2.0f, -3.0f, 4.9f}) {
        const auto bars = column(Style::Bars, x0, levels);
        const auto bands = column(Style::Bands, x0, levels);
        ASSERT_EQ(bars.size(), bands.size()) << x0;
        for (std::size_t i = 0; i < bars.size(); ++i) EXPECT_EQ(bars[i].colour, bands[i].colour);
    }
}

TEST(WaveColumn, RgbWeighsTheBandColoursBySquaredLevels) {
    ks_test::UiFixture fixture;
    EXPECT_EQ(column(Style::Rgb, 0.0f, {255, 0, 0})[0].colour, BANDS[0]);
    EXPECT_EQ(column(Style::Rgb, 0.0f, {0, 0, 9})[0].colour, BANDS[2]);
    // Equal levels: the plain average (232+76+85)/3, (78+199+164)/3,
    // (58+106+255)/3 = 139.67.
    EXPECT_EQ(column(Style::Rgb, 0.0f, {90, 90, 90})[0].colour, Colour::rgb(131, 147, 140));
    // Low 255 and mid 128: weights 65025 and 16384.
    const Colour c = column(Style::Rgb, 0.0f, {255, 128, 0})[0].colour;
    EXPECT_EQ(c, Colour::rgb(201, 102, 68));  // 200.60, 102.35, 67.66
    EXPECT_FLOAT_EQ(column(Style::Rgb, 0.0f, {255, 128, 0})[0].y0, 49.0f);
}

TEST(WaveColumn, OutlineIsAFaintFillWithTwoEdges) {
    ks_test::UiFixture fixture;
    // hmax 1.0: the fill and two edges of 1.0 cover the whole column.
    auto q = column(Style::Outline, 0.0f, {0, 255, 0}, 1.0f);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_FLOAT_EQ(q[0].y0, 99.0f);
    EXPECT_FLOAT_EQ(q[0].y1, 101.0f);
    EXPECT_EQ(q[0].colour, kestruneplayer::ui::theme::fade(BANDS[2], 0.22f));
    EXPECT_FLOAT_EQ(q[1].y0, 99.0f);
    EXPECT_FLOAT_EQ(q[1].y1, 100.0f);
    EXPECT_FLOAT_EQ(q[2].y0, 100.0f);
    EXPECT_FLOAT_EQ(q[2].y1, 101.0f);
    EXPECT_EQ(q[1].colour, BANDS[2]);
    EXPECT_EQ(q[2].colour, BANDS[2]);
    // Taller, the edges stay 1.5 thick.
    q = column(Style::Outline, 0.0f, {0, 255, 0}, 20.0f);
    EXPECT_FLOAT_EQ(q[1].y1 - q[1].y0, 1.5f);
    EXPECT_FLOAT_EQ(q[2].y0, 118.5f);
}

TEST(WaveColumn, AppendsToWhatTheMeshHolds) {
    ks_test::UiFixture fixture;
    gui::Mesh m;
    for (int x = 0; x < 100; ++x)
        ui::paint_wave_column(Style::Bands, m, static_cast<float>(x), 1.0f, 50.0f, 40.0f,
                              {255, 128, 64}, BANDS);
    EXPECT_EQ(m.vertices.size(), 100u * 3 * 4);
    EXPECT_EQ(m.indices.size(), 100u * 3 * 6);
    // Indices of the last quad count from the vertices before it.
    EXPECT_EQ(m.indices.back(), static_cast<std::uint32_t>(m.vertices.size() - 1));
    EXPECT_EQ(m.indices[m.indices.size() - 6], static_cast<std::uint32_t>(m.vertices.size() - 4));
}

namespace {

// What a draw list holds from `from` on: every vertex and each index taken
// from its first vertex.
struct Drawn {
    std::vector<ImDrawVert> vertices;
    std::vector<int> indices;
};
Drawn drawn_since(const ImDrawList* list, int vtx_from, int idx_from) {
    Drawn d;
    for (int i = vtx_from; i < list->VtxBuffer.Size; ++i) d.vertices.push_back(list->VtxBuffer[i]);
    for (int i = idx_from; i < list->IdxBuffer.Size; ++i) d.indices.push_back(list->IdxBuffer[i] - list->IdxBuffer[idx_from]);
    return d;
}

// Written straight into the draw list, a waveform's columns are the very
// vertices, colours and triangles the mesh gives, in every style, also past
// the first batch of quads and with columns too small to draw among them.
TEST(WaveColumn, TheDrawListWriterDrawsWhatTheMeshDraws) {
    ks_test::UiFixture ui;
    const std::array<Colour, 3> faded = {Colour{115, 0, 40, 115}, Colour{10, 140, 60, 179}, BANDS[2]};
    for (const Style style : {Style::Bands, Style::Bars, Style::Rgb, Style::Solid, Style::Outline}) {
        ui.frame([&](gui::Ui& u) {
            const gui::Painter p = u.painter();
            ImDrawList* list = p.draw_list();
            // 2,000 columns: many batches of the 100 quads the writer expects.
            auto levels = [](int x) {
                return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 7 % 256),
                                                   static_cast<std::uint8_t>(x * 13 % 256),
                                                   static_cast<std::uint8_t>(x % 5 == 0 ? 0 : x * 29 % 256)};
            };
            int v0 = list->VtxBuffer.Size, i0 = list->IdxBuffer.Size;
            gui::Mesh mesh;
            for (int x = 0; x < 2000; ++x)
                ui::paint_wave_column(style, mesh, static_cast<float>(x), 1.0f, 50.0f, 40.0f, levels(x),
                                      x % 2 ? faded : BANDS);
            p.mesh(mesh);
            const Drawn by_mesh = drawn_since(list, v0, i0);
            v0 = list->VtxBuffer.Size;
            i0 = list->IdxBuffer.Size;
            {
                gui::QuadWriter quads(p, 100);
                for (int x = 0; x < 2000; ++x)
                    ui::paint_wave_column(style, quads, static_cast<float>(x), 1.0f, 50.0f, 40.0f, levels(x),
                                          x % 2 ? faded : BANDS);
            }
            const Drawn by_writer = drawn_since(list, v0, i0);
            ASSERT_EQ(by_mesh.vertices.size(), by_writer.vertices.size()) << static_cast<int>(style);
            ASSERT_GT(by_mesh.vertices.size(), 4u * 500u) << static_cast<int>(style);
            EXPECT_EQ(by_mesh.indices, by_writer.indices) << static_cast<int>(style);
            for (std::size_t i = 0; i < by_mesh.vertices.size(); ++i) {
                const ImDrawVert& a = by_mesh.vertices[i];
                const ImDrawVert& b = by_writer.vertices[i];
                ASSERT_TRUE(a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.x == b.uv.x && a.uv.y == b.uv.y &&
                            a.col == b.col)
                    << "vertex " << i << " of style " << static_cast<int>(style);
            }
        });
    }
}

}  // namespace
