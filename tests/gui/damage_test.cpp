// Which parts of the window a frame changes: frames drawn headless and
// compared, the areas joined and bounded, and the commands culled to them.

#include "platform/gui/damage.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/ui_fixture.hpp"

namespace gui = ks_platform::gui;
using gui::PixelRect;

namespace {

// What one headless frame drawn by `paint` into the full-window area draws.
gui::DrawnFrame drawn(ks_test::UiFixture& ui, const std::function<void(ImDrawList&)>& paint) {
    ui.frame([&](gui::Ui&) { paint(*ImGui::GetWindowDrawList()); });
    gui::DrawnFrame frame;
    gui::record_frame(*ImGui::GetDrawData(), 800, 600, 0x101010, frame);
    return frame;
}

// A small window over the full-window area.
void open_popup() {
    ImGui::SetNextWindowPos({100, 100});
    ImGui::SetNextWindowSize({200, 100});
    ImGui::Begin("popup");
    ImGui::TextUnformatted("over the rest");
    ImGui::End();
}

bool covers(const std::vector<PixelRect>& areas, const PixelRect& box) {
    // Every pixel of `box` lies in one of the areas.
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            bool inside = false;
            for (const PixelRect& a : areas) inside = inside || (x >= a.x0 && x < a.x1 && y >= a.y0 && y < a.y1);
            if (!inside) return false;
        }
    return true;
}

long long total_area(const std::vector<PixelRect>& areas) {
    long long total = 0;
    for (const PixelRect& a : areas) total += a.area();
    return total;
}

const PixelRect WHOLE{0, 0, 800, 600};

}  // namespace

TEST(Damage, TheSameFrameAgainChangesNothing) {
    ks_test::UiFixture ui;
    const auto paint = [](ImDrawList& d) {
        d.AddRectFilled({10, 10}, {200, 40}, IM_COL32(200, 40, 40, 255));
        d.AddText({20, 60}, IM_COL32_WHITE, "0:30.8");
    };
    const auto first = drawn(ui, paint);
    const auto second = drawn(ui, paint);
    EXPECT_TRUE(gui::changed_areas(first, second).empty());
}

TEST(Damage, AMovedPlayheadChangesWhereItWasAndWhereItIs) {
    ks_test::UiFixture ui;
    const auto paint = [](float x) {
        return [x](ImDrawList& d) {
            d.AddRectFilled({0, 100}, {800, 300}, IM_COL32(30, 30, 30, 255));  // the strip
            d.AddLine({x, 100}, {x, 300}, IM_COL32(90, 90, 255, 255), 2.0f);
            d.AddRectFilled({700, 400}, {760, 420}, IM_COL32(0, 200, 0, 255));  // still
        };
    };
    const auto before = drawn(ui, paint(300.0f));
    const auto after = drawn(ui, paint(303.0f));
    const auto areas = gui::changed_areas(before, after);
    ASSERT_FALSE(areas.empty());
    EXPECT_TRUE(covers(areas, {298, 100, 306, 300}));
    // Narrow: the line's old and new place, not the strip or the window.
    EXPECT_LT(total_area(areas), 20 * 210);
    for (const PixelRect& a : areas) EXPECT_TRUE(a.clipped({690, 390, 770, 430}).empty());
}

TEST(Damage, ATextOfTheSameLengthChangesAroundItself) {
    ks_test::UiFixture ui;
    const auto paint = [](const char* time) {
        return [time](ImDrawList& d) {
            d.AddText({100, 50}, IM_COL32_WHITE, "BPM 128");
            d.AddText({400, 50}, IM_COL32_WHITE, time);
            d.AddText({100, 500}, IM_COL32_WHITE, "Playlist 1");
        };
    };
    const auto before = drawn(ui, paint("0:30.8"));
    const auto after = drawn(ui, paint("0:30.9"));
    const auto areas = gui::changed_areas(before, after);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_GE(areas[0].x0, 398);
    EXPECT_LE(areas[0].x1, 460);
    EXPECT_GE(areas[0].y0, 48);
    EXPECT_LE(areas[0].y1, 70);
}

TEST(Damage, AWindowOpeningRedrawsTheWholeFrame) {
    ks_test::UiFixture ui;
    const auto plain = [](ImDrawList& d) { d.AddRectFilled({10, 10}, {50, 50}, IM_COL32_WHITE); };
    const auto before = drawn(ui, plain);
    const auto after = drawn(ui, [&](ImDrawList& d) {
        plain(d);
        open_popup();
    });
    EXPECT_EQ(gui::changed_areas(before, after), std::vector<PixelRect>{WHOLE});
}

