// A frame drawn in parts as few draws: commands that share no pixel go
// texture by texture, the rest in their order, each vertex naming the
// scissor box its command is drawn with, sixteen boxes a draw.

#include "platform/gui/batches.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/ui_fixture.hpp"

namespace gui = ks_platform::gui;

namespace {

const auto FONT = reinterpret_cast<ImTextureID>(1);
const auto PICTURE = reinterpret_cast<ImTextureID>(2);

// A list of commands, each one quad filling its own clip rectangle (or the
// rectangle given).
struct Lists {
    std::unique_ptr<ImDrawList> list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
    ImDrawData data;
    ImDrawList* lists[1] = {list.get()};

    void quad(ImTextureID texture, ImVec4 clip, ImVec4 rect, ImU32 colour = 0xFFFFFFFFu) {
        ImDrawCmd cmd;
        cmd.ClipRect = clip;
        cmd.TextureId = texture;
        cmd.VtxOffset = 0;
        cmd.IdxOffset = static_cast<unsigned>(list->IdxBuffer.Size);
        cmd.ElemCount = 6;
        const auto base = static_cast<ImDrawIdx>(list->VtxBuffer.Size);
        for (const ImVec2 p : {ImVec2{rect.x, rect.y}, ImVec2{rect.z, rect.y},
                               ImVec2{rect.z, rect.w}, ImVec2{rect.x, rect.w}}) {
            ImDrawVert v;
            v.pos = p;
            v.uv = {0.0f, 0.0f};
            v.col = colour;
            list->VtxBuffer.push_back(v);
        }
        for (const int k : {0, 1, 2, 0, 2, 3})
            list->IdxBuffer.push_back(static_cast<ImDrawIdx>(base + k));
        list->CmdBuffer.push_back(cmd);
    }
    void quad(ImTextureID texture, ImVec4 clip) { quad(texture, clip, clip); }

    const ImDrawData& frame(float scale = 1.0f) {
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        data.DisplayPos = {0.0f, 0.0f};
        data.DisplaySize = {800.0f / scale, 600.0f / scale};
        data.FramebufferScale = {scale, scale};
        data.TotalVtxCount = list->VtxBuffer.Size;
        data.TotalIdxCount = list->IdxBuffer.Size;
        return data;
    }
};

// The texture of each draw, in order.
std::vector<ImTextureID> textures(const gui::Batches& b) {
    std::vector<ImTextureID> t;
    for (const gui::BoxedDraw& d : b.draws) t.push_back(d.texture);
    return t;
}

}  // namespace

// Two places apart, each a background, a picture over it and a label over
// both: three draws (background, picture, label), each holding both places,
// the first place's vertices before the second's.
TEST(Batches, CommandsThatShareNoPixelGoTextureByTexture) {
    ks_test::UiFixture ui;
    Lists l;
    for (const float x : {10.0f, 400.0f}) {
        l.quad(FONT, {x, 10, x + 100, 60});
        l.quad(PICTURE, {x + 10, 20, x + 90, 50});
        l.quad(FONT, {x + 20, 30, x + 80, 40});
    }
    gui::Batches b;
    ASSERT_TRUE(gui::batch_commands(l.frame(), 600, b));
    EXPECT_EQ(textures(b), (std::vector{FONT, PICTURE, FONT}));
    ASSERT_EQ(b.draws.size(), 3u);
    for (const gui::BoxedDraw& d : b.draws) {
        EXPECT_EQ(d.count, 12);
        EXPECT_EQ(d.boxes, 2);
    }
    EXPECT_EQ(b.vertices.size(), 36u);
    EXPECT_EQ(b.vertices[0].x, 10.0f);
    EXPECT_EQ(b.vertices[6].x, 400.0f);
    EXPECT_EQ(b.vertices[6].box, 1.0f);
}