TEST(Damage, ASizeOrBackgroundChangeRedrawsTheWholeFrame) {
    gui::DrawnFrame a;
    a.width = 800;
    a.height = 600;
    a.background = 1;
    a.lists.push_back({nullptr, {{7, {0, 0, 10, 10}}}});
    gui::DrawnFrame b = a;
    EXPECT_TRUE(gui::changed_areas(a, b).empty());
    b.background = 2;
    EXPECT_EQ(gui::changed_areas(a, b), std::vector<PixelRect>{WHOLE});
    b = a;
    b.height = 601;
    EXPECT_EQ(gui::changed_areas(a, b), (std::vector<PixelRect>{{0, 0, 800, 601}}));
    b = a;
    b.own_drawing = true;
    EXPECT_EQ(gui::changed_areas(a, b), std::vector<PixelRect>{WHOLE});
    // Nothing to draw into: no areas.
    a.width = b.width = 0;
    b = a;
    b.lists[0].triangles[0].key = 8;
    EXPECT_TRUE(gui::changed_areas(a, b).empty());
}

// What each pixel of a frame shows, as a hash of the triangles drawn over it
// in order (a triangle taken to fill its box).
std::vector<std::uint64_t> pixels(const gui::DrawnFrame& f) {
    std::vector<std::uint64_t> p(static_cast<std::size_t>(f.width) * f.height, 0);
    for (const gui::DrawnList& list : f.lists)
        for (const gui::DrawnTriangle& t : list.triangles) {
            const PixelRect box = t.box.clipped({0, 0, f.width, f.height});
            for (int y = box.y0; y < box.y1; ++y)
                for (int x = box.x0; x < box.x1; ++x) {
                    auto& h = p[static_cast<std::size_t>(y) * f.width + x];
                    h = (h ^ t.key) * 0x100000001B3ull + 1;
                }
        }
    return p;
}