// A command goes only after every earlier command it shares a pixel with;
// one that shares none with those waiting goes with the first draw of its
// texture.
TEST(Batches, OverlappingCommandsKeepTheirOrder) {
    ks_test::UiFixture ui;
    Lists l;
    l.quad(FONT, {10, 10, 100, 60});        // a
    l.quad(PICTURE, {50, 10, 150, 60});     // b, over a
    l.quad(FONT, {120, 10, 200, 60});       // c, over b
    l.quad(FONT, {500, 300, 600, 400});     // d, apart from all
    l.quad(PICTURE, {590, 390, 700, 500});  // e, over d only
    gui::Batches b;
    ASSERT_TRUE(gui::batch_commands(l.frame(), 600, b));
    ASSERT_EQ(textures(b), (std::vector{FONT, PICTURE, FONT}));
    // a and d, then b and e, then c.
    EXPECT_EQ(b.draws[0].count, 12);
    EXPECT_EQ(b.vertices[b.draws[0].first + 6].x, 500.0f);
    EXPECT_EQ(b.draws[1].count, 12);
    EXPECT_EQ(b.vertices[b.draws[1].first].x, 50.0f);
    EXPECT_EQ(b.draws[2].count, 6);
    EXPECT_EQ(b.vertices[b.draws[2].first].x, 120.0f);
}

// A label apart, a panel, a label over the panel: the panel goes first and
// both labels after it, two draws where taking the first command's texture
// first would take three.
TEST(Batches, TheCommandsGoInTheFewestDrawsTheirOverlapsAllow) {
    ks_test::UiFixture ui;
    Lists l;
    l.quad(FONT, {10, 10, 60, 30});      // a label apart
    l.quad(PICTURE, {100, 10, 300, 90});  // a panel
    l.quad(FONT, {120, 20, 200, 40});    // a label over it
    gui::Batches b;
    ASSERT_TRUE(gui::batch_commands(l.frame(), 600, b));
    ASSERT_EQ(textures(b), (std::vector{PICTURE, FONT}));
    EXPECT_EQ(b.vertices[b.draws[0].first].x, 100.0f);
    ASSERT_EQ(b.draws[1].count, 12);
    EXPECT_EQ(b.vertices[b.draws[1].first].x, 10.0f);
    EXPECT_EQ(b.vertices[b.draws[1].first + 6].x, 120.0f);
}

// Frames of seven quads of three textures crowded together: every two that
// share a pixel go in their order, each quad goes once, and the draws are as
// few as any order that keeps the overlaps' order takes (counted over all
// of them).
TEST(Batches, CrowdedFramesTakeTheFewestDrawsOfAnyOrderTheirOverlapsAllow) {
    ks_test::UiFixture ui;
    const ImTextureID kinds[] = {FONT, PICTURE, reinterpret_cast<ImTextureID>(3)};
    std::uint32_t seed = 12345;
    const auto next = [&](int below) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(below));
    };
    constexpr int N = 7;
    for (int frame = 0; frame < 30; ++frame) {
        Lists l;
        std::array<ImVec4, N> rects;
        std::array<int, N> kind;
        for (int k = 0; k < N; ++k) {
            const float x = static_cast<float>(next(50));
            const float y = static_cast<float>(next(50));
            rects[k] = {x, y, x + static_cast<float>(5 + next(20)), y + static_cast<float>(5 + next(20))};
            kind[k] = next(3);
            // Each quad known by its colour.
            l.quad(kinds[kind[k]], rects[k], rects[k], IM_COL32(k + 1, 0, 0, 255));
        }
        const auto meets = [&](int a, int b) {
            return rects[a].x < rects[b].z && rects[b].x < rects[a].z && rects[a].y < rects[b].w &&
                   rects[b].y < rects[a].w;
        };
        gui::Batches b;
        ASSERT_TRUE(gui::batch_commands(l.frame(), 600, b));
        std::array<int, N> at;
        at.fill(-1);
        int placed = 0;
        for (std::size_t v = 0; v < b.vertices.size(); v += 6) {
            const int k = static_cast<int>(b.vertices[v].colour & 0xFFu) - 1;
            ASSERT_TRUE(k >= 0 && k < N);
            EXPECT_EQ(at[k], -1) << "frame " << frame;
            at[k] = placed++;
        }
        ASSERT_EQ(placed, N);
        for (int i = 0; i < N; ++i)
            for (int j = i + 1; j < N; ++j)
                EXPECT_TRUE(!meets(i, j) || at[i] < at[j]) << "frame " << frame << ": " << i << ", " << j;
        // The fewest runs of one texture of every order that keeps them.
        std::array<int, N> order;
        for (int k = 0; k < N; ++k) order[k] = k;
        int fewest = N + 1;
        do {
            bool kept = true;
            for (int i = 0; i < N && kept; ++i)
                for (int j = i + 1; j < N && kept; ++j)
                    if (order[j] < order[i] && meets(order[i], order[j])) kept = false;
            if (!kept) continue;
            int runs = 1;
            for (int k = 1; k < N; ++k) runs += kind[order[k]] != kind[order[k - 1]] ? 1 : 0;
            fewest = std::min(fewest, runs);
        } while (std::next_permutation(order.begin(), order.end()));
        EXPECT_EQ(static_cast<int>(b.draws.size()), fewest) << "frame " << frame;
    }
}