// Random edits of a frame of small triangles: every pixel that shows
// something else afterwards is inside the areas, which stay few and apart.
TEST(Damage, EveryPixelThatChangesLiesInsideTheAreas) {
    std::mt19937 random(39);
    constexpr int W = 200;
    constexpr int H = 150;
    for (int round = 0; round < 300; ++round) {
        gui::DrawnFrame before;
        before.width = W;
        before.height = H;
        const int lists = 1 + static_cast<int>(random() % 3);
        for (int l = 0; l < lists; ++l) {
            gui::DrawnList list{reinterpret_cast<const void*>(static_cast<std::uintptr_t>(l + 1)), {}};
            const int count = static_cast<int>(random() % 200);
            for (int t = 0; t < count; ++t) {
                const int x = static_cast<int>(random() % (W + 10)) - 5;
                const int y = static_cast<int>(random() % (H + 10)) - 5;
                list.triangles.push_back({random(), {x, y, x + 1 + static_cast<int>(random() % 12),
                                                      y + 1 + static_cast<int>(random() % 12)}});
            }
            before.lists.push_back(std::move(list));
        }
        gui::DrawnFrame after = before;
        const int edits = static_cast<int>(random() % 12);
        for (int e = 0; e < edits; ++e) {
            auto& tris = after.lists[random() % after.lists.size()].triangles;
            const int x = static_cast<int>(random() % W);
            const int y = static_cast<int>(random() % H);
            const gui::DrawnTriangle fresh{random(), {x, y, x + 5, y + 5}};
            const std::size_t at = tris.empty() ? 0 : random() % tris.size();
            switch (random() % 4) {
                case 0:  // changed in place
                    if (!tris.empty()) tris[at] = fresh;
                    break;
                case 1:  // came
                    tris.insert(tris.begin() + static_cast<std::ptrdiff_t>(at), fresh);
                    break;
                case 2:  // moved a little
                    if (!tris.empty()) {
                        tris[at].box.x0 += 3;
                        tris[at].box.x1 += 3;
                    }
                    break;
                default:  // went
                    if (!tris.empty()) tris.erase(tris.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        const auto areas = gui::changed_areas(before, after, 6);
        EXPECT_LE(areas.size(), 6u);
        const auto was = pixels(before);
        const auto is = pixels(after);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (was[static_cast<std::size_t>(y) * W + x] != is[static_cast<std::size_t>(y) * W + x]) {
                    ASSERT_TRUE(covers(areas, {x, y, x + 1, y + 1})) << round << " " << x << "," << y;
                }
        for (std::size_t i = 0; i < areas.size(); ++i) {
            for (std::size_t j = i + 1; j < areas.size(); ++j)
                EXPECT_TRUE(areas[i].clipped(areas[j]).empty()) << round;
        }
        if (edits == 0) {
            EXPECT_TRUE(areas.empty());
        }
    }
}

TEST(Damage, MostOfTheWindowChangedIsDrawnWhole) {
    gui::DrawnFrame a;
    a.width = 800;
    a.height = 600;
    a.lists.push_back({nullptr, {{1, {0, 0, 700, 500}}, {2, {790, 590, 800, 600}}}});
    gui::DrawnFrame b = a;
    b.lists[0].triangles[0].key = 3;
    EXPECT_EQ(gui::changed_areas(a, b), std::vector<PixelRect>{WHOLE});
    b = a;
    b.lists[0].triangles[1].key = 3;
    EXPECT_EQ(gui::changed_areas(a, b), (std::vector<PixelRect>{{790, 590, 800, 600}}));
}

TEST(Damage, CulledCommandsHoldTheTrianglesOfTheirAreaClippedToIt) {
    ks_test::UiFixture ui;
    const auto frame = drawn(ui, [](ImDrawList& d) {
        // (Over the full-window area's background, which reaches both.)
        d.AddRectFilled({10, 10}, {30, 30}, IM_COL32_WHITE);    // in the first area
        d.AddRectFilled({400, 10}, {420, 30}, IM_COL32_WHITE);  // in none
        d.AddRectFilled({10, 300}, {30, 320}, IM_COL32_WHITE);  // in the second
    });
    const ImDrawData& data = *ImGui::GetDrawData();
    const std::vector<PixelRect> areas{{0, 0, 100, 100}, {0, 290, 100, 400}};
    std::vector<gui::CulledList> culled;
    gui::cull_to_areas(data, frame, areas, culled);
    ASSERT_EQ(culled.size(), static_cast<std::size_t>(data.CmdListsCount));
    int triangles = 0;
    int commands = 0;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& cmd : culled[l].commands) {
            ++commands;
            const bool first = cmd.ClipRect.w <= 100.0f;
            EXPECT_TRUE(first || cmd.ClipRect.y >= 290.0f);
            EXPECT_LE(cmd.ClipRect.z, 100.0f);
            for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; i += 3) {
                // Each triangle reaches into its command's area.
                float min_x = 1e9f;
                float min_y = 1e9f;
                float max_y = -1e9f;
                for (unsigned k = 0; k < 3; ++k) {
                    const ImDrawVert& v = list.VtxBuffer[static_cast<int>(
                        culled[l].indices[static_cast<int>(i + k)] + cmd.VtxOffset)];
                    min_x = std::min(min_x, v.pos.x);
                    min_y = std::min(min_y, v.pos.y);
                    max_y = std::max(max_y, v.pos.y);
                }
                EXPECT_LT(min_x, 100.0f);
                EXPECT_TRUE(first ? min_y < 100.0f : max_y > 290.0f && min_y < 400.0f);
            }
            triangles += static_cast<int>(cmd.ElemCount / 3);
        }
    }
    EXPECT_EQ(commands, 2);
    EXPECT_EQ(triangles, 2 * 2 + 2 * 2);  // two rectangles and the background in each
}

TEST(Damage, CullingKeepsWorkingWhenAWindowOpensBetweenFrames) {
    // The lists of one frame are kept for the next; a window that opens adds
    // a list, and the kept ones move to the grown vector with their buffers.
    ks_test::UiFixture ui;
    const auto plain = [](ImDrawList& d) { d.AddRectFilled({10, 10}, {30, 30}, IM_COL32_WHITE); };
    const std::vector<PixelRect> areas{{0, 0, 800, 600}};
    std::vector<gui::CulledList> culled;
    const auto one = drawn(ui, plain);
    // No areas at first: the kept lists are empty, whose buffers are null.
    gui::cull_to_areas(*ImGui::GetDrawData(), one, {}, culled);
    ASSERT_EQ(culled.size(), static_cast<std::size_t>(ImGui::GetDrawData()->CmdListsCount));
    EXPECT_EQ(culled.front().indices.Size, 0);
    culled.shrink_to_fit();
    for (int round = 0; round < 2; ++round) {
        const auto two = drawn(ui, [&](ImDrawList& d) {
            plain(d);
            open_popup();
        });
        const ImDrawData& data = *ImGui::GetDrawData();
        gui::cull_to_areas(data, two, areas, culled);
        ASSERT_EQ(culled.size(), static_cast<std::size_t>(data.CmdListsCount));
        ASSERT_GT(culled.size(), 1u);
        for (int l = 0; l < data.CmdListsCount; ++l) {
            // Every triangle of each list lies inside the one area.
            EXPECT_EQ(culled[static_cast<std::size_t>(l)].indices.Size, data.CmdLists[l]->IdxBuffer.Size)
                << round << " " << l;
        }
    }
}