// The box is the one ImGui's renderer sets: the clip rectangle in
// framebuffer pixels, truncated, rows counted from the bottom.
TEST(Batches, EachVertexNamesTheScissorBoxTheRendererWouldSet) {
    ks_test::UiFixture ui;
    struct Case {
        float scale;
        ImVec4 clip;
        gui::GlBox box;
    };
    for (const Case& c : {
             Case{1.0f, {10.6f, 20.2f, 50.9f, 40.7f}, {10, 559, 40, 20}},
             Case{2.0f, {10.6f, 20.2f, 50.9f, 40.6f}, {21, 518, 80, 40}},
             Case{1.0f, {-5.0f, -3.0f, 30.0f, 20.0f}, {-5, 580, 35, 23}},
         }) {
        Lists l;
        l.quad(FONT, c.clip, {0, 0, 60, 60});
        gui::Batches b;
        ASSERT_TRUE(gui::batch_commands(l.frame(c.scale), 600, b));
        ASSERT_EQ(b.draws.size(), 1u);
        EXPECT_EQ(b.draws[0].boxes, 1);
        EXPECT_EQ(b.draws[0].box[0], c.box) << c.scale << " " << c.clip.x;
        for (const gui::BoxedVertex& v : b.vertices) EXPECT_EQ(v.box, 0.0f);
    }
}

// Commands of one texture with the same box share its slot; a seventeenth
// box starts another draw.
TEST(Batches, SixteenBoxesADraw) {
    ks_test::UiFixture ui;
    Lists l;
    for (int k = 0; k < 17; ++k) {
        const float x = 40.0f * static_cast<float>(k);
        l.quad(FONT, {x, 0, x + 30, 30});
        l.quad(FONT, {x, 0, x + 30, 30}, {x + 5, 5, x + 10, 10});
    }
    gui::Batches b;
    ASSERT_TRUE(gui::batch_commands(l.frame(), 600, b));
    ASSERT_EQ(b.draws.size(), 2u);
    EXPECT_EQ(b.draws[0].boxes, 16);
    EXPECT_EQ(b.draws[0].count, 16 * 12);
    EXPECT_EQ(b.draws[1].boxes, 1);
    EXPECT_EQ(b.vertices[b.draws[0].first + 12 * 15 + 6].box, 15.0f);
    EXPECT_EQ(b.vertices[b.draws[1].first].box, 0.0f);
}

// What the renderer skips (an empty clip rectangle) is left out; what only
// it draws (a callback) and what it would read past its list are refused.
TEST(Batches, WhatTheRendererSkipsIsLeftOutAndTheRestIsRefused) {
    ks_test::UiFixture ui;
    {
        Lists l;
        l.quad(FONT, {50, 50, 50, 80}, {40, 40, 90, 90});
        l.quad(FONT, {10, 10, 20, 20});
        gui::Batches b;
        ASSERT_TRUE(gui::batch_commands(l.frame(), 600, b));
        EXPECT_EQ(b.vertices.size(), 6u);
    }
    {
        Lists l;
        l.quad(FONT, {10, 10, 20, 20});
        ImDrawCmd callback;
        callback.UserCallback = [](const ImDrawList*, const ImDrawCmd*) {};
        l.list->CmdBuffer.push_back(callback);
        gui::Batches b;
        EXPECT_FALSE(gui::batch_commands(l.frame(), 600, b));
        EXPECT_TRUE(b.vertices.empty());
        EXPECT_TRUE(b.draws.empty());
    }
    {
        Lists l;
        l.quad(FONT, {10, 10, 20, 20});
        l.list->IdxBuffer[2] = 9;
        gui::Batches b;
        EXPECT_FALSE(gui::batch_commands(l.frame(), 600, b));
        EXPECT_TRUE(b.draws.empty());
    }
}
